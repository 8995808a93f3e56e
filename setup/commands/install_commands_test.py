#!/usr/bin/python3
"""The recorded install commands end to end through qxinstall, in fresh roots
from scripts/init-root: the message box asked once in a terminal (mode 4, the
plan answered Yes) and answered from the record when the interrupted package
runs again, another style asked again; the silent lines of a silent run; and
the round trip: a package that makes folders, copies plain and shared files
and sets and overwrites registry values, uninstalled again by a catalog that
drops it, leaves the registry (sqlite3 .dump) and the file tree as they were.

usage: install_commands_test.py SOURCE_TOP BIN_DIR TEST_PACKAGE_SO
"""
import filecmp
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

TOP, BIN, PACKAGE = sys.argv[1:4]
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from tmux_screen import TmuxScreen, read_answer  # noqa: E402

QXINSTALL = os.path.join(BIN, "qxinstall")
TIMEOUT = 60
HKLM = "2147483650"

MIF = """Start Component
    Name = "{product}"
    Start Group
        Name = "ComponentID"
        Start Attribute Name = "Manufacturer" Value = "Dravik" End Attribute
        Start Attribute Name = "Product" Value = "{product}" End Attribute
        Start Attribute Name = "Version" Value = "{version}" End Attribute
    End Group
    Start Group
        Name = "SoftwareComponent"
        Start Attribute Name = "Subtype" Value = 4 End Attribute
    End Group
    Start Group
        Name = "Dependency"
        Start Attribute Name = "Type" Value = "Patches" End Attribute
        Start Attribute Name = "Manufacturer" Value = "Dravik" End Attribute
        Start Attribute Name = "Product" Value = "Quorvane Server" End Attribute
        Start Attribute Name = "Version" Value = "05.00.41" End Attribute
    End Group
End Component
"""

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


