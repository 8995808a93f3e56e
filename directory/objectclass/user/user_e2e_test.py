#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root: mailbox users and their
read-only view searched with the ldap-utils clients as the seeded user (a plain
user), an administrator with a mailbox and the server's own administrator (no
mailbox); rows written and read with sqlite3.

Usage: user_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
PASSWORD = "User1Secret"
USERS = {"seed": "1000", "admin": "3000", "server": "5000"}
RESERVED = "B4D59D58C67847C1B98634F6C81500D9"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests


class Users(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxuser-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, env)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            con.execute("INSERT OR IGNORE INTO QXLocation (LocationID, CustID, Name) VALUES (2, 1, 'Remote')")
            con.execute("INSERT OR REPLACE INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1)"
                        " VALUES (2, 1, '66')")
            rows = [
                # mailbox, type, mailbox id, administrator, location, ESN, CDP, prefix, folder
                ("3000", 8, 3000, 1, 1, "", "", "", None),
                ("5000", 8, 0, 1, 1, "", "", "", None),
                ("6000", 8192, 6000, 0, 1, "", "", "", None),
                ("7001", 16, 7001, 0, 2, "4321", "77", "88", None),
                ("7002", 32, 7002, 0, 2, "", "1234", "", None),
                ("7003", 16, 7003, 0, 2, "", "", "", None),
                ("7004", 8, 7004, 0, 1, "", "", "", "_F1\\users\\gone"),
            ]
            for mbx, typ, mid, admin, loc, esn, cdp, pfx, folder in rows:
                con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                            " MailboxID, IsAdministrator, szFolderName) VALUES (randomblob(16), 1, ?, ?, ?, 1, ?, ?, ?)",
                            (loc, mbx, typ, mid, admin, folder))
                # The addresses as given: the database computes its own when a user is written.
                con.execute("UPDATE QXMBoxUser SET ESNMailAddress = ?, CDPMailAddress = ?, MbxPfxMailAddress = ?"
                            " WHERE MailboxNum = ?", (esn, cdp, pfx, mbx))
        for mbx in ("3000", "5000"):
            dirsrv.set_password(BIN, env, mbx, PASSWORD)
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def ldap(self, tool, who, *args, ldif=None):
        creds = ["-D", "MLId=%s+1,o=quorvane" % USERS[who], "-w", PASSWORD] if who else []
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + creds + extra +
                           list(args), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    @staticmethod
    def values(out, name):
        prefix = name.lower() + ": "
        return [line[len(prefix):] for line in out.splitlines() if line.lower().startswith(prefix)]

    def test_1_each_class_returns_its_users_and_never_the_reserved_entry(self):
        rc, out = self.ldap("ldapsearch", "seed", "(&(objectclass=quorvaneuser)(mailboxid>=1000))", "usermailboxnum")
        self.assertEqual(rc, 0, out)
        numbers = sorted(self.values(out, "usermailboxnum"))
        self.assertIn("1000", numbers)
        self.assertIn("3000", numbers)
        self.assertNotIn("6000", numbers, "a type-8192 mailbox is no class-23 user")
        rc, out = self.ldap("ldapsearch", "admin", "(objectclass=quorvaneuser)", "usermailboxnum")
        self.assertEqual(rc, 0, out)
        self.assertNotIn("010101", self.values(out, "usermailboxnum"))
        rc, out = self.ldap("ldapsearch", "admin", "(objectclass=quorvaneuserview)", "usermailboxnum")
        self.assertEqual(rc, 0, out)
        view = self.values(out, "usermailboxnum")
        self.assertIn("9998", view, "the view keeps the broadcast user")
        self.assertNotIn("6000", view)
        self.assertNotIn("010101", view)

    def test_2_a_remote_users_mailbox_number_is_its_network_address(self):
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=quorvaneuser)(locationid=2))", "mailboxid",
                            "usermailboxnum")
        self.assertEqual(rc, 0, out)
        got = dict(zip(self.values(out, "mailboxid"), self.values(out, "usermailboxnum")))
        self.assertEqual(got, {"7001": "664321", "7002": "1234", "7003": "7003"})
        # The filter still matches the stored number.
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=quorvaneuser)(usermailboxnum=7001))",
                            "usermailboxnum")
        self.assertEqual(self.values(out, "usermailboxnum"), ["664321"], out)

    def test_3_storage_figures_and_a_missing_folder(self):
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=quorvaneuser)(usermailboxnum=3000))",
                            "userstorageused", "userresourcesused", "usertotalmsgs")
        self.assertEqual(rc, 0, out)
        for name in ("userstorageused", "userresourcesused", "usertotalmsgs"):
            self.assertEqual(self.values(out, name), ["0"], out)
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=quorvaneuser)(usermailboxnum=7004))",
                            "userstorageused")
        self.assertEqual(rc, 1, out)
        self.assertIn("60738", out)

    def test_4_password_attributes_only_for_the_servers_own_administrator(self):
        asked = ("usermailboxpsswd", "usermailboxpsswdsalt", "usermailboxpsswdkeyid", "usermailboxpsswdver")
        with sqlite3.connect(self.db) as con:
            stored = con.execute("SELECT hex(MBoxPsswd) FROM QXMBoxUser WHERE MailboxNum = '1000'").fetchone()[0]
        self.assertTrue(stored)
        for who in ("seed", "admin"):
            rc, out = self.ldap("ldapsearch", who, "(&(objectclass=quorvaneuser)(usermailboxnum=1000))", *asked)
            self.assertEqual(rc, 0, out)
            for name in asked:
                self.assertEqual(self.values(out, name), [], who + ": " + out)
        rc, out = self.ldap("ldapsearch", "server", "(&(objectclass=quorvaneuser)(usermailboxnum=1000))", *asked)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.values(out, "usermailboxpsswd"), [stored], out)
        self.assertEqual(len(self.values(out, "usermailboxpsswdsalt")), 1, out)

    def test_5_changes_are_refused_until_the_user_rules_exist(self):
        modify = ("dn: usermailboxnum=1000+locationid=1,o=quorvane\nchangetype: modify\nreplace: givenname\n"
                  "givenname: Changed\n")
        rc, out = self.ldap("ldapmodify", "admin", ldif=modify)
        self.assertEqual(rc, 53, out)
        rc, out = self.ldap("ldapdelete", "admin", "usermailboxnum=1000+locationid=1,o=quorvane")
        self.assertEqual(rc, 53, out)
        with sqlite3.connect(self.db) as con:
            self.assertEqual(con.execute("SELECT FirstName FROM QXMBoxUser WHERE MailboxNum = '1000'").fetchone()[0],
                             "Test")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
