#!/usr/bin/python3
"""The helper layer inside setupcore: qxinstall installs, silently, a package
built on it in a fresh root from scripts/init-root, with the log library in the
package folder and a password in the deployment's account table. Checks what
reaches setup.log (masked, one line per failed service), what the real host
services did, and that the password is nowhere in the logs.

usage: pkghelper_qxinstall_test.py SOURCE_TOP BIN_DIR PACKAGE_SO LOG_SO
"""
import os
import shutil
import subprocess
import sys
import tempfile

TOP, BIN, PACKAGE, LOG_LIBRARY = sys.argv[1:5]
TIMEOUT = 60
PASSWORD = "S3cretPw"

sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from pep_mif import pep_mif  # noqa: E402
from checks import check, result  # noqa: E402

MIF = pep_mif("PEP: HELPER", "5.1")

SCRIPT = r"""mif pep.mif
log kwhelper
patch 5.1
type 1
backup 1
phase1 ReportError "osql -P S3cretPw failed" "S3cretPw twice: S3cretPw"
phase1 LogEvent "Copying the helper files"
phase1 KWCopyOneFile C:\media\helper\readme.txt C:\Quorvane\readme_copy.txt 1
phase1 KWCopyOneFile C:\nowhere\x.txt C:\Quorvane\x.txt 1
phase1 KWCopyOneFile C:\nowhere\x.txt C:\Quorvane\x.txt 0
phase1 KWXcopyFile C:\media\helper\data C:\Quorvane\helperdata
phase1 KWRegDBSetKeyValue SOFTWARE\Helper Count 3 0
phase1 KWDeleteRegistryTree SOFTWARE\NoSuchKey
phase1 KWDeleteDirectoryTree C:\NoSuchFolder
phase1 KWDeleteFile C:\Quorvane\nothing.txt
phase1 CheckDiskSpace 1 C:\
phase1 GetBuildNumber 05.00.41
phase1 KWCreateDirectory C:\Quorvane\helpernew
phase1 KWCopyFile C:\media\helper\readme.txt C:\Quorvane\readme_host.txt
phase1 KWCopyFile C:\media\helper\none.txt C:\Quorvane\none.txt
phase1 KWRegDBSetKeyValue SOFTWARE\Helper Count 4 7
phase1 KWCopyFileList C:\media\helper\files.lst C:\media\helper C:\Quorvane\listed
"""


def read(path, encoding="utf-8"):
    with open(path, "rb") as f:
        return f.read().decode(encoding)


