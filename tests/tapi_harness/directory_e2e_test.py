#!/usr/bin/python3
"""The telephony configuration as the directory serves it: qxdirsrv on a
seeded temporary root and a free loopback port, asked with ldapsearch for the
channels of link 1, which must be the channels the provider reads through the
directory client from that server (the harness's console form on the same root
reports their count plus the control link's line). Every wait is bounded; the server is always stopped.

Exits 77 (skipped) while qxdirsrv has no handler for the telephony classes
(it answers 53, unwilling to perform).

Usage: directory_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

SKIP = 77


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from ports import free_port  # noqa: E402  ports below the ephemeral range


def stop(proc):
    """Stops PROC with SIGINT (kill after 20 s); its exit status, None when it had to be killed."""
    if proc is None:
        return None
    if proc.poll() is None:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=10)
            return None
    return proc.returncode


def main():
    bin_dir, src = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="qxtel-")
    root = os.path.join(tmp, "root")
    env = dict(os.environ, QX_ROOT=root, QX_BIN=bin_dir)
    proc = None
    log = open(os.path.join(tmp, "qxdirsrv.out"), "w+")
    try:
        subprocess.run([os.path.join(src, "scripts/init-root"), root], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        with open(os.path.join(root, "etc", "slapd.conf")) as f:
            suffix = re.search(r'^suffix\s+"?([^"\n]+)"?', f.read(), re.M).group(1)
        port = free_port()
        proc = subprocess.Popen([os.path.join(bin_dir, "qxdirsrv"), "-d", "2", "-p", str(port)], env=env,
                                stdout=log, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while True:
            if proc.poll() is not None or time.time() > deadline:
                log.seek(0)
                print("qxdirsrv did not listen:\n" + log.read())
                return 1
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        got = subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % port, "-b", suffix,
                              "(&(objectclass=HALT1CHANNEL)(t1chlinkid=1))", "channelid", "devid"],
                             capture_output=True, text=True, timeout=20)
        if "result: 53" in got.stdout:
            print("skipped: qxdirsrv has no handler for HALT1CHANNEL yet")
            return SKIP
        if got.returncode != 0:
            print("ldapsearch failed:\n" + got.stdout + got.stderr)
            return 1
        served = sorted(zip(map(int, re.findall(r"^channelid: (\d+)$", got.stdout, re.M)),
                            map(int, re.findall(r"^devid: (\d+)$", got.stdout, re.M))))
        con = sqlite3.connect(os.path.join(root, "db", "tarn.db"))
        stored = sorted(con.execute("SELECT channelid, devid FROM KWHalT1Channel WHERE t1chlinkid = 1").fetchall())
        con.close()
        if not stored or served != stored:
            print("served %r, stored %r" % (served, stored))
            return 1
        # The provider reads through the directory client, from this server.
        subprocess.run([os.path.join(bin_dir, "qxreg"), "set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient",
                        "Port", "sz", str(port)], env=env, check=True, stdout=subprocess.DEVNULL, timeout=30)
        console = subprocess.run([os.path.join(bin_dir, "tapiharness")], env=env, capture_output=True, text=True,
                                 timeout=60)
        want = "enumerate: rc=0x00000000 lines=%d" % (len(stored) + 1)
        if want not in console.stdout:
            print("the provider read otherwise:\n" + console.stdout + console.stderr)
            return 1
        print("ok: %d channels served and read" % len(stored))
        # The server ends in order (a sanitized build ends otherwise on an error or a leak at the stop).
        status = stop(proc)
        if status != 0:
            log.seek(0)
            print("qxdirsrv ended with %r on SIGINT:\n%s" % (status, log.read()[-4000:]))
            return 1
        return 0
    finally:
        stop(proc)
        log.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
