#!/usr/bin/python3
"""qxdirsrv on a root from scripts/init-root loaded with testdata/views.sql: the
address-book views of personal lists (88), broadcast lists (89), shared lists (90)
and users (91, 92, 102) searched with ldapsearch (LDAP v2) as requestors of every
kind, compared by DN and attribute; the virtual-list-view, sort and size-limit
handling in hand-made requests after a version-2 bind; bad filters answered with a
clear code while the server stays up.

Usage: views_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import socket
import subprocess
import sys
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(SRC, "directory/backend/ops"))
sys.path.insert(0, os.path.join(SRC, "tests/support"))
sys.argv[1:] = [BIN, SRC, ""]
import backend_e2e_test as road  # noqa: E402  the root and server helpers
import dirsrv  # noqa: E402
from ldap_pdu import integer, message, octets, tlv  # noqa: E402

PASSWORD = "ab-views-1"
DOMAIN = "@ab.example.org"
# Requestors: mailbox -> location of the login.
LOGINS = {"2001": "1", "2002": "2", "2003": "1", "2004": "1", "2005": "1", "2006": "1", "2007": "3",
          "2008": "1", "2009": "7"}
PLAIN, LOCAL_CAP, NO_RIGHTS, GR, ADMIN, ADMIN_NO_MAILBOX, EAST, GHOST, PLAN0 = LOGINS
BASE = "o=quorvane"


def dn_of(mailbox):
    return "MLId=%s+%s,o=quorvane" % (mailbox, LOGINS[mailbox])


def read_element(sock):
    """One BER element from the socket: (tag, body)."""
    def exact(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise AssertionError("connection closed")
            data += chunk
        return data
    head = exact(2)
    length = head[1]
    if length & 0x80:
        length = int.from_bytes(exact(length & 0x7F), "big")
    return head[0], exact(length)


def split(body):
    out, i = [], 0
    while i < len(body):
        tag, length = body[i], body[i + 1]
        i += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(body[i:i + count], "big")
            i += count
        out.append((tag, body[i:i + length]))
        i += length
    return out


def control(oid, critical, value):
    return tlv(0x30, octets(oid) + (tlv(0x01, b"\xff") if critical else b"") + octets(value))


def vlv_control(critical):
    value = tlv(0x30, integer(0) + integer(1) + tlv(0xA0, integer(1) + integer(0)))
    return control("2.16.840.1.113730.3.4.9", critical, value)


def sort_control(attr, reverse):
    key = octets(attr) + (tlv(0x81, b"\xff") if reverse else b"")
    return control("1.2.840.113556.1.4.473", False, tlv(0x30, tlv(0x30, key)))


def present(attr):
    return tlv(0x87, attr.encode())


def equality(attr, value):
    return tlv(0xA3, octets(attr) + octets(value))


class Views(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = road.make_root()
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with open(os.path.join(HERE, "testdata", "views.sql")) as f:
            cls.sql(f.read())
        env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        for mailbox, location in LOGINS.items():
            dirsrv.set_password(BIN, env, mailbox, PASSWORD, location)
        cls.server = road.Server(cls.root)
        cls.server.wait_ready()
        cls.url = "ldap://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def sql(cls, statement):
        p = subprocess.run(["sqlite3", cls.db], input=statement, capture_output=True, text=True, timeout=30,
                           check=True)
        return p.stdout.strip()

    def server_output(self):
        with open(os.path.join(self.root, "log", "server.out"), errors="replace") as f:
            return f.read()

    def search(self, who, flt, *attrs, expect=0):
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", self.url, "-D", dn_of(who), "-w", PASSWORD,
                            "-LLL", "-o", "ldif-wrap=no", "-b", BASE, flt] + list(attrs),
                           capture_output=True, text=True, timeout=30)
        out = p.stdout + p.stderr
        self.assertEqual(p.returncode, expect, out)
        self.assertNotIn("SQL", out)
        entries, current = [], None
        for line in p.stdout.splitlines():
            if line.startswith("dn: "):
                current = {"dn": line[4:]}
                entries.append(current)
            elif current is not None and ":" in line:
                name, _, value = line.partition(":")
                current.setdefault(name.lower(), []).append(value.strip())
        return entries

    def dns(self, who, flt, expect=0):
        return [e["dn"] for e in self.search(who, flt, "dn", expect=expect)]

    def raw(self, who, op_body, controls=b"", before=None):
        """Binds WHO (version 2) over a socket of our own, runs BEFORE(), sends one search with
        CONTROLS and returns (result code, [entry DNs])."""
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=30)
        try:
            sock.sendall(message(1, tlv(0x60, integer(2) + octets(dn_of(who)) + octets(PASSWORD, 0x80))))
            tag, body = read_element(sock)
            self.assertEqual(split(split(body)[1][1])[0][1], b"\x00", "bind")
            if before:
                before()
            op = tlv(0x63, op_body)
            sock.sendall(tlv(0x30, integer(2) + op + (tlv(0xA0, controls) if controls else b"")))
            dns = []
            while True:
                tag, body = read_element(sock)
                parts = split(body)
                if parts[1][0] == 0x64:
                    dns.append(split(parts[1][1])[0][1].decode())
                elif parts[1][0] == 0x65:
                    return split(parts[1][1])[0][1][0], dns
        finally:
            sock.close()

    @staticmethod
    def request(oc, extra=None, size=0):
        flt = equality("objectclass", oc)
        if extra is not None:
            flt = tlv(0xA0, flt + extra)
        return (octets(BASE) + integer(2, 0x0A) + integer(0, 0x0A) + integer(size) + integer(0) +
                tlv(0x01, b"\x00") + flt + tlv(0x30, b""))

    # ---- personal lists (88) ----

    def test_personal_lists_of_the_bound_user_by_name(self):
        entries = self.search(PLAIN, "(objectclass=abpdlentry)")
        self.assertEqual([e["dn"] for e in entries],
                         ["pdlid=%d,mailboxid=2001,addressbook=pdl,o=quorvane" % n for n in (2, 3, 1)])
        alpha = entries[0]
        self.assertEqual(alpha, {"dn": alpha["dn"], "pdlid": ["2"], "sn": ["PDL"], "givenname": ["2"],
                                 "cn": ["Alpha"], "mail": ["jsmith/DL=2" + DOMAIN]})
        self.assertEqual(self.dns(LOCAL_CAP, "(objectclass=abpdlentry)"),
                         ["pdlid=1,mailboxid=2002,addressbook=pdl,o=quorvane"])

    def test_personal_lists_who_gets_nothing(self):
        cases = [("no lists", NO_RIGHTS), ("administrator without a mailbox", ADMIN_NO_MAILBOX)]
        for name, who in cases:
            with self.subTest(name):
                self.assertEqual(self.dns(who, "(objectclass=abpdlentry)"), [])

    def test_personal_lists_filters(self):
        cases = [
            # upper-cased as the front end passes values on: still a match
            ("name", "(cn=ALPHA)", [2]),
            ("substring", "(cn=*A*)", [2, 1]),
            # a user-table attribute joins the user table
            ("user attribute", "(vmmailbox=2001)", [2, 3, 1]),
            ("user attribute, no match", "(vmmailbox=2002)", []),
            ("quote", "(cn=O'Brien)", []),
            ("percent", "(cn=%)", []),
        ]
        for name, flt, numbers in cases:
            with self.subTest(name):
                self.assertEqual(self.dns(PLAIN, "(&(objectclass=abpdlentry)%s)" % flt),
                                 ["pdlid=%d,mailboxid=2001,addressbook=pdl,o=quorvane" % n for n in numbers])

    def test_personal_lists_of_a_bound_user_without_a_row_answer_53(self):
        def drop():
            self.sql("UPDATE QXMBoxUser SET UserID = X'000000000000000000000000000B2008' WHERE MailboxNum = '2008'")
        try:
            rc, dns = self.raw(GHOST, self.request("abpdlentry"), before=drop)
        finally:
            self.sql("UPDATE QXMBoxUser SET UserID = X'000000000000000000000000000A2008' WHERE MailboxNum = '2008'")
        self.assertEqual((rc, dns), (53, []))

    # ---- shared lists (90) ----

    def test_shared_lists(self):
        self.assertEqual(self.dns(NO_RIGHTS, "(objectclass=absdlentry)"), [])
        self.assertIn("AbSDLEntry: No SDL addressing capability.", self.server_output())
        for who in (PLAIN, ADMIN):
            with self.subTest(who):
                entries = self.search(who, "(objectclass=absdlentry)")
                self.assertEqual([e["dn"] for e in entries],
                                 ["sdlid=4002,addressbook=sdl,o=quorvane", "sdlid=4001,addressbook=sdl,o=quorvane"])
                self.assertEqual(entries[1], {"dn": "sdlid=4001,addressbook=sdl,o=quorvane", "sdlid": ["4001"],
                                              "sn": ["Sales"], "cn": ["Sales SDL"], "mail": ["sales" + DOMAIN],
                                              "comment": ["the sales team"], "vmmailbox": ["4001"]})
        self.assertEqual(self.dns(PLAIN, "(&(objectclass=absdlentry)(sn=SALES))"),
                         ["sdlid=4001,addressbook=sdl,o=quorvane"])

    # ---- users (91, 92, 102) ----

    def users(self, who, oc="abusersdlentry", *attrs):
        return {e["dn"].split(",")[0].split("=")[1]: e for e in self.search(who, "(objectclass=%s)" % oc, *attrs)}

    def test_user_view_lists_by_type_and_plan(self):
        seen = self.users(PLAIN)
        # The reserved user, hidden users and the remote user that plan 1 cannot dial stay out.
        self.assertEqual(sorted(seen), sorted(["1000", "2001", "2002", "2003", "2007", "3002", "3003",
                                               "3004", "4001", "4002", "9999"]))
        self.assertNotIn("10101", seen)
        self.assertRegex(self.server_output(),
                         r"DialingPlan mismatches RequestorPlan=1, location 3  2; skipped")
        john = seen["2001"]
        self.assertEqual(john["dn"], "usersdlid=2001,addressbook=usersdl,o=quorvane")
        self.assertEqual(john["usersdlid"], ["2001"])
        self.assertEqual(john["cn"], ["Smith John"])
        self.assertEqual(john["department"], ["Research"])
        self.assertEqual(john["ou"], ["Research"])
        self.assertEqual(john["telephonenumber"], ["5552001"])
        self.assertEqual(john["vmlocation"], ["Local"])
        sales = seen["4001"]
        self.assertEqual((sales["sn"], sales["givenname"], sales["cn"]), (["Sales"], ["SDL"], ["Sales SDL"]))
        self.assertEqual(seen["3004"]["mail"], ["VOICE=123" + DOMAIN])
        self.assertEqual(seen["2001"]["mail"], ["jsmith" + DOMAIN])

    def test_remote_addresses_by_requestor_plan(self):
        cases = [
            # requestor, remote user -> address (None: skipped)
            ("plan 1, target plan 2", PLAIN, "3001", None),
            ("plan 1, target plan 0", PLAIN, "3002", "M3002"),
            ("plan 1, mailboxes do not match", PLAIN, "3003", "M3003"),
            ("plan 3, target plan 2", LOCAL_CAP, "3001", "C3001"),
            ("plan 3, target plan 0", LOCAL_CAP, "3002", "M3002"),
            ("plan 3, mailboxes do not match", LOCAL_CAP, "3003", "M3003"),
            ("plan 2, target plan 2", EAST, "3001", "C3001"),
            ("no location row: plan 0", PLAN0, "3002", "M3002"),
            ("no location row: plan 0, target plan 2", PLAN0, "3001", None),
            ("no location row: plan 0, target plan 3", PLAN0, "3003", None),
        ]
        views = {}
        for name, who, mailbox, address in cases:
            with self.subTest(name):
                seen = views.setdefault(who, self.users(who, "abuserentry", "mail"))
                if address is None:
                    self.assertNotIn(mailbox, seen)
                else:
                    self.assertEqual(seen[mailbox]["mail"], ["X-DRAVIK-NET=" + address + DOMAIN])

    def test_user_view_classes(self):
        # Without SDL addressing 92 leaves the shared lists out but keeps its DN form.
        seen = self.users(NO_RIGHTS)
        self.assertNotIn("4001", seen)
        self.assertEqual(seen["2001"]["dn"], "usersdlid=2001,addressbook=usersdl,o=quorvane")
        plain = self.users(PLAIN, "abuserentry")
        self.assertNotIn("4001", plain)
        self.assertEqual(plain["2001"]["dn"], "mailboxid=2001,addressbook=user,o=quorvane")
        self.assertEqual(plain["2001"]["mailboxid"], ["2001"])
        local = self.users(PLAIN, "abuserlocalentry")
        self.assertEqual(sorted(local), ["1000", "2001", "2002", "2003", "2007", "9999"])
        self.assertNotIn("3004", local)
        self.assertIn("2003", local)  # type 2048
        self.assertEqual(local["2001"]["dn"], "mailboxid=2001,addressbook=user,o=quorvane")
        self.assertEqual(local["2001"]["localuserid"], ["2001"])

    def test_optional_attributes_only_when_asked(self):
        cases = [
            ("ou alone", ("ou",), {"ou": ["Research"]}, ("department", "cn", "title")),
            ("both", ("department", "ou"), {"department": ["Research"], "ou": ["Research"]}, ("cn",)),
            ("cn and title", ("cn", "title", "initials"), {"cn": ["Smith John"], "title": ["Engineer"],
                                                          "initials": ["JS"]}, ("ou", "comment")),
        ]
        for name, attrs, present_attrs, absent in cases:
            with self.subTest(name):
                john = self.users(PLAIN, "abuserentry", *attrs)["2001"]
                for a, v in present_attrs.items():
                    self.assertEqual(john.get(a), v, john)
                for a in absent:
                    self.assertNotIn(a, john)

    def test_user_view_filters(self):
        cases = [
            ("surname upper-cased", "(sn=SMITH)", ["2001"]),
            ("mail", "(mail=JSMITH)", ["2001"]),
            ("location name", "(vmlocation=east)", ["2007"]),
            ("quote", "(sn=O'Brien)", []),
            ("percent", "(sn=%)", []),
        ]
        for name, flt, mailboxes in cases:
            with self.subTest(name):
                self.assertEqual(self.dns(PLAIN, "(&(objectclass=abuserentry)%s)" % flt),
                                 ["mailboxid=%s,addressbook=user,o=quorvane" % m for m in mailboxes])

    # ---- broadcast lists (89) ----

    def bdl(self, who, flt="", expect=0):
        return [(e["bdlid"][0], e["cn"][0], e["mail"][0])
                for e in self.search(who, "(&(objectclass=abbdlentry)%s)" % flt if flt else "(objectclass=abbdlentry)",
                                     expect=expect)]

    def test_broadcast_lists(self):
        local = ("0", "All Local Users", "X-DRAVIK-NET=9998" + DOMAIN)
        network = ("-1", "All Users at All Locations", "X-DRAVIK-NET=NB" + DOMAIN)
        cases = [
            ("capability 0", NO_RIGHTS, "", 0, []),
            ("capability 0, administrator", ADMIN, "", 0, []),
            # plan 1 reaches plans 0, 1, 3 (East, plan 2, is skipped); North has no matching mailboxes
            ("every reachable location", PLAIN, "", 0,
             [("1", "All Users at Local", "X-DRAVIK-NET=NB6601" + DOMAIN),
              ("5", "All Users at North", "X-DRAVIK-NET=NB805" + DOMAIN),
              ("2", "All Users at Prime", "X-DRAVIK-NET=NB6602" + DOMAIN),
              ("6", "All Users at South", "X-DRAVIK-NET=NB6606" + DOMAIN),
              ("4", "All Users at West", "X-DRAVIK-NET=NB804" + DOMAIN)]),
            ("presence on the name adds both lists", PLAIN, "(cn=*)", 0,
             [("1", "All Users at Local", "X-DRAVIK-NET=NB6601" + DOMAIN),
              ("5", "All Users at North", "X-DRAVIK-NET=NB805" + DOMAIN),
              ("2", "All Users at Prime", "X-DRAVIK-NET=NB6602" + DOMAIN),
              ("6", "All Users at South", "X-DRAVIK-NET=NB6606" + DOMAIN),
              ("4", "All Users at West", "X-DRAVIK-NET=NB804" + DOMAIN), local, network]),
            ("capability 1: the local server's locations, no network list", LOCAL_CAP, "(vmlocation=*)", 0,
             [("1", "All Users at Local", "X-DRAVIK-NET=NB7601" + DOMAIN),
              ("2", "All Users at Prime", "X-DRAVIK-NET=NB7602" + DOMAIN),
              ("6", "All Users at South", "X-DRAVIK-NET=NB7606" + DOMAIN), local]),
            ("another filter: no built-in list", PLAIN, "(cn=SOU*)", 0,
             [("6", "All Users at South", "X-DRAVIK-NET=NB6606" + DOMAIN)]),
            ("the local list alone", PLAIN, "(bdlid=0)", 0, [local]),
            ("GR partner", GR, "(bdlid=0)", 0, [("0", "All GR Users", "X-DRAVIK-NET=9996" + DOMAIN)]),
            ("all locations with capability 2", PLAIN, "(bdlid=-1)", 0, [network]),
            ("all locations with capability 1", LOCAL_CAP, "(bdlid=-1)", 53, []),
            # another location's plan (2) judges reachability; the filter selects no rows
            ("another location", PLAIN, "(vmlocationid=3)", 0,
             [("3", "All Users at East", "X-DRAVIK-NET=NB703" + DOMAIN),
              ("5", "All Users at North", "X-DRAVIK-NET=NB805" + DOMAIN),
              ("2", "All Users at Prime", "X-DRAVIK-NET=NB702" + DOMAIN),
              ("4", "All Users at West", "X-DRAVIK-NET=NB804" + DOMAIN)]),
            ("greater or equal", PLAIN, "(bdlid>=3)", 53, []),
            ("presence of the location", PLAIN, "(bdlid=*)", 53, []),
            ("no number", PLAIN, "(bdlid=abc)", 53, []),
            ("a quote", PLAIN, "(bdlid=1')", 53, []),
            ("empty value", PLAIN, "(bdlid=)", 53, []),
            ("no location matches", PLAIN, "(cn=Atlantis)", 1, []),
        ]
        for name, who, flt, rc, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.bdl(who, flt, expect=rc), expected)
        self.assertIn("AbBDLEntry: No Broadcast Capability.", self.server_output())
        self.assertIn("AbBDLEntry: Filter not supported.", self.server_output())

    # ---- controls and limits, every view ----

    VIEWS = [
        # class, requestor, extra filter (broadcast: the presence that adds the built-in lists)
        ("abpdlentry", PLAIN, None),
        ("abbdlentry", PLAIN, present("cn")),
        ("absdlentry", PLAIN, None),
        ("abuserentry", PLAIN, None),
        ("abusersdlentry", PLAIN, None),
        ("abuserlocalentry", PLAIN, None),
    ]

    def test_controls_and_limits(self):
        for oc, who, extra in self.VIEWS:
            with self.subTest(oc):
                rc, full = self.raw(who, self.request(oc, extra))
                self.assertEqual(rc, 0)
                self.assertGreaterEqual(len(full), 2)
                self.assertEqual(self.raw(who, self.request(oc, extra), vlv_control(True)), (12, []))
                self.assertEqual(self.raw(who, self.request(oc, extra), vlv_control(False)), (0, full))
                self.assertEqual(self.raw(who, self.request(oc, extra, size=2)), (4, full[:2]))

    def test_sort_control_replaces_the_default_order(self):
        cases = [
            ("abpdlentry", "cn", ["pdlid=%d,mailboxid=2001,addressbook=pdl,o=quorvane" % n for n in (1, 3, 2)]),
            ("absdlentry", "sn", ["sdlid=%d,addressbook=sdl,o=quorvane" % n for n in (4001, 4002)]),
            ("abuserlocalentry", "localuserid", None),
            ("abbdlentry", "cn", None),
        ]
        for oc, key, expected in cases:
            with self.subTest(oc):
                extra = present("cn") if oc == "abbdlentry" else None
                rc, forward = self.raw(PLAIN, self.request(oc, extra))
                rc, backward = self.raw(PLAIN, self.request(oc, extra), sort_control(key, True))
                self.assertEqual(rc, 0)
                if expected is not None:
                    self.assertEqual(backward, expected)
                if oc == "abbdlentry":
                    # the locations come backwards; the built-in lists still close the result
                    self.assertEqual(backward[:-2], list(reversed(forward[:-2])))
                    self.assertEqual(backward[-2:], forward[-2:])
                    self.assertEqual(backward[0], "bdlid=4,addressbook=bdl,o=quorvane")
                elif expected is None:
                    self.assertEqual(backward, sorted(forward, key=lambda d: -int(d.split(",")[0].split("=")[1])))

    # ---- bad input ----

    def test_bad_filters_give_a_clear_code_and_the_server_stays_up(self):
        for oc in ("abpdlentry", "abbdlentry", "absdlentry", "abusersdlentry"):
            with self.subTest(oc):
                self.search(PLAIN, "(&(objectclass=%s)(nosuchattribute=1))" % oc, expect=16)
        self.assertEqual(len(self.dns(PLAIN, "(objectclass=abpdlentry)")), 3)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
