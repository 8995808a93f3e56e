#!/usr/bin/python3
"""The network readers against qxdirsrv on a fresh root made by scripts/init-root,
with the network of network.ldif and 450 locations of gen_locations.py loaded
through ldapadd -x -P 2 as the super administrator; read through
net_readers_probe. With the server stopped every reader reports "LDAP Connect
failed." and answers 55501.

Usage: net_readers_e2e_test.py BIN_DIR SOURCE_DIR PROBE
"""
import base64
import glob
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

BIN, SRC, PROBE = sys.argv[1], sys.argv[2], sys.argv[3]
KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient"
HERE = os.path.dirname(os.path.abspath(__file__))
GENERATED = 450
# Settings of the addressing data's system and location records that only this test
# sets: SSL enabled (not for sending) and a postmaster name. Location 100's spoken name
# is the id of a recording, which a modify makes by copying one: the test writes an id
# into the row as that copy would.
SETTINGS = """dn: netwdelivprofid=1,o=quorvane
changetype: modify
replace: enablessl
enablessl: 1
-
replace: sendwithssl
sendwithssl: 0
-
replace: postmastername
postmastername: pm
"""

sys.path.insert(0, os.path.join(SRC, "tests", "support"))
sys.path.insert(0, HERE)
import dirsrv  # noqa: E402
import gen_locations  # noqa: E402


