#!/usr/bin/python3
"""Runs ldapclient_bench against qxdirsrv on fresh roots with 200 and 5,000
locations and prints its line for each. Usage: run_ldapclient_bench.py BUILD_DIR SOURCE_DIR"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

BUILD, SRC = sys.argv[1], sys.argv[2]
BIN = os.path.join(BUILD, "bin")
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402

for count in (200, 5000):
    tmp = tempfile.mkdtemp(prefix="qxldapclient-bench-")
    root = os.path.join(tmp, "root")
    env = dict(os.environ, QX_ROOT=root, QX_BIN=BIN)
    dirsrv.init_root(SRC, root, env)
    with sqlite3.connect(os.path.join(root, "db", "tarn.db")) as con:
        con.executemany("INSERT INTO QXMsgLocation (Location, ServerId, DialPlan, LocationName, LegacyLocationId)"
                        " VALUES (?, 1, 0, ?, ?)", [(10 + i, "N%d" % i, 100000 + i) for i in range(count - 1)])
    out = open(os.path.join(tmp, "server.out"), "w+")
    proc, port = dirsrv.start(BIN, root, out)
    try:
        subprocess.run([os.path.join(BIN, "qxreg"), "set", "HKLM\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient", "Port", "sz",
                        str(port)], env=env, check=True, stdout=subprocess.DEVNULL)
        line = subprocess.run([os.path.join(BIN, "ldapclient_bench"), "200"], env=env, check=True,
                              capture_output=True, text=True, timeout=600).stdout.strip()
        print("%d locations: %s" % (count, line))
    finally:
        dirsrv.stop(proc)
        out.close()
        shutil.rmtree(tmp, ignore_errors=True)
