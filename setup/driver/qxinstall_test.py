#!/usr/bin/python3
"""qxinstall end to end in fresh roots from scripts/init-root, on folders of
test packages: the silent install, the uninstall of dropped PEPs with their MSI
commands, a catalog with nothing to do, a failed install, the tool check.

usage: qxinstall_test.py SOURCE_TOP BIN_DIR TEST_PACKAGE_SO
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOP, BIN, PACKAGE = sys.argv[1:4]
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from pep_mif import pep_mif  # noqa: E402
from checks import check, result  # noqa: E402
QXINSTALL = os.path.join(BIN, "qxinstall")
QXREG = os.path.join(BIN, "qxreg")
TIMEOUT = 60

CODE_A = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"
CODE_F = "{11111111-2222-3333-4444-555555555555}"
CODE_G = "{66666666-7777-8888-9999-AAAAAAAAAAAA}"


class Root:
    def __init__(self, base):
        self.path = os.path.join(base, "root")
        env = dict(os.environ, QX_BIN=BIN)
        subprocess.run([os.path.join(TOP, "scripts/init-root"), self.path], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        self.env = dict(os.environ, QX_ROOT=self.path)
        self.quorvane = os.path.join(self.path, "drive_c", "Quorvane")

    def media(self, name, packages):
        """A package folder C:\\name with a catalog of (folder, product, version, script)."""
        base = os.path.join(self.path, "drive_c", name)
        lines = []
        for folder, product, version, script in packages:
            d = os.path.join(base, folder)
            os.makedirs(d)
            shutil.copy(PACKAGE, os.path.join(d, "libqx_test_package.so"))
            with open(os.path.join(d, "package.script"), "w") as f:
                f.write("mif pep.mif\nlog kw%s\npatch %s\ntype 1\nbackup 1\n%s" % (folder, version, script))
            with open(os.path.join(d, "readme.txt"), "w") as f:
                f.write(product + "\n")
            with open(os.path.join(d, "pep.mif"), "w") as f:
                f.write(pep_mif(product, version))
            lines.append(folder + "\\qx_test_package.dll")
        with open(os.path.join(base, "catalog.vrq"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("utf-16-le"))
        return "C:\\" + name

    def install(self, folder, mode=2, extra=()):
        return subprocess.run([QXINSTALL, "peps", "--mode", str(mode), *extra, folder], env=self.env,
                              capture_output=True, text=True, timeout=TIMEOUT)

    def reg(self, *args, check_ok=True):
        r = subprocess.run([QXREG, *args], env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
        if check_ok and r.returncode != 0:
            raise RuntimeError("qxreg %s: %s" % (args, r.stderr))
        return r

    def setup_log(self):
        """setupcore.log through iconv: UTF-16LE without a byte-order mark."""
        path = os.path.join(self.quorvane, "setupcore.log")
        with open(path, "rb") as f:
            check(not f.read(2).startswith(b"\xff\xfe"), "setupcore.log starts with a byte-order mark")
        return subprocess.run(["iconv", "-f", "UTF-16LE", "-t", "UTF-8", path], capture_output=True,
                              check=True, timeout=TIMEOUT).stdout.decode()

    def installer_log(self):
        with open(os.path.join(self.path, "log", "installer.log"), encoding="utf-8") as f:
            return f.read()

    def append_record_lines(self, log_name, lines):
        with open(os.path.join(self.quorvane, log_name), "ab") as f:
            f.write("".join(l + "\r\n" for l in lines).encode("utf-16-le"))


def write(path, data="x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(data)


def answer_no_in_terminal(root, base, folder):
    sock = "qxinstall-%d" % os.getpid()

    def tmux(*args, check_ok=True):
        return subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", *args], capture_output=True, text=True,
                              timeout=10, check=check_ok)

    status = os.path.join(base, "status")
    command = "QX_ROOT='%s' '%s' peps --mode 4 '%s'; echo $? > '%s'; sleep 30" % (root.path, QXINSTALL, folder,
                                                                                  status)
    # The terminal of the product installer: 80 x 25.
    tmux("new-session", "-d", "-s", "inst", "-x", "80", "-y", "25", command)
    try:
        deadline = time.monotonic() + 20
        screen = ""
        plan = 'Install of "PEP: PEPJ" version "5.1"'
        while time.monotonic() < deadline and plan not in screen:
            screen = tmux("capture-pane", "-p", "-t", "inst").stdout
            time.sleep(0.05)
        check(plan in screen and "Based on your request" in screen and "<No>" in screen,
              "the plan was never asked:\n" + screen)
        # The plan's Windows line breaks are breaks on the screen, never a raw CR.
        check("^M" not in screen and "\r" not in screen, "a carriage return on the screen:\n" + screen)
        check("Selbo System Operations" in screen, "the box's title row is off the screen:\n" + screen)
        tmux("send-keys", "-t", "inst", "Tab")
        tmux("send-keys", "-t", "inst", "Enter")
        got = ""
        while time.monotonic() < deadline and not got:
            if os.path.exists(status):
                with open(status) as f:
                    got = f.read().strip()
            time.sleep(0.05)
        check(got == "1", "qxinstall after No exited with %r" % got)
    finally:
        tmux("kill-server", check_ok=False)


def run(base):
    root = Root(base)
    pep = lambda name, script="": (name.lower(), "PEP: " + name, "5.1", script)

    # 1. A first install of three PEPs, silent.
    media1 = root.media("media1", [pep("PEPA"), pep("PEPB"), pep("PEPC"), pep("PEPG"), pep("PEPK")])
    r = root.install(media1)
    check(r.returncode == 0 and r.stdout == "", "first install: %d %r %r" % (r.returncode, r.stdout, r.stderr))
    log = root.setup_log()
    check("InstallPEPs completed successfully" in log, "first install not completed:\n" + log)
    plan = [log.find('%d: Install of "PEP: PEP%s" version "5.1"' % (i + 1, n)) for i, n in enumerate("ABCGK")]
    check(all(p >= 0 for p in plan) and plan == sorted(plan), "plan lines not in order:\n" + log)
    mirror = root.installer_log()
    check("InstallPEPs started" in mirror and "InstallPEPs completed successfully" in mirror,
          "installer log lacks the mirror:\n" + mirror)
    check(os.stat(os.path.join(root.quorvane, "setupcore.log")).st_mode & 0o777 == 0o600,
          "setupcore.log not owner-only")

    # What the install of PEPA left, recorded in its log as the commands write it.
    write(os.path.join(root.path, "drive_c", "PepA", "a.dll"))
    write(os.path.join(root.path, "pepbkp", "KW", "5.1_1a.dll"))
    root.reg("set", "HKLM\\SOFTWARE\\PepA\\Sub", "v", "sz", "1")
    root.append_record_lines("kwpepa5.1.ntp", ["CreateDirectory(C:\\PepA)", "CopyFile(C:\\PepA\\a.dll,1)",
                                               "RegDBCreateKey(2147483650,SOFTWARE\\PepA)"])
    codes = "HKLM\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPProductCode\\"
    root.reg("set", codes + "PEPA", "PEPA", "sz", CODE_A)
    root.reg("set", codes + "PEPB", "PEPB", "sz", CODE_F)  # stays installed: no command
    root.reg("set", codes + "PEPC", "PEPC", "sz", CODE_A + " /qb & calc")  # not a product code
    root.reg("set", codes + "PEPG", "PEPG", "sz", CODE_G)
    # PEPK has no product code.

    # 2. A catalog that drops A, C, G and K (B only changes case): each dropped
    # one is uninstalled; A and G give a command each, C (a code that is not a
    # product code) and K (no code) none.
    media2 = root.media("media2", [pep("PEPD"), ("pepb", "PEP: pepb", "5.1", "")])
    r = root.install(media2)
    want = ("MsiExec.exe /x %s /norestart /qn /log C:\\Quorvane\\PEPA_uninst.log REMOVE=ALL\n" % CODE_A +
            "MsiExec.exe /x %s /norestart /qn /log C:\\Quorvane\\PEPG_uninst.log REMOVE=ALL\n" % CODE_G)
    check(r.returncode == 0 and r.stdout == want, "second install: %d %r %r" % (r.returncode, r.stdout, r.stderr))
    log = root.setup_log()
    order = [log.find(t) for t in ('Uninstall of "PEP: PEPA"', 'Uninstall of "PEP: PEPC"',
                                   'Uninstall of "PEP: PEPG"', 'Install of "PEP: PEPD"')]
    check('of "PEP: PEPB"' not in log and 'of "PEP: pepb"' not in log, "PEPB was planned:\n" + log)
    check(os.path.exists(os.path.join(root.quorvane, "kwpepb5.1.ntp")), "PEPB was uninstalled")
    check(all(p >= 0 for p in order) and order[3] > max(order[:3]), "plan of the second install:\n" + log)
    check("is not of the form {8-4-4-4-12}" in log, "the bad product code was not reported:\n" + log)
    for name in ("kwpepa5.1", "kwpepc5.1", "kwpepg5.1", "kwpepk5.1"):
        check(os.path.exists(os.path.join(root.quorvane, name + ".ntb")), name + ".ntb missing")
        check(not os.path.exists(os.path.join(root.quorvane, name + ".ntp")), name + ".ntp still there")
        check(os.path.exists(os.path.join(root.quorvane, name + ".ntu")), name + ".ntu missing")
    check(not os.path.exists(os.path.join(root.path, "drive_c", "PepA")), "C:\\PepA left")
    check(root.reg("get", "HKLM\\SOFTWARE\\PepA\\Sub", "v", check_ok=False).returncode != 0, "PepA key left")
    pep_version = root.reg("list", "HKLM\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion").stdout
    check("PEPD" in pep_version and "PEPB" in pep_version and "PEPA" not in pep_version,
          "PEPVersion after the second install: " + pep_version)
    with open(os.path.join(root.quorvane, "kwpepa5.1.ntu"), "rb") as f:
        ntu = f.read().decode("utf-16-le")
    check(ntu.index("RegDBCreateKey") < ntu.index("CopyFile") < ntu.index("CreateDirectory"),
          "undo order in the .ntu:\n" + ntu)

    # 3. The same catalog again: every record is a Reinstall, nothing to do.
    r = root.install(media2)
    check(r.returncode == 0 and r.stdout == "", "reinstall: %d %r" % (r.returncode, r.stderr))
    log = root.setup_log()
    check("Setup concludes that no actions needs to be taken." in log, "no 1524 line:\n" + log)
    check("Uninstall of" not in log and "Install of" not in log, "a plan was made:\n" + log)

    # 4. A failed install hands back no command and leaves PEPVersion.
    root.reg("set", codes + "PEPD", "PEPD", "sz", CODE_F)
    media3 = root.media("media3", [pep("PEPE", "phase1 return 41930\n")])
    r = root.install(media3)
    check(r.returncode == 1 and r.stdout == "", "failed install: %d %r" % (r.returncode, r.stdout))
    log = root.setup_log()
    check("InstallPEPs failed" in log, "no failure line:\n" + log)
    pep_version = root.reg("list", "HKLM\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion").stdout
    check("PEPD" in pep_version, "PEPVersion lost after a failed install: " + pep_version)

    # 5. Unattended answers: the response file answers PEPH's program run, which
    # would fail (there is no such program) if it were run.
    answers = os.path.join(base, "answers.txt")
    with open(answers, "w", encoding="utf-8") as f:
        f.write("[PEP: Other]\nExecute(C:\\WINNT\\system32\\nothere.exe,,1,0,5)\n"
                "[pep: peph]\nExecute(C:\\WINNT\\system32\\nothere.exe,,1,0,0)\n")
    media4 = root.media("media4", [pep("PEPH", "phase1 Execute C:\\WINNT\\system32\\nothere.exe 0\n")])
    r = root.install(media4, extra=("--answers", answers))
    check(r.returncode == 0, "answered install: %d %r\n%s" % (r.returncode, r.stderr, root.setup_log()))
    with open(os.path.join(root.quorvane, "kwpeph5.1.ntp"), "rb") as f:
        record = f.read().decode("utf-16-le")
    check("Execute(C:\\WINNT\\system32\\nothere.exe,,1,0,0)" in record and "Operation End" in record,
          "the answer is not in PEPH's record:\n" + record)
    check("nothere.exe,,1,0,5" not in record, "another product's answer was used")
    with open(os.path.join(root.path, "drive_c", "media4", "peph", "package.trace")) as f:
        trace = f.read()
    check("phase1 Execute -> 0" in trace, "the answered run was not answered:\n" + trace)
    media5 = root.media("media5", [pep("PEPI", "phase1 Execute C:\\WINNT\\system32\\nothere.exe 0\n")])
    r = root.install(media5)
    with open(os.path.join(root.path, "drive_c", "media5", "pepi", "package.trace")) as f:
        trace = f.read()
    check("phase1 Execute -> 41986" in trace, "without answers the program must be run (and missed):\n" + trace)

    # 6. The tool check with two stand-in tools of the deployment's table.
    kids = []
    try:
        for name in ("qxtrace", "qxdiag"):
            tool = os.path.join(base, name)
            shutil.copy("/bin/sleep", tool)
            kids.append(subprocess.Popen([tool, "30"], env=root.env))  # of this root only
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            r = subprocess.run([QXINSTALL, "precheck"], env=root.env, capture_output=True, text=True,
                               timeout=TIMEOUT)
            if r.stdout.count("\n") >= 2:
                break
            time.sleep(0.05)
        check(r.returncode == 1 and r.stdout == "Trace Utility\nDiagnostics Utility\n",
              "precheck: %d %r" % (r.returncode, r.stdout))
    finally:
        for k in kids:
            k.kill()
            k.wait()
    r = subprocess.run([QXINSTALL, "precheck"], env=root.env, capture_output=True, text=True, timeout=TIMEOUT)
    check(r.returncode == 0 and r.stdout == "", "precheck with no tool: %d %r" % (r.returncode, r.stdout))

    # 7. Interactive (mode 4) in a terminal: the plan is asked, No cancels.
    media6 = root.media("media6", [pep("PEPJ")])
    answer_no_in_terminal(root, base, media6)
    log = root.setup_log()
    check("User has canceled the operation." in log, "no cancel line after No:\n" + log)
    check(not os.path.exists(os.path.join(root.quorvane, "kwpepj5.1.ntp")), "PEPJ was installed after No")

    # 8. Usage errors.
    r = subprocess.run([QXINSTALL, "peps"], env=root.env, capture_output=True, text=True, timeout=TIMEOUT)
    check(r.returncode == 2 and "usage" in r.stderr, "usage error")
    r = subprocess.run([QXINSTALL, "peps", media1], env={"PATH": os.environ.get("PATH", "")},
                       capture_output=True, text=True, timeout=TIMEOUT)
    check(r.returncode == 2 and "QX_ROOT" in r.stderr, "no root")


def main():
    base = tempfile.mkdtemp(prefix="qxinstall.")
    try:
        run(base)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return result()


if __name__ == "__main__":
    sys.exit(main())