class Readers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxnetreaders-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        subprocess.run([os.path.join(BIN, "qxreg"), "set", KEY, "Port", "sz", str(cls.port)], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, timeout=30)
        for name in ("network.ldif", "system_settings.ldif"):
            with open(os.path.join(HERE, name)) as f:
                cls.load(f.read())
        cls.load(gen_locations.ldif(GENERATED))
        cls.load(SETTINGS)
        db = sqlite3.connect(os.path.join(cls.root, "db", "tarn.db"))
        with db:
            db.execute("UPDATE QXMsgLocation SET LocationSN = 'sn100', LocationSNRecorded = 1 WHERE Location = 100")
        db.close()

    @classmethod
    def ldap(cls, tool, *args, ldif=None):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % cls.port] +
                           dirsrv.admin_bind(cls.root) + list(args), input=ldif, capture_output=True, text=True,
                           timeout=300)
        return p.returncode, p.stdout + p.stderr

    @classmethod
    def load(cls, ldif):
        rc, out = cls.ldap("ldapadd", ldif=ldif)
        if rc != 0:
            raise AssertionError("ldapadd: %s" % out[-2000:])

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def probe(self, *args):
        p = subprocess.run([PROBE] + list(args), env=self.env, capture_output=True, text=True, timeout=300)
        return p.returncode, p.stdout.splitlines()

    def test_1_every_reader_returns_the_networks_records(self):
        rc, lines = self.probe()
        self.assertEqual([line for line in lines if "status" in line], [])
        self.assertEqual(rc, 0)
        self.assertIn("general 2 2 5", lines)  # local server 2, prime location 2, partner 5
        self.assertIn("dialing 0 4", lines)
        servers = [line for line in lines if line.startswith("server ")]
        self.assertEqual(sorted(servers), ["server 2 0 local.example.org", "server 5 5 gr.example.org",
                                           "server 6 1 amis.example.org", "server 7 2 smtp.example.org",
                                           "server 8 4 vpim.example.org"])
        total = 2 + 4 + GENERATED  # the seeded locations 1 and 2, the fixture's four, the generated ones
        self.assertIn("count %d" % total, lines)
        locations = [line.split()[1] for line in lines if line.startswith("location ")]
        self.assertEqual(len(locations), total)
        self.assertEqual(len(set(locations)), total, "each location once")
        self.assertEqual([int(x) for x in locations], sorted(int(x) for x in locations), "in key order")
        codes = [line for line in lines if line.startswith("code ")]
        generated = [c for c in codes if int(c.split()[1]) >= 1000]
        self.assertEqual(generated, ["code %d 4 43%03d 0" % (1000 + n, n) for n in range(GENERATED)])
        # Mailbox prefixes first, then CDP, ESN and SMTP codes, each kind in location order.
        self.assertEqual([c for c in codes if int(c.split()[1]) < 1000],
                         ["code 100 4 71 0", "code 100 4 72 0", "code 200 4 5 0", "code 500 4 46 0",
                          "code 2 1 3 0", "code 100 1 41 1", "code 100 1 42 2", "code 300 1 88 0",
                          "code 2 2 222 0", "code 100 2 444 0", "code 200 2 333 0",
                          "code 1 8 67 0", "code 200 8 64 1", "code 300 8 65 0", "code 500 8 66 0"])
        self.assertEqual(codes.index(generated[-1]), 4 + GENERATED - 1, "the generated prefixes before CDP")
        info = [line for line in lines if line.startswith("info ")]
        # locations, id chars, ESN codes, chars, CDP codes, chars, mailbox prefixes, chars, SMTP codes,
        # chars, open SMTP prefixes, chars, translations, area code chars, exchange codes, chars.
        id_chars = 1 + 1 + 4 * 3 + 4 * GENERATED
        self.assertEqual(info, ["info %d %d 3 9 4 7 %d %d 4 8 2 4 2 6 4 12" %
                                (total, id_chars, 4 + GENERATED, 7 + 5 * GENERATED)])
        self.assertEqual([line for line in lines if line.startswith(("area ", "exchange "))],
                         ["area 613 9 91", "exchange 613 555", "exchange 613 556", "exchange 613 557",
                          "area 819 8 81", "exchange 819 777"])
        self.assertEqual([line for line in lines if line.startswith("smtp ")],
                         ["smtp 1 77 open1.example.org", "smtp 0 78 open2.example.org"])  # the profile in record 0 only

    def test_2_code_list_filters(self):
        cases = [
            ("one location, every kind", ("100", "65535", "100"),
             ["code 100 4 71 0", "code 100 4 72 0", "code 100 1 41 1", "code 100 1 42 2", "code 100 2 444 0"]),
            ("one kind over every location", ("", "1", "100"),
             ["code 2 1 3 0", "code 100 1 41 1", "code 100 1 42 2", "code 300 1 88 0"]),
            ("two kinds", ("", "10", "100"),
             ["code 2 2 222 0", "code 100 2 444 0", "code 200 2 333 0", "code 1 8 67 0", "code 200 8 64 1",
              "code 300 8 65 0", "code 500 8 66 0"]),
            ("the maximum stops the list", ("", "65535", "2"), ["code 100 4 71 0", "code 100 4 72 0"]),
            ("one code", ("", "65535", "100", "42"), ["code 100 1 42 2"]),
            ("one code of one kind", ("", "4", "100", "5"), ["code 200 4 5 0"]),
            ("a code of another kind", ("", "1", "100", "5"), []),
            ("a code no location has", ("", "65535", "100", "999"), []),
            ("a location without codes of the kind", ("1", "4", "100"), []),
        ]
        for name, args, want in cases:
            with self.subTest(name):
                rc, lines = self.probe("codes", *args)
                self.assertEqual(rc, 0)
                self.assertEqual(lines[-1], "status 0", lines)
                self.assertEqual([line for line in lines if line.startswith("code ")], want)

    def test_3_filter_characters_in_a_value_match_only_themselves(self):
        names = ["a*b", "a(b", "a)b", "a\\b", "a*", "ab"]
        ldif = "".join("dn: locationid=%d,o=quorvane\nchangetype: add\nobjectclass: netwlocation\n"
                       "locationid: %d\nlocationname: %s\nnetwsrvid: 8\ndialplan: 0\nlegacylocationid: %d\n"
                       "mbxpfx: 44%d\n\n" % (900 + i, 900 + i, n, 900 + i, i) for i, n in enumerate(names))
        self.load(ldif)
        for i, n in enumerate(names):
            with self.subTest(n):
                rc, lines = self.probe("locations", n)
                self.assertEqual(lines, ["location %d %s" % (900 + i, n), "count 1", "status 0 0"])
        rc, lines = self.probe("locations", "*")
        self.assertEqual(lines, ["count 0", "status 0 0"])

    def spooled(self, service):
        calls = []
        for name in sorted(glob.glob(os.path.join(self.root, "run", "spool", service, "*.call"))):
            with open(name, "rb") as f:
                calls.append(f.read())
        return calls

    def test_4_the_servers_gr_check_finds_the_partner_after_a_rebuild(self):
        # qxdirsrv's back end asks the message library whether a GR partner is configured;
        # the library's address module made its answer at the first bind, before the
        # fixture. A rebuild elsewhere tells that module to read again: it finds partner
        # 5 (location 500's SMTP code), so a change of a user goes to the partner too. The
        # read follows the rebuild's event on the module's own thread: the seeded user
        # 1000 is changed until a change is sent, and the last change is among those sent.
        # The module's first read reads qxdirsrv, whose binds ask the check again and wait
        # for that read: they give up after the module's bound and say so (36209 with the
        # library's 55301), never "no partner"; once read, every check answers.
        before = len(dirsrv.events(self.root))
        rc, lines = self.probe("rebuild")
        self.assertEqual(lines, ["status 0", "gr 1 5 gr.example.org"])
        deadline = time.time() + 60
        sent, tries = [], 0
        while not sent and time.time() < deadline:
            tries += 1
            rc, out = self.ldap("ldapmodify", ldif="dn: usermailboxnum=1000+locationid=1,o=quorvane\n"
                                "changetype: modify\nreplace: surname\nsurname: Lovelace%d\n" % tries)
            self.assertEqual(rc, 0, out)
            for _ in range(10):
                sent = [c for c in self.spooled("mta") if c.startswith(b"QXmta_ulUpdateGrUser\n")]
                if sent:
                    break
                time.sleep(0.2)
        # On a loaded machine the changes made before the module's read ended may still be
        # on their way: wait until no more arrive, then each change sent is sent once, in
        # the order made, ending with the last.
        stable_since, count = time.time(), len(sent)
        while sent and time.time() - stable_since < 2 and time.time() < deadline + 30:
            time.sleep(0.2)
            sent = [c for c in self.spooled("mta") if c.startswith(b"QXmta_ulUpdateGrUser\n")]
            if len(sent) != count:
                stable_since, count = time.time(), len(sent)
        self.out.flush()
        with open(self.out.name, errors="replace") as f:
            trace = "\n".join(line for line in f.read().splitlines() if "GR" in line)
        self.assertTrue(sent, dirsrv.events(self.root)[-3000:] + trace[-3000:])
        made = [int(re.search(rb"Lovelace(\d+)", c).group(1)) for c in sent]
        self.assertEqual(sorted(made), sorted(set(made)), "a change sent twice")
        self.assertEqual(max(made), tries)
        self.assertLessEqual(len(sent), tries)
        for c in sent:
            self.assertIn(b"locationvpimprefix=67\n", c)
        events = dirsrv.events(self.root)
        self.assertNotIn("event=36209", events[before:])  # every check answered
        for line in events.splitlines():
            if "event=36209" in line:
                self.assertIn("err = 55301", line)

    def test_5_the_clients_fake_answers_the_readers_as_the_server_does(self):
        # Every entry of the network's classes as qxdirsrv serves it, put into the client's
        # in-memory fake: each reader prints the same lines over either.
        dump = []
        for cls in ("NETWDELIVPROFILE", "NETWSRV", "NETWLOCATION", "DIALTRANDEFAULTS", "DIALTRANSLATION",
                    "OUTCALLING", "SYSCUSTPROF", "NETWSRVCONNECTION"):
            rc, out = self.ldap("ldapsearch", "-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane",
                                "(objectclass=%s)" % cls)
            self.assertEqual(rc, 0, out)
            for block in out.strip().split("\n\n"):
                lines = []
                for line in block.splitlines():
                    name, sep, value = line.partition(": ")
                    if name.endswith(":"):  # base64
                        name, value = name[:-1], base64.b64decode(value).decode()
                    lines.append("dn " + value if name == "dn" else "%s\t%s" % (name.lower(), value))
                if not any(line.startswith("objectclass\t") for line in lines):
                    lines.append("objectclass\t" + cls)  # the class the entry was found by
                dump += lines + [""]
        path = os.path.join(self.tmp, "dump.txt")
        with open(path, "w") as f:
            f.write("\n".join(dump) + "\n")
        rc, served = self.probe()
        self.assertEqual(rc, 0, served)
        rc, faked = self.probe("--fake", path)
        self.assertEqual(rc, 0, faked)
        self.assertEqual(faked, served)
        for args in (("codes", "", "10", "100"), ("codes", "100", "65535", "100"), ("locations", "a*b"), ("seam",)):
            with self.subTest(args):
                self.assertEqual(self.probe("--fake", path, *args), self.probe(*args))

    def test_6_the_addressing_datas_readers_return_the_networks_settings(self):
        rc, lines = self.probe("seam")
        self.assertEqual([line for line in lines if "status" in line], [])
        self.assertEqual(rc, 0)
        # Local server 2, prime location 2, partner 5; SSL enabled, not for sending; the SMTP
        # password is given to the module's account, the server's own administrator.
        self.assertIn("general 2 2 5 1 0 password", lines)
        locations = [line for line in lines if line.startswith("location ")]
        # id, server, legacy id, dial plan, ESN access code, mailboxes match DNs (the
        # directory's default 1), maximum digits, dialing prefix, spoken name, recorded.
        self.assertEqual(locations[:6], ["location 1 2 0 0 - 1 0 - - 0", "location 2 2 0 3 80 1 0 - - 0",
                                         "location 100 2 100 3 81 1 0 - sn100 1", "location 200 6 200 1 82 1 0 - - 0",
                                         "location 300 7 300 2 - 1 0 - - 0", "location 500 5 500 0 - 1 0 - - 0"])
        self.assertEqual([line for line in lines if line.startswith("server ")],
                         ["server 2 local.example.org 0 0", "server 5 gr.example.org 50 0",
                          "server 6 amis.example.org 60 0", "server 7 smtp.example.org 70 0",
                          "server 8 vpim.example.org 80 0"])
        # AMIS, SMTP, proxy, postmaster, broadcast and GR broadcast mailboxes (the profile's
        # linked numbers, read from the seeded mailbox rows), network broadcast prefix and
        # name-dialing prefix.
        settings = [line for line in lines if line.startswith(("settings ", "dtt ", "defaults "))]
        self.assertEqual(settings, ["settings 61 62 proxy.example.org pm 9998 9996 60 63", "dtt 1 68 6801",
                                    "dtt 2 69 6902", "dtt 3 - -", "dtt 4 - -", "dtt 5 - -",
                                    "defaults 011 2 0 8 1 613 1 4"])
        self.assertEqual([line for line in lines if line.startswith("connection ")],
                         ["connection 2 5 0", "connection 2 6 1", "connection 2 7 2", "connection 2 8 4"])
        self.assertEqual([line for line in lines if line.startswith("open ")],
                         ["open 77 open1.example.org", "open 78 open2.example.org"])
        self.assertEqual([line for line in lines if line.startswith(("tx", "exchange "))],
                         ["tx 613 9 91", "exchange 613 555", "exchange 613 556", "exchange 613 557",
                          "tx 819 8 81", "exchange 819 777", "tx-limited 1"])
        # The database reader of the same root gives the same lines, but for the SMTP
        # password, which it does not decrypt.
        rc, stored = self.probe("seam", "database")
        self.assertEqual(rc, 0, stored)
        self.assertEqual(stored, [line.replace(" password", " no-password") if line.startswith("general ") else line
                                  for line in lines])

    def test_7_a_restarted_servers_first_bind_reads_this_server_through_the_module(self):
        # The restarted server's first mailbox bind asks the GR question; the module's first
        # read counts and maps the addressing data through this very server, whose binds ask
        # the question again meanwhile. They are answered at once, so that read gets its
        # answers before the client's time-out: it finds partner 5 (built by test 4's
        # rebuild, or built again now) and a change of a user after it goes to the partner.
        dirsrv.stop(self.proc)
        events_at = len(dirsrv.events(self.root))
        type(self).proc, port = dirsrv.start(BIN, self.root, self.out, port=self.port)
        self.assertEqual(port, self.port)
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                            dirsrv.SEED_USER_DN, "-y", os.path.join(self.root, "etc", "seed-user.pwd"), "-b",
                            "o=quorvane", "(objectclass=netwsrv)", "1.1"], capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        for spooled in glob.glob(os.path.join(self.root, "run", "spool", "mta", "*.call")):
            os.unlink(spooled)
        deadline = time.time() + 90
        sent, tries = [], 0
        while not sent and time.time() < deadline:
            tries += 1
            rc, out = self.ldap("ldapmodify", ldif="dn: usermailboxnum=1000+locationid=1,o=quorvane\n"
                                "changetype: modify\nreplace: surname\nsurname: Hopper%d\n" % tries)
            self.assertEqual(rc, 0, out)
            for _ in range(10):
                sent = [c for c in self.spooled("mta") if c.startswith(b"QXmta_ulUpdateGrUser\n")]
                if sent:
                    break
                time.sleep(0.2)
        since = dirsrv.events(self.root)[events_at:]
        self.assertTrue(sent, since[-3000:])
        self.assertIn(b"Hopper%d" % tries, sent[0])
        # Every read of the module's first load was answered.
        self.assertNotIn("LDAP Connect failed.", since)
        self.assertNotIn("LDAP search failed.", since)
        self.assertNotIn("UpdateGRConfigInfo", since)

    def test_9_with_the_server_stopped_every_reader_fails_and_reports(self):
        dirsrv.stop(self.proc)
        rc, lines = self.probe()
        self.assertEqual(rc, 1)
        for what in ("general", "dialing", "servers", "count", "locations", "codes", "info"):
            self.assertIn("%s status 55501" % what, lines)
        with open(os.path.join(self.root, "log", "events.log"), errors="replace") as f:
            events = f.read()
        self.assertIn("QXadd_netGetAllLocCount - LDAP Connect failed.", events)
        self.assertNotIn("Password", events)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
