#!/usr/bin/python3
"""The network addressing data built from qxdirsrv: a fresh root made by
scripts/init-root with the network of network.ldif loaded through ldapadd -x -P 2,
read by processes of net_readers_probe. The dump matches its golden file and
shows no secret; the database reader of the same root fills the same system
folder (the broadcast mailboxes included); a process that mapped the data
answers its lookups after the server has stopped; a handle opened while the
server is unreachable fails with 55501 and the next open tries again.

Usage: nad_e2e_test.py BIN_DIR SOURCE_DIR PROBE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN, SRC, PROBE = sys.argv[1], sys.argv[2], sys.argv[3]
KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient"
HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = 120  # seconds for any one probe step

sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402

# What the lookups of a process answer from the fixture's data, in order.
LOOKUPS = [
    "lookup prime 0 2",
    "lookup legacy '100' 0 0 100",     # server 2 has no legacy site id
    "lookup legacy '500' 0 50 500",
    "lookup legacy '0100' 55515 0 0",  # a location id is matched as it is written
    "lookup legacy '12a' 55515 0 0",
    "lookup legacy '' 55514 0 0",
    "lookup location 50 500 0 500",
    "lookup smtp 200 0 64 amis.example.org 6",
    "lookup smtp 500 0 66 gr.example.org 5",
    "lookup smtp 100 0 0 0 0",         # location 100 has no SMTP code
]


class AddressingData(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxnad-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        subprocess.run([os.path.join(BIN, "qxreg"), "set", KEY, "Port", "sz", str(cls.port)], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, timeout=30)
        ldif = ""
        for name in ("network.ldif", "system_settings.ldif"):
            with open(os.path.join(HERE, name)) as f:
                ldif += f.read() + "\n"
        p = subprocess.run(["ldapadd", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % cls.port] +
                           dirsrv.admin_bind(cls.root), input=ldif, capture_output=True, text=True, timeout=300)
        if p.returncode != 0:
            raise AssertionError("ldapadd: %s" % (p.stdout + p.stderr)[-2000:])

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def probe(self, *args):
        p = subprocess.run([PROBE] + list(args), env=self.env, capture_output=True, text=True, timeout=WAIT)
        return p.returncode, p.stdout.splitlines()

    def spawn(self, mode):
        return subprocess.Popen([PROBE, mode], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, bufsize=1)

    def read_lines(self, proc, n):
        lines = []
        for _ in range(n):
            line = proc.stdout.readline()
            if not line:
                break
            lines.append(line.rstrip("\n"))
        return lines

    def test_1_two_dumps_match_the_golden_file_and_show_no_secret(self):
        dump = os.path.join(self.root, "log", "AdrModCache.txt")
        if os.path.exists(dump):
            os.unlink(dump)
        rc, lines = self.probe("dump")
        self.assertEqual((rc, lines), (0, ["status 0"]))
        with open(dump, encoding="utf-8") as f:
            text = f.read()
        with open(os.path.join(HERE, "cache_network.golden"), encoding="utf-8") as f:
            golden = f.read()
        parts = text.split("CACHE DISPLAY AT ")
        self.assertEqual(len(parts), 3, "two dumps, one behind the other")
        self.assertEqual(parts[0], "")
        for part in parts[1:]:
            body = part[part.index("\n") + 1:]
            if os.environ.get("QX_WRITE_GOLDEN"):
                with open(os.path.join(HERE, "cache_network.golden"), "w", encoding="utf-8") as f:
                    f.write(body)
                golden = body
            self.assertEqual(body, golden)
        for secret in ("Password", "psswd", "proxy.example.org", "Smtp-s3cret"):
            self.assertNotIn(secret, text)
        # Nor does the SMTP password reach a trace or the event log.
        for name in os.listdir(os.path.join(self.root, "log")):
            with open(os.path.join(self.root, "log", name), errors="replace") as f:
                self.assertNotIn("Smtp-s3cret", f.read(), name)

    def system_folder(self, env):
        """The system folder of one dump made by a process with 'env'."""
        dump = os.path.join(self.root, "log", "AdrModCache.txt")
        if os.path.exists(dump):
            os.unlink(dump)
        p = subprocess.run([PROBE, "dump"], env=env, capture_output=True, text=True, timeout=WAIT)
        self.assertEqual((p.returncode, p.stdout.splitlines()), (0, ["status 0"]), p.stderr)
        with open(dump, encoding="utf-8") as f:
            text = f.read()
        start = text.index("SYSTEM INFO FOLDER")
        return text[start:text.index("LOCATION INFO FOLDER", start)]

    def test_1b_the_database_reader_fills_the_same_system_folder(self):
        over_ldap = self.system_folder(self.env)
        for line in ("\tBcastMbox: 9998\n", "\tGRBcastMbox: 9996\n", "\tNetwkBcastPfx: 60\n"):
            self.assertIn(line, over_ldap)
        database = dict(self.env, QX_DIRECTORY_READER="database")
        self.assertEqual(self.system_folder(database), over_ldap)
        # The data is the directory server's again for the tests that follow.
        self.assertEqual(self.system_folder(self.env), over_ldap)

    def test_2_a_process_that_mapped_the_data_answers_after_the_server_stopped(self):
        holder = self.spawn("hold")
        try:
            first = self.read_lines(holder, 1 + len(LOOKUPS))
            self.assertEqual(first, ["open 0"] + LOOKUPS)
            dirsrv.stop(self.proc)
            holder.stdin.write("again\n")
            holder.stdin.flush()
            self.assertEqual(self.read_lines(holder, 1 + len(LOOKUPS)), ["again"] + LOOKUPS)
            # A new process finds no server to count the data with: 55501, and no handle.
            reopen = self.spawn("reopen")
            try:
                self.assertEqual(self.read_lines(reopen, 1), ["open 55501 none"])
                self.assertIn("LDAP Connect failed.", dirsrv.events(self.root))
                # Once the server is back, the same process's next open loads and succeeds.
                type(self).proc, _ = dirsrv.start(BIN, self.root, self.out, port=self.port)
                reopen.stdin.write("go\n")
                reopen.stdin.flush()
                self.assertEqual(self.read_lines(reopen, 1), ["open 0 handle"])
            finally:
                reopen.stdin.close()
                reopen.wait(timeout=WAIT)
        finally:
            holder.stdin.close()
            holder.wait(timeout=WAIT)
        self.assertEqual(holder.returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
