#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root and loaded with the
fixtures testdata/pdl_network.sql and testdata/pdl_lists.sql, searched with
ldapsearch over LDAP version 2: the web client's personal-list view (object
class myqvpersonaldl) in its two modes. List mode shows the members of a stored
list, typed mode resolves one member the user typed; each entry's DN and its
six attributes are compared, in order, exactly.

Usage: pdl_view_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "Pdl1Secret"
FQDN = "@mail.example.org"
ATTRS = ("intmembertype", "myqvpdlid", "membermboxid", "myqvpdlmemberdata", "surname", "givenname")
LOU, NAT, GUS = "1100", "1200", "6001"  # broadcast capability 1, capability 0, a GR partner user (type 40)
USER_IDS = {mbx: "A00000000000000000000000000%05d" % int(mbx) for mbx in (LOU, NAT, GUS)}

sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests


def parse(ldif):
    """The entries of ldapsearch -LLL output: [(dn, [(attribute, value), ...]), ...]."""
    entries = []
    for block in ldif.strip().split("\n\n"):
        lines = [l for l in block.splitlines() if l and not l.startswith("#")]
        if not lines or not lines[0].startswith("dn: "):
            continue
        attrs = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            attrs.append((name, value[1:] if value.startswith(" ") else value))
        entries.append((lines[0][4:], attrs))
    return entries


