#!/usr/bin/python3
"""End-to-end tests of the back-end road: qxdirsrv-recording (qxdirsrv with the
recording back end in place of the SQL back end) in a fresh temporary root on
a free loopback port, driven by the ldap-utils clients in LDAP version 2 and by
hand-made PDUs. The recording back end answers what the database section's
Record* lines say and checks which request-block slots each operation got: a
wrong set comes back as result 80 and as "MISMATCH" in its log.

Usage: recording_e2e_test.py BIN_DIR SOURCE_DIR [TEST_NAME...]
"""
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BIN = SRC = None
SUFFIX = "o=quorvane"
LOG = "recording.log"


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from ports import free_port  # noqa: E402  ports below the ephemeral range
from ldap_pdu import integer, message, octets, tlv  # noqa: E402


def split(data):
    out, pos = [], 0
    while pos < len(data):
        tag, first = data[pos], data[pos + 1]
        hdr, n = (2, first) if first < 0x80 else (2 + (first & 0x7F), int.from_bytes(
            data[pos + 2:pos + 2 + (first & 0x7F)], "big"))
        out.append((tag, data[pos + hdr:pos + hdr + n]))
        pos += hdr + n
    return out


def read_pdu(sock, timeout=5.0):
    """Returns (op tag, code, text) of the next LDAPResult; None on timeout or close."""
    sock.settimeout(timeout)
    buf = b""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if len(buf) >= 2:
            first = buf[1]
            k = 0 if first < 0x80 else first & 0x7F
            if len(buf) >= 2 + k:
                n = first if first < 0x80 else int.from_bytes(buf[2:2 + k], "big")
                if len(buf) >= 2 + k + n:
                    [(_, body)] = split(buf[:2 + k + n])
                    (_, _), (tag, op) = split(body)[:2]
                    fields = split(op)
                    return tag, int.from_bytes(fields[0][1], "big"), fields[2][1].decode()
        try:
            data = sock.recv(65536)
        except socket.timeout:
            return None
        if not data:
            return None
        buf += data
    return None


