#!/usr/bin/python3
"""The shared-list view (SHAREDDISTRLIST) and the entry view (QUORVANEENTRY) through
qxdirsrv on a fresh root, with the ldap-utils clients as the seeded user made an
administrator: lists written through their header class come back with their settings
and with each member's entry as parallel values in member order; a member whose entry
is gone drops out of every member attribute at once; the entry view finds entries of
every type but never the hidden customer -1; both views refuse every write.

Usage: entry_views_e2e_test.py BIN_DIR SOURCE_DIR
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

MEMBER_ATTRS = ["sdlmemberid", "sdlmemberuuid", "sdlmembersurname", "sdlmembergivenname", "sdlmemberentrytype",
                "sdlmembercallbackdn", "sdlmembermbxnum", "sdlmemberlocationid"]


class EntryViews(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = road.make_root()
        cls.pwd_file = os.path.join(cls.root, "etc", "seed-user.pwd")
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        # Members: a local user with a callback number, a remote user (16) without
        # names and a GR copy (40), and a hidden row of customer -1 that shares a number.
        cls.sql("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000';"
                "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID,"
                " FirstName, LastName, CallBackDN, EntryName) VALUES"
                " (x'11111111111111111111111111111111', 1, 1, '2001', 8, 1, 2001, 'Ada', 'Byron', '5551', 'Ada B'),"
                " (x'22222222222222222222222222222222', 1, 2, '3001', 16, 1, 3001, NULL, NULL, NULL, NULL),"
                " (x'33333333333333333333333333333333', 1, 1, '2002', 40, 1, 2002, 'Gus', 'Copy', NULL, 'Gus'),"
                " (x'44444444444444444444444444444444', -1, 1, '2003', 8, 1, 2003, NULL, NULL, NULL, NULL);")
        cls.server = road.Server(cls.root)
        cls.server.wait_ready()
        cls.url = "ldap://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def sql(cls, statement):
        p = subprocess.run(["sqlite3", cls.db, statement], capture_output=True, text=True, timeout=30, check=True)
        return p.stdout.split("\n")[:-1]

    def ldap(self, tool, *args, ldif=None):
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", self.url, "-D", "MLId=1000+1,o=quorvane", "-y",
                            self.pwd_file] + extra + list(args), input=ldif, capture_output=True, text=True,
                           timeout=30)
        return p.returncode, p.stdout + p.stderr

    def entries(self, out):
        """The entries of ldapsearch's output as dicts of value lists (names in lower case)."""
        found = []
        for block in out.strip().split("\n\n"):
            e = {}
            for line in block.splitlines():
                if ": " in line:
                    k, v = line.split(": ", 1)
                    e.setdefault(k.lower(), []).append(v)
                elif line.endswith(":"):
                    e.setdefault(line[:-1].lower(), []).append("")
            if e:
                found.append(e)
        return found

    def search(self, flt, *attrs):
        rc, out = self.ldap("ldapsearch", flt, *attrs)
        self.assertEqual(rc, 0, out)
        return self.entries(out)

    def add(self, dn, cls, attrs):
        ldif = "dn: %s,o=quorvane\nobjectclass: %s\n" % (dn, cls)
        ldif += "".join("%s: %s\n" % (k, v) for k, vs in attrs for v in (vs if isinstance(vs, list) else [vs]))
        return self.ldap("ldapadd", ldif=ldif)

    def header(self, sdlid, address, extra):
        rc, out = self.add("sdlid=%d" % sdlid, "sdlheader", [("sdlid", str(sdlid)), ("customerid", "1"),
                                                            ("locationid", "1"), ("sdladdress", address),
                                                            ("entryname", "List %d" % sdlid)] + extra)
        self.assertEqual(rc, 0, out)

    def test_a_static_list_gives_its_settings_and_parallel_members_in_order(self):
        self.header(400, "7400", [("sdltype", "2"), ("sdlmemberid", ["3001", "2001", "1000", "2002"]),
                                  ("sdlnotifyrecipients", "0"), ("sdlremoteaddresses", "1")])
        found = self.search("(&(objectclass=SHAREDDISTRLIST)(sdlid=400))", "sdltype", "sdlnotifyrecipients",
                            "sdlremoteaddresses", "usersearchfilter", *MEMBER_ATTRS)
        self.assertEqual(len(found), 1, found)
        e = found[0]
        self.assertEqual((e["sdltype"], e["sdlnotifyrecipients"], e["sdlremoteaddresses"]), (["2"], ["0"], ["1"]))
        self.assertNotIn("usersearchfilter", e)
        self.assertEqual(e["sdlmemberid"], ["3001", "2001", "1000", "2002"])
        self.assertEqual([v.upper() for v in e["sdlmemberuuid"][:2]], ["2" * 32, "1" * 32])
        self.assertEqual(len(e["sdlmemberuuid"]), 4)
        self.assertEqual(e["sdlmemberentrytype"], ["16", "8", "8", "40"])
        self.assertEqual(e["sdlmembermbxnum"], ["3001", "2001", "1000", "2002"])
        self.assertEqual(e["sdlmemberlocationid"], ["2", "1", "1", "1"])
        # Empty names and numbers keep their place, so that the n-th values belong together.
        for name in MEMBER_ATTRS:
            self.assertEqual(len(e.get(name, [])), 4, (name, e))
        self.assertEqual(e["sdlmembersurname"][1], "Byron")
        self.assertEqual(e["sdlmembergivenname"][3], "Gus")
        self.assertEqual(e["sdlmembercallbackdn"][1], "5551")
        self.assertEqual(e["sdlmembersurname"][0], "")

        # A member whose entry is gone drops out of every member attribute together.
        self.sql("DELETE FROM QXMBoxUser WHERE MailboxID = 2001")
        try:
            e = self.search("(&(objectclass=SHAREDDISTRLIST)(sdlid=400))", *MEMBER_ATTRS)[0]
            self.assertEqual(e["sdlmemberid"], ["3001", "1000", "2002"])
            for name in MEMBER_ATTRS:
                self.assertEqual(len(e[name]), 3, (name, e))
            self.assertEqual(e["sdlmembermbxnum"], ["3001", "1000", "2002"])
        finally:
            self.sql("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID,"
                     " FirstName, LastName, CallBackDN, EntryName) VALUES (x'11111111111111111111111111111111',"
                     " 1, 1, '2001', 8, 1, 2001, 'Ada', 'Byron', '5551', 'Ada B')")

    def test_a_dynamic_list_gives_its_filter_and_a_new_list_notifies(self):
        self.header(401, "7401", [("sdltype", "1"), ("usersearchfilter", "department=sales")])
        e = self.search("(&(objectclass=SHAREDDISTRLIST)(sdlid=401))", "sdltype", "sdlnotifyrecipients",
                        "sdlremoteaddresses", "usersearchfilter", "sdlmemberid")[0]
        self.assertEqual(e["usersearchfilter"], ["department=sales"])
        self.assertEqual((e["sdltype"], e["sdlnotifyrecipients"], e["sdlremoteaddresses"]), (["1"], ["1"], ["0"]))
        self.assertNotIn("sdlmemberid", e)
        self.assertEqual(self.sql("SELECT UserSearchFilter FROM QXDSDL WHERE MailboxID = 401"), ["department=sales"])

    def test_the_list_view_holds_only_list_headers(self):
        self.header(402, "7402", [("sdltype", "2"), ("sdlmemberid", ["1000"])])
        ids = {e["sdlid"][0] for e in self.search("(objectclass=SHAREDDISTRLIST)", "sdlid")}
        self.assertIn("402", ids)
        self.assertFalse(ids & {"1000", "2001", "3001"}, ids)
        self.assertEqual(self.search("(&(objectclass=SHAREDDISTRLIST)(sdlid=2001))", "sdlid"), [])

    def test_the_entry_view_finds_every_type_by_mailbox_and_location(self):
        self.header(403, "7403", [("sdltype", "2"), ("sdlmemberid", ["1000"])])
        cases = [  # mailbox, location, mailboxid, entrytype
            ("2001", "1", "2001", "8"),
            ("3001", "2", "3001", "16"),
            ("2002", "1", "2002", "40"),
            ("7403", "1", "403", "256"),
        ]
        for mbox, loc, mid, etype in cases:
            with self.subTest(mbox=mbox):
                found = self.search("(&(objectclass=QUORVANEENTRY)(usermailboxnum=%s)(locationid=%s)(customerid=1))"
                                    % (mbox, loc), "mailboxid", "entrytype", "userid", "spokennamerecorded")
                self.assertEqual(len(found), 1, found)
                self.assertEqual((found[0]["mailboxid"], found[0]["entrytype"]), ([mid], [etype]))
        self.assertEqual(self.search("(&(objectclass=QUORVANEENTRY)(usermailboxnum=3001)(locationid=1))",
                                     "mailboxid"), [])
        # Broadcast-style search by type at a location.
        found = self.search("(&(objectclass=QUORVANEENTRY)(customerid=1)(locationid=1)(entrytype=40))", "mailboxid")
        self.assertEqual([e["mailboxid"] for e in found], [["2002"]])
        # The hidden rows of customer -1 are never entries.
        self.assertEqual(self.search("(&(objectclass=QUORVANEENTRY)(customerid=-1))", "mailboxid"), [])
        self.assertEqual(self.search("(&(objectclass=QUORVANEENTRY)(usermailboxnum=2003))", "mailboxid"), [])

    def test_both_views_refuse_writes(self):
        self.header(404, "7404", [("sdltype", "2"), ("sdlmemberid", ["1000"])])
        rc, out = self.add("sdladdress=7499+locationid=1", "shareddistrlist", [("sdlid", "499"), ("sdladdress", "7499"),
                                                                              ("locationid", "1")])
        self.assertEqual(rc, 53, out)
        rc, out = self.add("mailboxid=4999", "quorvaneentry", [("mailboxid", "4999"), ("usermailboxnum", "4999")])
        self.assertEqual(rc, 53, out)
        rc, out = self.ldap("ldapmodify", ldif="dn: mailboxid=2001,o=quorvane\nchangetype: modify\n"
                                               "replace: surname\nsurname: Hijacked\n")
        self.assertEqual(rc, 53, out)
        self.assertEqual(self.ldap("ldapdelete", "sdladdress=7404+locationid=1,o=quorvane")[0], 53)
        self.assertEqual(self.ldap("ldapdelete", "mailboxid=2001,o=quorvane")[0], 53)
        self.assertEqual(self.sql("SELECT LastName FROM QXMBoxUser WHERE MailboxID = 2001"), ["Byron"])
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXMBoxUser WHERE MailboxID IN (404, 499, 4999)"), ["1"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
