#!/usr/bin/python3
"""Runs bench/mailbox_add against qxdirsrv on a fresh root with two multimedia
volumes (the message library's 1000 ms wait after a new mailbox folder set to 0)
and prints its figures.

Usage: run_mailbox_add.py BIN_DIR SOURCE_DIR MAILBOX_ADD [COUNT]
"""
import os
import shutil
import subprocess
import sys

BIN, SRC, PROGRAM = sys.argv[1], sys.argv[2], sys.argv[3]
COUNT = sys.argv[4] if len(sys.argv) > 4 else "200"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import dirsrv  # noqa: E402


def main():
    tmp = dirsrv.memory_temp_dir("qxmbox-bench-")
    root = os.path.join(tmp, "root")
    env = dict(os.environ, QX_ROOT=root, QX_BIN=BIN)
    proc = None
    try:
        dirsrv.init_root(SRC, root, env)
        for n in ("1", "2"):
            subprocess.run([os.path.join(BIN, "qxmmfs"), "create-volume", n], env=env, check=True,
                           stdout=subprocess.DEVNULL, timeout=60)
        subprocess.run([os.path.join(BIN, "qxreg"), "set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore",
                        "MailboxSetupWaitMs", "dword", "0"], env=env, check=True, timeout=60)
        out = open(os.path.join(tmp, "server.out"), "w+")
        proc, port = dirsrv.start(BIN, root, out)
        p = subprocess.run([PROGRAM, "--port", str(port), "--bind-dn", dirsrv.ADMIN_DN, "--password-file",
                            os.path.join(root, "etc", "admin.pwd"), "--count", COUNT], env=env, timeout=3600)
        return p.returncode
    finally:
        if proc:
            dirsrv.stop(proc)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
