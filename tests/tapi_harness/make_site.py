#!/usr/bin/python3
"""Makes the directory database of a harness test: the schema, the demo seed
(link 1 with four channels and its SMDI transport) and, with --second-link, a
second T1 link of two channels that names no transport; with --links N,M,...
further T1 links 2, 3, ... of N, M, ... channels (instead of --second-link).

Usage: make_site.py DB [--second-link | --links N,M,...]
"""
import os
import sqlite3
import subprocess
import sys

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
db = sys.argv[1]
if os.path.exists(db):
    os.remove(db)
con = sqlite3.connect(db)
with open(os.path.join(top, "data", "db", "tarn.sql"), encoding="utf-8") as f:
    con.executescript(f.read())
con.commit()
con.close()
subprocess.run(["/usr/bin/python3", os.path.join(top, "data", "db", "telephony_seed.py"), db], check=True)
if "--second-link" in sys.argv[2:]:
    con = sqlite3.connect(db)
    with con:
        con.execute("INSERT INTO KWHalT1Link (t1llinkid, tspid, transportid) VALUES (2, 1, 9)")
        con.executemany("INSERT INTO KWHalT1Channel (t1chlinkid, channelid, devid, groupdn, agentdn, logincode,"
                        " logoutcode) VALUES (2, ?, ?, '5550200', '5550201', '*11', '*12')", [(1, 201), (2, 202)])
    con.close()
if "--links" in sys.argv[2:]:
    counts = [int(n) for n in sys.argv[sys.argv.index("--links") + 1].split(",")]
    con = sqlite3.connect(db)
    with con:
        for i, n in enumerate(counts):
            link = i + 2
            con.execute("INSERT INTO KWHalT1Link (t1llinkid, tspid, devid, transportid) VALUES (?, 1, ?, 9)",
                        (link, link))
            con.executemany("INSERT INTO KWHalT1Channel (t1chlinkid, channelid, devid, groupdn, agentdn,"
                            " msgdesk, termnum, logincode, logoutcode) VALUES (?, ?, ?, ?, ?, ?, ?, '*11', '*12')",
                            [(link, c, 1000 * link + c, "555%02d%02d" % (link, c), "556%02d%02d" % (link, c), link,
                              c) for c in range(1, n + 1)])
    con.close()
