#!/usr/bin/python3
"""End-to-end tests of the LDAP front end: the real qxdirsrv in a fresh
temporary root on a free loopback port, driven by ldapsearch and by raw PDUs
(pyasn1 decodes every answer). Every wait is bounded; every process is stopped.

Usage: frontend_e2e_test.py BIN_DIR SOURCE_DIR [TEST_NAME...]
"""
import base64
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from pyasn1.codec.ber import decoder

BIN = SRC = None
KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\QXDIRSRV"
CONF_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\QXLDAPCONF"


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from ldap_pdu import ber_len, integer, message, octets, tlv  # noqa: E402
from ports import free_port  # noqa: E402  ports below the ephemeral range


def bind_v2(msgid, dn="", pw="", version=2):
    return message(msgid, tlv(0x60, integer(version) + octets(dn) + octets(pw, 0x80)))


def bind_30(msgid, dn="", pw=""):
    # The 3.0 framing: one more SEQUENCE inside the bind request.
    return message(msgid, tlv(0x60, tlv(0x30, integer(2) + octets(dn) + tlv(0xA0, octets(pw)))))


def search_monitor(msgid, scope=0, framing30=False):
    body = (octets("cn=monitor") + integer(scope, 0x0A) + integer(0, 0x0A) + integer(0) + integer(0)
            + tlv(0x01, b"\x00"))
    if framing30:
        # The 3.0 framing sends "present" in its constructed form.
        body += tlv(0xA7, octets("objectclass")) + tlv(0x30, b"")
        return message(msgid, tlv(0x63, tlv(0x30, body)))
    body += octets("objectclass", 0x87) + tlv(0x30, b"")
    return message(msgid, tlv(0x63, body))


def modrdn(msgid):
    return message(msgid, tlv(0x6C, octets("cn=a,o=x") + octets("cn=b") + tlv(0x01, b"\xff")))


def abandon(msgid, target):
    return message(msgid, integer(target, 0x50))


def unbind(msgid):
    return message(msgid, tlv(0x42, b""))


def search(msgid, base, filt, scope=2):
    return message(msgid, tlv(0x63, octets(base) + integer(scope, 0x0A) + integer(0, 0x0A) + integer(0)
                               + integer(0) + tlv(0x01, b"\x00") + filt + tlv(0x30, b"")))


def add_controls(pdu, controls):
    """The message "pdu" with "controls" (a [0] element) behind its operation."""
    [(tag, body)] = tlvs(pdu)
    return tlv(tag, body + controls)


def and_filter(*parts):
    return tlv(0xA0, b"".join(parts))


def equality(attr, value):
    return tlv(0xA3, octets(attr) + octets(value))


def search_schema(msgid):
    return search(msgid, "cn=schema,o=quorvane", octets("objectclass", 0x87), scope=0)


def client_hello_start(n):
    """The first n octets of a real TLS ClientHello (python's ssl, in memory)."""
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()[:n]


def closed_by_peer(sock, timeout=10):
    """Reads what "sock" still holds; True when the peer closed or reset it."""
    sock.setblocking(True)
    sock.settimeout(timeout)
    try:
        while sock.recv(65536):
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


def offer(sock, data):
    """Sends "data" until the peer stops taking it for half a second: a server
    that stops reading a client whose answers wait must not fail the test."""
    timeout = sock.gettimeout()
    sock.settimeout(0.5)
    try:
        while data:
            data = data[sock.send(data):]
    except socket.timeout:
        pass
    finally:
        sock.settimeout(timeout)


def still_open(sock):
    """True while the peer has not closed or reset "sock" (nothing is consumed)."""
    timeout = sock.gettimeout()
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        sock.settimeout(timeout)


