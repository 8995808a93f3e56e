#!/usr/bin/python3
"""A fresh root as an operator meets it: init-root seeds the numbering plan (local server 2,
prime location 2), the seeded user and the super administrator with passwords drawn at
random (clear text only in their 0600 files, salted in the database); with ldapsearch and
ldapmodify the administrator changes a class of service that the seeded user may only read,
and the prime location is found and keeps its rules.

Usage: first_hour_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests

SUPER_ADMIN = "20E2B463F919CF11ABFD0020AF3DFD34"
ADMIN = dirsrv.ADMIN_DN
USER = dirsrv.SEED_USER_DN


class FirstHour(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxfirst-")
        cls.root = os.path.join(cls.tmp, "root")
        env = {k: v for k, v in os.environ.items() if not k.startswith("QX_")}
        env.update(QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, env)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out, env=env)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def pwd_file(self, dn):
        return os.path.join(self.root, "etc", "admin.pwd" if dn == ADMIN else "seed-user.pwd")

    def ldap(self, tool, dn, *args, ldif=None):
        bind = dirsrv.admin_bind(self.root) if dn == ADMIN else ["-D", dn, "-y", self.pwd_file(dn)]
        cmd = [tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + bind
        p = subprocess.run(cmd + list(args), input=ldif, capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout + p.stderr

    def rows(self, query):
        with sqlite3.connect(self.db) as con:
            return con.execute(query).fetchall()

    def test_the_seeds_agree_with_the_numbering_plan(self):
        self.assertEqual(self.rows("SELECT LocalServerID, LocalPrimeLocation FROM QXGeneralDelivery"), [(2, 2)])
        self.assertEqual(self.rows("SELECT Location, ServerId FROM QXMsgLocation ORDER BY Location"),
                         [(1, 2), (2, 2)])
        self.assertEqual(self.rows("SELECT ServerID FROM QXMsgServer"), [(2,)])
        # Every seeded user stands at a location of the seeds.
        self.assertEqual(self.rows("SELECT COUNT(*) FROM QXMBoxUser u LEFT JOIN QXMsgLocation l"
                                   " ON l.Location = u.LocationID WHERE l.Location IS NULL"), [(0,)])
        self.assertEqual(self.rows("SELECT LocationID, MailboxNum, UserType, IsAdministrator FROM QXMBoxUser"
                                   " WHERE hex(UserID) = '%s'" % SUPER_ADMIN), [(2, "9999", 8, 1)])

    def test_passwords_are_random_owner_only_and_stored_salted(self):
        for dn in (ADMIN, USER):
            with self.subTest(dn=dn):
                path = self.pwd_file(dn)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                with open(path) as f:
                    secret = f.read()
                self.assertGreaterEqual(len(secret), 16)
                self.assertNotIn("\n", secret)
                with open(self.db, "rb") as f:
                    self.assertNotIn(secret.encode(), f.read())
        with open(self.pwd_file(ADMIN)) as a, open(self.pwd_file(USER)) as u:
            self.assertNotEqual(a.read(), u.read())

    def test_the_administrator_changes_a_class_of_service_the_user_may_only_read(self):
        change = "dn: cosid=2,o=quorvane\nchangetype: modify\nreplace: cosname\ncosname: %s\n"
        rc, out = self.ldap("ldapmodify", USER, ldif=change % "By the user")
        self.assertEqual(rc, 50, out)
        rc, out = self.ldap("ldapmodify", ADMIN, ldif=change % "Standard plus")
        self.assertEqual(rc, 0, out)
        rc, out = self.ldap("ldapsearch", USER, "-LLL", "-b", "o=quorvane", "(&(objectclass=classofservice)(cosid=2))",
                            "cosname")
        self.assertEqual(rc, 0, out)
        self.assertIn("cosname: Standard plus", out)
        self.assertEqual(self.rows("SELECT CosName FROM QXCOS WHERE CosID = 2"), [("Standard plus",)])

    def test_the_prime_location_is_found_and_cannot_be_deleted(self):
        rc, out = self.ldap("ldapsearch", ADMIN, "-LLL", "-b", "o=quorvane",
                            "(&(objectclass=netwlocation)(locationid=2))", "locationid")
        self.assertEqual(rc, 0, out)
        self.assertIn("dn: locationid=2,o=quorvane", out)
        rc, out = self.ldap("ldapdelete", ADMIN, "locationid=2,o=quorvane")
        self.assertEqual(rc, 53, out)
        self.assertIn("60824", out)
        self.assertIn("Cannot delete Prime Location on any site.", out)
        self.assertEqual(self.rows("SELECT COUNT(*) FROM QXMsgLocation WHERE Location = 2"), [(1,)])


class AdminSettings(unittest.TestCase):
    """QX_ADMIN_MAILBOX and QX_ADMIN_PASSWORD choose the administrator's mailbox and password;
    a mailbox the seeds hold at the prime location is refused."""

    def init(self, **settings):
        tmp = tempfile.mkdtemp(prefix="qxfirst-")
        self.addCleanup(shutil.rmtree, tmp, True)
        root = os.path.join(tmp, "root")
        env = {k: v for k, v in os.environ.items() if not k.startswith("QX_")}
        env.update(QX_ROOT=root, QX_BIN=BIN, **settings)
        p = subprocess.run([os.path.join(SRC, "scripts/init-root"), root], env=env, capture_output=True,
                           text=True, timeout=dirsrv.INIT_TIMEOUT)
        return p, root

    def test_settings_and_refusals(self):
        p, root = self.init(QX_ADMIN_MAILBOX="4321", QX_ADMIN_PASSWORD="Adm1n-Pass")
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(root, "etc", "admin.pwd")) as f:
            self.assertEqual(f.read(), "Adm1n-Pass")
        with sqlite3.connect(os.path.join(root, "db", "tarn.db")) as con:
            self.assertEqual(con.execute("SELECT MailboxNum, LocationID FROM QXMBoxUser WHERE hex(UserID) = ?",
                                         (SUPER_ADMIN,)).fetchall(), [("4321", 2)])
        for settings, text in (({"QX_ADMIN_MAILBOX": "010101"}, "is taken at location 2"),
                               ({"QX_ADMIN_MAILBOX": "12a"}, "QX_ADMIN_MAILBOX must be"),
                               ({"QX_ADMIN_PASSWORD": "two\nlines"}, "QX_ADMIN_PASSWORD must be")):
            with self.subTest(settings=settings):
                p, _ = self.init(**settings)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(text, p.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
