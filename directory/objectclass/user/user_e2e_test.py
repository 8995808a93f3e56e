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
        # The multimedia volume that new mailboxes are made on.
        subprocess.run([os.path.join(BIN, "qxmmfs"), "create-volume", "1"], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=30)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            con.execute("INSERT OR IGNORE INTO QXLocation (LocationID, CustID, Name) VALUES (2, 1, 'Remote')")
            # 5000 below takes the place of init-root's administrator without a mailbox.
            con.execute(dirsrv.DROP_CLIENT_ACCOUNT)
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

    def test_01_each_class_returns_its_users_and_never_the_reserved_entry(self):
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

    def test_02_a_remote_users_mailbox_number_is_its_network_address(self):
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=quorvaneuser)(locationid=2))", "mailboxid",
                            "usermailboxnum")
        self.assertEqual(rc, 0, out)
        got = dict(zip(self.values(out, "mailboxid"), self.values(out, "usermailboxnum")))
        # The seeded super administrator is a local user at the prime location 2 too.
        got.pop(str(self.row("SELECT MailboxID FROM QXMBoxUser WHERE UserID = ?",
                             bytes.fromhex("20E2B463F919CF11ABFD0020AF3DFD34"))[0]), None)
        self.assertEqual(got, {"7001": "664321", "7002": "1234", "7003": "7003"})
        # The filter still matches the stored number.
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=quorvaneuser)(usermailboxnum=7001))",
                            "usermailboxnum")
        self.assertEqual(self.values(out, "usermailboxnum"), ["664321"], out)

    def test_03_storage_figures_and_a_missing_folder(self):
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=quorvaneuser)(usermailboxnum=3000))",
                            "userstorageused", "userresourcesused", "usertotalmsgs")
        self.assertEqual(rc, 0, out)
        for name in ("userstorageused", "userresourcesused", "usertotalmsgs"):
            self.assertEqual(self.values(out, name), ["0"], out)
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=quorvaneuser)(usermailboxnum=7004))",
                            "userstorageused")
        self.assertEqual(rc, 1, out)
        self.assertIn("60738", out)

    def test_04_password_attributes_only_for_the_servers_own_administrator(self):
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

    def bind_rc(self, mailbox, password):
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                            "MLId=%s+1,o=quorvane" % mailbox, "-w", password, "-b", "o=quorvane",
                            "(&(objectclass=quorvaneuser)(usermailboxnum=%s))" % mailbox, "1.1"],
                           capture_output=True, text=True, timeout=30)
        return p.returncode

    def add_user(self, who, mailbox, *attrs, dn=None):
        ldif = "dn: %s\nobjectclass: quorvaneuser\n" % (dn or "usermailboxnum=%s+locationid=1,o=quorvane" % mailbox)
        ldif += "".join("%s: %s\n" % a for a in attrs)
        return self.ldap("ldapadd", who, ldif=ldif)

    def modify(self, who, mailbox, *changes, location=1):
        ldif = "dn: usermailboxnum=%s+locationid=%s,o=quorvane\nchangetype: modify\n" % (mailbox, location)
        ldif += "-\n".join("replace: %s\n" % name + "".join("%s: %s\n" % (name, v) for v in values)
                           for name, values in changes)
        return self.ldap("ldapmodify", who, ldif=ldif)

    def row(self, sql, *args):
        with sqlite3.connect(self.db) as con:
            return con.execute(sql, args).fetchone()

    def test_05_an_add_gets_defaults_and_a_password_stored_only_salted(self):
        rc, out = self.add_user("admin", "4100", ("entrytype", "8"), ("customerid", "1"), ("locationid", "1"),
                                ("usermailboxnum", "4100"), ("surname", "Added"), ("templateid", "5"))
        self.assertEqual(rc, 0, out)
        row = self.row("SELECT MailboxID, CallBackDN, CosID, length(MBoxPsswd), length(MBoxPsswdSalt), hex(UserID)"
                       " FROM QXMBoxUser WHERE MailboxNum = '4100'")
        self.assertGreater(row[0], 7004, "a generated mailbox id")
        self.assertEqual(row[1:5], ("4100", 3, 32, 8), "call-back DN, the template's class of service, the hash")
        self.assertEqual(self.row("SELECT MWIDN || '=' || MWIDNEnabled FROM QXMWI WHERE UserID = ?",
                                  bytes.fromhex(row[5]))[0], "4100=1")
        self.assertEqual(self.row("SELECT PhoneNumber || '=' || AutoLogon FROM KWStation WHERE UserID = ?",
                                  bytes.fromhex(row[5]))[0], "4100=0")
        self.assertEqual(self.row("SELECT count(*) FROM QXWebUserPref WHERE mailboxid = ?", row[0])[0], 1)
        # The default password: the customer's (empty) prefix and the mailbox number.
        self.assertEqual(self.bind_rc("4100", "4100"), 0)
        self.assertEqual(self.bind_rc("4100", "wrong"), 49)
        # A given password is stored the same way; one beyond 16 characters is refused, not cut.
        rc, out = self.add_user("admin", "4101", ("entrytype", "8"), ("customerid", "1"), ("locationid", "1"),
                                ("usermailboxnum", "4101"), ("usermailboxpsswd", "58213"))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.bind_rc("4101", "58213"), 0)
        stored = self.row("SELECT hex(MBoxPsswd) FROM QXMBoxUser WHERE MailboxNum = '4101'")[0]
        self.assertNotIn("58213".encode("utf-16-le").hex().upper(), stored)
        rc, out = self.add_user("admin", "4102", ("entrytype", "8"), ("customerid", "1"), ("locationid", "1"),
                                ("usermailboxnum", "4102"), ("usermailboxpsswd", "12345678901234567"))
        self.assertNotEqual(rc, 0, out)
        self.assertIn("54746", out)
        self.assertIsNone(self.row("SELECT 1 FROM QXMBoxUser WHERE MailboxNum = '4102'"))

    def test_06_entry_types_by_template_and_what_every_add_needs(self):
        cases = [
            # (mailbox, attributes, expected result, text in the answer, stored type)
            ("4201", [("templateid", "4"), ("usercallbackdn", "9")], 0, "", 64),
            ("4202", [("templateid", "6")], 0, "", 1024),
            ("4203", [("entrytype", "2048")], 0, "", 2048),
            ("4204", [("templateid", "4"), ("entrytype", "8")], 19, "60606", None),
        ]
        for mbx, attrs, want, text, stored in cases:
            with self.subTest(mbx):
                rc, out = self.add_user("admin", mbx, ("customerid", "1"), ("locationid", "1"),
                                        ("usermailboxnum", mbx), *attrs)
                self.assertEqual(rc, want, out)
                self.assertIn(text, out)
                got = self.row("SELECT UserType FROM QXMBoxUser WHERE MailboxNum = ?", mbx)
                self.assertEqual(got[0] if got else None, stored)
        rc, out = self.add_user("admin", "4205", ("entrytype", "2048"), ("locationid", "1"), ("usermailboxnum", "4205"))
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60605", out)
        # A special mailbox is stored with a blank number and the built-in initial password.
        rc, out = self.add_user("admin", "4206", ("entrytype", "8192"), ("customerid", "1"), ("locationid", "1"),
                                ("surname", "Special8192"), dn="userid=000000000000000000000000000A4206,o=quorvane")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.row("SELECT MailboxNum, length(MBoxPsswdSalt) FROM QXMBoxUser"
                                  " WHERE LastName = 'Special8192'"), (" ", 8))

    def test_06b_the_all_f_id_names_no_user_and_each_add_under_it_gets_its_own(self):
        ids = []
        for mbx, rdn in (("4351", "F" * 32), ("4352", "f" * 32), ("4353", "F" * 32)):
            with self.subTest(mbx):
                rc, out = self.add_user("admin", mbx, ("entrytype", "8"), ("customerid", "1"), ("locationid", "1"),
                                        ("usermailboxnum", mbx), ("userid", rdn), dn="userid=%s,o=quorvane" % rdn)
                self.assertEqual(rc, 0, out)
                ids.append(self.row("SELECT hex(UserID) FROM QXMBoxUser WHERE MailboxNum = ?", mbx)[0])
        self.assertEqual(len(set(ids)), 3, ids)
        self.assertNotIn("F" * 32, ids)
        # A real id that the request brings is kept.
        self.assertEqual(self.row("SELECT hex(UserID) FROM QXMBoxUser WHERE LastName = 'Special8192'"),
                         ("000000000000000000000000000A4206",))

    def test_07_a_plain_user_never_makes_an_administrator(self):
        for extra in ([], [("usermailboxpsswd", "58214")]):
            rc, out = self.add_user("seed", "4301", ("entrytype", "8"), ("customerid", "1"), ("locationid", "1"),
                                    ("usermailboxnum", "4301"), ("isadministrator", "1"), *extra)
            self.assertEqual(rc, 50, out)
            self.assertIn("60651", out)
        self.assertIsNone(self.row("SELECT 1 FROM QXMBoxUser WHERE MailboxNum = '4301'"))
        # "existingentry" lets given values through only for the server's own contexts.
        rc, out = self.add_user("admin", "4302", ("entrytype", "2048"), ("customerid", "1"), ("locationid", "1"),
                                ("usermailboxnum", "4302"), ("existingentry", "1"))
        self.assertEqual(rc, 50, out)
        self.assertIn("60651", out)

    def test_08_password_forms_of_a_modify(self):
        rc, out = self.add_user("admin", "4400", ("entrytype", "8"), ("customerid", "1"), ("locationid", "1"),
                                ("usermailboxnum", "4400"), ("usermailboxpsswd", "61835"))
        self.assertEqual(rc, 0, out)
        before = self.row("SELECT hex(MBoxPsswd) FROM QXMBoxUser WHERE MailboxNum = '1000'")[0]
        cases = [
            # (who, target, values, expected result, code in the answer)
            ("seed", "1000", ["47192", PASSWORD, "-2"], None, "54747"),   # a check only
            ("seed", "1000", ["-1", "-1"], None, "54743"),                # no reset of one's own
            ("seed", "1000", ["12345678901234567", PASSWORD], None, "54746"),
            # An administrator's entry: the rights rules refuse before the password rules.
            ("seed", "3000", ["47192"], None, "60652,0,isadministrator"),
            ("seed", "3000", ["-1", "-1"], None, "60652,0,isadministrator"),
            # Another plain user's: only an administrator sets or resets it.
            ("seed", "4400", ["47192"], None, "54745,0,usermailboxpsswd"),
            ("seed", "4400", ["-1", "-1"], None, "54744,0,usermailboxpsswd"),
            ("seed", "4400", ["47192", "61835"], None, "54745,0,usermailboxpsswd"),
            # One's own without the old password changes nothing: refused, not answered 0.
            ("seed", "1000", ["47192"], None, "54745,0,usermailboxpsswd"),
            ("seed", "1000", ["47192", "not-the-old"], None, "54739"),
            ("seed", "1000", ["1234", PASSWORD], None, "54738"),
        ]
        for who, target, values, want, code in cases:
            with self.subTest(values=values, target=target):
                rc, out = self.modify(who, target, ("usermailboxpsswd", values))
                self.assertNotEqual(rc, 0, out)
                self.assertIn(code, out)
        self.assertEqual(self.row("SELECT hex(MBoxPsswd) FROM QXMBoxUser WHERE MailboxNum = '1000'")[0], before)
        self.assertEqual(self.bind_rc("1000", PASSWORD), 0)
        self.assertEqual(self.bind_rc("4400", "47192"), 49)
        self.assertEqual(self.bind_rc("4400", "61835"), 0)
        # An administrator resets a user's password to its default, and sets one.
        rc, out = self.modify("admin", "4400", ("usermailboxpsswd", ["-1", "-1"]))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.bind_rc("4400", "4400"), 0)
        rc, out = self.modify("admin", "4400", ("usermailboxpsswd", ["73914"]))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.bind_rc("4400", "73914"), 0)
        # A stored form, from the server's own administrator only: 4101's password becomes 4400's.
        form = self.row("SELECT hex(MBoxPsswd), hex(MBoxPsswdSalt), MBoxPsswdKeyID, MBoxPsswdVersion"
                        " FROM QXMBoxUser WHERE MailboxNum = '4101'")
        six = [form[0], form[1], "-1", str(form[2]), str(form[3]), "1700000000"]
        rc, out = self.modify("admin", "4400", ("usermailboxpsswd", six))
        self.assertNotEqual(rc, 0, out)
        self.assertIn("54745", out)
        rc, out = self.modify("server", "4400", ("usermailboxpsswd", six))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.bind_rc("4400", "58213"), 0)
        self.assertEqual(self.row("SELECT PasswdLastChanged FROM QXMBoxUser WHERE MailboxNum = '4400'")[0],
                         "1700000000")
        # The user's own change.
        rc, out = self.modify("seed", "1000", ("usermailboxpsswd", ["47192", PASSWORD]))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.bind_rc("1000", "47192"), 0)
        self.assertEqual(self.bind_rc("1000", PASSWORD), 49)
        rc, out = self.ldap("ldapmodify", None, ldif=(
            "dn: usermailboxnum=1000+locationid=1,o=quorvane\nchangetype: modify\nreplace: usermailboxpsswd\n"
            "usermailboxpsswd: %s\nusermailboxpsswd: 47192\n" % PASSWORD))
        self.assertNotEqual(rc, 0, out)
        back = subprocess.run(
            ["ldapmodify", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D", "MLId=1000+1,o=quorvane",
             "-w", "47192"], input="dn: usermailboxnum=1000+locationid=1,o=quorvane\nchangetype: modify\n"
            "replace: usermailboxpsswd\nusermailboxpsswd: 38125\nusermailboxpsswd: 47192\n",
            capture_output=True, text=True, timeout=30)
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertEqual(self.bind_rc("1000", "38125"), 0)

    def test_09_administrators_entries_and_the_super_administrator(self):
        rc, out = self.modify("admin", "5000", ("givenname", ["Other"]))
        self.assertEqual(rc, 50, out)
        self.assertIn("60652", out)
        with sqlite3.connect(self.db) as con:
            con.execute("INSERT OR IGNORE INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                        " MailboxID, IsAdministrator) VALUES (?, 1, 1, '9100', 8, 1, 9100, 1)",
                        (bytes.fromhex("20E2B463F919CF11ABFD0020AF3DFD34"),))
            mailbox, location = con.execute("SELECT MailboxNum, LocationID FROM QXMBoxUser WHERE UserID = ?",
                                            (bytes.fromhex("20E2B463F919CF11ABFD0020AF3DFD34"),)).fetchone()
        rc, out = self.modify("admin", mailbox, ("isadministrator", ["0"]), location=location)
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60655", out)
        self.assertEqual(self.row("SELECT IsAdministrator FROM QXMBoxUser WHERE MailboxNum = ?", mailbox)[0], 1)
        # A plain user changes no attribute the schema keeps for administrators (4100: its default password).
        p = subprocess.run(["ldapmodify", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                            "MLId=4100+1,o=quorvane", "-w", "4100"],
                           input="dn: usermailboxnum=4100+locationid=1,o=quorvane\nchangetype: modify\n"
                           "replace: isadministrator\nisadministrator: 1\n", capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 50, p.stdout + p.stderr)
        self.assertIn("60655", p.stderr)
        # The view serves searches only (user deletes: mailbox_e2e_test.py).
        rc, out = self.ldap("ldapmodify", "admin", ldif="dn: usermailboxnum=4100,o=quorvane\nchangetype: modify\n"
                            "replace: givenname\ngivenname: View\n")
        self.assertEqual(rc, 53, out)
        rc, out = self.ldap("ldapadd", "admin", ldif="dn: usermailboxnum=4999,o=quorvane\nobjectclass: quorvaneuserview\n"
                            "entrytype: 2048\ncustomerid: 1\nusermailboxnum: 4999\n")
        self.assertEqual(rc, 53, out)
        rc, out = self.ldap("ldapdelete", "admin", "usermailboxnum=4100,o=quorvane")
        self.assertEqual(rc, 53, out)
        self.assertIsNone(self.row("SELECT 1 FROM QXMBoxUser WHERE MailboxNum = '4999'"))
        self.assertEqual(self.row("SELECT count(*) FROM QXMBoxUser WHERE MailboxNum = '4100'")[0], 1)

    def test_10_links_follow_both_attributes(self):
        with sqlite3.connect(self.db) as con:
            con.execute("INSERT OR IGNORE INTO QXDirSyncServer (ServerID) VALUES (0)")
            con.execute("INSERT INTO QXDirSyncSchemaProf (SchemaProfID, Name, SrcServerID, DestServerID)"
                        " VALUES (31, 'Corporate', 0, 0)")
        user = self.row("SELECT hex(UserID) FROM QXMBoxUser WHERE MailboxNum = '4100'")[0]
        link = lambda: self.row("SELECT SchemaProfID || '/' || SourceValues FROM QXDirSyncEntryMap"
                                " WHERE DestValues = ?", user)
        rc, out = self.modify("admin", "4100", ("userexternaldirkey", ["guid-41"]), ("userexternaldirprofid", ["31"]))
        self.assertEqual(rc, 0, out)
        self.assertEqual(link(), ("31/guid-41",))
        rc, out = self.modify("admin", "4100", ("userexternaldirkey", ["guid-42"]))
        self.assertEqual(rc, 0, out)
        self.assertEqual(link(), ("31/guid-41",), "one of the two alone changes no link")
        rc, out = self.modify("admin", "4100", ("userexternaldirkey", [""]), ("userexternaldirprofid", ["31"]))
        self.assertEqual(rc, 0, out)
        self.assertIsNone(link())
        # A profile that does not exist: the modify stands, no link is made.
        rc, out = self.modify("admin", "4100", ("givenname", ["Linked"]), ("userexternaldirkey", ["guid-43"]),
                              ("userexternaldirprofid", ["99"]))
        self.assertEqual(rc, 0, out)
        self.assertIsNone(link())
        self.assertEqual(self.row("SELECT FirstName FROM QXMBoxUser WHERE MailboxNum = '4100'")[0], "Linked")

    def test_11_a_check_only_change_leaves_the_expired_password_expired(self):
        with sqlite3.connect(self.db) as con:
            con.execute("UPDATE QXMBoxUser SET ForcePasswordChange = 1 WHERE MailboxNum = '3000'")
        change = ("dn: usermailboxnum=3000+locationid=1,o=quorvane\nchangetype: modify\nreplace: usermailboxpsswd\n"
                  "usermailboxpsswd: %s\nusermailboxpsswd: %s\n%s\n")
        other = ("dn: usermailboxnum=4101+locationid=1,o=quorvane\nchangetype: modify\nreplace: givenname\n"
                 "givenname: %s\n\n")
        ldif = (change % ("62917", PASSWORD, "usermailboxpsswd: -2\n") + other % "First" +
                change % ("62917", PASSWORD, "") + other % "Second")
        p = subprocess.run(["ldapmodify", "-c", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                            "MLId=3000+1,o=quorvane", "-w", PASSWORD], input=ldif, capture_output=True, text=True,
                           timeout=30)
        text = p.stdout + p.stderr
        self.assertIn("54747", text)
        self.assertIn("60655", text, "still expired after the check: only the password may change")
        self.assertEqual(self.row("SELECT FirstName FROM QXMBoxUser WHERE MailboxNum = '4101'")[0], "Second", text)
        self.assertEqual(self.bind_rc("3000", "62917"), 0)
        self.assertEqual(self.row("SELECT ForcePasswordChange FROM QXMBoxUser WHERE MailboxNum = '3000'")[0], 0)

    def test_12_a_user_without_a_class_of_service_is_found_by_every_search(self):
        rc, out = self.add_user("server", "4601", ("entrytype", "8"), ("customerid", "1"), ("locationid", "1"),
                                ("usermailboxnum", "4601"), ("surname", "NoClass"))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.row("SELECT CosID FROM QXMBoxUser WHERE MailboxNum = '4601'"), (None,))
        cases = [
            # (mailbox, attributes asked, cosname served)
            ("4601", [], []),
            ("4601", ["usermailboxnum", "cosname"], []),
            ("4601", ["cosname", "surname"], []),
            ("3000", [], ["Default"]),
            ("3000", ["cosname"], ["Default"]),
        ]
        for mailbox, attrs, cosname in cases:
            with self.subTest(mailbox=mailbox, attrs=attrs):
                rc, out = self.ldap("ldapsearch", "server",
                                    "(&(objectclass=quorvaneuser)(usermailboxnum=%s))" % mailbox, *attrs)
                self.assertEqual(rc, 0, out)
                self.assertEqual(len(self.values(out, "dn")), 1, out)
                self.assertEqual(self.values(out, "cosname"), cosname, out)
                if not attrs:
                    self.assertEqual(self.values(out, "usermailboxnum"), [mailbox], out)
        # A filter on the class of service still selects by it.
        rc, out = self.ldap("ldapsearch", "server", "(&(objectclass=quorvaneuser)(cosname=Default))", "usermailboxnum")
        self.assertEqual(rc, 0, out)
        self.assertIn("3000", self.values(out, "usermailboxnum"))
        self.assertNotIn("4601", self.values(out, "usermailboxnum"))

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
