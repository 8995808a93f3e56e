#!/usr/bin/python3
"""qxdirsrv on a fresh root with the client cache on ("usecltcache server"):
committed changes of a table-mapped class reach the admin journal (its peg is a
spooled measurement call under run/spool/om), refused ones do not, and a
holidays search is served by the client cache (the server's trace says so),
which holds the row an LDAP add just wrote. (The sorted search that the cache
leaves to the database needs a control, which the LDAPv2 clients here cannot
send; the unit tests show it.)

Usage: delivery_e2e_test.py BIN_DIR SOURCE_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "directory/backend/ops"))
sys.argv[1:] = [BIN, SRC, ""]
import backend_e2e_test as road  # noqa: E402  the root and server helpers

CACHE_TRACE = "CQXBeOcDB Search served by the client cache."
CACHE_EMPTY = "CQXBeOcDB Search found no matching rows in cache."


class Delivery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = road.make_root()
        conf = os.path.join(cls.root, "etc", "slapd.conf")
        with open(conf, encoding="utf-8") as f:
            text = f.read()
        text, n = re.subn(r"(?m)^usecltcache\s+\S+", "usecltcache     server", text)
        assert n == 1, "slapd.conf has no usecltcache line"
        with open(conf, "w", encoding="utf-8") as f:
            f.write(text)
        cls.pwd_file = os.path.join(cls.root, "etc", "seed-user.pwd")
        cls.sql("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'")
        cls.server = road.Server(cls.root)
        cls.server.wait_ready()
        cls.url = "ldap://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def sql(cls, statement):
        p = subprocess.run(["sqlite3", os.path.join(cls.root, "db", "tarn.db"), statement],
                           capture_output=True, text=True, timeout=30, check=True)
        return p.stdout.split()

    def ldap(self, tool, *args, ldif=None):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", self.url, "-D", "MLId=1000+1,o=quorvane", "-y",
                            self.pwd_file] + list(args), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def pegs(self):
        """The admin-journal pegs spooled so far (one call file each)."""
        found = []
        for name in sorted(glob.glob(os.path.join(self.root, "run", "spool", "om", "*.call"))):
            with open(name, "rb") as f:
                data = f.read()
            if b"KWom_Peg" in data:
                found.append(data)
        return found

    @staticmethod
    def record(call):
        """The journal record (882 bytes) of a spooled peg call."""
        head = b"\nrecord 882\n"
        at = call.find(head)
        return call[at + len(head):at + len(head) + 882] if at >= 0 else b""

    def wait_pegs(self, count):
        deadline = time.time() + 20
        while time.time() < deadline:
            found = self.pegs()
            if len(found) >= count:
                return found
            time.sleep(0.1)
        return self.pegs()

    def trace(self):
        with open(os.path.join(self.root, "log", "server.out"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def test_committed_changes_reach_the_admin_journal(self):
        before = len(self.pegs())
        rc, out = self.ldap("ldapadd", ldif="dn: cosid=41,o=quorvane\nobjectclass: classofservice\ncosid: 41\n"
                            "coscustid: 1\ncosname: Journaled\ncosstoragelimit: 0\ncosmaxinmsglen: 60\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT CosID || '|' || CosName FROM QXCOS WHERE CosID = 41"), ["41|Journaled"])
        pegs = self.wait_pegs(before + 1)
        self.assertEqual(len(pegs), before + 1, "the add is journaled once")
        record = self.record(pegs[-1])
        self.assertTrue(b"Journaled" in record or "Journaled".encode("utf-16-le") in record, record)
        self.assertNotEqual(record[:16], bytes(16), "the bound user's id is journaled")

        rc, out = self.ldap("ldapmodify", ldif="dn: cosid=41,o=quorvane\nchangetype: modify\n"
                            "replace: cosname\ncosname: Renamed\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(len(self.wait_pegs(before + 2)), before + 2)

        # A refused change is rolled back and never delivered.
        rc, out = self.ldap("ldapadd", ldif="dn: cosid=42,o=quorvane\nobjectclass: classofservice\ncosid: 42\n"
                            "coscustid: 1\ncosname: Bad\nnosuchattr: x\n")
        self.assertEqual(rc, 17, out)
        rc, out = self.ldap("ldapdelete", "cosid=41,o=quorvane")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXCOS WHERE CosID IN (41, 42)"), ["0"])
        self.assertEqual(len(self.wait_pegs(before + 3)), before + 3, "add, modify and delete; not the refusal")
        time.sleep(0.5)
        self.assertEqual(len(self.pegs()), before + 3)

    def test_holidays_search_is_served_by_the_client_cache(self):
        def served():
            text = self.trace()
            return text.count(CACHE_TRACE) + text.count(CACHE_EMPTY)

        def search():
            p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-LLL", "-H", self.url, "-b", "o=quorvane", "-s",
                                "sub", "(objectclass=holiday)", "holidayname"],
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            return p.stdout

        # The add keeps the cached table equal to the database.
        rc, out = self.ldap("ldapadd", ldif="dn: holidayid=61,o=quorvane\nobjectclass: holiday\nholidayid: 61\n"
                            "customerid: 1\nholidayname: Cached\nholidaydate: 20260301\n")
        self.assertEqual(rc, 0, out)
        start = served()
        self.assertIn("holidayname: Cached", search())
        deadline = time.time() + 10
        while served() == start and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(served(), start + 1, "the unsorted search is served by the cache: %s" % "\n".join(
            line for line in self.trace().splitlines() if "ache" in line))
        self.assertIn(CACHE_TRACE, self.trace())

        rc, out = self.ldap("ldapdelete", "holidayid=61,o=quorvane")
        self.assertEqual(rc, 0, out)


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Delivery)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
