#!/usr/bin/python3
"""patchact inside the installer, end to end: qxinstall (mode 2, silent)
installs the PEP folder that the build assembles (its payload replaced by small
files) into roots from scripts/init-root, with the platform's services running
as stand-ins. Shows the install, the first phase's refusals, an interrupted run
and its resumption, and the removal of the package.

usage: patchact_qxinstall_test.py SOURCE_TOP BIN_DIR PEP_FOLDER FAULT_PRELOAD_SO PEPCHECK_FOLDER
(PEPCHECK_FOLDER: the PEP folder of the host's test package, the other package of a catalog
that drops this one)
"""
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOP, BIN, PEP, PRELOAD, PEPCHECK = sys.argv[1:6]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pep_root import SERVICES, TABLE, Root, alive, copy_pep_folder, read, write  # noqa: E402
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from checks import check, result  # noqa: E402

VERSION = "05.00.41"
PRODUCT = "PEP: QX500041G001S"
PASSWORD = "Pw7Secret"  # also the name of the medium's folder: every path that names it is masked
MEDIA = "C:\\" + PASSWORD
MASK = "*" * len(PASSWORD)  # the logs keep the length of what they hide
RESTART_NOTICE = "In order for the changes to come into effect, the system must be restarted."
SITE_LOG = "kw%s" % VERSION
OCCURRENCE = 1  # every name of the table is there once
def windows_installed(name, folder):
    if folder.lower().startswith("winnt\\system32\\"):
        return "C:\\WINNT\\system32\\" + name
    return "d:\\" + folder + name


def windows_backup(name):
    return "d:\\pepbkp\\qx\\%s_%d%s" % (VERSION, OCCURRENCE, name)


