#!/usr/bin/python3
"""The SMTP mapping and the personal lists of the address module against qxdirsrv
on a fresh root made by scripts/init-root, with the network of network.ldif
loaded through ldapadd -x -P 2 as the super administrator, driven through
smtp_probe: SMTP addresses resolved into native ones and the native forms
back, the GR check, personal lists written, read in order, seen by ldapsearch
and deleted, a list changed by ldapmodify read back, and eight threads in two
processes resolving and classifying while a third process rebuilds the
addressing data from a directory that changes between two versions.

Usage: smtp_e2e_test.py BIN_DIR SOURCE_DIR PROBE
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import uuid

BIN, SRC, PROBE = sys.argv[1], sys.argv[2], sys.argv[3]
KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient"
NETWORK = os.path.join(SRC, "address", "testdata", "network.ldif")
ALL = "65535"

sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402


class Making(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxsmtp-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        subprocess.run([os.path.join(BIN, "qxreg"), "set", KEY, "Port", "sz", str(cls.port)], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, timeout=30)
        with open(NETWORK) as f:
            rc, out = cls.ldap("ldapadd", ldif=f.read())
        if rc != 0:
            raise AssertionError("ldapadd: %s" % out[-2000:])
        # The server made the addressing data as it started, before the network was loaded.
        p = subprocess.run([PROBE, "rebuild", "2", "1"], env=cls.env, capture_output=True, text=True, timeout=120)
        if p.stdout.strip() != "rebuilt 1 failed 0":
            raise AssertionError("rebuild: %s" % (p.stdout + p.stderr))
        with sqlite3.connect(os.path.join(cls.root, "db", "tarn.db")) as con:
            row = con.execute("SELECT hex(UserID) FROM QXMBoxUser WHERE MailboxNum = '1000' AND LocationID = 1")
            cls.user = row.fetchone()[0]
        cls.uuid = str(uuid.UUID(bytes_le=bytes.fromhex(cls.user)))

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def ldap(cls, tool, *args, ldif=None):
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % cls.port] +
                           dirsrv.admin_bind(cls.root) + extra + list(args), input=ldif, capture_output=True,
                           text=True, timeout=120)
        return p.returncode, p.stdout + p.stderr

    def probe(self, *args, timeout=120):
        p = subprocess.run([PROBE] + list(args), env=self.env, capture_output=True, text=True, timeout=timeout)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        return p.stdout.splitlines()

    def resolve(self, text, mask=ALL, keep="0", user="-"):
        return self.probe("resolve", "2", user, text, mask, keep)[-1].split(" ")

    def test_forms_of_this_server(self):
        cases = [
            ("Postmaster", ["0", "s@2", "1024", "1"]),
            ("grbcast@LOCAL.example.org", ["0", "z@2", "8192", "1"]),
            ("lbcast@gr.example.org", ["0", "b@2", "8", "0"]),
            ("Unknown@gr.example.org", ["0", "u", "2048", "0"]),
            ("\"AMIS=12/SAN=5556000\"@local.example.org", ["0", "a12@5556000", "1", "1"]),
            ("VPIM=ann/example.org@local.example.org", ["0", "eann@example.org", "2", "1"]),
            ("VOICE=5551234@local.example.org", ["0", "i5551234@2", "128", "1"]),
            ("\"FAX=5551234\"@local.example.org", ["0", "i5551234@2", "128", "1"]),
            ("VOICE=5551234@example.org", ["0", "eVOICE=5551234@example.org", "2", "0"]),
            ("bcast.65@local.example.org", ["0", "o@300", "4096", "1"]),
            ("netwidebcast.64@smtp.example.org", ["0", "n@200", "4", "0"]),
            ("bcast.99@local.example.org", ["55520", "ebcast.99@local.example.org", "2", "1"]),
            ("ann@example.org", ["0", "eann@example.org", "2", "0"]),
            ("ann@local.example.org", ["55520", "eann@local.example.org", "2", "1"]),
            ("grbcast@local.example.org", ["55504", "egrbcast@local.example.org", "2", "1"], "2"),
            ("X-DRAVIK-NET=1*2@local.example.org", ["55511", "eX-DRAVIK-NET=1*2@local.example.org", "2", "1"]),
            ("ann)(uid=*@local.example.org", ["55520", "eann)(uid=*@local.example.org", "2", "1"]),
        ]
        for case in cases:
            text, want = case[0], case[1]
            mask = case[2] if len(case) > 2 else ALL
            with self.subTest(text=text, mask=mask):
                self.assertEqual(self.resolve(text, mask), want)

    def test_round_trips(self):
        # The SMTP form sent to another server, then resolved back.
        # Location 1 is this server's with the SMTP code 67; the GR and local
        # broadcasts always come back at location 2.
        for address, want, mask in (("o@1", "o@1", ALL), ("n@1", "n@1", ALL), ("z@1", "z@2", ALL),
                                    ("b1@1", "b@2", ALL), ("s@2", "s@2", ALL)):
            with self.subTest(smtp=address):
                rc, local, host = self.probe("smtp", "2", "-", address)[-1].split(" ")
                self.assertEqual(rc, "0", (local, host))
                self.assertEqual(self.resolve(local + "@" + host, mask)[:2], ["0", want], (local, host))
        # The IMAP form shown to clients, then resolved back.
        for address, fax, want, mask in (("i5551234@2", "0", "i5551234@2", ALL), ("i5551234@2", "1", "i5551234@2", ALL),
                                         ("x5551234", "0", "x5551234", "256"),
                                         ("a12@5556000", "0", "a12@5556000", ALL),
                                         ("eann@example.org", "0", "eann@example.org", ALL),
                                         ("eann@local.example.org", "0", "eann@local.example.org", ALL)):
            with self.subTest(imap=address, fax=fax):
                rc, local, host = self.probe("imap", "2", "-", address, fax)[-1].split(" ")
                self.assertEqual(rc, "0", (local, host))
                got = self.resolve(local + "@" + host, mask)
                if address == "eann@local.example.org":
                    # The bare local part at this server names no native mailbox: the fallback.
                    self.assertEqual(got[:2], ["55520", "eann@local.example.org"])
                else:
                    self.assertEqual(got[:2], ["0", want], (local, host))

    def test_mailbox_round_trip(self):
        # Location 1 has the SMTP code 67 without overlap: m1000@1 is 671000 on the wire.
        local, host = self.probe("smtp", "2", "-", "m1000@1")[-1].split(" ")[1:]
        self.assertEqual((local, host), ("671000", "local.example.org"))
        rc, address, kind, _ = self.resolve(local + "@" + host)
        self.assertEqual((rc, kind), ("0", "64"), address)
        self.assertTrue(address.startswith("m1000@1|"), address)
        self.assertIn("|u" + self.uuid, address.lower())
        # The IMAP form of the user's own list resolves to the list.
        self.assertEqual(self.probe("writepdl", self.user, "4", "Four", "ejoe@example.org")[-1], "0 1")
        rc, local, host = self.probe("imap", "2", self.user, "d4@1|u" + self.uuid, "0")[-1].split(" ")
        self.assertEqual((rc, local), ("0", "671000/DL=4"), host)
        rc, address, kind, _ = self.resolve(local + "@" + host, user=self.user)
        self.assertEqual((rc, kind), ("0", "32"), address)
        self.assertTrue(address.startswith("d4@1|tFour|r0|c1|u"), address)
        # Another handle's user does not own it.
        rc, address, _, _ = self.resolve(local + "@" + host, user="0" * 31 + "1")
        self.assertEqual(rc, "55520", address)
        self.assertEqual(address, "e" + local + "@" + host)

    def test_gr_partner(self):
        self.assertEqual(self.probe("gr", "2", "m1@500", "500")[-1], "0")
        self.assertEqual(self.probe("gr", "2", "m1@500", "2")[-1], "55520")
        self.assertEqual(self.probe("gr", "2", "m1@500", "999")[-1], "55501")
        self.assertEqual(self.probe("gr", "2", "c1@500", "500")[-1], "55504")

    def test_personal_lists(self):
        members = ["m1000@1", "ejoe@example.org", "x5551234", "m2000@1|sSmith"]
        self.assertEqual(self.probe("writepdl", self.user, "7", "Team", *members)[-1], "0 4")
        lines = self.probe("readpdl", self.user, "7")
        self.assertEqual(lines[0], "0 Team 4")
        self.assertEqual([line[len("member "):] for line in lines[1:]], members)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=personaldistrlist)(pdlid=7))", "pdlname",
                            "numberofmembers")
        self.assertEqual(rc, 0, out)
        self.assertIn("pdlname: Team", out)
        self.assertIn("numberofmembers: 4", out)
        # A rewrite replaces the list, in its new order.
        self.assertEqual(self.probe("writepdl", self.user, "7", "Team", *reversed(members))[-1], "0 4")
        lines = self.probe("readpdl", self.user, "7")
        self.assertEqual([line[len("member "):] for line in lines[1:]], list(reversed(members)))
        # Changed with ldapmodify, read back through the module.
        rc, out = self.ldap("ldapmodify", ldif="dn: userid=%s+pdlid=7,o=quorvane\nchangetype: modify\n"
                            "replace: pdlname\npdlname: Renamed\n" % self.user)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.probe("readpdl", self.user, "7")[0], "0 Renamed 4")
        self.assertEqual(self.probe("deletepdl", self.user, "7")[-1], "0")
        self.assertEqual(self.probe("readpdl", self.user, "7")[0].split(" ")[0], "55520")
        rc, out = self.ldap("ldapsearch", "(&(objectclass=personaldistrlist)(pdlid=7))", "pdlname")
        self.assertEqual(rc, 0, out)
        self.assertNotIn("pdlname:", out)

    def test_z_churn_while_rebuilding(self):
        # Two versions of the directory: location 1's SMTP code is 67 or 68.
        # Every answer must be one version's.
        def code(value):
            rc, out = self.ldap("ldapmodify", ldif="dn: locationid=1,o=quorvane\nchangetype: modify\n"
                                "replace: smtpcode\nsmtpcode: %s\n-\nreplace: smtpcodeoverlap\n"
                                "smtpcodeoverlap: 0\n" % value)
            self.assertEqual(rc, 0, out)

        wants = ["bcast.67@local.example.org=o@1/3|55520:ebcast.67@local.example.org",
                 "bcast.68@local.example.org=55520:ebcast.68@local.example.org|o@1/3",
                 "netwidebcast.67@local.example.org=n@1/3|55520:enetwidebcast.67@local.example.org",
                 "Postmaster=s@2/1",
                 "grbcast@local.example.org=z@2/11", "ann@example.org=eann@example.org/7"]
        churn = [subprocess.Popen([PROBE, "churn", "2", "4", "6"] + wants, env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True) for _ in range(2)]
        rebuilds = 0
        try:
            while any(p.poll() is None for p in churn):
                code("68" if rebuilds % 2 == 0 else "67")
                self.assertEqual(self.probe("rebuild", "2", "1")[-1], "rebuilt 1 failed 0")
                rebuilds += 1
        finally:
            outs = [p.communicate(timeout=300)[0] for p in churn]
            codes = [p.returncode for p in churn]
            code("67")
            self.probe("rebuild", "2", "1")
        self.assertEqual(codes, [0, 0], outs)
        seen = set()
        for out in outs:
            lines = out.splitlines()
            self.assertTrue(lines and lines[0].startswith("calls "), out)
            calls, wrong = int(lines[0].split()[1]), int(lines[0].split()[3])
            self.assertGreater(calls, 0, out)
            self.assertEqual(wrong, 0, out)
            seen.update(line[len("seen "):] for line in lines if line.startswith("seen "))
        self.assertGreater(rebuilds, 0)
        if rebuilds >= 4:
            # Both versions answered while the data changed under the readers.
            self.assertIn("bcast.67@local.example.org o@1/3", seen)
            self.assertIn("bcast.67@local.example.org 55520:ebcast.67@local.example.org", seen)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
