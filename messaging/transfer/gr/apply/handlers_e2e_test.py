#!/usr/bin/python3
"""The handler families of GR replication against qxdirsrv on a root made by
scripts/init-root with the network objects of tests/fixtures/gr_network_objects.sql,
through the directory client (gr_apply_probe "handle"): for the seeded user
1000 at location 1 the partner's set of e-mail accounts, administrator rights,
forwarding rule, notification targets and personal lists replaces the old set
(the pre-handler is the real GR deletion; the notification server's query
socket run/ns.query is a small server of this test that says the user is not
logged in), a record that fails to convert leaves the old set, lines outside
the allow-list never reach the directory, and values that would break a
filter or an entry name are taken as text. The user's class of service and
language travel by name. The client binds as the super administrator.

The partner's tag changes run on a message of the user's folder on volume 1
(the store's question whether a GR partner is configured goes to the
stand-in address module of LOCATOR_DIR, which says yes): client and system
tags are set, a deleted message's tombstone is removed and the deletion
confirmed to the partner through the transfer agent's spool, and a message
text that is not a plain name is refused.

Usage: handlers_e2e_test.py BIN_DIR SOURCE_DIR PROBE LOCATOR_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC, PROBE, LOCATOR = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402
from query_stand_in import QueryStandIn  # noqa: E402


def message(object_class, entries, lines, mailbox="1000", location="1"):
    """A GR message of a user's class: LINES (name, value) of ENTRIES entries."""
    head = ("%%HEADER%%=%%BEGIN%%\nobjectclass=%s\nentrynum=%d\nattribquantity=%d\nuseroldmbox=%s\n"
            "locationvpimprefix=%s\nusertimelastmodified=1767000000\nusertimestamp=5\ntimestamp=5\n"
            "%%HEADER%%=%%END%%\n" % (object_class, entries, len(lines), mailbox, location))
    return head + "%DATA%=%BEGIN%\n" + "".join("%s=%s\n" % nv for nv in lines) + "%DATA%=%END%\n"


def secret(name):
    """An e-mail account's password as the partner sends it: hex of its UTF-16LE text."""
    return ("Pw-" + name).encode("utf-16-le").hex().upper()


def server_message(ip, operation, modified=0):
    return ("%%HEADER%%=%%BEGIN%%\nobjectclass=EMAILSERVER\nentrynum=1\nattribquantity=2\n"
            "emailsrvip=%s\noperation=%s\nemailsrvlasttimemodified=%d\n%%HEADER%%=%%END%%\n"
            "%%DATA%%=%%BEGIN%%\ncustomerid=1\nemailsrvip=%s\n%%DATA%%=%%END%%\n" % (ip, operation, modified, ip))


