#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root, written to with the ldap-utils
clients as the super administrator: values that their column cannot hold whole (a NUL
octet, a length past the column) are refused with 21 naming the attribute, for a user
(VARCHAR(64) given name), an application (its name bound by the constraint text to 100)
and a holiday (a generic class whose name only the column bounds), on add and modify;
afterwards the rows (sqlite3), the multimedia files and the spooled journal records are
as they were. Values that fit are stored whole.

Usage: value_limits_e2e_test.py BIN_DIR SOURCE_DIR
"""
import base64
import os
import shutil
import sqlite3
import subprocess
import sys
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.argv[1:] = [BIN, SRC, ""]
import backend_e2e_test as road  # noqa: E402  the root and server helpers
from backend_e2e_test import dirsrv  # noqa: E402  qxdirsrv's bind options

SEED = "usermailboxnum=1000+locationid=1,o=quorvane"


def attr(name, value):
    """One LDIF line; a value with a NUL (or other non-text octets) goes base64-coded."""
    raw = value.encode("utf-8")
    if b"\0" in raw:
        return "%s:: %s\n" % (name, base64.b64encode(raw).decode())
    return "%s: %s\n" % (name, value)


class ValueLimits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = road.make_root()
        subprocess.run([os.path.join(BIN, "qxmmfs"), "create-volume", "1"], env=dict(os.environ, QX_ROOT=cls.root),
                       check=True, stdout=subprocess.DEVNULL, timeout=30)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            con.execute("INSERT INTO QXHolidays (HolidayID, CustID, HolidayDate, Name) VALUES (9, 1, '20261224', 'Eve')")
        cls.server = road.Server(cls.root)
        cls.server.wait_ready()
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def ldap(self, tool, ldif):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] +
                           dirsrv.admin_bind(self.root), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def state(self):
        """The rows the writes aim at, the files of the multimedia volume and the spooled records."""
        with sqlite3.connect(self.db) as con:
            rows = [con.execute(q).fetchall() for q in (
                "SELECT MailboxNum, FirstName, LastName FROM QXMBoxUser ORDER BY MailboxNum",
                "SELECT * FROM QXAppProfile", "SELECT * FROM QXHolidays ORDER BY HolidayID")]
        files = sorted(os.path.join(d, f) for top in ("mmfs", os.path.join("run", "spool"))
                       for d, _, names in os.walk(os.path.join(self.root, top)) for f in names)
        return rows, files

    def first_name(self, mailbox="1000"):
        with sqlite3.connect(self.db) as con:
            return con.execute("SELECT FirstName FROM QXMBoxUser WHERE MailboxNum = ?", (mailbox,)).fetchone()[0]

    def test_values_their_column_cannot_hold_whole_are_refused_and_nothing_is_written(self):
        user_add = ("dn: usermailboxnum=4301+locationid=1,o=quorvane\nobjectclass: quorvaneuser\n"
                    "usermailboxnum: 4301\nlocationid: 1\ncustomerid: 1\nsurname: Long\nentrytype: 8\n")
        app_add = ("dn: appid=1900,customerid=1,o=quorvane\nobjectclass: app\nappid: 1900\ncustomerid: 1\n"
                   "volumeid: 1\nlockinguser: tester\nlockingpc: pc1\n")
        holiday_add = "dn: holidayid=5,o=quorvane\nobjectclass: holiday\nholidayid: 5\ncustomerid: 1\n"

        def modify(dn, name, value):
            return "dn: %s\nchangetype: modify\nreplace: %s\n%s" % (dn, name, attr(name, value))

        cases = [
            # what, tool, LDIF, attribute, catalogue code
            ("user add, 300-character given name", "ldapadd", user_add + attr("givenname", "g" * 300),
             "givenname", "60636"),
            ("user modify, 65-character given name", "ldapmodify", modify(SEED, "givenname", "g" * 65),
             "givenname", "60636"),
            ("user modify, 33 two-unit characters", "ldapmodify", modify(SEED, "givenname", "\U0001D11E" * 33),
             "givenname", "60636"),
            ("user add, given name with a NUL", "ldapadd", user_add + attr("givenname", "Ann\0Smith"),
             "givenname", "60606"),
            ("user modify, surname with a NUL", "ldapmodify", modify(SEED, "surname", "User\0x"), "surname", "60606"),
            ("application add, 5,000-character name", "ldapadd", app_add + attr("appname", "a" * 5000),
             "appname", "60636"),
            ("application add, name with a NUL", "ldapadd", app_add + attr("appname", "App\0Name"), "appname",
             "60606"),
            ("holiday add, 65-character name", "ldapadd", holiday_add + attr("holidayname", "h" * 65),
             "holidayname", "60636"),
            ("holiday modify, name with a NUL", "ldapmodify",
             modify("holidayid=9,o=quorvane", "holidayname", "Mid\0summer"), "holidayname", "60606"),
        ]
        for what, tool, ldif, name, code in cases:
            with self.subTest(what):
                before = self.state()
                rc, out = self.ldap(tool, ldif)
                self.assertEqual(rc, 21, out)
                self.assertIn(code, out)
                self.assertIn(name, out)
                self.assertEqual(self.state(), before, "nothing written")

        # What fits is stored whole: 64 UTF-16 units, some of them two-byte and four-byte UTF-8.
        for value in ("g" * 64, "\u00e9" * 62 + "\U0001D11E"):
            rc, out = self.ldap("ldapmodify", modify(SEED, "givenname", value))
            self.assertEqual(rc, 0, out)
            self.assertEqual(self.first_name(), value)
        rc, out = self.ldap("ldapadd", user_add + attr("givenname", "g" * 64))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.first_name("4301"), "g" * 64)
        rc, out = self.ldap("ldapadd", holiday_add + attr("holidayname", "h" * 64))
        self.assertEqual(rc, 0, out)
        self.assertIn((5, 1, None, "h" * 64), self.state()[0][2])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
