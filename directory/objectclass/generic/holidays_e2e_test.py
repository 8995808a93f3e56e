#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root: add, search, modify and
delete of holidays (a table-mapped class on a cached table) with the ldap-utils
clients, the rows checked with the sqlite3 shell. Writes bind as the seeded user made
an administrator; searches are anonymous, which the holidays class allows, while its
writes are refused to requests without a bound user and to ordinary bound users.

Usage: holidays_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "directory/backend/ops"))
sys.argv[1:] = [BIN, SRC, ""]
import backend_e2e_test as road  # noqa: E402  the root and server helpers


class Holidays(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = road.make_root()
        cls.pwd_file = os.path.join(cls.root, "etc", "seed-user.pwd")
        cls.server = road.Server(cls.root)
        cls.server.wait_ready()
        cls.url = "ldap://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def ldap(self, tool, *args, ldif=None, bind=None):
        """Runs an ldap-utils client: anonymous for searches, as the seeded user for
        writes (bind="admin" or "user" sets whether that user is an administrator)."""
        if bind is None and tool != "ldapsearch":
            bind = "admin"
        creds = []
        if bind:
            self.sql("UPDATE QXMBoxUser SET IsAdministrator = %d WHERE MailboxNum = '1000'" % (bind == "admin"))
            creds = ["-D", "MLId=1000+1,o=quorvane", "-y", self.pwd_file]
        p = subprocess.run([tool, "-x", "-P", "2", "-H", self.url] + creds + list(args), input=ldif,
                           capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def sql(self, statement):
        subprocess.run(["sqlite3", os.path.join(self.root, "db", "tarn.db"), statement], capture_output=True,
                       text=True, timeout=30, check=True)

    def rows(self):
        p = subprocess.run(["sqlite3", os.path.join(self.root, "db", "tarn.db"),
                            "SELECT HolidayID, CustID, HolidayDate, Name FROM QXHolidays ORDER BY HolidayID"],
                           capture_output=True, text=True, timeout=30, check=True)
        return p.stdout.split()

    def test_add_search_modify_delete(self):
        before = self.rows()
        rc, out = self.ldap("ldapadd", ldif="dn: holidayid=5,o=quorvane\nobjectclass: holiday\nholidayid: 5\n"
                            "customerid: 1\nholidayname: Midsummer\nholidaydate: 20260624\n")
        self.assertEqual(rc, 0, out)
        self.assertIn("5|1|20260624|Midsummer", self.rows())

        rc, out = self.ldap("ldapsearch", "-LLL", "-b", "o=quorvane", "-s", "sub",
                            "(&(objectclass=holiday)(holidayname=Mid*))", "holidaydate")
        self.assertEqual(rc, 0, out)
        self.assertIn("dn: holidayid=5,o=quorvane", out)
        self.assertIn("holidaydate: 20260624", out)
        self.assertNotIn("holidayname:", out)

        rc, out = self.ldap("ldapsearch", "-LLL", "-b", "o=quorvane", "-s", "sub",
                            "(&(objectclass=holiday)(holidayname=Mid%))")
        self.assertEqual(rc, 0, out)
        self.assertNotIn("dn:", out, "'%' in a value is no wildcard")

        rc, out = self.ldap("ldapmodify", ldif="dn: holidayid=5,o=quorvane\nchangetype: modify\n"
                            "replace: holidayname\nholidayname: Solstice\n")
        self.assertEqual(rc, 0, out)
        self.assertIn("5|1|20260624|Solstice", self.rows())

        rc, out = self.ldap("ldapmodify", ldif="dn: holidayid=77,o=quorvane\nchangetype: modify\n"
                            "replace: holidayname\nholidayname: Nobody\n")
        self.assertEqual(rc, 32, out)

        rc, out = self.ldap("ldapdelete", "holidayid=5,o=quorvane")
        self.assertEqual(rc, 0, out)
        rc, out = self.ldap("ldapdelete", "holidayid=5,o=quorvane")
        self.assertEqual(rc, 32, out)
        self.assertEqual(self.rows(), before)

    def test_writes_without_a_bound_user_or_by_an_ordinary_user_are_refused(self):
        rc, out = self.ldap("ldapadd", ldif="dn: holidayid=8,o=quorvane\nobjectclass: holiday\nholidayid: 8\n"
                            "customerid: 1\nholidayname: Kept\nholidaydate: 20261224\n")
        self.assertEqual(rc, 0, out)
        kept = self.rows()
        for bind in ("", "user"):
            with self.subTest(bind=bind or "anonymous"):
                rc, out = self.ldap("ldapadd", ldif="dn: holidayid=7,o=quorvane\nobjectclass: holiday\n"
                                    "holidayid: 7\ncustomerid: 1\n", bind=bind)
                self.assertEqual(rc, 50, out)
                rc, out = self.ldap("ldapmodify", ldif="dn: holidayid=8,o=quorvane\nchangetype: modify\n"
                                    "replace: holidayname\nholidayname: Taken\n", bind=bind)
                self.assertEqual(rc, 50, out)
                rc, out = self.ldap("ldapdelete", "holidayid=8,o=quorvane", bind=bind)
                self.assertEqual(rc, 50, out)
                self.assertEqual(self.rows(), kept)
        rc, out = self.ldap("ldapdelete", "holidayid=8,o=quorvane")
        self.assertEqual(rc, 0, out)

    def test_an_unknown_attribute_is_refused_and_nothing_stored(self):
        before = self.rows()
        rc, out = self.ldap("ldapadd", ldif="dn: holidayid=6,o=quorvane\nobjectclass: holiday\nholidayid: 6\n"
                            "nosuchattr: x\n")
        self.assertEqual(rc, 17, out)
        self.assertEqual(self.rows(), before)


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Holidays)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
