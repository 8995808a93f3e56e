#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root: message rules and their
events, notification targets, e-mail servers and application profiles, kept by
two bound users and the administrator with the ldap-utils clients (LDAP v2);
rows read back with sqlite3, events from log/events.log.

Usage: rules_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
PASSWORD = "Rule1Secret"
USERS = {"a": "1000", "b": "2000", "admin": "3000"}
ALICE = "A1" * 16
BOB = "B2" * 16


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests


class Rules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxrules-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, env)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            con.execute("UPDATE QXMBoxUser SET UserID = ?, UserType = 8 WHERE MailboxID = 1000", (bytes.fromhex(ALICE),))
            for mbx, admin, uid in (("2000", 0, BOB), ("3000", 1, "C3" * 16)):
                con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                            " MailboxID, IsAdministrator) VALUES (?, 1, 1, ?, 8, 1, ?, ?)",
                            (bytes.fromhex(uid), mbx, int(mbx), admin))
            con.execute("INSERT INTO QXMsgRule (MailboxID, RuleEnabled, RuleNDisabledReason) VALUES (1000, 1, 0)")
            con.execute("INSERT INTO QXMsgRule (MailboxID, RuleEnabled, RuleNDisabledReason) VALUES (2000, 1, 0)")
        for mbx in ("2000", "3000"):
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

    def modify(self, who, dn, **values):
        ldif = "dn: %s\nchangetype: modify\n" % dn
        ldif += "-\n".join("replace: %s\n%s: %s\n" % (k, k, v) for k, v in values.items())
        return self.ldap("ldapmodify", who, ldif=ldif)

    def row(self, sql, *args):
        with sqlite3.connect(self.db) as con:
            return con.execute(sql, args).fetchone()

    def events(self):
        try:
            with open(os.path.join(self.root, "log", "events.log")) as f:
                return [line for line in f.read().splitlines() if "comp=19102 " in line]
        except FileNotFoundError:
            return []

    def test_1_a_disabled_rule_reports_its_reason_with_the_mailbox_number(self):
        before = len(self.events())
        rc, out = self.modify("a", "msgrulemailboxid=1000,o=quorvane", msgruleenabled="0", msgruledisabledreason="1")
        self.assertEqual(rc, 0, out)
        new = self.events()[before:]
        self.assertEqual(len(new), 1, new)
        self.assertIn("event=55097", new[0])
        self.assertIn("1000", new[0])
        self.assertEqual(self.row("SELECT RuleEnabled, RuleDisabledAlert FROM QXMsgRule WHERE MailboxID = 1000"),
                         (0, 1))
        self.assertIsNotNone(self.row("SELECT MsgRuleTimestamp FROM QXMBoxUser WHERE MailboxID = 1000")[0])
        # Disabling it again reports nothing.
        rc, out = self.modify("a", "msgrulemailboxid=1000,o=quorvane", msgruleenabled="0", msgruledisabledreason="1")
        self.assertEqual(rc, 0, out)
        self.assertEqual(len(self.events()), before + 1)
        rc, out = self.modify("admin", "msgrulemailboxid=2000,o=quorvane", msgruleenabled="0",
                              msgruledisabledreason="2")
        self.assertEqual(rc, 0, out)
        self.assertIn("event=55098", self.events()[-1])

    def test_2_an_ordinary_user_keeps_to_its_own_rules(self):
        rc, out = self.modify("a", "msgrulemailboxid=2000,o=quorvane", msgrulefilter="5")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60652", out)
        rc, out = self.ldap("ldapsearch", "a", "(objectclass=msgrule)", "msgrulemailboxid")
        self.assertEqual(rc, 0, out)
        self.assertIn("msgrulemailboxid: 1000", out)
        self.assertNotIn("msgrulemailboxid: 2000", out)
        rc, out = self.ldap("ldapsearch", "admin", "(objectclass=msgrule)", "msgrulemailboxid")
        self.assertIn("msgrulemailboxid: 2000", out)
        rc, out = self.modify("a", "msgrulemailboxid=1000,o=quorvane", msgrecipienttype="0",
                              msgrecipientaddress="no-at-sign")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60855", out)
        rc, out = self.modify("a", "msgrulemailboxid=1000,o=quorvane", msgrecipienttype="0",
                              msgrecipientaddress="joe@example.org")
        self.assertEqual(rc, 0, out)

    def test_3_targets_overlap_and_a_delete_stamps_the_owner(self):
        add = ("dn: rntargetid=%d,o=quorvane\nobjectclass: rntargets\nrntargetid: %d\nrntargetuserid: %s\n"
               "rntargetenabled: 1\nrntargetdevicetype: 1\nrntargetdn: 5551000\nrntargetschedule: 2\n"
               "rntargettp1from: %d\nrntargettp1to: %d\nrntargettp2enabled: 0\n")
        rc, out = self.ldap("ldapadd", "a", ldif=add % (1, 1, ALICE, 28800, 36000))
        self.assertEqual(rc, 0, out)
        rc, out = self.ldap("ldapadd", "a", ldif=add % (2, 2, BOB, 0, 3600))
        self.assertIn("60651", out, "not for another mailbox's user")
        rc, out = self.ldap("ldapadd", "a", ldif=add % (3, 3, ALICE, 32400, 39600))
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60873", out)
        rc, out = self.ldap("ldapadd", "a", ldif=add % (3, 3, ALICE, 36000, 39600))
        self.assertEqual(rc, 0, "touching ends pass: " + out)
        with sqlite3.connect(self.db) as con:
            con.execute("UPDATE QXMBoxUser SET RNTargetsTimestamp = NULL")
        rc, out = self.ldap("ldapdelete", "admin", "rntargetid=3,o=quorvane")
        self.assertEqual(rc, 0, out)
        self.assertIsNotNone(self.row("SELECT RNTargetsTimestamp FROM QXMBoxUser WHERE MailboxID = 1000")[0])
        self.assertIsNone(self.row("SELECT RNTargetsTimestamp FROM QXMBoxUser WHERE MailboxID = 3000")[0])

    def test_4_the_update_password_is_stored_encrypted_and_the_default_stands_in(self):
        ldif = "dn: appid=%d,o=quorvane\nobjectclass: appprofile\nappid: %d\n"
        rc, out = self.ldap("ldapadd", "admin", ldif=(ldif % (4, 4)) + "updatepsswd: Upd8Secret\n")
        self.assertEqual(rc, 0, out)
        rc, out = self.ldap("ldapadd", "admin", ldif=ldif % (5, 5))
        self.assertEqual(rc, 0, out)
        stored = self.row("SELECT hex(UpdatePassword), UpdatePasswordKeyID FROM QXAppProfile WHERE AppID = 4")
        self.assertNotIn("Upd8Secret".encode("utf-16-le").hex().upper(), stored[0])
        self.assertNotIn("Upd8Secret".encode().hex().upper(), stored[0])
        self.assertNotEqual(stored[1], 0)
        rc, out = self.ldap("ldapsearch", "admin", "(objectclass=appprofile)", "appid", "updatepsswd")
        self.assertEqual(rc, 0, out)
        self.assertIn("appid: 4\nupdatepsswd: Upd8Secret", out)
        self.assertIn("appid: 5\nupdatepsswd: 7316285940271638", out)
        for who in (None, "a"):
            rc, out = self.ldap("ldapsearch", who, "(objectclass=appprofile)", "updatepsswd")
            self.assertNotIn("Upd8Secret", out)
            self.assertNotIn("7316285940271638", out)
        with open(os.path.join(self.tmp, "server.out")) as f:
            trace = f.read()
        self.assertNotIn("Upd8Secret", trace)
        self.assertNotIn("7316285940271638", trace)

    def test_5_an_email_server_is_stamped_only_by_a_real_change(self):
        ldif = ("dn: emailsrvid=1,o=quorvane\nobjectclass: emailserver\nemailsrvid: 1\nemailsrvip: 192.0.2.7\n"
                "emailsrvport: 143\n")
        rc, out = self.ldap("ldapadd", "admin", ldif=ldif)
        self.assertEqual(rc, 0, out)
        self.assertGreater(self.row("SELECT LastTimeModified FROM QXEmailServer WHERE ServerID = 1")[0], 1000000000)
        with sqlite3.connect(self.db) as con:
            con.execute("UPDATE QXEmailServer SET LastTimeModified = 5 WHERE ServerID = 1")
        rc, out = self.modify("admin", "emailsrvid=1,o=quorvane", emailsrvport="143", emailsrvip="192.0.2.7")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.row("SELECT LastTimeModified FROM QXEmailServer WHERE ServerID = 1")[0], 5)
        rc, out = self.modify("admin", "emailsrvid=1,o=quorvane", emailsrvport="993")
        self.assertEqual(rc, 0, out)
        self.assertGreater(self.row("SELECT LastTimeModified FROM QXEmailServer WHERE ServerID = 1")[0], 5)


    def test_6_targets_added_as_minus_one_get_ids_of_their_own(self):
        add = ("dn: rntargetid=-1,o=quorvane\nobjectclass: rntargets\nrntargetuserid: %s\n"
               "rntargetenabled: 1\nrntargetdevicetype: 1\nrntargetdn: %s\nrntargetschedule: 2\n"
               "rntargettp1from: 0\nrntargettp1to: 3600\nrntargettp2enabled: 0\n")
        for dn in ("5557001", "5557002"):
            rc, out = self.ldap("ldapadd", "admin", ldif=add % (BOB, dn))
            self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            ids = [r[0] for r in con.execute("SELECT TargetID FROM QXRNTargets WHERE TargetDN LIKE '555700_'"
                                             " ORDER BY TargetDN")]
            self.assertEqual(con.execute("SELECT COUNT(*) FROM QXRNTargets WHERE TargetID < 1").fetchone(), (0,))
        self.assertEqual(len(ids), 2)
        self.assertGreater(ids[0], 0)
        self.assertEqual(ids[1], ids[0] + 1)


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Rules)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
