#!/usr/bin/python3
"""What a root from scripts/init-root holds for patch packages, and what the
installer takes from a folder that qx_add_pep_folder assembles: the registry
seeds, the registration tools, the setup log library, the platform's services
as stand-ins that really start and stop, and a silent install of the PEP
folder built around the host's test package.

usage: patchpep_seed_test.py SOURCE_TOP BIN_DIR PEPCHECK_FOLDER
"""
import os
import shutil
import sys
import tempfile
import time

TOP, BIN, PEPCHECK = sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pep_root import SERVICES, SERVICES_KEY, Root, alive, read  # noqa: E402
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from checks import check, result  # noqa: E402


def number(text):
    """A DWORD as qxreg prints it (decimal, 0x hex or dword:hex)."""
    if text is None:
        return None
    text = text.split(":")[-1].strip()
    return int(text, 16) if text.lower().startswith("0x") or len(text) == 8 else int(text)


def seeds(root):
    series = root.reg_value("HKLM\\Software\\Dravik\\Base\\Configuration\\Platform", "Series")
    check(number(series) == 1005, "Series: %r" % series)
    wizard = root.reg("list", "HKLM\\Software\\Dravik\\Quorvane\\ConfigWizard", check_ok=False)
    check(wizard.returncode == 0, "no ConfigWizard key: %r" % wizard.stderr)
    check(root.reg_value("HKLM\\Software\\Dravik\\Quorvane\\ConfigWizard", "HighAvailMode") is None,
          "a seeded HighAvailMode")
    log = root.reg_value("HKLM\\Software\\Dravik\\Setup\\QVServer", "Log")
    check(log == "C:\\Quorvane\\setup.log", "the QVServer Log value: %r" % log)
    for tool in ("regsvr32.exe", "regedit.exe"):
        path = os.path.join(root.system32, tool)
        check(os.path.isfile(path) and os.access(path, os.X_OK), tool + " not in the system directory")
    check(read(os.path.join(root.quorvane, "liblog.so")) == read(os.path.join(BIN, "..", "lib", "liblog.so")),
          "the setup log library is not in the setup folder")
    for name in SERVICES:
        image = root.reg_value(SERVICES_KEY + name, "ImagePath") or ""
        check("qx_service_standin" in image and image.endswith(" " + name), "%s ImagePath: %r" % (name, image))
        check(number(root.reg_value(SERVICES_KEY + name, "Start")) == 3, name + " is not started on demand")


def services(root):
    try:
        pids = root.start_services()
        for name, pid in pids.items():
            check(pid > 0 and alive(pid), "%s does not run (pid %d)" % (name, pid))
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
            check(argv[1:2] == [name.encode()], "%s runs as %r" % (name, argv))
            check(root.service("start", name) == 38503, name + " started twice")
        for name in SERVICES:
            check(root.service("stop", name) == 0, name + " did not stop")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(alive(p) for p in pids.values()):
            time.sleep(0.05)
        check(not any(alive(p) for p in pids.values()), "a stopped service's process runs on")
        for name in SERVICES:
            check(root.service("stop", name) == 38503, name + " stopped twice")
    finally:
        root.stop_services()


def pep_folder(root):
    with open(os.path.join(PEPCHECK, "catalog.vrq"), "rb") as f:
        catalog = f.read()
    check(catalog == "\ufeffpepcheck.dll\r\n".encode("utf-16-le"), "catalog: %r" % catalog)
    with open(os.path.join(PEPCHECK, "qvs.mif"), encoding="utf-8") as f:
        mif = f.read()
    check('Name = "PEP: PEPCHECK"' in mif and 'Value = "05.00.41"' in mif and 'Value = "Patches"' in mif,
          "qvs.mif:\n" + mif)
    check(read(os.path.join(PEPCHECK, "readme.txt")) == read(os.path.join(TOP, "setup", "patchpep", "readme.txt")),
          "readme.txt")
    for name in ("first.dll", "second.exe"):
        check(b"placeholder" in read(os.path.join(PEPCHECK, name)), name + " placeholder")

    media = os.path.join(root.path, "drive_c", "media")
    shutil.copytree(PEPCHECK, media)
    with open(os.path.join(media, "package.script"), "w") as f:
        f.write("mif qvs.mif\nlog kw\npatch 05.00.41\ntype 1\nbackup 1\n"
                "phase2 KWCopyFile C:\\media\\first.dll C:\\Quorvane\\first.dll\n")
    r = root.install("C:\\media")
    log = root.setupcore_log()
    check(r.returncode == 0, "install: %d %r\n%s" % (r.returncode, r.stderr, log))
    check('Install of "PEP: PEPCHECK" version "05.00.41"' in log, "the plan:\n" + log)
    check("InstallPEPs completed successfully" in log, "not completed:\n" + log)
    check(os.path.exists(os.path.join(root.quorvane, "kw05.00.41.ntp")), "no site history log")
    check(read(os.path.join(root.quorvane, "first.dll")) == read(os.path.join(media, "first.dll")),
          "the payload was not copied")
    versions = root.reg("list", "HKLM\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion").stdout
    check("PEPCHECK" in versions, "PEPVersion: " + versions)


def main():
    base = tempfile.mkdtemp(prefix="patchpep.")
    try:
        root = Root(base, TOP, BIN)
        seeds(root)
        services(root)
        pep_folder(root)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return result()


if __name__ == "__main__":
    sys.exit(main())
