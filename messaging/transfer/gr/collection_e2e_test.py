#!/usr/bin/python3
"""The collection of this server's GR settings against qxdirsrv on a root made by
scripts/init-root, through the directory client (gr_collect_probe). The root gets a
GR partner (server type 5) with a location, VPIM shortcuts (every location of a GR system has one) and time zones for both
servers; the classes of service, channels and parameters are the seeds'. The
client binds as the seeded user made an administrator, since the channel and
parameter classes are for administrators only.

Usage: collection_e2e_test.py BIN_DIR SOURCE_DIR PROBE
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC, PROBE = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402

KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient"


class Collection(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxgr-collect-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        with sqlite3.connect(os.path.join(cls.root, "db", "tarn.db")) as con:
            con.execute("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'")
            con.execute("INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN, ServerType)"
                        " VALUES (7, 1, 'partner', 'partner.example', 5)")
            con.execute("UPDATE QXMsgLocation SET TimeZoneIndex = '35' WHERE Location = 1")
            con.execute("INSERT INTO QXMsgLocation (Location, ServerId, DialPlan, LocationName, LegacyLocationId,"
                        " TimeZoneIndex) VALUES (30, 7, 2, 'Partner', 1030, '77')")
            for location, code in ((1, "351"), (2, "353"), (30, "352")):
                con.execute("INSERT INTO QXCodes (Location, Type, Code) VALUES (?, 8, ?)", (location, code))
            # Two open SMTP servers: the delivery profile's many-valued prefixes and names.
            for fqdn, prefix in (("a.example", "10"), ("b.example", "20")):
                con.execute("INSERT INTO QXSMTPServer (FQDN, Prefix) VALUES (?, ?)", (fqdn, prefix))
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        subprocess.run([os.path.join(BIN, "qxreg"), "set", KEY, "Port", "sz", str(cls.port)], env=cls.env,
                       check=True, stdout=subprocess.DEVNULL, timeout=30)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def collect(self):
        p = subprocess.run([PROBE], env=self.env, capture_output=True, text=True, timeout=120)
        lines = p.stdout.splitlines()
        self.assertTrue(lines and lines[0].startswith("rc="), p.stdout + p.stderr)
        rc = int(lines[0][3:])
        pairs = [tuple(line.split("\t", 1)) for line in lines[2:]]
        return rc, lines[1] if len(lines) > 1 else "", pairs

    def ldap(self, tool, *args):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] +
                           dirsrv.admin_bind(self.root) + list(args), capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def test_1_collects_every_part_in_order(self):
        rc, head, pairs = self.collect()
        self.assertEqual(rc, 0, dirsrv.events(self.root))
        self.assertEqual(head, "name= entry=0 count=%d" % len(pairs))
        names = [n for n, _ in pairs]
        values = dict(pairs)

        # One run of class-prefixed names per class, in the directory's order.
        rc, out = self.ldap("ldapsearch", "-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane", "-s", "sub",
                            "(objectclass=CLASSOFSERVICE)", "cosname")
        self.assertEqual(rc, 0, out)
        classes = [l.split(": ", 1)[1] for l in out.splitlines() if l.startswith("cosname: ")]
        self.assertGreaterEqual(len(classes), 2, out)
        runs = []
        for n in names:
            if "," in n and n.split(",", 1)[1].startswith("cos"):
                prefix = n.split(",", 1)[0]
                if not runs or runs[-1] != prefix:
                    runs.append(prefix)
        self.assertEqual(runs, classes)
        for c in classes:
            self.assertEqual(values.get(c + ",cosname"), c)

        # The servers, the locations of both with their time zones, the parameters, the channels, the clock.
        self.assertEqual(values.get("Remote,netwsrvfqdn"), "partner.example")
        self.assertEqual(values.get("351,timezoneindex"), "America/New_York")
        self.assertEqual(values.get("352,timezoneindex"), "Unknown Zone ID")
        self.assertEqual(values.get("352,dialplan"), "CDP supported")
        self.assertLess(names.index("351,dialplan"), names.index("352,dialplan"))
        self.assertEqual(values.get("413,currentvalue"), "4")
        self.assertEqual(values.get("414,currentvalue"), "0")
        self.assertEqual(values.get("atsptnid"), "4")
        # A many-valued attribute gives its values joined by commas.
        self.assertEqual(values.get("opensmtppfx"), "10,20", values)
        self.assertEqual(values.get("opensmtpfqdn"), "a.example,b.example", values)
        self.assertTrue(values.get("System Time", "").isdigit(), values)
        self.assertEqual(names[-1], "System Time")
        # An attribute no entry carries adds no name.
        self.assertNotIn("352,esnac", names)
        self.assertNotIn("353,timezoneindex", names)
        self.assertNotIn("", [v for n, v in pairs if n.endswith("cosname")])

    def test_2_without_channels_the_collection_fails(self):
        for i in range(1, 5):
            rc, out = self.ldap("ldapdelete", "atsptnid=%d,o=quorvane" % i)
            self.assertEqual(rc, 0, out)
        rc, head, pairs = self.collect()
        self.assertEqual(rc, 54166)
        self.assertEqual(pairs, [], "the caller's record stays empty")
        self.assertIn("No Multimedia channels configured, rc=54166, "
                      "QXmta_LocalServerSettings::CollectNumberOfMMChannels()", dirsrv.events(self.root))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