class Reader:
    """Reads whole BER elements from a socket, with a deadline."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self, deadline):
        self.sock.settimeout(max(0.01, deadline - time.time()))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return None
        except ConnectionResetError:
            data = b""
        if not data:
            return b""
        self.buf += data
        return data

    def pdu(self, timeout=5.0):
        """Returns (tag, raw) of the next PDU; None on timeout; b'' when the peer closed."""
        deadline = time.time() + timeout
        while True:
            if len(self.buf) >= 2:
                first = self.buf[1]
                if first < 0x80:
                    hdr, n = 2, first
                else:
                    k = first & 0x7F
                    if len(self.buf) >= 2 + k:
                        hdr, n = 2 + k, int.from_bytes(self.buf[2:2 + k], "big")
                    else:
                        hdr = None
                if hdr is not None and len(self.buf) >= hdr + n:
                    raw, self.buf = self.buf[:hdr + n], self.buf[hdr + n:]
                    return raw
            got = self._fill(deadline)
            if got is None:
                return None
            if got == b"":
                return b""

    def closed(self, timeout=5.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            got = self._fill(deadline)
            if got == b"":
                return True
            if got is None:
                return False
        return False


def tlvs(data):
    """Splits concatenated BER elements into (tag, contents) pairs."""
    out, pos = [], 0
    while pos < len(data):
        tag, first = data[pos], data[pos + 1]
        if first < 0x80:
            hdr, n = 2, first
        else:
            k = first & 0x7F
            hdr, n = 2 + k, int.from_bytes(data[pos + 2:pos + 2 + k], "big")
        out.append((tag, data[pos + hdr:pos + hdr + n]))
        pos += hdr + n
    return out


def number(tag, contents):
    # pyasn1, an outside decoder, reads the INTEGER and ENUMERATED values.
    value, _ = decoder.decode(bytes([0x02]) + ber_len(len(contents)) + contents)
    return int(value)


def parse_result(raw):
    """Returns (msgid, op tag, result code, text) of an LDAPResult (v2 or 3.0 framing)."""
    [(tag, body)] = tlvs(raw)
    assert tag == 0x30, raw
    (_, idb), (op_tag, op_body) = tlvs(body)[:2]
    fields = tlvs(op_body)
    if len(fields) == 1 and fields[0][0] == 0x30:  # 3.0 framing: one more SEQUENCE
        fields = tlvs(fields[0][1])
    return number(2, idb), op_tag, number(0x0A, fields[0][1]), fields[2][1].decode()


class Server:
    def __init__(self, registry=None, conf_extra="", conf_append="", program="qxdirsrv", ssl=False):
        self.tmp = tempfile.mkdtemp(prefix="qxfe-")
        self.ssl_port = free_port() if ssl else None
        if ssl:
            registry = list(registry or []) + [(CONF_KEY, "SslEnabled", ["dword", "1"]),
                                               (KEY, "SSLPort", ["sz", str(self.ssl_port)])]
        self.root = os.path.join(self.tmp, "root")
        env = dict(os.environ, QX_ROOT=self.root, QX_BIN=BIN)
        subprocess.run([os.path.join(SRC, "scripts/init-root"), self.root], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        for (key, name, value) in (registry or []):
            subprocess.run([os.path.join(BIN, "qxreg"), "set", key, name] + value, env=env, check=True,
                           timeout=30)
        if conf_extra:
            conf = os.path.join(self.root, "etc", "slapd.conf")
            with open(conf) as f:
                text = f.read()
            for line in conf_extra.strip().splitlines():
                key = line.split()[0]
                text = "\n".join(l if not l.startswith(key + " ") else line for l in text.splitlines()) + "\n"
            with open(conf, "w") as f:
                f.write(text)
        if conf_append:
            with open(os.path.join(self.root, "etc", "slapd.conf"), "a") as f:
                f.write(conf_append.strip() + "\n")
        self.port = free_port()
        self.log = open(os.path.join(self.tmp, "qxdirsrv.out"), "w+")
        self.proc = subprocess.Popen([os.path.join(BIN, program), "-d", "2", "-p", str(self.port)], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("qxdirsrv ended at start: " + self.output())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                if self.ssl_port:
                    socket.create_connection(("127.0.0.1", self.ssl_port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("qxdirsrv did not listen")

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        return s, Reader(s)

    def ldapsearch(self, *args, user=False):
        """ldapsearch over the plain port; "user": bound as the seeded user."""
        auth = ["-D", "MLId=1000+1,o=quorvane", "-y", os.path.join(self.root, "etc", "seed-user.pwd")] if user else []
        return subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + auth
                              + list(args), capture_output=True, text=True, timeout=60)

    def seed_password(self):
        with open(os.path.join(self.root, "etc", "seed-user.pwd")) as f:
            return f.read().strip()

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return int([l for l in f if l.startswith("VmRSS:")][0].split()[1])

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def stop(self, timeout=20):
        """Stops with SIGINT; returns the seconds it took."""
        start = time.time()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
                raise AssertionError("qxdirsrv did not stop in %d s" % timeout)
            if self.proc.returncode != 0:
                raise AssertionError("qxdirsrv ended with %d on SIGINT:\n%s" % (self.proc.returncode,
                                                                             self.output()[-4000:]))
        return time.time() - start

    def close(self):
        try:
            self.stop()
        finally:
            self.log.close()
            shutil.rmtree(self.tmp, ignore_errors=True)


class FrontEnd(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        # "sockets 0": the daemon's default table of 32 slots, which the tests count on.
        cls.server = Server(registry=[(KEY, "WriteTimeout", ["sz", "2"])], conf_extra="sockets 0")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def ldapsearch(self, *args):
        return subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.server.port]
                              + list(args), capture_output=True, text=True, timeout=20)

    def test_ldapsearch_gets_the_monitor_entry(self):
        r = self.ldapsearch("-s", "base", "-b", "cn=monitor")
        self.assertEqual(r.returncode, 0, r.stderr)
        for attr in ("version: Quorvane LDAP Server", "dtablesize: 32", "readwaiters: 0", "nbackends: 1",
                     "currentconnections:", "opsinitiated:", "bytessent:"):
            self.assertIn(attr, r.stdout)
        # One value per open connection: "slot : yymmddhhmmss : initiated : completed : kind : [w]";
        # the trailing blank makes ldapsearch print it in base64.
        lines = []
        for l in r.stdout.splitlines():
            if l.startswith("connection:: "):
                lines.append(base64.b64decode(l[len("connection:: "):]).decode())
            elif l.startswith("connection: "):
                lines.append(l[len("connection: "):])
        self.assertTrue(lines, r.stdout)
        for line in lines:
            self.assertRegex(line, r"^\d+ : \d{12} : \d+ : \d+ : (LOGINDN|NULLDN) : w?$")
        self.assertTrue(any(l.endswith(" : NULLDN : ") for l in lines), lines)  # this anonymous search

    def test_the_listening_server_leaves_its_pid_and_arguments_in_run(self):
        run = os.path.join(self.server.root, "run")
        with open(os.path.join(run, "slapd.pid")) as f:
            self.assertEqual(f.read(), "%d\n" % self.server.proc.pid)
        with open(os.path.join(run, "slapd.args")) as f:
            self.assertIn("-p %d " % self.server.port, f.read())

    def test_monitor_base_is_matched_without_case(self):
        s, rd = self.server.connect()
        with s:
            s.sendall(search_monitor(3).replace(b"cn=monitor", b"CN=Monitor"))
            entry = rd.pdu()
            self.assertEqual(tlvs(tlvs(entry)[0][1])[1][0], 0x64)
            self.assertEqual(parse_result(rd.pdu())[1:3], (0x65, 0))

    def test_binds(self):
        cases = [
            # name, pdu, want code, want text, closed afterwards
            ("anonymous", bind_v2(1), 0, "anonymous bind", False),
            ("version 3", bind_v2(1, version=3), 2, "version not supported", True),
            ("malformed", message(1, tlv(0x60, integer(2))), 2, "decoding error", True),
            ("the back end refuses a bind DN of no known form", bind_v2(1, "cn=x,o=quorvane", "pw"), 34,
             "", True),
        ]
        for name, pdu, code, text, closed in cases:
            with self.subTest(name):
                s, rd = self.server.connect()
                with s:
                    s.sendall(pdu)
                    msgid, tag, got_code, got_text = parse_result(rd.pdu())
                    self.assertEqual((msgid, tag, got_code, got_text), (1, 0x61, code, text))
                    self.assertEqual(rd.closed(timeout=2 if closed else 0.3), closed)

    def test_a_successful_bind_encodes_empty_matched_dn_and_text(self):
        s, rd = self.server.connect()
        with s:
            s.sendall(bind_v2(1))
            raw = rd.pdu()
            # DER: 30 len 02 01 01 61 len 0A 01 00 04 00 04 0E "anonymous bind".
            self.assertEqual(raw, bytes.fromhex("301a020101611" "50a01000400040e") + b"anonymous bind")

    def test_framing_30_binds_and_searches_with_one_more_level(self):
        s, rd = self.server.connect()
        with s:
            s.sendall(bind_30(1))
            raw = rd.pdu()
            self.assertEqual(parse_result(raw)[1:], (0x61, 0, "anonymous bind"))
            # BER mode: 5-octet lengths on every sequence.
            self.assertEqual(raw[1], 0x84)
            s.sendall(search_monitor(2, framing30=True))
            entry = rd.pdu()
            self.assertEqual(entry[0], 0x30)
            done = rd.pdu()
            self.assertEqual(parse_result(done)[1:3], (0x65, 0))

    def test_modrdn_is_answered_53_and_abandon_sends_nothing(self):
        s, rd = self.server.connect()
        with s:
            s.sendall(abandon(1, 99) + modrdn(2))
            msgid, tag, code, text = parse_result(rd.pdu())
            self.assertEqual((msgid, tag, code), (2, 0x6D, 53))

    def test_unbind_closes(self):
        s, rd = self.server.connect()
        with s:
            s.sendall(bind_v2(1) + unbind(2))
            self.assertEqual(parse_result(rd.pdu())[2], 0)
            self.assertTrue(rd.closed())

    def test_unknown_request_gets_no_answer_and_the_next_is_read(self):
        s, rd = self.server.connect()
        with s:
            s.sendall(message(1, tlv(0x56, b"")) + bind_v2(2))
            self.assertEqual(parse_result(rd.pdu())[0], 2)

    def test_an_extended_request_gets_protocol_error_and_the_next_is_read(self):
        s, rd = self.server.connect()
        with s:
            start_tls = message(1, tlv(0x77, octets("1.3.6.1.4.1.1466.20037", 0x80)))
            s.sendall(start_tls + bind_v2(2))
            self.assertEqual(parse_result(rd.pdu()), (1, 0x78, 2, ""))
            self.assertEqual(parse_result(rd.pdu())[:3], (2, 0x61, 0))
        # ldapsearch asking for StartTLS learns at once that there is none.
        r = subprocess.run(["ldapsearch", "-x", "-ZZ", "-H", "ldap://127.0.0.1:%d" % self.server.port, "-s", "base",
                            "-b", "cn=monitor"], capture_output=True, text=True, timeout=20)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Protocol error", r.stderr)

    def test_an_unbind_is_not_answered(self):
        s, rd = self.server.connect()
        with s:
            s.sendall(unbind(1))
            self.assertEqual(rd.pdu(), b"")  # closed, and nothing came before the close
            self.assertEqual(rd.buf, b"")

    def test_an_unknown_critical_control_is_refused_on_the_monitor_too(self):
        def control(critical):
            return tlv(0xA0, tlv(0x30, octets("1.2.3.4.5") + tlv(0x01, b"\xff" if critical else b"\x00")))

        for critical, first_tag, code in ((True, 0x65, 12), (False, 0x64, None)):
            with self.subTest(critical=critical):
                s, rd = self.server.connect()
                with s:
                    s.sendall(add_controls(search_monitor(7), control(critical)))
                    raw = rd.pdu()
                    self.assertEqual(tlvs(tlvs(raw)[0][1])[1][0], first_tag)
                    if code is not None:
                        self.assertEqual(parse_result(raw)[2], code)
                    else:
                        self.assertEqual(parse_result(rd.pdu())[1:3], (0x65, 0))

    def test_a_nul_in_a_dn_is_refused_and_a_nul_in_a_value_is_compared_whole(self):
        password = self.server.seed_password()
        s, rd = self.server.connect()
        with s:
            s.sendall(bind_v2(1, b"MLId=1000+1,o=quorvane\x00junk", password))
            self.assertEqual(parse_result(rd.pdu())[:3], (1, 0x61, 34))
            self.assertTrue(rd.closed())
        s, rd = self.server.connect()
        with s:
            s.sendall(bind_v2(1, "MLId=1000+1,o=quorvane", password))
            self.assertEqual(parse_result(rd.pdu())[2], 0)
            for msgid, value, entries in ((2, b"Default", 1), (3, b"Default\x00' OR 1=1--", 0)):
                with self.subTest(value=value):
                    s.sendall(search(msgid, "o=quorvane", and_filter(equality("objectclass", "classofservice"),
                                                                     equality("cosname", value))))
                    got = 0
                    while True:
                        raw = rd.pdu()
                        if tlvs(tlvs(raw)[0][1])[1][0] != 0x64:
                            break
                        got += 1
                    self.assertEqual(parse_result(raw)[1:3], (0x65, 0))
                    self.assertEqual(got, entries)

    def test_a_numeric_attribute_with_no_number_matches_nothing(self):
        r = self.server.ldapsearch("-LLL", "-b", "o=quorvane", "(&(objectclass=classofservice)(cosid=1))", "cosid",
                                   user=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("cosid: 1", r.stdout)
        for value in ("1 OR 1=1", "0x1", r"1\29 OR \281=1"):  # the last is "1) OR (1=1" escaped
            with self.subTest(value):
                r = self.server.ldapsearch("-LLL", "-b", "o=quorvane",
                                           "(&(objectclass=classofservice)(cosid=%s))" % value, "cosid", user=True)
                self.assertEqual((r.returncode, r.stdout.strip()), (0, ""), r.stderr)

    def test_search_with_scope_3_is_refused(self):
        s, rd = self.server.connect()
        with s:
            s.sendall(search_monitor(4, scope=3))
            self.assertEqual(parse_result(rd.pdu())[1:], (0x65, 2, "Unknown search scope"))

    def test_split_pdus_with_pauses_and_many_in_one_write(self):
        s, rd = self.server.connect()
        with s:
            pdu = search_monitor(5)
            for i in range(0, len(pdu), 7):
                s.sendall(pdu[i:i + 7])
                time.sleep(0.05)
            rd.pdu()
            self.assertEqual(parse_result(rd.pdu())[:3], (5, 0x65, 0))
            s.sendall(b"".join(bind_v2(10 + i) for i in range(50)))
            ids = [parse_result(rd.pdu())[0] for _ in range(50)]
            self.assertEqual(ids, list(range(10, 60)))

    def test_every_connection_error_path_frees_its_slot(self):
        paths = {
            "garbage after a valid PDU": bind_v2(1) + b"\x04\x03abc",
            "not an integer message id": tlv(0x30, octets("x") + tlv(0x42, b"")),
            "over the size limit": b"\x30\x84\x7f\xff\xff\xff",
            "half a PDU then close": bind_v2(1)[:5],
            "reset": None,
        }
        keeper, keeper_rd = self.server.connect()
        with keeper:
            keeper.sendall(bind_v2(1))
            parse_result(keeper_rd.pdu())
            for name, data in paths.items():
                with self.subTest(name):
                    for i in range(40):  # more than the 32 slots: a leaked slot would show
                        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
                        if data is None:
                            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                        else:
                            s.sendall(data)
                            s.shutdown(socket.SHUT_WR)
                            Reader(s).closed(timeout=5)
                        s.close()
                        # A loaded server may not have seen the last closes yet; a table
                        # filled with them would shed the idle keeper, as a full table does.
                        if i % 10 == 9:
                            self.wait_connections(2)
                    self.wait_connections(2)
            # The connection that behaved keeps working.
            keeper.sendall(search_monitor(2))
            keeper_rd.pdu()
            self.assertEqual(parse_result(keeper_rd.pdu())[2], 0)

    def wait_connections(self, at_most, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            r = self.ldapsearch("-s", "base", "-b", "cn=monitor", "currentconnections")
            line = [l for l in r.stdout.splitlines() if l.startswith("currentconnections:")]
            if line and int(line[0].split()[1]) <= at_most:
                return
            time.sleep(0.1)
        self.fail("connections did not drain: " + r.stdout)

    def test_a_client_that_never_reads_is_closed_and_others_go_on(self):
        probe, probe_rd = self.server.connect()
        s, rd = self.server.connect()
        with s, probe:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            offer(s, b"".join(search_monitor(100 + i) for i in range(3000)))
            # Meanwhile every other client is served: the answer comes while
            # the non-reader's answers still wait for it (the server says so).
            waiting = False
            deadline = time.time() + 20
            msgid = 1
            while not waiting and time.time() < deadline:
                probe.sendall(search_monitor(msgid))
                entry = probe_rd.pdu(timeout=20)
                self.assertEqual(parse_result(probe_rd.pdu(timeout=20))[:3], (msgid, 0x65, 0))
                waiting = b"\x04\x0cwritewaiters\x31\x03\x04\x011" in entry
                msgid += 1
            self.assertTrue(waiting, "no answer came while the non-reader's answers waited")
            r = self.ldapsearch("-s", "base", "-b", "cn=monitor", "writewaiters")
            self.assertEqual(r.returncode, 0)
            # After the write timeout (2 s here) the stuck connection is closed;
            # reading would be progress, so the test only watches.
            deadline = time.time() + 30
            while time.time() < deadline and "not writable for 2 s - closing" not in self.server.output():
                time.sleep(0.2)
            self.assertIn("not writable for 2 s - closing", self.server.output())
            closed = False
            while time.time() < deadline and not closed:
                closed = rd.pdu(timeout=1) == b""
            self.assertTrue(closed)


class Slots(unittest.TestCase):
    def test_full_table_sheds_the_longest_idle_and_refuses_only_when_every_slot_is_busy(self):
        server = Server(registry=[(KEY, "WriteTimeout", ["sz", "30"])], conf_extra="sockets 2")
        try:
            time.sleep(0.5)  # the start-up probe's slot is freed by a worker, not at once
            a, ard = server.connect()
            b, brd = server.connect()
            with a, b:
                a.sendall(bind_v2(1))
                parse_result(ard.pdu())
                time.sleep(1.1)  # a is idle longer than b
                b.sendall(bind_v2(1))
                parse_result(brd.pdu())
                # The table is full: the new client takes the slot of a, idle the longest.
                c, crd = server.connect()
                with c:
                    c.sendall(bind_v2(1))
                    self.assertEqual(parse_result(crd.pdu())[2], 0)
                    self.assertTrue(ard.closed())
                    self.assertIn("Connection Timeout - force shutdown CONN # 0", server.output())
                    b.sendall(bind_v2(2))  # b kept its slot
                    self.assertEqual(parse_result(brd.pdu())[:3], (2, 0x61, 0))
            # Two clients whose answers wait for them have requests outstanding:
            # a third is refused rather than either of them cut off.
            time.sleep(0.5)
            stuck = []
            try:
                for _ in range(2):
                    s, rd = server.connect()
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    offer(s, b"".join(search_monitor(100 + i) for i in range(3000)))
                    stuck.append(s)
                deadline = time.time() + 20
                while time.time() < deadline and server.output().count("socket full") < 2:
                    time.sleep(0.1)
                d, drd = server.connect()
                with d:
                    self.assertTrue(drd.closed())
                self.assertIn("Exceeded max number of sockets allowed", server.output())
                self.assertTrue(all(still_open(s) for s in stuck))
            finally:
                for s in stuck:
                    s.close()
        finally:
            server.close()

    def test_stop_with_a_waiting_sender_ends_well_inside_20_s(self):
        server = Server()
        try:
            s, rd = server.connect()
            with s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(b"".join(search_monitor(100 + i) for i in range(3000)))
                time.sleep(1)
                took = server.stop()
                self.assertLess(took, 10)
                self.assertEqual(server.proc.returncode, 0)
                out = server.output()
                self.assertIn("slapd shutting down - waiting for backends to close down", out)
                self.assertIn("LDAP stopped - PID:", out)
        finally:
            server.close()


class Hostile(unittest.TestCase):
    """Clients that never read, stall a handshake or a PDU, or only hold a slot:
    none of them holds a worker or locks others out."""

    def test_a_hundred_clients_that_never_read_hold_no_worker(self):
        write_timeout = 15
        server = Server(registry=[(KEY, "WriteTimeout", ["sz", str(write_timeout)])], conf_extra="sockets 256")
        clients = []
        try:
            probe, probe_rd = server.connect()
            probe.sendall(search_monitor(1))
            probe_rd.pdu()
            parse_result(probe_rd.pdu())
            before = server.rss_kib()
            pipeline = b"".join(search_monitor(100 + i) for i in range(200))
            started = time.time()
            for _ in range(100):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", server.port))
                s.setblocking(False)
                try:
                    s.send(pipeline)
                except BlockingIOError:
                    pass
                clients.append(s)
            # Wait until the ten workers would all be stuck if a sender waited for its peer.
            deadline = time.time() + 30
            while time.time() < deadline and server.output().count("socket full") < 20:
                time.sleep(0.1)
            self.assertGreaterEqual(server.output().count("socket full"), 20)
            # Another client is served at once, and before any non-reader is closed.
            asked = time.time()
            probe.sendall(search_monitor(2))
            entry = probe_rd.pdu(timeout=write_timeout)
            self.assertIsNotNone(entry, "the probe waited for the non-readers")
            self.assertEqual(parse_result(probe_rd.pdu(timeout=write_timeout))[:3], (2, 0x65, 0))
            self.assertLess(time.time() - asked, write_timeout / 2)
            self.assertNotIn("not writable for", server.output())
            r = server.ldapsearch("-s", "base", "-b", "cn=monitor", "writewaiters")
            self.assertEqual(r.returncode, 0, r.stderr)
            waiters = int([l for l in r.stdout.splitlines() if l.startswith("writewaiters:")][0].split()[1])
            self.assertGreaterEqual(waiters, 20)
            # Their answers wait in queues of bounded size.
            grown = server.rss_kib() - before
            self.assertLess(grown, 100 * 2 * 1024, "resident memory grew by %d KiB" % grown)
            # After the write timeout every one of them is closed.
            deadline = time.time() + write_timeout + 45
            while time.time() < deadline and server.output().count("not writable for %d s" % write_timeout) < 100:
                time.sleep(0.2)
            self.assertEqual(server.output().count("not writable for %d s - closing" % write_timeout), 100)
            self.assertGreaterEqual(time.time() - started, write_timeout)
            self.assertTrue(all(closed_by_peer(s) for s in clients))
        finally:
            for s in clients:
                s.close()
            server.close()

    def test_half_sent_tls_handshakes_hold_no_worker_and_are_closed(self):
        server = Server(ssl=True)
        stalled = []
        try:
            hello = client_hello_start(11)
            self.assertEqual(hello[0], 0x16)  # a handshake record
            started = time.time()
            for _ in range(50):
                s = socket.create_connection(("127.0.0.1", server.ssl_port), timeout=5)
                s.sendall(hello)
                stalled.append(s)
            # A client on the plain port is answered meanwhile, before the
            # stalled handshakes' time runs out.
            s, rd = server.connect()
            with s:
                s.sendall(search_monitor(1))
                self.assertIsNotNone(rd.pdu(timeout=5))
                self.assertEqual(parse_result(rd.pdu(timeout=5))[:3], (1, 0x65, 0))
            self.assertTrue(all(still_open(s) for s in stalled))
            self.assertNotIn("SSL handshake not done", server.output())
            # Real TLS clients complete theirs beside them.
            env = dict(os.environ, LDAPTLS_CACERT=os.path.join(server.root, "etc", "certs", "ca.crt"))
            r = subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", "ldaps://localhost:%d" % server.ssl_port, "-s",
                                "base", "-b", "cn=monitor", "currentconnections"], capture_output=True, text=True,
                               timeout=20, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            o = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % server.ssl_port, "-CAfile",
                                os.path.join(server.root, "etc", "certs", "ca.crt")], input="", capture_output=True,
                               text=True, timeout=20)
            self.assertIn("Verify return code: 0 (ok)", o.stdout)
            deadline = time.time() + 60
            while time.time() < deadline and any(still_open(s) for s in stalled):
                time.sleep(0.2)
            self.assertFalse(any(still_open(s) for s in stalled))
            self.assertGreaterEqual(time.time() - started, 9)  # not before their time (10 s)
            self.assertEqual(server.output().count("SSL handshake not done in 10 s - closing"), 50)
        finally:
            for s in stalled:
                s.close()
            server.close()

    def test_idle_clients_never_lock_the_table_and_half_sent_pdus_are_closed(self):
        server = Server(conf_extra="sockets 32")
        silent, partial = [], []
        try:
            time.sleep(0.5)  # the start-up probe's slot is freed by a worker, not at once
            for i in range(40):
                s = socket.create_connection(("127.0.0.1", server.port), timeout=5)
                if i < 20:
                    silent.append(s)
                else:
                    s.sendall(bind_v2(1)[:7])
                    partial.append(s)
                time.sleep(0.02)
            sent = time.time()
            # The 41st client is answered: the table sheds the connections idle the longest.
            s, rd = server.connect()
            with s:
                s.sendall(bind_v2(1))
                self.assertEqual(parse_result(rd.pdu())[:3], (1, 0x61, 0))
            self.assertIn("Connection Timeout - force shutdown", server.output())
            self.assertNotIn("Exceeded max number of sockets allowed", server.output())
            self.assertFalse(still_open(silent[0]))  # the first, idle the longest, was shed
            self.assertTrue(all(still_open(p) for p in partial))
            # Half a PDU for longer than 30 s closes its connection; silence alone does not.
            deadline = time.time() + 90
            while time.time() < deadline and any(still_open(p) for p in partial):
                time.sleep(0.5)
            self.assertFalse(any(still_open(p) for p in partial))
            self.assertGreaterEqual(time.time() - sent, 29)
            self.assertIn("request not complete after 30 s - closing", server.output())
            self.assertTrue(still_open(silent[-1]))
        finally:
            for s in silent + partial:
                s.close()
            server.close()

    def test_bursts_of_connects_fit_the_listen_queue(self):
        server = Server(conf_extra="sockets 1024")
        held = []
        try:
            out = subprocess.run(["ss", "-Hltn", "sport = :%d" % server.port], capture_output=True, text=True,
                                 timeout=10).stdout.split()
            with open("/proc/sys/net/core/somaxconn") as f:
                cap = int(f.read())
            self.assertEqual(int(out[2]), min(socket.SOMAXCONN, cap))  # a listener's Send-Q is its backlog
            # 500 connects at once all get through and are served.
            for _ in range(500):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", server.port))
                held.append(s)
            for s in held:
                s.setblocking(True)
                s.settimeout(30)
                s.sendall(bind_v2(1))
            for s in held:
                self.assertEqual(parse_result(Reader(s).pdu(timeout=30))[2], 0)
        finally:
            for s in held:
                s.close()
            server.close()


class Stop(unittest.TestCase):
    def test_stop_while_searches_run_waits_for_them_then_closes_in_order(self):
        # The recording back end answers each search with many entries, so the
        # searches are still running when the stop comes.
        server = Server(program="qxdirsrv-recording", conf_append="RecordSearchEntries 200000")
        clients = []
        try:
            for i in range(4):
                s, rd = server.connect()
                s.sendall(bind_v2(1) + message(2, tlv(0x63, octets("o=quorvane") + integer(2, 0x0A)
                                                      + integer(0, 0x0A) + integer(0) + integer(0)
                                                      + tlv(0x01, b"\x00") + octets("objectclass", 0x87)
                                                      + tlv(0x30, b""))))
                clients.append((s, rd))
            for s, rd in clients:
                parse_result(rd.pdu())  # the bind
                self.assertEqual(tlvs(tlvs(rd.pdu())[0][1])[1][0], 0x64)  # entries flow
            took = server.stop()
            self.assertLess(took, 10)
            self.assertEqual(server.proc.returncode, 0)
            out = server.output()
            order = ["slapd shutting down - waiting for", "slapd shutting down - waiting for backends to close down",
                     "LDAP stopped - PID:"]
            where = [out.find(t) for t in order]
            self.assertTrue(all(w >= 0 for w in where), out[-3000:])
            self.assertEqual(where, sorted(where))
            for s, rd in clients:
                self.assertTrue(rd.closed(timeout=10))  # the rest of each search is cut off
        finally:
            for s, _ in clients:
                s.close()
            server.close()


if __name__ == "__main__":
    BIN, SRC = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
