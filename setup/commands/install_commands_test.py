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
import subprocess
import sys
import tempfile

TOP, BIN, PACKAGE = sys.argv[1:4]
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from pep_mif import pep_mif  # noqa: E402
from tmux_screen import TmuxScreen, read_answer  # noqa: E402
from checks import check, result  # noqa: E402

QXINSTALL = os.path.join(BIN, "qxinstall")
TIMEOUT = 60
HKLM = "2147483650"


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
                f.write(pep_mif("PEP: " + folder.upper(), "5.1"))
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
        got = terminal_run(root, screen, media, [(plan, ["Enter"]), ("<OK>", ["Enter"])], status)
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


def list_file(path, entries, override=None, shared=False):
    """A copy list (UTF-16LE with CR LF) of (source, data, destination) entries."""
    lines = ["Quorvane copy list", str(sum(len(d) for _, d, _ in entries)), "entries follow"]
    if override:
        lines += ["Path Override", override]
    if shared:
        lines.append("Shared Files")
    for source, data, dest in entries:
        lines += [source, str(sum(data) & 0xFFFFFFFF), dest]
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("utf-16-le"))


def tree(top, skip):
    """Every folder and file below top (relative paths), less those under skip."""
    out = set()
    for d, dirs, files in os.walk(top):
        rel = os.path.relpath(d, top)
        dirs[:] = [x for x in dirs if os.path.normpath(os.path.join(rel, x)) not in skip]
        for name in dirs + files:
            out.add(os.path.normpath(os.path.join(rel, name)))
    return out