def run(base):
    root = os.path.join(base, "root")
    subprocess.run([os.path.join(TOP, "scripts/init-root"), root], env=dict(os.environ, QX_BIN=BIN), check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    env = dict(os.environ, QX_ROOT=root)
    accounts = os.path.join(root, "etc", "setup", "accounts")
    with open(accounts, "a") as f:
        f.write("setup\tqxdba\t%s\n" % PASSWORD)
    os.chmod(accounts, 0o600)

    media = os.path.join(root, "drive_c", "media")
    folder = os.path.join(media, "helper")
    os.makedirs(os.path.join(folder, "data", "sub"))
    shutil.copy(PACKAGE, os.path.join(folder, "libqx_pkghelper_test_package.so"))
    shutil.copy(LOG_LIBRARY, os.path.join(folder, "liblog.so"))
    for name, text in (("package.script", SCRIPT), ("pep.mif", MIF), ("readme.txt", "helper\n"),
                       (os.path.join("data", "sub", "d.txt"), "data\n")):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    # A list whose second entry's checksum is wrong: the copy's report names it.
    for name, data in (("a.dll", b"alpha"), ("b.dll", b"beta")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    lines = ["Quorvane copy list", "9", "entries follow", "a.dll", str(sum(b"alpha")), "a.dll", "b.dll", "123",
             "b.dll"]
    with open(os.path.join(folder, "files.lst"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("utf-16-le"))
    with open(os.path.join(media, "catalog.vrq"), "wb") as f:
        f.write("helper\\qx_pkghelper_test_package.dll\r\n".encode("utf-16-le"))

    r = subprocess.run([os.path.join(BIN, "qxinstall"), "peps", "--mode", "2", "C:\\media"], env=env,
                       capture_output=True, text=True, timeout=TIMEOUT)
    quorvane = os.path.join(root, "drive_c", "Quorvane")
    setupcore = subprocess.run(["iconv", "-f", "UTF-16LE", "-t", "UTF-8", os.path.join(quorvane, "setupcore.log")],
                               capture_output=True, timeout=TIMEOUT).stdout.decode()
    check(r.returncode == 0, "install: %d %r\n%s" % (r.returncode, r.stderr, setupcore))
    trace = read(os.path.join(folder, "package.trace"))
    for line in ("phase1 KWCopyOneFile -> 0", "phase1 KWCopyOneFile -> 41936", "phase1 KWXcopyFile -> 0",
                 "phase1 KWRegDBSetKeyValue -> 41982", "phase1 KWDeleteRegistryTree -> 41942",
                 "phase1 KWDeleteDirectoryTree -> 41936", "phase1 KWDeleteFile -> 0",
                 "phase1 CheckDiskSpace -> 1", "build 41", "phase1 GetBuildNumber -> 0",
                 "phase1 KWCreateDirectory -> 0", "phase1 KWCopyFile -> 0", "phase1 KWCopyFile -> 41986",
                 "phase1 KWRegDBSetKeyValue -> 0", "phase1 KWCopyFileList -> 0"):
        check(line in trace, "trace lacks %r:\n%s" % (line, trace))
    check(read(os.path.join(quorvane, "readme_copy.txt")) == "helper\n", "the single copy")
    check(read(os.path.join(quorvane, "helperdata", "sub", "d.txt")) == "data\n", "the folder copy")
    check(os.path.isdir(os.path.join(quorvane, "helpernew")), "the host's folder")
    check(read(os.path.join(quorvane, "readme_host.txt")) == "helper\n", "the host's copy")
    check(read(os.path.join(quorvane, "listed", "b.dll")) == "beta", "the list copy")

    setup_log = read(os.path.join(quorvane, "setup.log"))
    lines = setup_log.splitlines()
    # time \t code \t level \t version \t message; the parts of a report joined by " | ".
    masked = "\t0\t0\t5.1\tosql -P ******** failed | Details:  ******** twice: ********"
    check(any(l.endswith(masked) for l in lines), "the masked report:\n" + setup_log)
    check(any(l.endswith("\t0\t5\t5.1\tCopying the helper files") for l in lines), "the progress line:\n" + setup_log)
    copy_fail = [l for l in lines if "because source file \"C:\\nowhere\\x.txt\" does not exist" in l]
    check(len(copy_fail) == 1 and copy_fail[0].endswith(
        " | Details:  Setup is not able to copy file from \"C:\\nowhere\\x.txt\" to \"C:\\Quorvane\\x.txt\" due to 3"),
        "one report of the missing source folder:\n" + setup_log)
    check(sum("An invalid type for registry entry setting" in l for l in lines) == 1, "the bad type:\n" + setup_log)
    check(not any("NoSuchKey" in l or "NoSuchFolder" in l or "nothing.txt" in l for l in lines),
          "nothing to delete is not reported:\n" + setup_log)
    host_copy = [l for l in lines if "C:\\media\\helper\\none.txt" in l]
    check(len(host_copy) == 1 and host_copy[0].endswith(
        "\t0\t0\t5.1\tSetup is not able to perform file copy operation because source file "
        "\"C:\\media\\helper\\none.txt\" does not exist | Details:  Setup is not able to copy file from "
        "\"C:\\media\\helper\\none.txt\" to \"C:\\Quorvane\\none.txt\" due to 41986"),
        "one report of the host's failed copy:\n" + setup_log)
    sums = [l for l in lines if "Setup has found a checksum error (SourceFileCheckSum = 123)" in l]
    check(len(sums) == 1 and "\t0\t1\t5.1\t" in sums[0] and "b.dll" in sums[0], "the checksum line:\n" + setup_log)
    check(len(lines) == 6, "one line per report, the progress line and the checksum line:\n" + setup_log)
    # Silent: the host writes each box to setupcore.log; the layer masked it.
    check("osql -P ******** failed\r\nDetails:  ******** twice: ********" in setupcore,
          "the masked box in setupcore.log:\n" + setupcore)
    installer = read(os.path.join(root, "log", "installer.log")) if os.path.exists(
        os.path.join(root, "log", "installer.log")) else ""
    for name, text in (("setup.log", setup_log), ("setupcore.log", setupcore), ("installer.log", installer),
                       ("package.trace", trace)):
        check(PASSWORD not in text, "the password is in %s:\n%s" % (name, text))

    budget = subprocess.run([os.path.join(BIN, "qxreg"), "get",
                             "HKLM\\Software\\Dravik\\Setup\\PLV Disk Space Usage", "C:\\"], env=env,
                            capture_output=True, text=True, timeout=TIMEOUT)
    check(budget.returncode == 0 and budget.stdout.strip() != "", "the disk budget: %r" % (budget.stdout,))
    count = subprocess.run([os.path.join(BIN, "qxreg"), "get", "HKLM\\SOFTWARE\\Helper", "Count"], env=env,
                           capture_output=True, text=True, timeout=TIMEOUT)
    check(count.stdout.strip() in ("7", "0x00000007", "dword:00000007"), "the host's value: %r" % (count.stdout,))
    corrupted = subprocess.run([os.path.join(BIN, "qxreg"), "get", "HKLM\\Software\\Dravik\\Setup\\CorruptedFiles",
                                "CorruptedFiles"], env=env, capture_output=True, text=True, timeout=TIMEOUT)
    check("b.dll" in corrupted.stdout and "123" in corrupted.stdout and "a.dll" not in corrupted.stdout,
          "the corrupted-files list: %r" % (corrupted.stdout,))


with tempfile.TemporaryDirectory() as base:
    run(base)
sys.exit(result())
