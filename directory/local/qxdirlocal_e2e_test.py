#!/usr/bin/python3
"""The in-process directory against qxdirsrv on one root made by scripts/init-root:
the same searches, adds, modifies, deletes and binds go through libqxdirlocal.so
(qxdirlocal_probe) and through the ldap-utils clients, and must give the same
entries, result codes and diagnostic texts; a change made through either side is
seen by the other; two processes use the library on the database at once.

Usage: qxdirlocal_e2e_test.py BIN_DIR SOURCE_DIR
(QX_INIT_BIN names the programs scripts/init-root takes, default BIN_DIR: a
ThreadSanitizer tree need not build them all.)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "tests/support"))
import dirsrv  # noqa: E402

TOOL_TIMEOUT = 60
SEED, ADMIN = dirsrv.SEED_USER_DN, dirsrv.ADMIN_DN


def diagnostic(stderr):
    """The diagnostic text of a tool's failed operation: the "additional info" of
    the last result it printed, leaving out the text of a bind that succeeded."""
    text, header = "", ""
    for line in stderr.splitlines():
        m = re.match(r"\s*(?:additional info|Additional information): (.*)", line)
        if m:
            if not header.startswith("ldap_bind: Success"):
                text = m.group(1).strip()
        else:
            header = line
    return text


def parse_ldif(text):
    """Entries of ldapsearch -LLL output (no wrapping) or of the probe, as
    {dn: sorted [(type in lower case, value)]}."""
    entries, dn = {}, None
    for line in text.splitlines():
        if line.startswith("dn: "):
            dn = line[4:]
            entries[dn] = []
        elif dn is not None and ":" in line and not line.startswith(("rc=", "text=", "matched=", "detail=")):
            kind, _, value = line.partition(":")
            if value.startswith(":"):  # base64 from ldapsearch
                import base64
                value = base64.b64decode(value[1:].strip()).decode("utf-8", "replace")
            entries[dn].append((kind.lower(), value.strip()))
        elif not line.strip():
            dn = None
    return {k: sorted(v) for k, v in entries.items()}


class Answer:
    def __init__(self, rc, text="", entries=None, matched=""):
        self.rc, self.text, self.entries, self.matched = rc, text, entries or {}, matched

    def __repr__(self):
        return "rc=%d text=%r entries=%r" % (self.rc, self.text, self.entries)

    def __eq__(self, other):
        return (self.rc, self.text, self.entries) == (other.rc, other.text, other.entries)


class DirLocal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxdirlocal_e2e_")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, dict(cls.env, QX_BIN=os.environ.get("QX_INIT_BIN", BIN)))
        cls.out = open(os.path.join(cls.tmp, "qxdirsrv.out"), "w")
        cls.server, cls.port = dirsrv.start(BIN, cls.root, cls.out, env=cls.env)
        cls.url = "ldap://127.0.0.1:%d" % cls.port
        cls.pwd = {SEED: os.path.join(cls.root, "etc", "seed-user.pwd"),
                   ADMIN: os.path.join(cls.root, "etc", "admin.pwd")}
        cls.wrong = os.path.join(cls.tmp, "wrong.pwd")
        with open(cls.wrong, "w") as f:
            f.write("not-the-password\n")

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.server)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # ---- the two sides ----

    def probe(self, script):
        """Runs the probe on SCRIPT; returns its answers in order."""
        p = subprocess.run([os.path.join(BIN, "qxdirlocal_probe")], input=script, capture_output=True, text=True,
                           env=self.env, timeout=TOOL_TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stderr)
        answers, block = [], []
        for line in p.stdout.splitlines():
            block.append(line)
            if line.startswith("rc="):
                answers.append([int(line[3:]), "", "", "\n".join(block)])
                block = []
            elif line.startswith("text=") and answers:
                answers[-1][1] = line[5:]
            elif line.startswith("matched=") and answers:
                answers[-1][2] = line[8:]
        # text= and matched= follow their rc= line and belong to its answer.
        return [Answer(rc, text, parse_ldif(body), matched) for rc, text, matched, body in answers]

    def local(self, bind, op):
        """One operation through the library after binding as BIND (None: no bind)."""
        script = ""
        if bind:
            script += "bind %s %s\n" % (bind, self.pwd.get(bind, bind))
        script += op + "\n"
        answers = self.probe(script)
        if bind:
            self.assertEqual(answers[0].rc, 0, answers[0])
            answers = answers[1:]
        self.assertEqual(len(answers), 1, answers)
        return answers[0]

    def ldap(self, tool, bind, *args, ldif=None):
        creds = ["-D", bind, "-y", self.pwd[bind]] if bind else []
        extra = ["-LLL", "-o", "ldif-wrap=no"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", self.url] + extra + creds + list(args), input=ldif,
                           capture_output=True, text=True, timeout=TOOL_TIMEOUT)
        return Answer(p.returncode, diagnostic(p.stderr), parse_ldif(p.stdout) if tool == "ldapsearch" else {})

    def local_search(self, bind, base, scope, filt):
        return self.local(bind, "search %s %d %s" % (base, scope, filt))

    def remote_search(self, bind, base, scope, filt):
        return self.ldap("ldapsearch", bind, "-b", base, "-s", ["base", "one", "sub"][scope], filt)

    # ---- tests ----

    def test_the_library_loads_and_exports_only_its_class_and_the_codec(self):
        lib = os.path.join(os.path.dirname(BIN), "lib", "libqxdirlocal.so")
        p = subprocess.run([os.path.join(BIN, "qxdirlocal_dlopen"), lib], capture_output=True, text=True,
                           env=self.env, timeout=TOOL_TIMEOUT)
        self.assertEqual((p.returncode, p.stdout), (0, "loaded\n"), p.stderr)
        p = subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True, text=True, timeout=TOOL_TIMEOUT,
                           check=True)
        names = [line.split()[-1] for line in p.stdout.splitlines() if line.strip()]
        demangled = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                                   timeout=TOOL_TIMEOUT, check=True).stdout.splitlines()
        others = [n for n in demangled if not n.startswith("ber_") and
                  not re.match(r"^(CQXDirLocal::|(typeinfo|typeinfo name|vtable) for CQXDirLocal)", n)]
        self.assertEqual(others, [])
        self.assertIn("CQXDirLocal::Search(char const*, int, int, char const*, char**, int, CQXldpControlList*, "
                      "CQXldpControlList**, int, int, CQXDirLocal::CSearchResult**)", demangled)
        self.assertIn("ber_printf", demangled)
        # No code of the server that sends on connections is linked in.
        p = subprocess.run(["nm", "-C", lib], capture_output=True, text=True, timeout=TOOL_TIMEOUT, check=True)
        for name in ("send_ldap_result", "send_search_entry", "ConnectionResultSink"):
            self.assertNotIn(name, p.stdout)

    def test_searches_give_the_same_answers(self):
        cases = [
            ("holidays, anonymous", None, "o=quorvane", 2, "(objectclass=holiday)"),
            ("locations as the seeded user", SEED, "o=quorvane", 2, "(objectclass=netwlocation)"),
            ("one location by filter", SEED, "o=quorvane", 2, "(&(objectclass=netwlocation)(locationid=2))"),
            ("a substring filter", SEED, "o=quorvane", 2, "(&(objectclass=netwlocation)(locationname=Pri*))"),
            ("locations anonymous", None, "o=quorvane", 2, "(objectclass=netwlocation)"),
            ("a base search", SEED, "locationid=1,o=quorvane", 0, "(objectclass=*)"),
            ("a filter without a class", SEED, "o=quorvane", 2, "(locationname=Prime)"),
            ("a base that is not there", SEED, "locationid=77,o=quorvane", 0, "(objectclass=netwlocation)"),
        ]
        for name, bind, base, scope, filt in cases:
            with self.subTest(name):
                want = self.remote_search(bind, base, scope, filt)
                got = self.local_search(bind, base, scope, filt)
                self.assertEqual(got, want)
        # The address-book classes are the server's only: the library answers them
        # as classes it does not know.
        for filt in ("(objectclass=netwgabsrv)", "(objectclass=abgabentry)"):
            with self.subTest(filt):
                self.assertNotEqual(self.remote_search(ADMIN, "o=quorvane", 2, filt).rc, 32)
                self.assertEqual(self.local_search(ADMIN, "o=quorvane", 2, filt).rc, 32)
        # The locations search finds the seeded locations at all.
        self.assertIn("locationid=2,o=quorvane",
                      self.local_search(SEED, "o=quorvane", 2, "(objectclass=netwlocation)").entries)

    def holiday(self, hid, name):
        return ("objectclass: holiday\nholidayid: %d\ncustomerid: 1\nholidayname: %s\nholidaydate: 20260624\n"
                % (hid, name))

    def test_changes_through_either_side_are_seen_by_the_other(self):
        dn = "holidayid=41,o=quorvane"
        filt = "(&(objectclass=holiday)(holidayid=41))"
        rc = self.local(ADMIN, "add %s\n%s" % (dn, self.holiday(41, "Midsummer")))
        self.assertEqual(rc.rc, 0, rc)
        seen = self.remote_search(None, "o=quorvane", 2, filt)
        self.assertIn(("holidayname", "Midsummer"), seen.entries.get(dn, []), seen)
        self.assertEqual(self.local_search(None, "o=quorvane", 2, filt), seen)

        r = self.ldap("ldapmodify", ADMIN, ldif="dn: %s\nchangetype: modify\nreplace: holidayname\n"
                      "holidayname: Solstice\n" % dn)
        self.assertEqual(r.rc, 0, r)
        seen = self.local_search(None, "o=quorvane", 2, filt)
        self.assertIn(("holidayname", "Solstice"), seen.entries.get(dn, []), seen)

        r = self.local(ADMIN, "modify %s\nreplace: holidayname\nholidayname: Equinox\n" % dn)
        self.assertEqual(r.rc, 0, r)
        self.assertIn(("holidayname", "Equinox"), self.remote_search(None, "o=quorvane", 2, filt).entries[dn])

        r = self.local(ADMIN, "delete %s" % dn)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.remote_search(None, "o=quorvane", 2, filt).entries, {})

        r = self.ldap("ldapadd", ADMIN, ldif="dn: %s\n%s" % (dn, self.holiday(41, "Again")))
        self.assertEqual(r.rc, 0, r)
        self.assertIn(("holidayname", "Again"), self.local_search(None, "o=quorvane", 2, filt).entries[dn])
        r = self.ldap("ldapdelete", ADMIN, dn)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.local_search(None, "o=quorvane", 2, filt).entries, {})

    def test_refused_changes_give_the_same_codes_and_texts(self):
        r = self.ldap("ldapadd", ADMIN, ldif="dn: holidayid=42,o=quorvane\n%s" % self.holiday(42, "Kept"))
        self.assertEqual(r.rc, 0, r)
        cases = [
            ("add of an existing entry", ADMIN,
             ("add", "holidayid=42,o=quorvane", self.holiday(42, "Twice"))),
            ("add without a bound user", None, ("add", "holidayid=43,o=quorvane", self.holiday(43, "Nobody"))),
            ("add as an ordinary user", SEED, ("add", "holidayid=43,o=quorvane", self.holiday(43, "Nobody"))),
            ("add of an unknown attribute", ADMIN,
             ("add", "holidayid=44,o=quorvane", "objectclass: holiday\nholidayid: 44\nnosuchattr: x\n")),
            ("modify of an entry that is not there", ADMIN,
             ("modify", "holidayid=77,o=quorvane", "replace: holidayname\nholidayname: Nobody\n")),
            ("modify as an ordinary user", SEED,
             ("modify", "holidayid=42,o=quorvane", "replace: holidayname\nholidayname: Taken\n")),
            ("delete of an entry that is not there", ADMIN, ("delete", "holidayid=77,o=quorvane", None)),
            ("delete without a bound user", None, ("delete", "holidayid=42,o=quorvane", None)),
        ]
        for name, bind, (op, dn, body) in cases:
            with self.subTest(name):
                if op == "add":
                    want = self.ldap("ldapadd", bind, ldif="dn: %s\n%s" % (dn, body))
                    got = self.local(bind, "add %s\n%s" % (dn, body))
                elif op == "modify":
                    want = self.ldap("ldapmodify", bind, ldif="dn: %s\nchangetype: modify\n%s" % (dn, body))
                    got = self.local(bind, "modify %s\n%s" % (dn, body))
                else:
                    want = self.ldap("ldapdelete", bind, dn)
                    got = self.local(bind, "delete %s" % dn)
                self.assertNotEqual(want.rc, 0, want)
                self.assertEqual((got.rc, got.text), (want.rc, want.text))
        kept = self.local_search(None, "o=quorvane", 2, "(&(objectclass=holiday)(holidayid=42))")
        self.assertIn(("holidayname", "Kept"), kept.entries["holidayid=42,o=quorvane"])
        self.assertEqual(self.ldap("ldapdelete", ADMIN, "holidayid=42,o=quorvane").rc, 0)

    def test_binds_give_the_same_codes_and_texts(self):
        def remote(dn, password):
            p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", self.url, "-D", dn, "-w", password, "-b",
                                "o=quorvane", "(objectclass=netwlocation)"], capture_output=True, text=True,
                               timeout=TOOL_TIMEOUT)
            return p.returncode, diagnostic(p.stderr)

        with open(self.pwd[SEED]) as f:
            seed_password = f.readline().strip()
        for name, password, local_file in [("empty password", "", "-"),
                                           ("wrong password", "not-the-password", self.wrong)]:
            with self.subTest(name):
                want = remote(SEED, password)
                self.assertEqual(want[0], 49)
                got = self.probe("bind %s %s\n" % (SEED, local_file))[0]
                self.assertEqual((got.rc, got.text), want)
        # An unauthenticated bind never makes the connection the user's: a
        # search that needs a bound user is still refused after it.
        after_empty = self.probe("bind %s -\nsearch o=quorvane 2 (objectclass=netwlocation)\n" % SEED)
        anonymous = self.local_search(None, "o=quorvane", 2, "(objectclass=netwlocation)")
        self.assertEqual(after_empty[1], anonymous)
        bound = self.probe("bind %s %s\nsearch o=quorvane 2 (objectclass=netwlocation)\n" % (SEED, self.pwd[SEED]))
        self.assertEqual(bound[0].rc, 0)
        self.assertNotEqual(bound[1], anonymous)
        want = remote(SEED, seed_password)
        self.assertEqual(want[0], 0)

    def test_two_processes_on_one_database(self):
        def script(base_id):
            lines = ["bind %s %s" % (ADMIN, self.pwd[ADMIN])]
            for i in range(15):
                hid = base_id + i
                dn = "holidayid=%d,o=quorvane" % hid
                lines += ["add %s" % dn, self.holiday(hid, "P%d" % hid).rstrip("\n"), "",
                          "modify %s" % dn, "replace: holidayname", "holidayname: Q%d" % hid, "",
                          "search o=quorvane 2 (&(objectclass=holiday)(holidayid=%d))" % hid,
                          "delete %s" % dn]
            return "\n".join(lines) + "\n"

        procs = [subprocess.Popen([os.path.join(BIN, "qxdirlocal_probe")], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
                 for _ in range(2)]
        outs = [p.communicate(script(100 + 100 * n), timeout=TOOL_TIMEOUT * 4) for n, p in enumerate(procs)]
        for n, (p, (out, err)) in enumerate(zip(procs, outs)):
            self.assertEqual(p.returncode, 0, err)
            codes = re.findall(r"^rc=(-?\d+)$", out, re.M)
            self.assertEqual(len(codes), 1 + 15 * 4, out)
            self.assertEqual(set(codes), {"0"}, out)
            for i in range(15):
                hid = 100 + 100 * n + i
                self.assertIn("holidayname: Q%d" % hid, out)
        left = self.remote_search(None, "o=quorvane", 2, "(objectclass=holiday)").entries
        self.assertFalse([dn for dn in left if re.match(r"holidayid=[12]\d\d,", dn)], left)

    def test_objects_on_eight_threads_answer_as_one_after_another(self):
        body = ["bind %s %s" % (ADMIN, self.pwd[ADMIN]),
                "add holidayid=6%t,o=quorvane", self.holiday(0, "T%t").replace("holidayid: 0", "holidayid: 6%t")
                .rstrip("\n"), ""]
        for i in range(5):
            body += ["modify holidayid=6%t,o=quorvane", "replace: holidayname", "holidayname: T%%t-%d" % i, "",
                     "search o=quorvane 2 (&(objectclass=holiday)(holidayid=6%t))",
                     "search o=quorvane 2 (objectclass=netwlocation)"]
        body += ["delete holidayid=6%t,o=quorvane", "end"]
        runs = {}
        for mode in ("serial", "parallel"):
            p = subprocess.run([os.path.join(BIN, "qxdirlocal_probe")], input="%s 8\n%s\n" % (mode, "\n".join(body)),
                               capture_output=True, text=True, env=self.env, timeout=TOOL_TIMEOUT * 4)
            self.assertEqual(p.returncode, 0, p.stderr)
            runs[mode] = p.stdout
        self.assertEqual(runs["parallel"], runs["serial"])
        codes = re.findall(r"^rc=(-?\d+)$", runs["serial"], re.M)
        self.assertEqual(len(codes), 8 * (3 + 5 * 3), runs["serial"])
        self.assertEqual(set(codes), {"0"}, runs["serial"])
        for t in range(8):
            self.assertIn("holidayname: T%d-4" % t, runs["serial"])
            self.assertIn("dn: locationid=2,o=quorvane", runs["serial"])

    def test_a_process_killed_during_its_adds_leaves_a_sound_database(self):
        lines = ["bind %s %s" % (ADMIN, self.pwd[ADMIN])]
        for hid in range(500, 700):
            lines += ["add holidayid=%d,o=quorvane" % hid, self.holiday(hid, "K%d" % hid).rstrip("\n"), ""]
        p = subprocess.Popen([os.path.join(BIN, "qxdirlocal_probe")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, env=self.env)
        p.stdin.write("\n".join(lines) + "\n")
        p.stdin.close()
        confirmed = -1  # the bind's answer comes first
        for line in p.stdout:
            if line.startswith("rc="):
                self.assertEqual(line.strip(), "rc=0")
                confirmed += 1
                if confirmed == 20:
                    break
        p.kill()  # SIGKILL between two adds or in the middle of one
        p.wait(timeout=TOOL_TIMEOUT)
        p.stdout.close()
        check = subprocess.run(["sqlite3", os.path.join(self.root, "db", "tarn.db"), "PRAGMA integrity_check"],
                               capture_output=True, text=True, timeout=TOOL_TIMEOUT)
        self.assertEqual(check.stdout.strip(), "ok")
        found = self.local_search(None, "o=quorvane", 2, "(&(objectclass=holiday)(holidayid>=500))").entries
        ids = sorted(int(re.match(r"holidayid=(\d+),", dn).group(1)) for dn in found)
        # Every confirmed add is there, and the adds the process made before it
        # died (it runs ahead of our reading) follow without a gap, each whole.
        self.assertEqual(ids[:20], list(range(500, 520)))
        self.assertEqual(ids, list(range(500, 500 + len(ids))))
        for dn, attrs in found.items():
            hid = int(re.match(r"holidayid=(\d+),", dn).group(1))
            self.assertIn(("holidayname", "K%d" % hid), attrs)
            self.assertIn(("holidaydate", "20260624"), attrs)
        self.assertEqual(self.remote_search(None, "o=quorvane", 2, "(&(objectclass=holiday)(holidayid>=500))"),
                         self.local_search(None, "o=quorvane", 2, "(&(objectclass=holiday)(holidayid>=500))"))
        for hid in ids:
            self.assertEqual(self.ldap("ldapdelete", ADMIN, "holidayid=%d,o=quorvane" % hid).rc, 0)


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(DirLocal)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
