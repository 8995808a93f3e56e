#!/usr/bin/python3
"""qxdirsrv with the SQL back end on a root made by scripts/init-root, driven by
the ldap-utils clients on an ephemeral loopback port: the cn=schema search, the
refusals of the search road, and starts that fail with the reason in the event.

Usage: backend_e2e_test.py BIN_DIR SOURCE_DIR GROUP   (GROUP: Searches, StartFailures)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
GROUP = sys.argv[3] if len(sys.argv) > 3 else ""


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests
from ports import free_port  # noqa: E402  ports below the ephemeral range


def make_root():
    tmp = tempfile.mkdtemp(prefix="qxbeops-")
    root = os.path.join(tmp, "root")
    dirsrv.init_root(SRC, root, dict(os.environ, QX_ROOT=root, QX_BIN=BIN))
    return tmp, root


class Server:
    def __init__(self, root):
        self.port = free_port()
        self.out = open(os.path.join(root, "log", "server.out"), "wb")
        self.proc = subprocess.Popen([os.path.join(BIN, "qxdirsrv"), "-d", "2", "-p", str(self.port)],
                                     env=dict(os.environ, QX_ROOT=root), stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT)

    def wait_ready(self):
        dirsrv.wait_listening(self.proc, (self.port,), timeout=20)

    def stop(self):
        try:
            dirsrv.stop(self.proc)
        finally:
            self.out.close()


class Searches(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = make_root()
        cls.server = Server(cls.root)
        cls.server.wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def search(self, base, scope, *args):
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-LLL", "-o", "ldif-wrap=no", "-H",
                            "ldap://127.0.0.1:%d" % self.server.port, "-b", base, "-s", scope] + list(args),
                           capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout

    def test_schema_lists_every_class_then_top(self):
        rc, out = self.search("cn=schema", "base")
        self.assertEqual(rc, 0, out)
        lines = out.strip().splitlines()
        self.assertEqual(lines[0], "dn: cn=schema")
        values = [l.split(": ", 1)[1] for l in lines[1:]]
        self.assertEqual(values[0], "RESERVED000")
        self.assertIn("QUORVANEUSER", values)
        self.assertEqual(values[-1], "top")
        self.assertEqual(len(values), 139)  # classes 0 to 137, then top
        rc, under_suffix = self.search("cn=schema,o=quorvane", "base")
        self.assertEqual((rc, under_suffix), (0, out))

    def test_schema_of_one_class_describes_its_columns(self):
        rc, out = self.search("cn=schema", "base", "(objectclass=quorvaneuser)")
        self.assertEqual(rc, 0, out)
        self.assertIn("dn: objectclass=quorvaneuser,cn=schema", out.lower())
        self.assertIn("surname: 12\nsurname: 64\nsurname: VARCHAR(64)\n", out)

    def test_refusals_of_the_search_road(self):
        def drop_local_server(root):
            import sqlite3
            con = sqlite3.connect(os.path.join(root, "db", "tarn.db"))
            con.execute("DELETE FROM QXMsgServer")
            con.commit()
            con.close()

        cases = [
            ("no class in the filter", "o=quorvane", "sub", ["(cn=a)"], 87),
            ("two classes", "o=quorvane", "sub", ["(&(objectclass=quorvaneuser)(objectclass=app))"], 87),
            ("present class", "o=quorvane", "sub", ["(objectclass=*)"], 53),
            ("one level", "o=quorvane", "one", ["(objectclass=quorvaneuser)"], 53),
            ("attrs only", "o=quorvane", "sub", ["-A", "(objectclass=quorvaneuser)"], 53),
            ("unknown class", "o=quorvane", "sub", ["(objectclass=nosuch)"], 53),
            ("schema of an unknown class", "cn=schema", "base", ["(objectclass=nosuch)"], 32),
            ("base outside cn=schema", "cn=other,o=quorvane", "base", [], 32),
        ]
        for name, base, scope, args, want in cases:
            with self.subTest(name):
                rc, out = self.search(base, scope, *args)
                self.assertEqual(rc, want, out)

    def test_writes_reach_the_back_end(self):
        ldif = "dn: usermailboxnum=100,o=quorvane\nsurname: Smith\n"
        p = subprocess.run(["ldapadd", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.server.port],
                           input=ldif, capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 53, p.stderr)  # the user class's handler is not built yet
        p = subprocess.run(["ldapdelete", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.server.port,
                            "nosuchkey=1,o=quorvane"], capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 32, p.stderr)


    def test_the_framework_answers_every_class(self):
        cases = [
            ("a class whose rights refuse a search without a bound user", "(objectclass=quorvaneuser)", 50),
            ("a class of storage kind 0", "(objectclass=reserved024)", 32),
        ]
        for name, flt, want in cases:
            with self.subTest(name):
                rc, out = self.search("o=quorvane", "sub", flt)
                self.assertEqual(rc, want, out)
        with open(os.path.join(self.root, "log", "server.out"), encoding="utf-8", errors="replace") as f:
            trace = f.read()
        self.assertIn("CQXBeOcFactory: QUORVANEUSER -> CQXBeOcUser", trace)
        self.assertIn("CQXBeOcFactory: Unsupported class RESERVED024", trace)


class StartFailures(unittest.TestCase):
    def run_broken(self, breakage):
        tmp, root = make_root()
        try:
            breakage(root)
            server = Server(root)
            try:
                server.proc.wait(timeout=30)
            finally:
                server.stop()
            self.assertNotEqual(server.proc.returncode, 0)
            with open(os.path.join(root, "log", "events.log"), encoding="utf-8", errors="replace") as f:
                return [l for l in f if "comp=19102 event=36206" in l]
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_each_missing_part_fails_the_start_and_says_why(self):
        def truncate_map(root):
            path = os.path.join(root, "etc", "schemamap")
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) // 2)

        def drop_local_server(root):
            import sqlite3
            con = sqlite3.connect(os.path.join(root, "db", "tarn.db"))
            con.execute("DELETE FROM QXMsgServer")
            con.commit()
            con.close()

        cases = [
            ("schema map missing", lambda r: os.remove(os.path.join(r, "etc", "schemamap")), "schema map"),
            ("schema map truncated", truncate_map, "schema map"),
            ("database missing", lambda r: shutil.rmtree(os.path.join(r, "db")), "SQL connection"),
            ("local server row missing", drop_local_server, "back-end cache"),
        ]
        for name, breakage, why in cases:
            with self.subTest(name):
                events = self.run_broken(breakage)
                self.assertEqual(len(events), 1, events)
                self.assertIn(why, events[0])


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromName(GROUP, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
