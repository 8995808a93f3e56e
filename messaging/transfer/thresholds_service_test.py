#!/usr/bin/python3
"""The storage threshold checks of libqxrelayutl.so against a running qxdirsrv
service: the full-disk codes sent with qxsvcctl make the matching check answer
54165 and the clearing codes 0 again. The checks are called through ctypes, as
a foreign caller of the library would.

Usage: thresholds_service_test.py BIN_DIR LIB_DIR SOURCE_DIR"""
import ctypes
import os
import subprocess
import sys
import tempfile
import time

BIN, LIB, SRC = sys.argv[1:4]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402
from ports import free_port  # noqa: E402

START_TIMEOUT = 60   # seconds for the service to come up
STATE_TIMEOUT = 10   # seconds for a sent code to show in the checks


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="qxmta-thr-") as root:
        env = dict(os.environ, QX_ROOT=root, QX_BIN=BIN, QX_LIB_DIR=LIB, NOTIFY_SOCKET="")
        dirsrv.init_root(SRC, root, env)
        os.makedirs(os.path.join(root, "mmfs"), exist_ok=True)
        qxreg = os.path.join(BIN, "qxreg")
        key = "HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXMTA"
        # Measurement off: only the service's full-disk state may answer "exceeded".
        for name in ("DBFreeSpaceThresholdMB", "MMFSFreeSpaceThresholdMB", "DriveFreeSpaceThresholdMB"):
            subprocess.run([qxreg, "set", key, name, "dword", "0"], env=env, check=True, timeout=30)
        subprocess.run([qxreg, "set", "HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV", "LdapPort", "sz",
                        str(free_port())], env=env, check=True, timeout=30)
        os.environ["QX_ROOT"] = root
        lib = ctypes.CDLL(os.path.join(LIB, "libqxrelayutl.so"))
        lib.QXmta_IsDBSizeThresholdExceeded.argtypes = [ctypes.c_char_p]
        lib.QXmta_IsDriveSizeThresholdExceeded.argtypes = [ctypes.c_char_p]
        lib.QXmta_IsMMFSSizeThresholdExceeded.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint32),
                                                          ctypes.POINTER(ctypes.c_uint32)]
        for f in (lib.QXmta_IsDBSizeThresholdExceeded, lib.QXmta_IsDriveSizeThresholdExceeded,
                  lib.QXmta_IsMMFSSizeThresholdExceeded):
            f.restype = ctypes.c_uint32

        def checks():
            low, full = ctypes.c_uint32(9), ctypes.c_uint32(9)
            return (lib.QXmta_IsDBSizeThresholdExceeded(b""),
                    lib.QXmta_IsMMFSSizeThresholdExceeded(b"", ctypes.byref(low), ctypes.byref(full)),
                    lib.QXmta_IsDriveSizeThresholdExceeded(root.encode()))

        def wait_for(expected):
            deadline = time.time() + STATE_TIMEOUT
            while True:
                got = checks()
                if got == expected or time.time() > deadline:
                    return got
                time.sleep(0.05)

        out = open(os.path.join(root, "log", "qxdirsrv.out"), "w")
        proc = subprocess.Popen([os.path.join(BIN, "qxdirsrv")], env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT)
        try:
            ctl = os.path.join(root, "run", "QXDirSrv.ctl")
            deadline = time.time() + START_TIMEOUT
            while not os.path.exists(ctl) and proc.poll() is None and time.time() < deadline:
                time.sleep(0.1)
            if not os.path.exists(ctl):
                failures.append("the service did not start: " + open(out.name).read()[-2000:])
                return failures

            def svcctl(code):
                return subprocess.run([os.path.join(BIN, "qxsvcctl"), "--root", root, "--timeout", "10",
                                       "QXDirSrv", code], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, timeout=30).returncode

            if checks() != (0, 0, 0):
                failures.append("before any code: %r" % (checks(),))
            steps = [("dbfull-set", (54165, 0, 0)), ("dbfull-clr", (0, 0, 0)),
                     ("mmfsfull-set", (0, 54165, 0)), ("mmfsfull-clr", (0, 0, 0)),
                     ("drivefull-set", (0, 0, 54165)), ("drivefull-clr", (0, 0, 0))]
            for code, expected in steps:
                rc = svcctl(code)
                got = wait_for(expected)
                if rc != 0 or got != expected:
                    failures.append("%s: qxsvcctl %d, checks %r, expected %r" % (code, rc, got, expected))
        finally:
            dirsrv.stop(proc)
            out.close()
    return failures


if __name__ == "__main__":
    problems = main()
    for p in problems:
        print("FAIL:", p)
    sys.exit(1 if problems else 0)
