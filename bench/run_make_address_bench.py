#!/usr/bin/python3
"""Runs make_address_bench against qxdirsrv on a fresh root: one mailbox user
(2000) at the prime location 2, keyed as digits; prints the bench's line, and
the delivery information's line of delivery_bench beside it.

Usage: run_make_address_bench.py BUILD_DIR SOURCE_DIR [CALLS]"""
import os
import shutil
import subprocess
import sys
import tempfile

BUILD, SRC = sys.argv[1], sys.argv[2]
CALLS = sys.argv[3] if len(sys.argv) > 3 else "2000"
BIN = os.path.join(BUILD, "bin")
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402

USER = ("dn: usermailboxnum=2000+locationid=2,o=quorvane\nobjectclass: quorvaneuser\nusermailboxnum: 2000\n"
        "locationid: 2\ncustomerid: 1\nentrytype: 8\nsurname: Bench\ngivenname: Keyed\n\n")


def run(env, *args):
    subprocess.run(list(args), env=env, check=True, stdout=subprocess.DEVNULL, timeout=120)


def main():
    tmp = tempfile.mkdtemp(prefix="qxmakeaddress-bench-")
    root = os.path.join(tmp, "root")
    env = dict(os.environ, QX_ROOT=root, QX_BIN=BIN)
    proc = None
    out = None
    try:
        dirsrv.init_root(SRC, root, env)
        run(env, os.path.join(BIN, "qxmmfs"), "create-volume", "1")
        run(env, os.path.join(BIN, "qxreg"), "set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore",
            "MailboxSetupWaitMs", "dword", "0")
        out = open(os.path.join(tmp, "server.out"), "w+")
        proc, port = dirsrv.start(BIN, root, out, env=env)
        dirsrv.point_client(BIN, root, env, port)
        p = subprocess.run(["ldapadd", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % port] +
                           dirsrv.admin_bind(root), input=USER, text=True, capture_output=True, timeout=120)
        if p.returncode != 0:
            print("ldapadd failed: " + p.stderr[-2000:])
            return 1
        line = subprocess.run([os.path.join(BIN, "make_address_bench"), "2000", CALLS], env=env, check=True,
                              capture_output=True, text=True, timeout=600).stdout.strip()
        print("keyed mailbox, pooled client: " + line)
        delivery = subprocess.run([os.path.join(BIN, "delivery_bench")], check=True, capture_output=True,
                                  text=True, timeout=600).stdout.strip()
        print(delivery)
        return 0
    finally:
        try:
            dirsrv.stop(proc)
        finally:
            if out is not None:
                out.close()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
