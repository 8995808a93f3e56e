#!/usr/bin/python3
"""The network readers against qxdirsrv on a fresh root made by scripts/init-root:
a network of profile 1 (local server 2 of type 0, a GR partner of type 5, remote
servers of types 1, 2 and 4), locations with mailbox prefixes, CDP, ESN and SMTP
codes with overlaps, and 450 generated locations, seeded in the directory's
database; read through net_readers_probe. With the server stopped every reader
reports "LDAP Connect failed." and answers 55501.

Usage: net_readers_e2e_test.py BIN_DIR SOURCE_DIR PROBE
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC, PROBE = sys.argv[1], sys.argv[2], sys.argv[3]
KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient"
GENERATED = 450

sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402


class Readers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxnetreaders-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        with sqlite3.connect(os.path.join(cls.root, "db", "tarn.db")) as con:
            for sid, name, fqdn, kind in ((2, "prime", "local.example.org", 0), (5, "partner", "gr.example.org", 5),
                                          (6, "amis", "amis.example.org", 1), (7, "smtp", "smtp.example.org", 2),
                                          (8, "vpim", "vpim.example.org", 4)):
                # Server 2, the seeds' local server, takes this test's name and FQDN.
                con.execute("INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN, ServerType) VALUES (?, 1, ?, ?, ?)"
                            " ON CONFLICT(ServerID) DO UPDATE SET Name = excluded.Name, FQDN = excluded.FQDN,"
                            " ServerType = excluded.ServerType", (sid, name, fqdn, kind))
            con.execute("UPDATE QXGeneralDelivery SET LocalServerID = 2, GRServerID = 5 WHERE CustID = 1")
            con.execute("INSERT OR REPLACE INTO QXDialTranDefaults (CustID, LocalPrefix, UnknownDNType) VALUES (1, '9', 3)")
            for loc, sid in ((100, 2), (200, 6), (300, 7)):
                con.execute("INSERT INTO QXMsgLocation (Location, ServerId, DialPlan, LocationName, LegacyLocationId)"
                            " VALUES (?, ?, 0, ?, ?)", (loc, sid, "L%d" % loc, loc))
            con.executemany("INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (?, ?, ?, ?)",
                            [(100, 4, "10", 0), (100, 4, "1", 0), (100, 1, "41", 1), (100, 1, "42", 2),
                             (200, 4, "2", 0), (200, 2, "333", 0), (200, 8, "61", 1), (300, 1, "4", 0),
                             (300, 8, "6", 0)])
            con.executemany("INSERT INTO QXMsgLocation (Location, ServerId, DialPlan, LocationName, LegacyLocationId)"
                            " VALUES (?, 7, 0, ?, ?)", [(1000 + i, "G%d" % i, 5000 + i) for i in range(GENERATED)])
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        subprocess.run([os.path.join(BIN, "qxreg"), "set", KEY, "Port", "sz", str(cls.port)], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, timeout=30)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def probe(self):
        p = subprocess.run([PROBE], env=self.env, capture_output=True, text=True, timeout=300)
        return p.returncode, p.stdout.splitlines()

    def test_1_every_reader_returns_the_networks_records(self):
        rc, lines = self.probe()
        # The directory serves no attributes of DIALTRANSLATION yet: the counts stop at
        # their translation step (reported); every other reader succeeds.
        self.assertEqual([line for line in lines if "status" in line], ["info status 55501"])
        with open(os.path.join(self.root, "log", "events.log"), errors="replace") as f:
            self.assertIn("QXadd_netGetDialTransCount - LDAP search failed.", f.read())
        self.assertIn("general 2 2 5", lines)  # local server 2, prime location 2, partner 5
        self.assertIn("dialing 9 3", lines)
        servers = [line for line in lines if line.startswith("server ")]
        for want in ("server 2 0 local.example.org", "server 5 5 gr.example.org", "server 6 1 amis.example.org",
                     "server 7 2 smtp.example.org", "server 8 4 vpim.example.org"):
            self.assertIn(want, servers)
        total = 2 + 3 + GENERATED  # the seeded locations 1 and 2, the three, the generated ones
        self.assertIn("count %d" % total, lines)
        locations = [line.split()[1] for line in lines if line.startswith("location ")]
        self.assertEqual(len(locations), total)
        self.assertEqual(len(set(locations)), total, "each location once")
        self.assertEqual([int(x) for x in locations], sorted(int(x) for x in locations))
        codes = [line for line in lines if line.startswith("code ")]
        # Mailbox prefixes first, in location order (values in the directory's order).
        self.assertEqual(sorted(codes[:2]), ["code 100 4 1 0", "code 100 4 10 0"], codes)
        self.assertEqual(codes[2], "code 200 4 2 0")
        for want in ("code 100 1 41 1", "code 100 1 42 2", "code 300 1 4 0", "code 200 2 333 0",
                     "code 200 8 61 1", "code 300 8 6 0"):
            self.assertIn(want, codes)

    def test_9_with_the_server_stopped_every_reader_fails_and_reports(self):
        dirsrv.stop(self.proc)
        rc, lines = self.probe()
        self.assertEqual(rc, 1)
        for what in ("general", "dialing", "servers", "count", "locations", "codes", "info"):
            self.assertIn("%s status 55501" % what, lines)
        with open(os.path.join(self.root, "log", "events.log"), errors="replace") as f:
            events = f.read()
        self.assertIn("QXadd_netGetAllLocCount - LDAP Connect failed.", events)
        self.assertNotIn("Password", events)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
