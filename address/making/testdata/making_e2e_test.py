#!/usr/bin/python3
"""The address making against qxdirsrv on a fresh root made by scripts/init-root,
with the network of address/testdata/network.ldif and the locations and users of
address/testdata/making.ldif loaded through ldapadd -x -P 2 as the super
administrator; the answers come from making_probe, which reads the network
addressing data and searches the users through the directory client.

Usage: making_e2e_test.py BIN_DIR SOURCE_DIR PROBE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN, SRC, PROBE = sys.argv[1], sys.argv[2], sys.argv[3]
CLIENT_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient"
DATA = os.path.join(SRC, "address", "testdata")
ALL = 16383

sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402


class Making(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxmaking-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        cls.run_tool("qxmmfs", "create-volume", "1")
        cls.run_tool("qxreg", "set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore", "MailboxSetupWaitMs",
                     "dword", "0")
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out, env=cls.env)
        cls.run_tool("qxreg", "set", CLIENT_KEY, "Port", "sz", str(cls.port))
        for name in ("network.ldif", "making.ldif"):
            with open(os.path.join(DATA, name)) as f:
                rc, text = cls.ldap("ldapadd", ldif=f.read())
            if rc != 0:
                raise AssertionError("ldapadd %s: %s" % (name, text[-2000:]))
        # Two shared lists at the prime location: 7600 of sdltype 2, 7601 of sdltype 0,
        # each with user 2008 as member (the lists name members by mailbox id).
        rc, text = cls.ldap("ldapsearch", "-b", "o=quorvane", "-LLL",
                            "(&(objectclass=quorvaneentry)(locationid=2)(usermailboxnum=2008))", "mailboxid")
        member = re.search(r"^mailboxid: (\d+)$", text, re.M)
        if rc != 0 or member is None:
            raise AssertionError("the mailbox id of 2008: %s" % text[-2000:])
        lists = "".join("dn: sdlid=%d,o=quorvane\nchangetype: add\nobjectclass: sdlheader\nsdlid: %d\ncustomerid: 1\n"
                        "locationid: 2\nsdladdress: %s\nentryname: List %s\nsdltype: %d\nsdlmemberid: %s\n\n"
                        % (sdlid, sdlid, address, address, kind, member.group(1))
                        for sdlid, address, kind in ((9600, "7600", 2), (9601, "7601", 0)))
        rc, text = cls.ldap("ldapmodify", ldif=lists)
        if rc != 0:
            raise AssertionError("ldapmodify of the lists: %s" % text[-2000:])
        rebuilt = subprocess.run([PROBE], input="rebuild\n", env=cls.env, capture_output=True, text=True,
                                 timeout=300)
        if rebuilt.stdout.strip() != "0":
            raise AssertionError("rebuild: %s %s" % (rebuilt.stdout, rebuilt.stderr))
        cls.ids = {}
        rc, text = cls.ldap("ldapsearch", "-b", "o=quorvane", "-LLL",
                            "(&(objectclass=quorvaneentry)(|(locationid=1)(locationid=2)))", "usermailboxnum", "userid")
        for entry in text.split("\n\n"):
            m = re.search(r"^usermailboxnum: (\d+)$", entry, re.M)
            u = re.search(r"^userid: (\S+)$", entry, re.M)
            if m and u:
                cls.ids[m.group(1)] = u.group(1)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_tool(cls, tool, *args):
        subprocess.run([os.path.join(BIN, tool)] + list(args), env=cls.env, check=True, stdout=subprocess.DEVNULL,
                       timeout=60)

    @classmethod
    def ldap(cls, tool, *args, ldif=None):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % cls.port] +
                           dirsrv.admin_bind(cls.root) + list(args), input=ldif, capture_output=True, text=True,
                           timeout=300)
        return p.returncode, p.stdout + p.stderr

    def probe(self, requests):
        p = subprocess.run([PROBE], input="\n".join(requests) + "\n", env=self.env, capture_output=True, text=True,
                           timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        answers = p.stdout.splitlines()
        self.assertEqual(len(answers), len(requests), p.stdout)
        return answers

    def uuid(self, mailbox):
        """The 36-character form of a user's id as the module writes it ("|u")."""
        b = bytes.fromhex(self.ids.get(mailbox, "00" * 16))  # an entry without id: the nil UUID
        d1, d2, d3 = int.from_bytes(b[0:4], "little"), int.from_bytes(b[4:6], "little"), int.from_bytes(b[6:8],
                                                                                                          "little")
        return "%08x-%04x-%04x-%s-%s" % (d1, d2, d3, b[8:10].hex(), b[10:16].hex())

    def check(self, table):
        answers = self.probe([request for request, _ in table])
        for (request, expected), answer in zip(table, answers):
            with self.subTest(request=request):
                self.assertEqual(answer, expected)

    def test_1_the_fixture_loaded(self):
        for mailbox in ("2008", "2040", "2064", "2024", "2101", "2110", "2201"):
            self.assertIn(mailbox, self.ids)

    def test_2_keyed_mailboxes_of_the_prime_location(self):
        u = self.uuid
        self.check([
            ("keyed - %d 2008" % ALL, "0 64 m2008@2|sEight|gAnn|a0|u%s|i1" % u("2008")),
            ("keyed - %d 2040" % ALL, "0 64 m2040@2|sForty|gBo|a0|u%s|i1" % u("2040")),
            ("keyed - %d 2024" % ALL, "0 64 m2024@2|sGuest|a0|u%s|i1" % u("2024")),
            # A telephone-only user: its i form by the callback number.
            ("keyed - %d 2064" % ALL, "0 128 i4064@2|sPhone|a0|u%s|i1" % u("2064")),
            # A type the mask leaves out: the fallback and 55504.
            ("keyed - 128 2064", "0 128 i2064@2"),
            ("keyed - 8 2064", "55504 64 m2064@2"),
        ])

    def test_2b_entries_of_every_kind(self):
        """Mailboxes that are no users: shared lists, the broadcast entries, and
        numbers that no entry has, at a local and at a remote location."""
        u = self.uuid
        self.check([
            ("keyed - %d 7600" % ALL, "0 16 c7600@2|tList 7600|a0|c1|u%s|i1" % u("7600")),
            ("keyed - %d 7601" % ALL, "0 16 c7601@2|tList 7601|a0|c0|u%s|i1" % u("7601")),
            ("keyed - 64 7600", "55504 64 m7600@2"),
            ("keyed 1 %d 9998" % ALL, "0 8 b9998@2|a0|u00000000-0000-0000-0000-000000000512|i1"),
            ("keyed 1 %d 9996" % ALL, "0 8192 z9996@2|a0|u00000000-0000-0000-0000-000000016384|i1"),
            # The system's broadcast numbers name the entries of the prime location from
            # any local location, with the one type of the mask; at a remote location
            # they are plain mailbox numbers.
            ("keyed - %d 9998" % ALL, "0 8 b9998@2|a0|u00000000-0000-0000-0000-000000000512|i1"),
            ("keyed 1 8 9998", "0 8 b9998@2|a0|u00000000-0000-0000-0000-000000000512|i1"),
            ("keyed 1 8192 9996", "0 8192 z9996@2|a0|u00000000-0000-0000-0000-000000016384|i1"),
            ("keyed 300 %d 9998" % ALL, "0 64 m9998@300"),
            ("keyed - %d 2999" % ALL, "55505 64 m2999@2"),
            ("keyed 300 %d 2999" % ALL, "0 64 m2999@300"),
            ("keyed 500 %d 2999" % ALL, "55505 64 m2999@500"),  # the GR partner's location counts as local
        ])

    def test_3_directory_numbers(self):
        u = self.uuid
        self.check([
            # By extension: the i form, its mailbox the number, the auto-logon flag of that number.
            ("keyed - 128 4008", "0 128 i4008@2|sEight|gAnn|a1|u%s|i1" % u("2008")),
            ("keyed - 128 4064", "0 128 i4064@2|sPhone|a1|u%s|i1" % u("2064")),
            ("keyed - 128 4063", "0 128 i4063@2|sPhone|a0|u%s|i1" % u("2064")),
            ("keyed - 128 4999", "0 128 i4999@2"),
            # A number of the network, by type.
            ("dn - 8 %d 4008" % ALL, "0 64 m2008@2|sEight|gAnn|a1|u%s|i1" % u("2008")),
            ("dn - 8 %d 4064" % ALL, "0 128 i4064@2|sPhone|a1|u%s|i1" % u("2064")),
            ("dn - 8 %d 4999" % ALL, "0 128 i4999@2"),
            # A CDP number of this server's location 600 that no user has, as the
            # prime location dials it (through 600's ESN location code).
            ("dn - 6 %d 47999" % ALL, "0 128 i80666999@600"),
            # Two users on one number: the first, marked.
            ("dn - 8 %d 4600" % ALL, "55553 64 m2201@2|sPair0|a0|u%s|i1" % u("2201")),
            # Stars, parentheses and backslashes never reach a filter as they are.
            ("keyed - 128 4*", "0 128 i4@2"),
            ("keyed - 128 4)(x", "0 2048 u4)(x"),
            ("dn - 8 %d 4*0#08" % ALL, "0 64 m2008@2|sEight|gAnn|a1|u%s|i1" % u("2008")),
        ])

    def test_4_shared_numbers(self):
        u = self.uuid
        answers = self.probe(["shared - 8 %d 4600" % ALL, "shared - 8 %d 4500" % ALL, "shared - 8 2048 4500"])
        self.assertEqual(answers[0], "0 3 i4600@2|sPair1|a0|u%s|i1 ; m2203@2|sPair2|a0|u%s|i1 ; "
                         "m2201@2|sPair0|a0|u%s|i1" % (u("2202"), u("2203"), u("2201")))
        self.assertEqual(answers[1], "55554 0")
        self.assertEqual(answers[2], "0 1 u4500")
        # With one of the ten gone, nine addresses in the order of their initialisation.
        rc, text = self.ldap("ldapdelete", "usermailboxnum=2101+locationid=2,o=quorvane")
        self.assertEqual(rc, 0, text)
        answers = self.probe(["shared - 8 %d 4500" % ALL])
        self.assertTrue(answers[0].startswith("0 9 "), answers[0])
        self.assertEqual([a.split("@")[0] for a in answers[0][4:].split(" ; ")],
                         ["m%d" % m for m in range(2110, 2101, -1)])

    def test_5_numbers_to_mailboxes_and_locations(self):
        self.check([
            ("num2mbox 64 48123", "0 123 800"),          # the mailbox prefix of 800
            # 100's mailboxes are its directory numbers (mbxmatchdns defaults to 1):
            # its mailbox prefixes stay out of the tree, its codes lead to it.
            ("num2mbox 64 72123", "0 72123 2"),
            ("num2mbox 64 80444123", "0 123 100"),       # 100's location code behind the access code
            ("num2mbox 64 41123", "0 1123 100"),         # a steering code sharing one digit
            ("num2mbox 64 42123", "0 42123 100"),        # a steering code sharing both its digits
            ("num2mbox 64 80222123", "0 123 2"),         # the prime location's own location code
            ("num2mbox 64 777123", "0 777123 2"),        # a location code without access code
            ("num2mbox 64 46777", "0 777 500"),          # a mailbox prefix of the partner's location
            ("num2mbox 64 999", "0 999 2"),
            ("dnloc - 6 47234", "0 600 1"),
            ("dnloc - 5 777123", "0 700 0"),
            ("dnloc 600 8 4000", "0 600 1"),
            ("dnloc - 5 12x", "55516 2 1"),
        ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