class Patch:
    """One root with the server's original files in place and the PEP on its medium."""

    def __init__(self, base, name, originals=True):
        self.root = Root(base, TOP, BIN, name)
        self.originals = {}
        for file_name, folder in TABLE if originals else ():
            data = ("original %s of 05.00.40\n" % file_name).encode()
            write(self.root.installed(file_name, folder), data)
            self.originals[file_name] = data
        accounts = os.path.join(self.root.path, "etc", "setup", "accounts")
        with open(accounts, "a") as f:
            f.write("setup\tqxdba\t%s\n" % PASSWORD)
        self.media = os.path.join(self.root.path, "drive_c", PASSWORD)
        self.payload = copy_pep_folder(PEP, self.media)
        self.pids = {}

    def install(self, env=None, media=MEDIA):
        self.root.truncate_logs()
        return self.root.install(media, env=env)

    def installed(self, file_name, folder):
        path = self.root.installed(file_name, folder)
        return read(path) if os.path.exists(path) else None

    def backup(self, file_name):
        path = self.root.backup(VERSION, OCCURRENCE, file_name)
        return read(path) if os.path.exists(path) else None

    def site_log(self, ext="ntp"):
        return self.root.utf16_file("%s.%s" % (SITE_LOG, ext))

    def start_services(self):
        self.pids = self.root.start_services()

    def services_gone(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(alive(p) for p in self.pids.values()):
            time.sleep(0.05)
        return not any(alive(p) for p in self.pids.values())

    def untouched(self, what):
        """Nothing replaced, nothing backed up."""
        for file_name, folder in TABLE:
            check(self.installed(file_name, folder) == self.originals[file_name],
                  "%s: %s was replaced" % (what, file_name))
            check(self.backup(file_name) is None, "%s: %s was backed up" % (what, file_name))


def fault_env(**rules):
    env = {"LD_PRELOAD": PRELOAD, "QX_FAULT_PROGRAM": "qxinstall"}
    env.update(rules)
    return env


def setup_lines(root):
    return root.setup_log().splitlines()


def install(base):
    p = Patch(base, "install")
    p.start_services()
    r = p.install()
    log = p.root.setupcore_log()
    check(r.returncode == 0, "install: %d %r\n%s" % (r.returncode, r.stderr, log))
    check(p.services_gone(), "a service's process runs on after phase 2")
    for name in SERVICES:
        check(p.root.service("stop", name) == 38503, name + " is not stopped")
    for file_name, folder in TABLE:
        check(p.backup(file_name) == p.originals[file_name], "backup of %s" % file_name)
        check(p.installed(file_name, folder) == p.payload[file_name], "%s is not the package's" % file_name)
    check(os.path.exists(os.path.join(p.root.path, "pepbkp", "qx", "05.00.41_1qxvaultsrv.dll")),
          "the backup name of row 3")
    site = p.site_log()
    for i in range(len(TABLE)):
        check("CheckPoint(%d)" % (2 * i) in site, "no check point %d in the site history log" % (2 * i))
    check("UnInstShutDown()" in site, "no UnInstShutDown record:\n" + site)
    last = [line for line in log.splitlines() if line.strip()][-1:]
    check(last and last[0].endswith(RESTART_NOTICE), "setupcore.log does not end with the restart notice:\n" + log)

    lines = setup_lines(p.root)
    text = "\n".join(lines)
    for want in ("PEP %s is being installed (phase 1)" % VERSION,
                 "PEP version %s is being installed (phase 2)" % VERSION,
                 "Platform series detected = 1005", "High availability is not present on the server.",
                 "PEP version %s has successfully been installed" % VERSION):
        check(any(want in line for line in lines), "setup.log lacks %r:\n%s" % (want, text))
    for file_name, folder in TABLE:
        moving = "Moving file %s to %s." % (windows_installed(file_name, folder), windows_backup(file_name))
        check(sum(line.endswith(moving) for line in lines) == 1, "setup.log lacks %r:\n%s" % (moving, text))
        copying = "Copying file C:\\%s\\%s to %s." % (MASK, file_name, windows_installed(file_name, folder))
        check(sum(line.endswith(copying) for line in lines) == 1, "setup.log lacks %r:\n%s" % (copying, text))
    check(PASSWORD not in text and PASSWORD not in log, "the password is in the logs")
    versions = p.root.reg("list", "HKLM\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion").stdout
    check("QX500041G001S" in versions, "PEPVersion: " + versions)
    return p


def phase1_refusals(base):
    """Each case changes one thing of a seeded root, installs, and puts it back.
    A refused first phase leaves every file and service as it was."""
    p = Patch(base, "phase1")
    platform_key = "HKLM\\Software\\Dravik\\Base\\Configuration\\Platform"
    wizard_key = "HKLM\\Software\\Dravik\\Quorvane\\ConfigWizard"
    regsvr32 = os.path.join(p.root.system32, "regsvr32.exe")
    kids = []

    def missing_sources(undo):
        for name in ("qxplan.dll", "qxinet.dll"):
            os.rename(os.path.join(p.media, name), os.path.join(p.root.path, name))
            undo.append(lambda n=name: os.rename(os.path.join(p.root.path, n), os.path.join(p.media, n)))

    def no_series(undo):
        p.root.reg("delete", platform_key, "Series")
        undo.append(lambda: p.root.reg("set", platform_key, "Series", "dword", "1005"))

    def high_availability(mode):
        def change(undo):
            p.root.reg("set", wizard_key, "HighAvailMode", "dword", str(mode))
            undo.append(lambda: p.root.reg("delete", wizard_key, "HighAvailMode"))
        return change

    def tool_running(undo):
        tool = os.path.join(base, "qxtrace")
        shutil.copy("/bin/sleep", tool)
        # Of this root (its QX_ROOT), so no other root's check sees it; Popen
        # returns once the program runs, so the listing sees it at once.
        kid = subprocess.Popen([tool, "60"], env=p.root.env)
        kids.append(kid)

        def end():
            kid.kill()
            kid.wait()
        undo.append(end)

    def no_regsvr32(undo):
        os.rename(regsvr32, regsvr32 + ".away")
        undo.append(lambda: os.rename(regsvr32 + ".away", regsvr32))

    def missing_lines(lines):
        missing = [l for l in lines if "is missing from the PEP source directory." in l and "\t0\t0\t" in l]
        report = [l for l in lines if "The PEP install process has found that the following file(s)" in l]
        return (len(missing) == 2 and len(report) == 1 and "qxplan.dll" in report[0] and "qxinet.dll" in report[0]
                and not any("Platform series detected" in l for l in lines))

    # (what, change, expected exit, a check of setup.log's lines)
    cases = [
        ("two missing source files", missing_sources, 1, missing_lines),
        ("no Series", no_series, 1,
         lambda lines: any("RegQueryValueEx(Series) failed. rc = 2" in l for l in lines)),
        ("HighAvailMode 2", high_availability(2), 1,
         lambda lines: any(l.endswith("High Availability Mode = 2") for l in lines)
         and not any("(phase 2)" in l for l in lines)),
        ("a tool runs in silent mode", tool_running, 1,
         lambda lines: any("Setup detected the following tools are running: Trace Utility" in l for l in lines)
         and any(l.endswith("The quiet or passive mode is active, abort the operation.") for l in lines)),
        ("no regsvr32.exe", no_regsvr32, 1,
         lambda lines: any("Could not find the file regsvr32.exe in the directories" in l for l in lines)),
    ]
    p.start_services()
    try:
        for what, change, want_exit, lines_ok in cases:
            undo = []
            try:
                p.start_services()  # again each case: a stand-in ends by itself after a minute
                change(undo)
                r = p.install()
                lines = setup_lines(p.root)
                check(r.returncode == want_exit, "%s: exit %d\n%s" % (what, r.returncode, p.root.setupcore_log()))
                check(lines_ok(lines), "%s: setup.log:\n%s" % (what, "\n".join(lines)))
                p.untouched(what)
                check(all(alive(pid) for pid in p.pids.values()), "%s: a service was stopped" % what)
            finally:
                for step in reversed(undo):
                    step()

        # HighAvailMode 1: installed and enabled; the files are replaced under
        # the running services.
        undo = []
        high_availability(1)(undo)
        p.start_services()
        r = p.install()
        lines = setup_lines(p.root)
        check(r.returncode == 0, "HighAvailMode 1: exit %d\n%s" % (r.returncode, p.root.setupcore_log()))
        check(any(l.endswith("High Availability is installed, not stopping services.") for l in lines),
              "HighAvailMode 1: setup.log:\n" + "\n".join(lines))
        check(all(alive(pid) for pid in p.pids.values()), "HighAvailMode 1: a service was stopped")
        for file_name, folder in TABLE:
            check(p.installed(file_name, folder) == p.payload[file_name], "HighAvailMode 1: %s" % file_name)
    finally:
        for kid in kids:
            if kid.poll() is None:
                kid.kill()
                kid.wait()
        p.root.stop_services()


def interrupted_copy(base):
    """The file layer fails the fourth copy; the next run backs up no file
    again whose check point was recorded."""
    p = Patch(base, "copyfail")
    r = p.install(env=fault_env(QX_FAULT_CREATE="/Dravik/:4:28"))
    check(r.returncode == 1, "the failing copy: exit %d\n%s" % (r.returncode, p.root.setupcore_log()))
    for i, (file_name, folder) in enumerate(TABLE):
        if i < 3:
            check(p.installed(file_name, folder) == p.payload[file_name], "first run: %s not replaced" % file_name)
        if i < 4:
            check(p.backup(file_name) == p.originals[file_name], "first run: %s not backed up" % file_name)
        else:
            check(p.installed(file_name, folder) == p.originals[file_name], "first run: %s touched" % file_name)
            check(p.backup(file_name) is None, "first run: %s backed up" % file_name)
    check(p.installed(TABLE[3][0], TABLE[3][1]) is None, "first run: the failed copy left a file")
    check(not any("has successfully been installed" in l for l in setup_lines(p.root)), "success after a failure")

    r = p.install()
    check(r.returncode == 0, "the resumed run: exit %d\n%s" % (r.returncode, p.root.setupcore_log()))
    lines = setup_lines(p.root)
    for i, (file_name, folder) in enumerate(TABLE):
        check(p.backup(file_name) == p.originals[file_name], "resumed: backup of %s" % file_name)
        check(p.installed(file_name, folder) == p.payload[file_name], "resumed: %s" % file_name)
        moved = sum(("Moving file %s to" % windows_installed(file_name, folder)) in l for l in lines)
        check(moved == (0 if i < 4 else 1), "resumed: %s moved %d times:\n%s" % (file_name, moved, "\n".join(lines)))


def killed_after_move(base):
    """The process dies right after the second backup move, before its check
    point: the resumed run keeps that backup, loses nothing."""
    p = Patch(base, "killed")
    p.start_services()
    try:
        r = p.install(env=fault_env(QX_FAULT_KILL_RENAME="/pepbkp/qx/:2"))
        check(r.returncode == -signal.SIGKILL, "the killed run: exit %d" % r.returncode)
        name2, folder2 = TABLE[1]
        check(p.installed(name2, folder2) is None and p.backup(name2) == p.originals[name2],
              "killed: the second file is not only in the backup folder")
        check("CheckPoint(2)" not in p.site_log(), "killed: the second check point was recorded")

        r = p.install()
        check(r.returncode == 0, "after the kill: exit %d\n%s" % (r.returncode, p.root.setupcore_log()))
        for file_name, folder in TABLE:
            check(p.backup(file_name) == p.originals[file_name], "after the kill: backup of %s" % file_name)
            check(p.installed(file_name, folder) == p.payload[file_name], "after the kill: %s" % file_name)
        check(any("Keeping the backup" in l and name2 in l for l in setup_lines(p.root)),
              "after the kill: the kept backup is not logged")
    finally:
        p.root.stop_services()


def checkpoint_write_fails(base):
    """The site history log refuses the second file's check point right after
    its move: the run fails, and the next one keeps that backup."""
    p = Patch(base, "nocheckpoint")
    r = p.install(env=fault_env(QX_FAULT_WRITE="CheckPoint(2):1:28"))
    check(r.returncode == 1, "the refused check point: exit %d\n%s" % (r.returncode, p.root.setupcore_log()))
    name2, folder2 = TABLE[1]
    check(p.installed(name2, folder2) is None and p.backup(name2) == p.originals[name2],
          "refused check point: the second file is not only in the backup folder")
    check("CheckPoint(2)" not in p.site_log(), "refused check point: it was recorded")
    r = p.install()
    check(r.returncode == 0, "after the refused check point: exit %d\n%s" % (r.returncode, p.root.setupcore_log()))
    for file_name, folder in TABLE:
        check(p.backup(file_name) == p.originals[file_name], "after the refused check point: backup of %s" % file_name)
        check(p.installed(file_name, folder) == p.payload[file_name], "after the refused check point: %s" % file_name)
    check("CheckPoint(2)" in p.site_log(), "the second run did not record the check point")


def shutdown_record_fails(base):
    """The UnInstShutDown record cannot be written: the files are in place, but
    the run fails and does not call itself a success."""
    p = Patch(base, "noshutdown")
    r = p.install(env=fault_env(QX_FAULT_WRITE="UnInstShutDown():1:28"))
    lines = setup_lines(p.root)
    check(r.returncode == 1, "the refused shutdown record: exit %d\n%s" % (r.returncode, p.root.setupcore_log()))
    check(any("Setup is not able to register a shutdown for uninstall operation due to" in l for l in lines),
          "the refused shutdown record is not reported:\n" + "\n".join(lines))
    check(not any("has successfully been installed" in l for l in lines),
          "success logged after the refused shutdown record:\n" + "\n".join(lines))


def other_media(p, name):
    """A medium whose catalog holds only another package: the PEP is dropped."""
    folder = os.path.join(p.root.path, "drive_c", name)
    shutil.copytree(PEPCHECK, folder)
    with open(os.path.join(folder, "package.script"), "w") as f:
        f.write("mif qvs.mif\nlog kwother\npatch 05.00.42\ntype 1\nbackup 1\n")
    return "C:\\" + name


def removal(p):
    """A catalog without the PEP removes it: services stopped first, the
    originals back in place afterwards, the log renamed."""
    p.start_services()
    try:
        r = p.install(media=other_media(p, "other"))
        log = p.root.setupcore_log()
        check(r.returncode == 0, "removal: exit %d %r\n%s" % (r.returncode, r.stderr, log))
        check('Uninstall of "%s"' % PRODUCT in log, "removal was not planned:\n" + log)
        check(p.services_gone(), "removal: a service's process runs on")
        for file_name, folder in TABLE:
            check(p.installed(file_name, folder) == p.originals[file_name], "removal: %s not restored" % file_name)
            check(p.backup(file_name) is None, "removal: the backup of %s stays" % file_name)
        check(os.path.exists(os.path.join(p.root.quorvane, SITE_LOG + ".ntb")), "removal: no .ntb")
        check(not os.path.exists(os.path.join(p.root.quorvane, SITE_LOG + ".ntp")), "removal: the .ntp stays")
    finally:
        p.root.stop_services()


def removal_fails(base):
    """A backup that cannot be moved back fails the removal."""
    p = Patch(base, "nomoveback")
    r = p.install()
    check(r.returncode == 0, "install before the failing removal: exit %d" % r.returncode)
    r = p.install(media=other_media(p, "other"), env=fault_env(QX_FAULT_RENAME="/pepbkp/qx/:1:5"))
    log = p.root.setupcore_log()
    check(r.returncode == 1, "failing removal: exit %d\n%s" % (r.returncode, log))
    # Outcome 41977, the text of the uninstall that ends the operation.
    check('Application "%s %s" has not been uninstalled successfully and the error terminates the uninstall '
          "operation." % (PRODUCT, VERSION) in log and "InstallPEPs failed" in log,
          "failing removal: setupcore.log:\n" + log)
    check('Setup has encountered an internal error\r\nDetails:  Setup is not able to restore file "%s" to "%s" due to'
          % (windows_backup(TABLE[0][0]), windows_installed(*TABLE[0])) in log,
          "failing removal: the hook's report:\n" + log)
    name1, folder1 = TABLE[0]
    check(p.backup(name1) == p.originals[name1], "failing removal: the backup that stayed is gone")
    check(p.installed(name1, folder1) is None, "failing removal: %s is in place" % name1)
    for file_name, folder in TABLE[1:]:  # every other file is still tried
        check(p.installed(file_name, folder) == p.originals[file_name], "failing removal: %s" % file_name)


def first_install(base):
    """A server without the files yet: each backup move finds nothing (accepted),
    the check points are recorded all the same. Removed again, the package
    succeeds with nothing to put back, and the replay keeps the files it has no
    earlier version of."""
    p = Patch(base, "fresh", originals=False)
    r = p.install()
    check(r.returncode == 0, "first install: exit %d\n%s" % (r.returncode, p.root.setupcore_log()))
    site = p.site_log()
    for i, (file_name, folder) in enumerate(TABLE):
        check(p.installed(file_name, folder) == p.payload[file_name], "first install: %s" % file_name)
        check(p.backup(file_name) is None, "first install: a backup of %s" % file_name)
        check("CheckPoint(%d)" % (2 * i) in site, "first install: no check point %d" % (2 * i))
    r = p.install(media=other_media(p, "other"))
    check(r.returncode == 0, "first removal: exit %d\n%s" % (r.returncode, p.root.setupcore_log()))
    for file_name, folder in TABLE:
        check(p.installed(file_name, folder) == p.payload[file_name], "first removal: %s" % file_name)
        check(p.backup(file_name) is None, "first removal: a backup of %s" % file_name)
    check(os.path.exists(os.path.join(p.root.quorvane, SITE_LOG + ".ntb")), "first removal: no .ntb")


def main():
    base = tempfile.mkdtemp(prefix="patchact.")
    try:
        # The refusals first and alone: one of them runs a tool that every
        # package's tool check would see. The other runs, each in its own
        # root, side by side.
        phase1_refusals(base)
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            runs = [pool.submit(lambda: removal(install(base))), pool.submit(interrupted_copy, base),
                    pool.submit(killed_after_move, base), pool.submit(checkpoint_write_fails, base),
                    pool.submit(removal_fails, base), pool.submit(first_install, base),
                    pool.submit(shutdown_record_fails, base)]
            for run in runs:
                run.result()
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return result()


if __name__ == "__main__":
    sys.exit(main())