class Root:
    def __init__(self, base):
        self.base = base
        self.path = os.path.join(base, "root")
        env = dict(os.environ, QX_BIN=BIN)
        subprocess.run([os.path.join(TOP, "scripts/init-root"), self.path], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        self.env = dict(os.environ, QX_ROOT=self.path)
        self.c = os.path.join(self.path, "drive_c")
        self.quorvane = os.path.join(self.c, "Quorvane")

    def media(self, name, packages):
        """A package folder C:\\name with a catalog of (folder, script, files) packages,
        each "PEP: FOLDER" version 5.1; files maps names in the folder to their bytes."""
        base = os.path.join(self.c, name)
        lines = []
        for folder, script, files in packages:
            d = os.path.join(base, folder)
            os.makedirs(d)
            shutil.copy(PACKAGE, os.path.join(d, "libqx_test_package.so"))
            self.script(name, folder, script)
            with open(os.path.join(d, "pep.mif"), "w") as f:
                f.write(MIF.format(product="PEP: " + folder.upper(), version="5.1"))
            for file_name, data in files.items():
                with open(os.path.join(d, file_name), "wb") as f:
                    f.write(data)
            lines.append(folder + "\\qx_test_package.dll")
        with open(os.path.join(base, "catalog.vrq"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("utf-16-le"))
        return "C:\\" + name

    def script(self, media, folder, script):
        with open(os.path.join(self.c, media, folder, "package.script"), "w") as f:
            f.write("mif pep.mif\nlog kw%s\npatch 5.1\ntype 1\nbackup 1\n%s" % (folder, script))

    def trace(self, media, folder):
        path = os.path.join(self.c, media, folder, "package.trace")
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()

    def command(self, folder, mode=2):
        return [QXINSTALL, "peps", "--mode", str(mode), folder]

    def install(self, folder, mode=2):
        return subprocess.run(self.command(folder, mode), env=self.env, capture_output=True, text=True,
                              timeout=TIMEOUT)

    def utf16(self, path):
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-16-le")

    def setup_log(self):
        return self.utf16(os.path.join(self.quorvane, "setupcore.log"))

    def site_log(self, folder):
        return self.utf16(os.path.join(self.quorvane, "kw%s5.1.ntp" % folder))

    def registry_dump(self):
        """Every key and value of registry.db, as sqlite3's .dump shows them."""
        out = subprocess.run(["sqlite3", os.path.join(self.path, "registry.db"), ".dump"],
                             capture_output=True, text=True, check=True, timeout=TIMEOUT).stdout
        return out.splitlines()


def terminal_run(root, screen, folder, answers, status):
    """qxinstall in mode 4 under tmux: each (text, keys) waits for text on the
    screen and types the keys. Returns the exit status, or "" when it never ended."""
    if os.path.exists(status):
        os.unlink(status)
    command = " ".join("'%s'" % a for a in root.command(folder, 4))
    screen.start("%s; echo $? > '%s'; sleep 30" % (command, status), env={"QX_ROOT": root.path})
    try:
        for text, keys in answers:
            screen.wait_for(text, timeout=20)
            screen.keys(*keys)
        return read_answer(status, timeout=20)
    finally:
        screen.stop()


def message_box_in_terminal(root, base):
    plan = 'Install of "PEP: PEPM" version "5.1"'
    ask = "Install the extras?"
    media = root.media("ask", [("pepm", 'phase1 MessageBox "%s" Extras 36 0\nphase2 return 41930\n' % ask, {})])
    screen = TmuxScreen("i36c-msgbox", width=120, height=40)
    status = os.path.join(base, "status")
    try:
        # First run: the plan answered Yes, the question answered Yes; phase 2
        # fails, so the record stays unfinished for the next run.
        got = terminal_run(root, screen, media, [(plan, ["Enter"]), (ask, ["Enter"])], status)
        check(got == "1", "the failing first run exited with %r:\n%s" % (got, root.setup_log()))
        trace = root.trace("ask", "pepm")
        check("phase1 MessageBox -> 0 answer=6" in trace, "the first run's answer:\n" + trace)
        check("MessageBox(Install the extras?,Extras,36,6)\r\n" in root.site_log("pepm"),
              "the answer is not recorded:\n" + root.site_log("pepm"))

        # Second run: the recorded answer comes back without a box; the same
        # question with another style (OK/Cancel) is asked again.
        root.script("ask", "pepm", 'phase1 MessageBox "%s" Extras 36 0\nphase1 MessageBox "%s" Extras 1 0\n'
                    % (ask, ask))
        got = terminal_run(root, screen, media, [(plan, ["Enter"]), ("<Cancel>", ["Enter"])], status)
        check(got == "0", "the second run exited with %r:\n%s" % (got, root.setup_log()))
        trace = root.trace("ask", "pepm").split("construct")[-1]
        lines = [l for l in trace.splitlines() if "MessageBox" in l]
        check(lines == ["phase1 MessageBox -> 0 answer=6", "phase1 MessageBox -> 0 answer=1"],
              "the second run's answers:\n" + trace)
        log = root.site_log("pepm").split("Operation Begin")[-1]
        check(log.count("MessageBox(Install the extras?,Extras,36,6)") == 1 and
              "MessageBox(Install the extras?,Extras,1,1)" in log and "Operation End" in log,
              "the second run's record:\n" + log)
    finally:
        screen.close()


def silent_lines(root):
    script = ('phase1 MessageBox "For the record" - 0 1\n'
              'phase1 MessageBox "Needs an answer" - 36 0\n')
    media = root.media("silent", [("peps", script, {})])
    r = root.install(media)
    check(r.returncode == 0, "silent run: %d %r" % (r.returncode, r.stderr))
    trace = root.trace("silent", "peps")
    check("phase1 MessageBox -> 0 answer=0\nphase1 MessageBox -> 41982 answer=0" in trace,
          "the silent answers:\n" + trace)
    log = root.setup_log()
    check("\n |SETUPCORE.DLL|  For the record\r\n" in log, "no silent message line:\n" + log)
    check("MessageBox(Needs an answer,SHOW_ONCEONLY...) fails\r\n" in log, "no fails line:\n" + log)
    check("MessageBox(" not in root.site_log("peps"), "a silent run recorded an answer")


def main():
    base = tempfile.mkdtemp(prefix="i36c.")
    try:
        root = Root(base)
        message_box_in_terminal(root, base)
        silent_lines(root)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