class Server:
    def __init__(self, section_lines):
        self.tmp = tempfile.mkdtemp(prefix="qxbe-")
        self.root = os.path.join(self.tmp, "root")
        env = dict(os.environ, QX_ROOT=self.root, QX_BIN=BIN)
        subprocess.run([os.path.join(SRC, "scripts/init-root"), self.root], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        # The database section is the last of the file: these lines join it.
        with open(os.path.join(self.root, "etc", "slapd.conf"), "a") as f:
            f.write("\n".join(["RecordLog " + LOG] + section_lines) + "\n")
        self.port = free_port()
        self.out = open(os.path.join(self.tmp, "server.out"), "w+")
        self.proc = subprocess.Popen([os.path.join(BIN, "qxdirsrv-recording"), "-d", "2", "-p", str(self.port)],
                                     env=env, stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("qxdirsrv-recording ended at start: " + self.output())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.close()
        raise AssertionError("qxdirsrv-recording did not listen")

    def output(self):
        self.out.flush()
        self.out.seek(0)
        return self.out.read()

    def calls(self, op=None):
        """The recording back end's log lines, of "op" only when given."""
        try:
            with open(os.path.join(self.root, "log", LOG)) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [l for l in lines if op is None or l.startswith(op + " ")]

    def tool(self, name, *args, stdin=None):
        return subprocess.run([name, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + list(args),
                              input=stdin, capture_output=True, text=True, timeout=20)

    def close(self):
        try:
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGINT)
                try:
                    self.proc.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait(timeout=10)
                    raise AssertionError("qxdirsrv-recording did not stop")
                if self.proc.returncode != 0:
                    raise AssertionError("qxdirsrv-recording ended with %d on SIGINT" % self.proc.returncode)
        finally:
            self.out.close()
            shutil.rmtree(self.tmp, ignore_errors=True)


class BackEndRoad(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server(["RecordSearchEntries 3", "RecordResult compare 6", "RecordResult bind 0"])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def assertSlotsOk(self, op):
        lines = self.server.calls(op)
        self.assertTrue(lines, "no %s reached the back end: %s" % (op, self.server.calls()))
        for line in lines:
            self.assertIn(" ok ", line)
        return lines[-1]

    def test_the_database_section_reached_the_back_end_before_its_start(self):
        calls = self.server.calls()
        self.assertTrue(calls[0].startswith("config slots=19,20,21,22 ok"), calls)
        self.assertTrue(any(c.startswith("init slots= ok") for c in calls), calls)

    def test_search_returns_the_entries_the_back_end_sends(self):
        r = self.server.tool("ldapsearch", "-b", SUFFIX, "-s", "sub", "(cn=*)", "cn")
        self.assertEqual(r.returncode, 0, r.stderr)
        for i in range(3):
            self.assertIn("dn: cn=entry%d,%s" % (i, SUFFIX), r.stdout)
        self.assertEqual(r.stdout.count("dn: "), 3)
        line = self.assertSlotsOk("search")
        self.assertIn("base=%s" % SUFFIX, line)
        self.assertIn("backend_base=%s" % SUFFIX, line)  # the directory suffix of the shared data
        self.assertIn("context=(none)", line)  # an unbound connection

    def test_compare_add_modify_delete_reach_their_operations(self):
        r = self.server.tool("ldapcompare", "cn=a," + SUFFIX, "cn:a")
        self.assertEqual(r.returncode, 6, r.stdout + r.stderr)  # compareTrue, as the back end said
        self.assertSlotsOk("compare")
        r = self.server.tool("ldapadd", stdin="dn: cn=new,%s\nobjectclass: top\ncn: new\n" % SUFFIX)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertSlotsOk("add")
        r = self.server.tool("ldapmodify", stdin="dn: cn=new,%s\nchangetype: modify\nreplace: cn\ncn: other\n"
                             % SUFFIX)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertSlotsOk("modify")
        r = self.server.tool("ldapdelete", "cn=new," + SUFFIX)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("dn=cn=new,%s" % SUFFIX, self.assertSlotsOk("delete"))

    def test_modify_rdn_is_answered_53_without_the_back_end(self):
        def requests():  # the tools' unbinds may land a little later
            return [c for c in self.server.calls() if not c.startswith("unbind ")]
        before = len(requests())
        r = self.server.tool("ldapmodrdn", "cn=a," + SUFFIX, "cn=b")
        self.assertEqual(r.returncode, 53, r.stdout + r.stderr)
        self.assertEqual(self.server.calls("modrdn"), [])
        self.assertEqual(len(requests()), before)

    def test_a_named_bind_goes_to_the_back_end_and_unbind_hands_it_an_empty_context(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
            s.sendall(message(1, tlv(0x60, integer(2) + octets("cn=user," + SUFFIX) + octets("pw", 0x80))))
            self.assertEqual(read_pdu(s), (0x61, 0, ""))
            self.assertIn("dn=cn=user,%s" % SUFFIX, self.assertSlotsOk("bind"))
            s.sendall(message(2, tlv(0x42, b"")))
            deadline = time.time() + 5
            while time.time() < deadline and not self.server.calls("unbind"):
                time.sleep(0.02)
        self.assertIn("context= ", self.assertSlotsOk("unbind"))


class BackEndFailures(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server(["RecordSearchEntries 2", "RecordThrow search", "RecordThrow delete",
                             "RecordResult bind 49 refused here"])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_an_exception_after_entries_gives_one_result_1(self):
        r = self.server.tool("ldapsearch", "-b", SUFFIX, "(cn=*)")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(r.stdout.count("dn: "), 2)
        self.assertIn("Search failed", r.stdout + r.stderr)
        r = self.server.tool("ldapdelete", "cn=x," + SUFFIX)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("Delete failed", r.stdout + r.stderr)
        # Both were reported to the operator (just after the answer) and the server serves on.
        deadline = time.time() + 5
        while time.time() < deadline and self.server.output().count("Server exception not rethrown.") < 2:
            time.sleep(0.02)
        self.assertEqual(self.server.output().count("Server exception not rethrown. [fei_ldapv2:line "), 2,
                         self.server.output())
        self.assertEqual(self.server.tool("ldapsearch", "-s", "base", "-b", "cn=monitor").returncode, 0)

    def test_a_refused_bind_closes_the_connection(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
            s.sendall(message(1, tlv(0x60, integer(2) + octets("cn=user," + SUFFIX) + octets("bad", 0x80))))
            self.assertEqual(read_pdu(s), (0x61, 49, "refused here"))
            s.settimeout(5)
            self.assertEqual(s.recv(1), b"")


def search(msgid, base):
    body = (octets(base) + integer(2, 0x0A) + integer(0, 0x0A) + integer(0) + integer(0) + tlv(0x01, b"\x00")
            + octets("objectclass", 0x87) + tlv(0x30, b""))
    return message(msgid, tlv(0x63, body))


class TwoDatabases(unittest.TestCase):
    """With two database sections no back end is selected: every request is referred."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(["referral ldap://other.example", "database TarnMaple-ODBC", "suffix o=second"])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_requests_get_result_9_with_the_default_referral_and_never_reach_a_back_end(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
            s.sendall(search(1, SUFFIX))
            self.assertEqual(read_pdu(s), (0x65, 9, "Referral:\nldap://other.example"))
            s.sendall(message(2, tlv(0x4A, SUFFIX.encode())))
            self.assertEqual(read_pdu(s), (0x6B, 9, "Referral:\nldap://other.example"))
        self.assertEqual([c for c in self.server.calls() if c.split()[0] not in ("config", "init", "unbind")], [])


class ExitPrompt(unittest.TestCase):
    """A console run asks for a key at its end only when its standard input is a terminal."""

    def start_on_terminal(self, conf_line=None):
        self.tmp = tempfile.mkdtemp(prefix="qxbe-")
        root = os.path.join(self.tmp, "root")
        env = dict(os.environ, QX_ROOT=root, QX_BIN=BIN)
        subprocess.run([os.path.join(SRC, "scripts/init-root"), root], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if conf_line:
            with open(os.path.join(root, "etc", "slapd.conf"), "a") as f:
                f.write(conf_line + "\n")
        self.port = free_port()
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([os.path.join(BIN, "qxdirsrv-recording"), "-d", "1", "-p", str(self.port)],
                                     env=env, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.seen = b""

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        os.close(self.master)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def wait_for(self, text, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline and text not in self.seen:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    self.seen += os.read(self.master, 4096)
                except OSError:
                    break
        return text in self.seen

    def test_stop_prompts_and_one_key_ends_the_process(self):
        self.start_on_terminal()
        self.assertTrue(self.wait_for(b"LDAP initialized"), self.seen)
        self.proc.send_signal(signal.SIGINT)
        self.assertTrue(self.wait_for(b"Press almost any key..."), self.seen)
        time.sleep(0.3)
        self.assertIsNone(self.proc.poll())  # it waits for the key
        os.write(self.master, b"x")
        self.assertEqual(self.proc.wait(timeout=10), 0)

    def test_an_unknown_database_type_prompts_before_it_ends_with_1(self):
        self.start_on_terminal("database ldbm")
        self.assertTrue(self.wait_for(b"Unrecognized database type (ldbm)"), self.seen)
        self.assertTrue(self.wait_for(b"Press almost any key..."), self.seen)
        os.write(self.master, b"\n")
        self.assertEqual(self.proc.wait(timeout=10), 1)


def main():
    global BIN, SRC
    BIN, SRC = sys.argv[1], sys.argv[2]
    names = sys.argv[3:]
    loader = unittest.TestLoader()
    suite = (unittest.TestSuite([loader.loadTestsFromName(n, sys.modules[__name__]) for n in names]) if names
             else loader.loadTestsFromModule(sys.modules[__name__]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
