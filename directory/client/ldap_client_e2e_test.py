#!/usr/bin/python3
"""The directory client's wire connection against qxdirsrv on a fresh root made by
scripts/init-root (which seeds the client's bind DN and password file), driven
through qxldapclient_probe: searches, writes that ldapsearch sees and the reverse,
a paged walk over 450 generated locations, a wrong password, an anonymous bind,
and a stopped server.

Usage: ldap_client_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
PASSWORD = "Cl1entSecret"
KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient"

sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402


class WireClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxldapclient-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, cls.env)
        with sqlite3.connect(os.path.join(cls.root, "db", "tarn.db")) as con:
            con.execute("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'")
            for i in range(10, 460):
                con.execute("INSERT INTO QXMsgLocation (Location, ServerId, DialPlan, LocationName,"
                            " LegacyLocationId) VALUES (?, 1, 0, ?, ?)", (i, "N%d" % i, 1000 + i))
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        cls.reg("Port", str(cls.port))

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def reg(cls, name, value):
        subprocess.run([os.path.join(BIN, "qxreg"), "set", KEY, name, "sz", value], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, timeout=30)

    def probe(self, *args):
        p = subprocess.run([os.path.join(BIN, "qxldapclient_probe")] + list(args), env=self.env,
                           capture_output=True, text=True, timeout=120)
        return p.returncode, p.stdout, p.stderr

    def ldap(self, tool, *args, ldif=None):
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                            "MLId=1000+1,o=quorvane", "-w", PASSWORD] + extra + list(args), input=ldif,
                           capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def test_1_search_reads_what_ldapsearch_reads(self):
        rc, out, err = self.probe("search", "(objectclass=NETWDELIVPROFILE)", "netwdelivprofid")
        self.assertEqual(rc, 0, err)
        self.assertIn("dn: netwdelivprofid=1,o=quorvane", out)
        self.assertIn("netwdelivprofid: 1", out)
        self.assertNotIn(PASSWORD, out + err)

    def test_2_writes_show_up_both_ways(self):
        # Server 2 is the seeds' local server.
        rc, out, err = self.probe("update", "netwsrvid=2", "netwsrvdescr", "Written by the client")
        self.assertEqual(rc, 0, err)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=NETWSRV)(netwsrvid=2))", "netwsrvdescr")
        self.assertIn("netwsrvdescr: Written by the client", out)
        rc, out = self.ldap("ldapmodify", ldif="dn: netwsrvid=2,o=quorvane\nchangetype: modify\n"
                            "replace: netwsrvdescr\nnetwsrvdescr: Written by ldapmodify\n")
        self.assertEqual(rc, 0, out)
        rc, out, err = self.probe("search", "(&(objectclass=NETWSRV)(netwsrvid=2))", "netwsrvdescr")
        self.assertIn("netwsrvdescr: Written by ldapmodify", out)
        # An update without values empties the attribute (sent as a delete of
        # its values: the directory refuses a replace without values).
        rc, out, err = self.probe("update", "netwsrvid=2", "netwsrvdescr")
        self.assertEqual(rc, 0, err)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=NETWSRV)(netwsrvid=2))", "netwsrvdescr")
        self.assertEqual(rc, 0, out)
        self.assertNotIn("Written by", out)
        rc, out, err = self.probe("add", "netwsrvid=5", "objectclass", "NETWSRV", "netwsrvid", "5",
                                  "netwsrvname", "Partner", "netwsrvtype", "5", "customerid", "1")
        self.assertEqual(rc, 0, err)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=NETWSRV)(netwsrvid=5))", "netwsrvtype")
        self.assertIn("netwsrvtype: 5", out)
        rc, out, err = self.probe("delete", "netwsrvid=5")
        self.assertEqual(rc, 0, err)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=NETWSRV)(netwsrvid=5))", "netwsrvtype")
        self.assertNotIn("netwsrvtype", out)

    def test_3_a_paged_walk_lists_every_location_once(self):
        rc, out, err = self.probe("paged", "NETWLOCATION", "locationid")
        self.assertEqual(rc, 0, err)
        keys = [line for line in out.splitlines() if not line.startswith("--")]
        pages = [line for line in out.splitlines() if line.startswith("--")]
        self.assertEqual(len(keys), 452, out[-500:])  # locations 1 and 2 of the seed and the 450
        self.assertEqual(len(set(keys)), 452)
        self.assertEqual([int(k) for k in keys], sorted(int(k) for k in keys))
        # Each later page starts with the last entry of the one before (the trailing blank
        # of the page key does not exclude it): 200, 200 + 1 repeated, and the rest.
        self.assertEqual(pages[0], "-- page 200 4")
        self.assertEqual(pages[1], "-- page 200 4")
        self.assertEqual(pages[2], "-- page 54 0")

    def test_4_a_wrong_password_and_an_anonymous_bind(self):
        pwd = os.path.join(self.root, "etc", "ldapclient.pwd")
        with open(pwd) as f:
            kept = f.read()
        try:
            with open(pwd, "w") as f:
                f.write("Password=wrong\n")
            rc, out, err = self.probe("search", "(objectclass=NETWSRV)")
            self.assertEqual(rc, 1)
            self.assertIn("Connect status 49", err)
            self.reg("BindDN", "")
            rc, out, err = self.probe("search", "(objectclass=NETWSRV)")
            self.assertEqual(rc, 1)
            self.assertIn("Search status 50", err)
        finally:
            with open(pwd, "w") as f:
                f.write(kept)
            self.reg("BindDN", dirsrv.CLIENT_DN)
        rc, out, err = self.probe("search", "(objectclass=NETWSRV)", "netwsrvid")
        self.assertEqual(rc, 0, err)

    def test_5_pooled_connects(self):
        rc, out, err = self.probe("pool", "50")
        self.assertEqual(rc, 0, err)

    def test_9_a_stopped_server_fails_the_connect(self):
        dirsrv.stop(self.proc)
        rc, out, err = self.probe("search", "(objectclass=NETWSRV)")
        self.assertEqual(rc, 1)
        self.assertIn("Connect status 5909", err)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