class Handlers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxgr-handlers-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        subprocess.run([os.path.join(BIN, "qxmmfs"), "create-volume", "1"], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        cls.store_env = dict(cls.env, QX_LIB_DIR=LOCATOR, QX_FAKE_GR="1")
        cls.folder = cls.store("mkfolder")
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            with open(os.path.join(SRC, "tests", "fixtures", "gr_network_objects.sql")) as f:
                con.executescript(f.read())
            con.execute("UPDATE QXMBoxUser SET szFolderName = ? WHERE MailboxNum = '1000' AND LocationID = 1",
                        (cls.folder,))
            cls.mailbox_id, cls.user_id = con.execute(
                "SELECT MailboxID, UserID FROM QXMBoxUser WHERE MailboxNum = '1000' AND LocationID = 1").fetchone()
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        dirsrv.point_client(BIN, cls.root, cls.env, cls.port)
        cls.ns = QueryStandIn(os.path.join(cls.root, "run", "ns.query"), lambda line, pid: "0\n")  # not logged in

    @classmethod
    def tearDownClass(cls):
        cls.ns.close()
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def store(cls, *args):
        p = subprocess.run([PROBE] + list(args), env=cls.store_env, capture_output=True, text=True, timeout=120)
        assert p.returncode == 0, "%s: %s%s" % (args, p.stdout, p.stderr)
        return p.stdout.strip()

    def sent(self):
        """The transfer agent's spooled calls (taken): [(name, {argument: value})]."""
        folder = os.path.join(self.root, "run", "spool", "mta")
        calls = []
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if not name.endswith(".call"):
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            os.unlink(path)
            head, _, rest = data.partition(b"\n")
            args = {}
            while rest:
                line, _, rest = rest.partition(b"\n")
                arg, size = line.split(b" ")
                args[arg.decode()] = rest[:int(size)].decode()
                rest = rest[int(size) + 1:]
            calls.append((head.decode(), args))
        return calls

    def handle(self, text):
        path = os.path.join(self.tmp, "record.txt")
        with open(path, "w") as f:
            f.write(text)
        p = subprocess.run([PROBE, "handle", path], env=self.env, capture_output=True, text=True, timeout=120)
        return p.stdout.strip() + p.stderr

    def rows(self, sql, *args):
        with sqlite3.connect(self.db) as con:
            return con.execute(sql, args).fetchall()

    def accounts(self):
        return self.rows("SELECT AccountName, UserName, ServerID, CustID FROM QXEmailAccount"
                         " WHERE MailboxID = ? ORDER BY AccountName", self.mailbox_id)

    def rules(self):
        return self.rows("SELECT RuleEnabled, RecipientType, RecipientAddress FROM QXMsgRule WHERE MailboxID = ?",
                         self.mailbox_id)

    def targets(self):
        return self.rows("SELECT TargetDN, DeviceType, Description FROM QXRNTargets WHERE UserID = ?"
                         " ORDER BY TargetDN", self.user_id)

    def lists(self):
        return self.rows("SELECT PDLNumber, PDLTextName FROM QXPdl WHERE UserID = ? ORDER BY PDLNumber",
                         self.user_id)

    def apps(self):
        return [a for (a,) in self.rows("SELECT QVMAppId FROM QXQVMSpecialUser WHERE MailboxID = 1001"
                                        " ORDER BY QVMAppId")]

    def servers(self):
        return self.rows("SELECT ServerID, IPAddress FROM QXEmailServer ORDER BY ServerID")

    def account_lines(self, name, ip, extra=()):
        return [("customerid", "1"), ("emailaccname", name), ("emailaccusername", name + "-user"),
                ("emailaccpsswd", secret(name)), ("emailsrvip", ip)] + list(extra)

    def test_email_accounts_are_replaced_by_the_partners_set(self):
        self.assertEqual([a[0] for a in self.accounts()], ["old601", "old602"])
        # The second entry names a server without local entry: it is left out.
        # The local key id line is not the partner's to set.
        lines = (self.account_lines("new1", "192.0.2.11", [("emailaccpsswdkeyid", "77")]) +
                 self.account_lines("new2", "198.51.100.9", [("emailaccpsswdkeyid", "78")]))
        self.assertEqual(self.handle(message("EMAILACCOUNT", 2, lines)), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.accounts(), [("new1", "new1-user", 12, 1)])
        self.assertIn("line emailaccpsswdkeyid of class EMAILACCOUNT dropped", dirsrv.events(self.root))
        # The password is stored encrypted under a local key, not the partner's key id.
        (key_id, password), = self.rows("SELECT KeyID, Password FROM QXEmailAccount WHERE AccountName = 'new1'")
        self.assertNotIn(key_id, (77, 78))
        self.assertNotIn(b"P\x00w\x00-", bytes(password or b""))
        for name in ("new1", "new2"):
            self.assertNotIn(secret(name), dirsrv.events(self.root), "a password is never reported")
        # Over LDAP the account names this server's e-mail server by its id.
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-LLL", "-H", "ldap://127.0.0.1:%d" % self.port] +
                           dirsrv.admin_bind(self.root) +
                           ["-b", "o=quorvane", "(&(objectclass=EMAILACCOUNT)(emailaccname=new1))",
                            "emailsrvid", "mailboxid"], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("emailsrvid: 12", p.stdout)
        self.assertIn("mailboxid: %d" % self.mailbox_id, p.stdout)
        # Server addresses that would widen the filter name no server: those
        # accounts are left out, and the partner's set is the one account.
        lines = (self.account_lines("wide1", "*") + self.account_lines("wide2", "1)(|(a=*") +
                 self.account_lines("new3, o=x", "192.0.2.10"))
        self.assertEqual(self.handle(message("EMAILACCOUNT", 3, lines)), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.accounts(), [("new3, o=x", "new3, o=x-user", 11, 1)])

    def test_a_server_address_that_would_widen_a_filter_matches_no_server(self):
        cases = [("star", "*"), ("closing", "1)(|(a=*"), ("escape", "192.0.2.1\\2a")]
        for label, ip in cases:
            with self.subTest(label):
                before = self.servers()
                self.assertEqual(self.handle(server_message(ip, "delete")), "rc=0", dirsrv.events(self.root))
                self.assertEqual(self.servers(), before, "no server deleted")

    def test_a_mailbox_or_location_that_is_not_a_number_changes_nothing(self):
        before = (self.accounts(), self.rules(), self.targets())
        for mailbox, location in (("1000)(usermailboxnum=*", "1"), ("1000", "1)(locationid=*"), ("*", "1"),
                                  ("1000,o=quorvane", "1")):
            with self.subTest(mailbox=mailbox, location=location):
                out = self.handle(message("MSGRULE", 1, [("msgruleenabled", "0")], mailbox, location))
                self.assertEqual(out, "rc=54166", dirsrv.events(self.root))
                self.assertEqual((self.accounts(), self.rules(), self.targets()), before)

    def test_administrator_rights_get_the_partners_values(self):
        self.assertEqual(self.apps(), [4])
        lines = [("qvmappid", "5"), ("qvmappid", "6"), ("qvmappid", "9")]
        self.assertEqual(self.handle(message("QVMSPECIALUSER", 3, lines, mailbox="1001")), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.apps(), [5, 6, 9])
        # The partner's empty set leaves the special user without applications.
        self.assertEqual(self.handle(message("QVMSPECIALUSER", 0, [], mailbox="1001")), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.apps(), [])

    def test_forwarding_rule_is_replaced_and_its_address_made_local(self):
        self.assertEqual(self.rules(), [(1, 0, "old@rule.example")])
        rule = [("msgruleenabled", "1"), ("msgrecipienttype", "1"), ("msgrulefilter", "0"),
                ("msgrecipientaddress", "811001@partner.example")]
        self.assertEqual(self.handle(message("MSGRULE", 1, rule)), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.rules(), [(1, 1, "811001@gr-local.example")])
        # Another recipient type keeps the address; a value with "," and "="
        # is stored as text; the partner's rule id is not taken.
        rule = [("msgruleid", "4711"), ("msgruleenabled", "1"), ("msgrecipienttype", "2"),
                ("msgrecipientaddress", "o=x,cn=y@partner.example")]
        self.assertEqual(self.handle(message("MSGRULE", 1, rule)), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.rules(), [(1, 2, "o=x,cn=y@partner.example")])
        self.assertEqual(self.rows("SELECT COUNT(*) FROM QXMsgRule WHERE RuleID = 4711 OR RuleID < 10"), [(1,)],
                         "only the system rule has an id below 10")
        self.assertIn("line msgruleid of class MSGRULE dropped", dirsrv.events(self.root))
        # Records that fail to convert leave the rule as it was.
        cases = [("address over 255", [("msgrecipienttype", "2"), ("msgrecipientaddress", "a" * 250 + "@x.example")]),
                 ("no @ to rewrite", [("msgrecipienttype", "1"), ("msgrecipientaddress", "nobody")])]
        for label, lines in cases:
            with self.subTest(label):
                self.assertEqual(self.handle(message("MSGRULE", 1, lines)), "rc=54187", dirsrv.events(self.root))
                self.assertEqual(self.rules(), [(1, 2, "o=x,cn=y@partner.example")])

    def test_notification_targets_are_replaced_or_kept_whole(self):
        self.assertEqual(self.targets(), [("5550100", 7, "old target")])

        def target(dn, device, description):
            return [("rntargetdn", dn), ("rntargetdevicetype", device), ("rntargetenabled", "1"),
                    ("rntargetdescription", description), ("rntargetuserid", "00" * 16)]

        lines = target("5550111", "7", "pager, night") + target("5550122", "9", "mail(*)")
        self.assertEqual(self.handle(message("RNTARGETS", 2, lines)), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.targets(), [("5550111", 7, "pager, night"), ("5550122", 9, "mail(*)")])
        # The second entry's number cannot be made a local one (device type
        # 3, no location has that prefix): neither entry is written and the
        # two targets stay.
        lines = target("5550133", "7", "first") + target("x" * 40, "3", "second")
        self.assertEqual(self.handle(message("RNTARGETS", 2, lines)), "rc=54188", dirsrv.events(self.root))
        self.assertEqual(self.targets(), [("5550111", 7, "pager, night"), ("5550122", 9, "mail(*)")])

    def test_personal_lists_are_replaced_or_kept_whole(self):
        self.assertEqual(self.lists(), [(4, "oldlist")])
        lines = [("pdlid", "5"), ("pdlname", "friends"), ("spokennamerecorded", "0"), ("memberslist", "m1000")]
        self.assertEqual(self.handle(message("PERSONALDISTRLIST", 1, lines)), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.lists(), [(5, "friends")])
        # The member is rebuilt here and carries its list's number.
        (count, members), = self.rows("SELECT NumberOfMembers, PDLAddressList FROM QXPdl WHERE UserID = ?",
                                      self.user_id)
        self.assertEqual(count, 1)
        self.assertTrue(members.startswith("m1000"), members)
        self.assertIn("|p5", members)
        cases = [("name over 30 characters", [("pdlid", "6"), ("pdlname", "n" * 31), ("memberslist", "m1000")]),
                 ("number not decimal", [("pdlid", "6)(pdlid=*"), ("pdlname", "x"), ("memberslist", "m1000")])]
        for label, lines in cases:
            with self.subTest(label):
                self.assertEqual(self.handle(message("PERSONALDISTRLIST", 1, lines)), "rc=54185", dirsrv.events(self.root))
                self.assertEqual(self.lists(), [(5, "friends")])

    def test_class_of_service_and_language_travel_by_name(self):
        def user():
            return self.rows("SELECT FirstName, CosID, PrefLanguages FROM QXMBoxUser WHERE MailboxID = ?",
                             self.mailbox_id)[0]

        lines = [("givenname", "Anna"), ("cosname", "Gold"), ("locallangname", "Deutsch")]
        self.assertEqual(self.handle(message("QUORVANEUSER", 1, lines)), "rc=0", dirsrv.events(self.root))
        self.assertEqual(user(), ("Anna", 7, 2))
        # A name no local entry has: an unknown class of service refuses the
        # record, an unknown language keeps the user's. Filter characters
        # match nothing.
        cases = [("unknown class", [("givenname", "Bert"), ("cosname", "Platinum")], "rc=54184", ("Anna", 7, 2)),
                 ("class as a pattern", [("givenname", "Bert"), ("cosname", "*")], "rc=54184", ("Anna", 7, 2)),
                 ("class filter closed", [("givenname", "Bert"), ("cosname", "Gold)(cosname=*")], "rc=54184",
                  ("Anna", 7, 2)),
                 ("language as a pattern", [("givenname", "Carl"), ("locallangname", "*")], "rc=0", ("Carl", 7, 2)),
                 ("other names", [("cosname", "Silver"), ("locallangname", "Francais")], "rc=0", ("Carl", 8, 3))]
        for label, lines, rc, want in cases:
            with self.subTest(label):
                self.assertEqual(self.handle(message("QUORVANEUSER", 1, lines)), rc, dirsrv.events(self.root))
                self.assertEqual(user(), want)

    def test_tags_of_a_stored_message_are_set_by_the_partners_change(self):
        name, gr_id = self.store("mkmsg", self.folder).split()
        before = dict(f.split("=") for f in self.store("msgtags", self.folder, name).split())
        cases = [("#CTg", 0x20, "client"), ("#STg", 0x40, "system")]
        for kind, word, field in cases:
            with self.subTest(kind):
                self.assertEqual(self.store("tags", "1000", "1", gr_id, kind, str(word), "1"), "rc=0", dirsrv.events(self.root))
                tags = dict(f.split("=") for f in self.store("msgtags", self.folder, name).split())
                self.assertEqual(int(tags[field]) & word, word, tags)
        self.assertNotEqual(before, tags)
        self.assertEqual([c for c, _ in self.sent() if c == "QXmta_ulSendDeletionConfirm"], [],
                         "a message still here is no deletion")

    def test_a_deleted_messages_tombstone_goes_and_the_deletion_is_confirmed(self):
        name, gr_id = self.store("mkmsg", self.folder).split()
        self.assertEqual(self.store("delmsg", self.folder, name), "rc=0")
        self.assertEqual(self.store("stone", self.folder, gr_id), "present")
        self.sent()
        # Without the deletion bit nothing matches and nothing is sent.
        self.assertEqual(self.store("tags", "1000", "1", gr_id, "#CTg", "1", "1"), "rc=55305", dirsrv.events(self.root))
        self.assertEqual(self.store("stone", self.folder, gr_id), "present")
        self.assertEqual([c for c, _ in self.sent() if c == "QXmta_ulSendDeletionConfirm"], [])
        self.assertEqual(self.store("tags", "1000", "1", gr_id, "#CTg", str(0x4), "1"), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.store("stone", self.folder, gr_id), "absent")
        confirms = [a for c, a in self.sent() if c == "QXmta_ulSendDeletionConfirm"]
        self.assertEqual(confirms, [{"mailbox": "1000", "location": "1", "text": "msgcount=1\n%s\n" % gr_id}])

    def test_a_message_text_that_is_not_a_plain_name_is_refused(self):
        # A file beside the folder's entries that a path in the text would name.
        victim_name, victim_id = self.store("mkmsg", self.folder).split()
        self.assertEqual(self.store("delmsg", self.folder, victim_name), "rc=0")
        for text in ("..\\" + victim_id, "x\\..\\" + victim_id, "../" + victim_id, "..", "a b", ""):
            with self.subTest(text=text):
                self.assertEqual(self.store("tags", "1000", "1", text, "#CTg", str(0x4), "1"), "rc=54166")
        self.assertEqual(self.store("stone", self.folder, victim_id), "present")
        self.assertEqual([c for c, _ in self.sent() if c == "QXmta_ulSendDeletionConfirm"], [])
        self.assertIn("partner's text refused", dirsrv.events(self.root))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