class PdlView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxpdlview-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, env)
        db = os.path.join(cls.root, "db", "tarn.db")
        for fixture in ("pdl_network.sql", "pdl_lists.sql"):
            with open(os.path.join(HERE, "testdata", fixture)) as f:
                subprocess.run(["sqlite3", db], stdin=f, check=True, timeout=60)
        with sqlite3.connect(db) as con:
            cls.owner = con.execute("SELECT hex(UserID) FROM QXMBoxUser WHERE MailboxNum = '1000' AND LocationID = 1"
                                    ).fetchone()[0]
        with open(os.path.join(cls.root, "etc", "seed-user.pwd")) as f:
            cls.seed_password = f.read().strip()
        for mbx in (LOU, NAT, GUS):
            dirsrv.set_password(BIN, env, mbx, PASSWORD)
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def search(self, flt, who=None, extra=()):
        """(exit code, entries, raw output) of a search bound as WHO (mailbox at location 1;
        None: the seeded user; "admin": the super administrator)."""
        if who is None:
            creds = ["-D", dirsrv.SEED_USER_DN, "-w", self.seed_password]
        elif who == "admin":
            creds = dirsrv.admin_bind(self.root)
        else:
            creds = ["-D", "MLId=%s+1,o=quorvane" % who, "-w", PASSWORD]
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + creds +
                           ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] + list(extra) + [flt],
                           capture_output=True, text=True, timeout=60)
        return p.returncode, parse(p.stdout), p.stdout + p.stderr

    def list_filter(self, pdl, user=None):
        return "(&(objectclass=myqvpersonaldl)(userid=%s)(myqvpdlid=%s))" % (user or self.owner, pdl)

    def typed_filter(self, ext, text, user=None):
        return "(&(objectclass=myqvpersonaldl)(userid=%s)(extmembertype=%s)(myqvpdlmemberdata=%s))" % (
            user or self.owner, ext, text)

    def expect_entries(self, out, entries, want, pdl, user=None):
        """WANT: (letter, mailbox id, display address without the server's domain, surname, given name)."""
        user = user or self.owner
        got = [(dn, attrs) for dn, attrs in entries]
        expected = []
        for number, (letter, mbx, display, surname, given) in enumerate(want, 1):
            dn = "member=%d,myqvpdlid=%s,userid=%s,o=quorvane" % (number, pdl, user)
            expected.append((dn, list(zip(ATTRS, (letter, user, mbx, display + FQDN, surname, given)))))
        self.assertEqual(got, expected, out)

    def test_list_mode_shows_every_kind_of_member_numbered_by_entries_sent(self):
        rc, entries, out = self.search(self.list_filter(1))
        self.assertEqual(rc, 0, out)
        self.expect_entries(out, entries, [
            ("m", "2001", "ann@example.org", "Smith", "Ann"),            # local user: its SMTP address keeps its "@"
            ("m", "3001", "X-DRAVIK-NET=67123001", "Remote", "Rita"),    # remote, both plans 3: ESN behind the code 6
            ("i", "4001", "VOICE=5550100", "Voice", "Vic"),              # callback number of a type-64 entry
            ("i", "0", "VOICE=5550199", "", ""),                         # callback number without an entry
            ("x", "0", "VOICE=5550123", "", ""),                         # telephone number, the component dropped
            ("a", "0", "AMIS=12/SAN=345", "", ""),
            ("e", "0", "VPIM=joe/example.com", "", ""),
            ("b", "0", "X-DRAVIK-NET=9998", "All Local Users", ""),
            ("z", "0", "X-DRAVIK-NET=9996", "All GR Users", ""),
            ("n", "-1", "X-DRAVIK-NET=77", "All Users at All Locations", ""),
            ("o", "11", "X-DRAVIK-NET=77511", "All Users at Cdp City", ""),  # location 11 dialled by CDP
            ("o", "-1", "X-DRAVIK-NET=77", "All Users at All Locations", ""),  # o@99: no such location
            ("m", "0", "X-DRAVIK-NET=612345", "", ""),                   # code 6123 overlapping 2345 by two digits
            # m4345@21 does not fit the code's overlap: no entry
            ("m", "0", "X-DRAVIK-NET=67205555", "", ""),                 # ESN code: the access code before it
            ("m", "3002", "X-DRAVIK-NET=5113002", "Far", "Fred"),        # remote at a CDP location
            # m1234@23: codes but no location row; c9999@1: no user; q12@1: no such type letter
            ("c", "5001", "team@example.org", "Team", ""),
            ("m", "3004", "X-DRAVIK-NET=8143004", "Prefix", "Pat"),      # mailboxes not its numbers: prefix form
            ("m", "3005", "X-DRAVIK-NET=8153005", "Odd", "Otto"),        # plan 7: reachable by its prefix form
            ("m", "0", "X-DRAVIK-NET=8222222", "", ""),                  # plan 0 location: prefix code
        ], 1)

    def test_list_mode_edges(self):
        cases = [
            ("members 1, 3 and 4 around an unknown member 2 are numbered 1, 2 and 3", 2,
             [("x", "0", "VOICE=111", "", ""), ("x", "0", "VOICE=222", "", ""), ("x", "0", "VOICE=333", "", "")]),
            ("an empty list", 3, []),
            ("the empty member after a trailing carriage return", 4, [("x", "0", "VOICE=111", "", "")]),
            ("an empty member between two carriage returns hides nothing after it", 7,
             [("x", "0", "VOICE=1", "", ""), ("x", "0", "VOICE=2", "", "")]),
            ("quotes, a percent sign and an over-long member are skipped, the rest shown", 6,
             [("x", "0", "VOICE=9", "", "")]),
            ("a list that does not exist", 99, []),
        ]
        for name, pdl, want in cases:
            with self.subTest(name):
                rc, entries, out = self.search(self.list_filter(pdl))
                self.assertEqual(rc, 0, out)
                self.expect_entries(out, entries, want, pdl)
        # The damaged list left the table as it was.
        rc, entries, out = self.search(self.list_filter(1))
        self.assertEqual((rc, len(entries)), (0, 19), out)

    def test_list_id_that_is_no_number_gives_no_entry_and_no_error(self):
        for pdl in ("abc", "1'; DROP TABLE QXPdl;--", "1%"):
            with self.subTest(pdl):
                rc, entries, out = self.search(self.list_filter(pdl.replace("(", "\\28")))
                self.assertEqual((rc, entries), (0, []), out)
        self.assertIsNone(self.proc.poll())

    def test_size_limit_of_two_sends_two_and_answers_4(self):
        rc, entries, out = self.search(self.list_filter(5), extra=["-z", "2"])
        self.assertEqual(rc, 4, out)
        self.assertEqual([dn.split(",")[0] for dn, _ in entries], ["member=1", "member=2"], out)

    def test_owner_rule(self):
        # Another user's lists: 50 with no diagnostic text.
        rc, entries, out = self.search(self.list_filter(1), who=LOU)
        self.assertEqual((rc, entries), (50, []), out)
        self.assertNotIn("Additional information", out)
        # The user id typed in lower case arrives upper-cased and matches.
        rc, entries, out = self.search(self.list_filter(8, self.owner.lower()))
        self.assertEqual(rc, 0, out)
        self.expect_entries(out, entries, [("m", "3001", "X-DRAVIK-NET=67123001", "Remote", "Rita"),
                                           ("m", "3004", "X-DRAVIK-NET=8143004", "Prefix", "Pat")], 8)
        # An administrator reads any user's list, dialled from his own location (plan 0):
        # the plan-3 member cannot be reached from there, the prefix form still can.
        rc, entries, out = self.search(self.list_filter(8), who="admin")
        self.assertEqual(rc, 0, out)
        self.expect_entries(out, entries, [("m", "3004", "X-DRAVIK-NET=8143004", "Prefix", "Pat")], 8)

    def test_typed_mode_resolves_each_external_type(self):
        cases = [
            # name, requestor, type, text, expected entry or None
            ("callback number without an entry", None, "2", "5550199", ("x", "0", "VOICE=5550199", "", "")),
            ("callback number of a type-64 entry", None, "2", "5550100", ("i", "4001", "VOICE=5550100", "Voice", "Vic")),
            ("SMTP address of a local user", None, "0", "ann@example.org",
             ("m", "2001", "ANN@EXAMPLE.ORG", "Smith", "Ann")),
            ("a type without leading digits counts as 0", None, "x1", "ann@example.org",
             ("m", "2001", "ANN@EXAMPLE.ORG", "Smith", "Ann")),
            ("SMTP address of the reserved user", None, "0", "reserved@example.org", None),
            ("a GR partner's address is not a local user's", None, "0", "gr@example.org", None),
            ("a GR partner finds GR partners", GUS, "0", "gr@example.org",
             ("m", "6001", "GR@EXAMPLE.ORG", "Partner", "Gus")),
            ("a GR partner does not find local users", GUS, "0", "ann@example.org", None),
            ("SMTP address of a shared list", None, "5", "team@example.org", ("c", "5001", "TEAM@EXAMPLE.ORG", "Team", "")),
            ("VPIM address", None, "3", "joe/example.com", ("e", "0", "VPIM=JOE/EXAMPLE.COM", "", "")),
            ("VPIM address without a slash", None, "3", "joe", None),
            ("AMIS address", None, "4", "12/345", ("a", "0", "AMIS=12/SAN=345", "", "")),
            ("local broadcast", None, "6", "9998", ("b", "0", "X-DRAVIK-NET=9998", "All Local Users", "")),
            ("local broadcast without capability", NAT, "6", "9998", None),
            ("GR broadcast of a GR partner", GUS, "6", "9996", ("z", "0", "X-DRAVIK-NET=9996", "All GR Users", "")),
            ("network broadcast", None, "6", "77", ("n", "-1", "X-DRAVIK-NET=77", "All Users at All Locations", "")),
            ("network broadcast with capability 1", LOU, "6", "77", None),
            ("a location's broadcast by its CDP number", None, "6", "77511",
             ("o", "11", "X-DRAVIK-NET=77511", "All Users at Cdp City", "")),
            ("remote user by CDP number, dialled by ESN", None, "1", "5123001",
             ("m", "3001", "X-DRAVIK-NET=67123001", "Remote", "Rita")),
            ("shared list by its CDP number", None, "1", "5015001", ("c", "5001", "X-DRAVIK-NET=67015001", "Team", "")),
            ("access code and ESN number: through the network codes", None, "1", "67103003",
             ("m", "0", "X-DRAVIK-NET=67103003", "", "")),
            ("a network number that is the broadcast mailbox", None, "1", "9998",
             ("b", "0", "X-DRAVIK-NET=9998", "All Local Users", "")),
            ("remote user the administrator's location cannot reach", "admin", "1", "5113002", None),
            ("a number nothing knows", None, "1", "4242", None),
            ("quote and percent in the member text", None, "0", "o'brien%@example.org", None),
        ]
        for name, who, ext, text, want in cases:
            with self.subTest(name):
                # Typed members too are resolved for the requestor's own lists.
                user = USER_IDS.get(who, self.owner)
                rc, entries, out = self.search(self.typed_filter(ext, text, user), who=who)
                self.assertEqual(rc, 0, out)
                self.expect_entries(out, entries, [want] if want else [], "", user)
        self.assertIsNone(self.proc.poll())

    def test_filters_that_are_refused(self):
        cases = [
            ("no and filter left after the object class", "(objectclass=myqvpersonaldl)", 1),
            ("external type 7", self.typed_filter("7", "1234"), 1),
        ]
        for name, flt, code in cases:
            with self.subTest(name):
                rc, entries, out = self.search(flt)
                self.assertEqual((rc, entries), (code, []), out)
        with open(os.path.join(self.tmp, "server.out"), errors="replace") as f:
            trace = f.read()
        self.assertIn("this filter is not supported", trace)
        self.assertIn("external type not supported", trace)

    def ldap_change(self, tool, ldif, *args):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] +
                           dirsrv.admin_bind(self.root) + list(args), input=ldif, capture_output=True, text=True,
                           timeout=60)
        return p.returncode, p.stdout + p.stderr

    def test_generic_add_modify_and_delete_keep_a_list(self):
        dn = "userid=%s+myqvpdlid=40,o=quorvane" % self.owner
        rc, out = self.ldap_change("ldapadd", "dn: %s\nobjectclass: myqvpersonaldl\nuserid: %s\nmyqvpdlid: 40\n"
                                   "pdlname: Web\nmemberslist: x11\nnumberofmembers: 1\n" % (dn, self.owner))
        self.assertEqual(rc, 0, out)
        rc, entries, out = self.search(self.list_filter(40))
        self.assertEqual(rc, 0, out)
        self.expect_entries(out, entries, [("x", "0", "VOICE=11", "", "")], 40)
        rc, out = self.ldap_change("ldapmodify", "dn: %s\nchangetype: modify\nreplace: memberslist\n"
                                   "memberslist: x12\n" % dn)
        self.assertEqual(rc, 0, out)
        rc, entries, out = self.search(self.list_filter(40))
        self.expect_entries(out, entries, [("x", "0", "VOICE=12", "", "")], 40)
        rc, out = self.ldap_change("ldapdelete", None, dn)
        self.assertEqual(rc, 0, out)
        rc, entries, out = self.search(self.list_filter(40))
        self.assertEqual((rc, entries), (0, []), out)

    def test_entry_dn_escapes_the_filter_values(self):
        # An administrator may name any list id in typed mode: the value reaches the DN escaped
        # (the DN's normal form keeps the escapes RFC 4514 requires; "=" needs none).
        flt = "(&(objectclass=myqvpersonaldl)(userid=%s)(myqvpdlid=A\\2cB=C+D)(extmembertype=4)" \
              "(myqvpdlmemberdata=12/345))" % self.owner
        rc, entries, out = self.search(flt, who="admin")
        self.assertEqual(rc, 0, out)
        self.assertEqual([dn for dn, _ in entries],
                         ["member=1,myqvpdlid=A\\,B=C\\+D,userid=%s,o=quorvane" % self.owner], out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