def round_trip(root, base):
    """Install PEPR over a base PEP, then a catalog that drops it: the registry
    and the file tree are back as they were, shared counts included."""
    quorvane_bin = os.path.join(root.quorvane, "bin")
    shared = os.path.join(root.quorvane, "shared")
    os.makedirs(quorvane_bin)
    os.makedirs(shared)
    with open(os.path.join(quorvane_bin, "old.txt"), "wb") as f:
        f.write(b"kept as it was\n")
    common = b"common library v1\n" * 40
    with open(os.path.join(shared, "common.dll"), "wb") as f:
        f.write(common)
    shared_key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"
    for args in ([shared_key, "C:\\Quorvane\\shared\\common.dll", "dword", "1"],
                 ["HKLM\\SOFTWARE\\Dravik\\Extras", "Mode", "sz", "old"]):
        subprocess.run([os.path.join(BIN, "qxreg"), "set"] + args, env=root.env, check=True, timeout=TIMEOUT,
                       stdout=subprocess.DEVNULL)
    r = root.install(root.media("base", [("pepz", "", {})]))
    check(r.returncode == 0, "base install: %d %r" % (r.returncode, r.stderr))

    skip = {"base", "round", "drop"}
    quorvane_skip = {"patch", "setupcore.log"}
    bookkeeping = lambda t: {p for p in t if not (p.startswith("Quorvane/kwpep") or p.split("/")[0:2] in
                                                  (["Quorvane", "patch"], ["Quorvane", "setupcore.log"]))}
    before_dump = root.registry_dump()
    before_tree = tree(root.c, skip)
    saved = os.path.join(base, "saved")
    for rel in bookkeeping(before_tree):
        if os.path.isfile(os.path.join(root.c, rel)):
            os.makedirs(os.path.dirname(os.path.join(saved, rel)), exist_ok=True)
            shutil.copy2(os.path.join(root.c, rel), os.path.join(saved, rel))

    new_txt, lib = b"a new plain file\n", bytes(range(256)) * 3
    plain = b"a plain file in a folder the package made\n"
    script = "\n".join([
        "phase1 CreateDirectory C:\\Extras\\data\\",
        "phase1 KWCopyFile C:\\round\\pepr\\new.txt C:\\Quorvane\\bin\\new.txt",
        "phase1 KWCopyFile C:\\round\\pepr\\plain.txt C:\\Extras\\data\\plain.txt",
        "phase1 KWCopyFileList C:\\round\\pepr\\shared.lst C:\\round\\pepr C:\\Quorvane 0",
        "phase1 KWCopyFileList C:\\round\\pepr\\extras.lst C:\\round\\pepr C:\\Quorvane 0",
        "phase2 RegDBSetKeyValue %s SOFTWARE\\Dravik\\Extras Mode 1 sz:new" % HKLM,
        "phase2 RegDBSetKeyValue %s SOFTWARE\\Dravik\\Extras\\Deep\\Er Level 4 dword:7" % HKLM,
        "phase2 RegDBSetKeyValue %s SOFTWARE\\Dravik\\Extras Mode 1 sz:newer" % HKLM, ""])
    media = root.media("round", [("pepz", "", {}), ("pepr", script, {"new.txt": new_txt, "common.dll": common,
                                                                     "lib.dll": lib, "plain.txt": plain})])
    pkg = os.path.join(root.c, "round", "pepr")
    list_file(os.path.join(pkg, "shared.lst"), [("common.dll", common, "shared\\common.dll")], shared=True)
    list_file(os.path.join(pkg, "extras.lst"), [("lib.dll", lib, "data\\lib.dll")], override="C:\\Extras",
              shared=True)
    r = root.install(media)
    check(r.returncode == 0, "install: %d %r\n%s" % (r.returncode, r.stderr, root.setup_log()))
    trace = root.trace("round", "pepr")
    calls = [l for l in trace.splitlines() if " -> " in l]
    check(len(calls) == 8 and all(" -> 0" in l for l in calls), "the package's calls:\n" + trace)
    record = root.site_log("pepr")
    for line in ["CreateDirectory(C:\\Extras)", "CopyFile(C:\\Quorvane\\bin\\new.txt,1)",
                 "CopyFile(C:\\Quorvane\\shared\\common.dll,1)", "CopyFile(C:\\Extras\\data\\lib.dll,1)",
                 "CopyFile(C:\\Extras\\data\\plain.txt,1)",
                 "RegDBReSetKeyValue(%s,SOFTWARE\\Dravik\\Extras,Mode,1,8,6F006C0064000000)" % HKLM,
                 "RegDBCreateKey(%s,SOFTWARE\\Dravik\\Extras\\Deep)" % HKLM,
                 "RegDBCreateKey(%s,SOFTWARE\\Dravik\\Extras\\Deep\\Er)" % HKLM,
                 "RegDBCreateValue(%s,SOFTWARE\\Dravik\\Extras\\Deep\\Er,Level)" % HKLM,
                 "RegDBSetKeyValue(%s,SOFTWARE\\Dravik\\Extras\\Deep\\Er,Level,4,4,07000000)" % HKLM,
                 "RegDBReSetKeyValue(%s,SOFTWARE\\Dravik\\Extras,Mode,1,8,6E00650077000000)" % HKLM]:
        check(line + "\r\n" in record, "%s is not in the record:\n%s" % (line, record))
    counts = subprocess.run([os.path.join(BIN, "qxreg"), "list", shared_key], env=root.env, capture_output=True,
                            text=True, timeout=TIMEOUT).stdout
    check('common.dll"=dword:0x00000002' in counts and 'lib.dll"=dword:0x00000001' in counts,
          "shared counts after the install: " + counts)
    for path, want in ((os.path.join(root.c, "Extras", "data", "lib.dll"), lib),
                       (os.path.join(root.c, "Extras", "data", "plain.txt"), plain),
                       (os.path.join(quorvane_bin, "new.txt"), new_txt)):
        with open(path, "rb") as f:
            check(f.read() == want, path + " not installed")

    # The backups that the package's own actions keep of what it installs.
    backups = os.path.join(root.path, "pepbkp", "KW")
    os.makedirs(backups, exist_ok=True)
    for name in ("new.txt", "lib.dll", "plain.txt"):
        with open(os.path.join(backups, "5.1_1" + name), "wb") as f:
            f.write(b"backup")
    r = root.install(root.media("drop", [("pepz", "", {}), ("pepy", "", {})]))
    check(r.returncode == 0, "the uninstall: %d %r\n%s" % (r.returncode, r.stderr, root.setup_log()))
    ntu = root.utf16(os.path.join(root.quorvane, "kwpepr5.1.ntu"))
    check(os.path.exists(os.path.join(root.quorvane, "kwpepr5.1.ntb")), "PEPR was not uninstalled:\n" + ntu)

    after_tree = tree(root.c, skip)
    check(bookkeeping(after_tree) == bookkeeping(before_tree),
          "the file tree differs: added %s, lost %s\n%s" % (sorted(bookkeeping(after_tree - before_tree)),
                                                            sorted(bookkeeping(before_tree - after_tree)), ntu))
    changed = [rel for rel in bookkeeping(before_tree) if os.path.isfile(os.path.join(saved, rel)) and
               not filecmp.cmp(os.path.join(saved, rel), os.path.join(root.c, rel), shallow=False)]
    check(not changed, "files differ from before the install: %s" % changed)
    # The driver rebuilds PEPVersion (a new key id, and PEPY, which the drop
    # catalog installs, in it): those rows aside, the dump is the same.
    after_dump = root.registry_dump()
    check(without_pep_versions(after_dump) == without_pep_versions(before_dump),
          "the registry differs:\nbefore:\n%s\nafter:\n%s\n%s" % (
              "\n".join(l for l in before_dump if l not in after_dump),
              "\n".join(l for l in after_dump if l not in before_dump), ntu))
    versions = [l for l in after_dump if "X'35002e0031000000'" in l]
    check(len(versions) == 2 and "'PEPZ'" in versions[0] + versions[1] and "'PEPY'" in versions[0] + versions[1],
          "PEPVersion after the uninstall: %s" % versions)


def without_pep_versions(dump):
    """The dump less the PEPVersion key with its values and the id counter."""
    keys = {l.split("(")[1].split(",")[0] for l in dump
            if l.startswith("INSERT INTO reg_keys VALUES(") and ",'PEPVersion'," in l}
    return [l for l in dump if not l.startswith("INSERT INTO sqlite_sequence") and
            not (l.startswith("INSERT INTO reg_keys VALUES(") and ",'PEPVersion'," in l) and
            not (l.startswith("INSERT INTO reg_values VALUES(") and l.split(",")[1] in keys)]


def main():
    base = tempfile.mkdtemp(prefix="i36c.")
    try:
        root = Root(base)
        message_box_in_terminal(root, base)
        silent_lines(root)
        round_trip(root, base)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return result()


if __name__ == "__main__":
    sys.exit(main())
