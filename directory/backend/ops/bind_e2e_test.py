#!/usr/bin/python3
"""Binds of qxdirsrv with the SQL back end on a root made by scripts/init-root with
its seeded test user: every DN form with ldapsearch, wrong and too-long passwords,
the login counters and event 36212, expired and expiring passwords and refused
clients (hand-made PDUs with the context control, answers read with pyasn1),
"SSLRequired" on the plain and the SSL port, and a second connection that tries to take over or release the first
one's context. Every wait is bounded; every process is stopped.

Usage: bind_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

from pyasn1.codec.ber import decoder

BIN, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
from ldap_pdu import integer, message, octets, tlv  # noqa: E402
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests
from ports import free_port  # noqa: E402  ports below the ephemeral range

PASSWORD = "s3cret-Pass"
OTHER_PASSWORD = "0ther-Pass"
CTX_OID = "2.16.840.1.113730.3.4.11"
CTX_RESP_OID = "2.16.840.1.113730.3.4.12"
EXPIRED_OID = "2.16.840.1.113730.3.4.4"
EXPIRING_OID = "2.16.840.1.113730.3.4.5"
SERVER_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV"
CONF_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXLDAPCONF"


def tlvs(data):
    out, pos = [], 0
    while pos < len(data):
        first = data[pos + 1]
        if first < 0x80:
            hdr, n = 2, first
        else:
            k = first & 0x7F
            hdr, n = 2 + k, int.from_bytes(data[pos + 2:pos + 2 + k], "big")
        out.append((data[pos], data[pos + hdr:pos + hdr + n]))
        pos += hdr + n
    return out


def number(contents):
    value, _ = decoder.decode(bytes([0x02, len(contents)]) + contents)
    return int(value)


def context_control(op, ctx_id=None, app=7, version="5.0", address=None):
    body = integer(op)
    if ctx_id is not None:
        body += octets(ctx_id, 0x81)
    if app:
        body += integer(app, 0x83)
    if version:
        body += octets(version, 0x84)
    if address:
        body += octets(address, 0x82)
    return tlv(0x30, octets(CTX_OID) + octets(tlv(0x30, body)))


def bind_pdu(msgid, dn, password, controls=b""):
    op = tlv(0x60, integer(2) + octets(dn) + octets(password, 0x80))
    pdu = integer(msgid) + op
    if controls:
        pdu += tlv(0xA0, controls)
    return tlv(0x30, pdu)


class Conn:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""

    def pdu(self, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if len(self.buf) >= 2:
                first = self.buf[1]
                hdr, n = (2, first) if first < 0x80 else (2 + (first & 0x7F), None)
                if n is None and len(self.buf) >= hdr:
                    n = int.from_bytes(self.buf[2:hdr], "big")
                if n is not None and len(self.buf) >= hdr + n:
                    raw, self.buf = self.buf[:hdr + n], self.buf[hdr + n:]
                    return raw
            self.sock.settimeout(max(0.01, deadline - time.time()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                return b""
            self.buf += data
        return None

    def bind(self, dn, password, controls=b""):
        """Returns (result code, {control oid: value bytes})."""
        self.sock.sendall(bind_pdu(1, dn, password, controls))
        raw = self.pdu()
        assert raw, "no bind answer"
        [(_, body)] = tlvs(raw)
        parts = tlvs(body)
        result = tlvs(parts[1][1])
        if len(result) == 1 and result[0][0] == 0x30:
            result = tlvs(result[0][1])
        found = {}
        if len(parts) > 2 and parts[2][0] == 0xA0:
            for _, c in tlvs(parts[2][1]):
                items = tlvs(c)
                oid = items[0][1].decode()
                value = [v for t, v in items[1:] if t == 0x04]
                found[oid] = value[0] if value else b""
        return number(result[0][1]), found

    def unbind(self, controls=b""):
        pdu = integer(2) + tlv(0x42, b"")
        if controls:
            pdu += tlv(0xA0, controls)
        self.sock.sendall(tlv(0x30, pdu))

    def search_classes_of_service(self, msgid):
        """Returns (result code, entries) of a subtree search of the classes of service."""
        body = (octets("o=quorvane") + integer(2, 0x0A) + integer(0, 0x0A) + integer(0) + integer(0)
                + tlv(0x01, b"\x00") + tlv(0xA3, octets("objectclass") + octets("classofservice"))
                + tlv(0x30, octets("cosname")))
        self.sock.sendall(message(msgid, tlv(0x63, body)))
        entries = 0
        while True:
            raw = self.pdu()
            assert raw, "no search answer"
            [(_, pdu)] = tlvs(raw)
            op_tag, op_body = tlvs(pdu)[1]
            if op_tag == 0x64:
                entries += 1
                continue
            code = tlvs(op_body)[0][1]
            return int(decoder.decode(bytes([0x02, len(code)]) + code)[0]), entries

    def close(self):
        self.sock.close()


def context_id(value):
    [(_, body)] = tlvs(value)
    return tlvs(body)[0][1].decode()


class Binds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxbind-")
        cls.root = os.path.join(cls.tmp, "root")
        env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, env)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            con.execute("UPDATE QXMsgServer SET FQDN = 'qx.test'")
            con.execute("INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (1, 8, '1', 1)")
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID)"
                        " VALUES (randomblob(16), 1, 1, '2000', 0, 1, 2000)")
            con.execute("INSERT INTO QXRestrictClientApps (ClientAppID, MinVersion, MaxVersion) VALUES (9, '3.0', '')")
            con.execute("INSERT INTO QXClientApps (ClientAppID, ClientAppName) VALUES (9, 'Old Console')")
            cls.user_id = con.execute("SELECT hex(UserID) FROM QXMBoxUser WHERE MailboxNum = '1000'").fetchone()[0]
        dirsrv.set_password(BIN, env, "2000", OTHER_PASSWORD)
        cls.env = env
        cls.port, cls.ssl_port = free_port(), free_port()
        cls.reg("set", CONF_KEY, "SslEnabled", "dword", "1")
        cls.reg("set", SERVER_KEY, "SSLPort", "sz", str(cls.ssl_port))
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, _ = dirsrv.start(BIN, cls.root, cls.out, port=cls.port, extra_ports=(cls.ssl_port,),
                                   describe=cls.output)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def reg(cls, *args):
        subprocess.run([os.path.join(BIN, "qxreg")] + list(args), env=cls.env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def output(cls):
        cls.out.flush()
        cls.out.seek(0)
        return cls.out.read()

    def events(self):
        with open(os.path.join(self.root, "log", "events.log")) as f:
            return f.read()

    def sql(self, statement, *args):
        with sqlite3.connect(self.db) as con:
            con.execute(statement, args)

    def search(self, dn, password, ssl=False):
        url = "ldaps://localhost:%d" % self.ssl_port if ssl else "ldap://127.0.0.1:%d" % self.port
        env = dict(os.environ, LDAPTLS_CACERT=os.path.join(self.root, "etc", "certs", "ca.crt"))
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-LLL", "-H", url, "-D", dn, "-w", password, "-b",
                            "cn=schema,o=quorvane", "-s", "base", "(objectclass=*)", "dn"],
                           capture_output=True, text=True, timeout=30, env=env)
        return p.returncode, p.stdout + p.stderr

    def test_every_dn_form_binds_with_its_password(self):
        for dn in ("MLId=1000+1,o=quorvane", "MLId=1000+1,objectclass=quorvaneuser,o=quorvane",
                   "UserId=%s,o=quorvane" % self.user_id, "UserId=%s,o=quorvane" % self.user_id.lower(),
                   "mail=1000@qx.test,o=quorvane", "MMC=1000@QX.TEST,o=quorvane"):
            with self.subTest(dn=dn):
                rc, text = self.search(dn, PASSWORD)
                self.assertEqual(rc, 0, text)
                self.assertIn("dn: cn=schema", text)

    def test_wrong_unknown_and_overlong_credentials_get_49(self):
        cases = [("MLId=1000+1,o=quorvane", "wrong", 49), ("MLId=1000+1,o=quorvane", PASSWORD + "x", 49),
                 ("MLId=1000+1,o=quorvane", OTHER_PASSWORD, 49), ("MLId=1234+1,o=quorvane", PASSWORD, 49),
                 ("MLId=1000+-1,o=quorvane", PASSWORD, 49), ("UserId=12,o=quorvane", PASSWORD, 49),
                 # A longer text whose first 254 characters are the password is no match either.
                 ("MLId=1000+1,o=quorvane", PASSWORD + "y" * 300, 49),
                 ("mail=1000@elsewhere.example,o=quorvane", PASSWORD, 49),
                 ("cn=nobody,o=quorvane", PASSWORD, 34)]
        for dn, password, want in cases:
            with self.subTest(dn=dn, password=password[:20]):
                rc, text = self.search(dn, password)
                self.assertEqual(rc, want, text)

    def test_failed_logons_count_and_the_next_logon_resets_them_with_event_36212(self):
        self.sql("UPDATE QXMBoxUser SET BadLogonCounts = 0, LogonStatus = 0, TimeLastLogon = NULL"
                 " WHERE MailboxNum = '2000'")

        def counters():
            with sqlite3.connect(self.db) as con:
                return con.execute("SELECT BadLogonCounts, LogonStatus, TimeLastLogon FROM QXMBoxUser"
                                   " WHERE MailboxNum = '2000'").fetchone()

        for n, password in enumerate(("wrong", OTHER_PASSWORD + "x", PASSWORD), start=1):
            rc, text = self.search("MLId=2000+1,o=quorvane", password)
            self.assertEqual(rc, 49, text)
            self.assertEqual(counters(), (n, 0, None))
        self.assertNotIn('event=36212 text="1:2000"', self.events())
        before = int(time.time())
        rc, text = self.search("MLId=2000+1,o=quorvane", OTHER_PASSWORD)
        self.assertEqual(rc, 0, text)
        bad, status, stamp = counters()
        self.assertEqual((bad, status), (0, 1))
        self.assertTrue(before - 1 <= int(stamp) <= int(time.time()) + 1, stamp)
        self.assertEqual(self.events().count('event=36212 text="1:2000"'), 1, self.events()[-2000:])
        # A logon without failures before it writes no event.
        rc, text = self.search("MLId=2000+1,o=quorvane", OTHER_PASSWORD)
        self.assertEqual(rc, 0, text)
        self.assertEqual(self.events().count('event=36212 text="1:2000"'), 1)
        self.assertEqual(counters()[0], 0)

    def test_passwords_are_stored_only_as_salted_hashes(self):
        with sqlite3.connect(self.db) as con:
            row = con.execute("SELECT MBoxPsswd, MBoxPsswdSalt, MBoxPsswdKeyID, MBoxPsswdVersion FROM QXMBoxUser"
                              " WHERE MailboxNum = '1000'").fetchone()
        self.assertEqual(len(row[0]), 32)
        self.assertEqual(len(row[1]), 8)
        self.assertEqual(row[3], 2)
        for form in (PASSWORD.encode(), PASSWORD.encode("utf-16-le")):
            self.assertNotIn(form, row[0])
        pwd_file = os.path.join(self.root, "etc", "seed-user.pwd")
        with open(pwd_file) as f:
            self.assertEqual(f.read(), PASSWORD)  # no line break: "-y FILE" takes the whole file
        self.assertEqual(os.stat(pwd_file).st_mode & 0o777, 0o600)
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-LLL", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                            "MLId=1000+1,o=quorvane", "-y", pwd_file, "-b", "cn=schema,o=quorvane", "-s", "base",
                            "(objectclass=*)", "dn"], capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_passwords_survive_every_rotation_mode(self):
        for mode in ("1", "2", "3", "4", "5", "0"):
            with self.subTest(mode=mode):
                subprocess.run([os.path.join(BIN, "qxcrypttool"), "rotate", mode], env=self.env, check=True,
                               timeout=60, stdout=subprocess.DEVNULL)
                rc, text = self.search("MLId=1000+1,o=quorvane", PASSWORD)
                self.assertEqual(rc, 0, text)
                self.assertEqual(self.search("MLId=1000+1,o=quorvane", "wrong")[0], 49)

    def test_after_ten_rotations_old_keys_go_and_the_password_still_reads(self):
        with sqlite3.connect(self.db) as con:
            first = con.execute("SELECT min(KeyID) FROM QXMasterKey").fetchone()[0]
        for _ in range(11):
            subprocess.run([os.path.join(BIN, "qxcrypttool"), "rotate", "0"], env=self.env, check=True,
                           timeout=60, stdout=subprocess.DEVNULL)
        with sqlite3.connect(self.db) as con:
            keys = [k for (k,) in con.execute("SELECT KeyID FROM QXMasterKey")]
            used = con.execute("SELECT MBoxPsswdKeyID FROM QXMBoxUser WHERE MailboxNum = '1000'").fetchone()[0]
        self.assertNotIn(first, keys)
        self.assertIn(used, keys)
        self.assertLessEqual(len(keys), 11)
        for mailbox, password in (("1000", PASSWORD), ("2000", OTHER_PASSWORD)):
            rc, text = self.search("MLId=%s+1,o=quorvane" % mailbox, password)
            self.assertEqual(rc, 0, text)

    def test_expired_and_expiring_passwords_answer_with_their_controls(self):
        dn = "MLId=1000+1,o=quorvane"
        try:
            self.sql("UPDATE QXMBoxUser SET ForcePasswordChange = 1 WHERE MailboxNum = '1000'")
            c = Conn(self.port)
            code, controls = c.bind(dn, PASSWORD, context_control(0))
            c.close()
            self.assertEqual(code, 0)
            self.assertIn(EXPIRED_OID, controls)
            self.assertNotIn(EXPIRING_OID, controls)
            self.assertIn(CTX_RESP_OID, controls)
            rc, text = self.search(dn, PASSWORD)  # accepted without controls as well
            self.assertEqual(rc, 0, text)

            self.sql("UPDATE QXMBoxUser SET ForcePasswordChange = 0, PasswdLastChanged = ? WHERE MailboxNum = '1000'",
                     int(time.time()) - 8 * 86400)
            self.sql("UPDATE QXCustProf SET PsswdExpiryCount = 10, PsswdExpiryAlarmCount = 5")
            c = Conn(self.port)
            code, controls = c.bind(dn, PASSWORD, context_control(0))
            c.close()
            self.assertEqual(code, 0)
            self.assertNotIn(EXPIRED_OID, controls)
            [(_, body)] = tlvs(controls[EXPIRING_OID])
            seconds = number(tlvs(body)[0][1])
            self.assertTrue(2 * 86400 - 120 <= seconds <= 2 * 86400, seconds)

            self.sql("UPDATE QXMBoxUser SET PasswdLastChanged = ? WHERE MailboxNum = '1000'",
                     int(time.time()) - 11 * 86400)
            c = Conn(self.port)
            code, controls = c.bind(dn, PASSWORD, context_control(0))
            c.close()
            self.assertEqual(code, 0)
            self.assertIn(EXPIRED_OID, controls)
        finally:
            self.sql("UPDATE QXMBoxUser SET ForcePasswordChange = 0, PasswdLastChanged = ? WHERE MailboxNum = '1000'",
                     int(time.time()))
            self.sql("UPDATE QXCustProf SET PsswdExpiryCount = 0, PsswdExpiryAlarmCount = 0")

    def test_refused_clients_get_60687(self):
        for app, version in ((0, "5.0"), (7, None), (9, "3.0"), (9, "4.1")):
            with self.subTest(app=app, version=version):
                c = Conn(self.port)
                code, _ = c.bind("MLId=1000+1,o=quorvane", PASSWORD, context_control(0, app=app, version=version))
                c.close()
                self.assertEqual(code, 60687)
        c = Conn(self.port)
        self.assertEqual(c.bind("MLId=1000+1,o=quorvane", PASSWORD, context_control(0, app=9, version="2.9"))[0], 0)
        c.close()
        self.assertIn("Version 3.0 of Old Console is not compatible", self.events())

    def test_ssl_required_refuses_plain_password_binds_and_takes_them_over_ssl(self):
        self.reg("set", SERVER_KEY, "SSLRequired", "sz", "Yes")
        try:
            for dn in ("MLId=1000+1,o=quorvane", "mail=1000@qx.test,o=quorvane", "MMC=1000@qx.test,o=quorvane"):
                with self.subTest(dn=dn):
                    rc, text = self.search(dn, PASSWORD)
                    self.assertNotEqual(rc, 0, text)
                    c = Conn(self.port)
                    self.assertEqual(c.bind(dn, PASSWORD)[0], 60686)
                    c.close()
                    rc, text = self.search(dn, PASSWORD, ssl=True)
                    self.assertEqual(rc, 0, text)
        finally:
            self.reg("set", SERVER_KEY, "SSLRequired", "sz", "No")

    def test_context_cannot_be_taken_over_or_released_by_another_connection(self):
        owner = Conn(self.port)
        code, controls = owner.bind("MLId=1000+1,o=quorvane", PASSWORD, context_control(0, address="10.9.8.7"))
        self.assertEqual(code, 0)
        ctx = context_id(controls[CTX_RESP_OID])
        self.assertTrue(ctx.isdigit())
        owner.unbind()
        owner.close()
        time.sleep(0.2)
        events = self.events()
        self.assertIn("Login from mailbox=1000 and IPAddress=127.0.0.1 is successful", events)
        self.assertNotIn("IPAddress=10.9.8.7", events)

        # The id alone, with another user's password, or with a forged id: refused.
        for dn, password, named in (("MLId=1000+1,o=quorvane", "", ctx), ("MLId=2000+1,o=quorvane", OTHER_PASSWORD, ctx),
                                    ("MLId=1000+1,o=quorvane", PASSWORD, str(int(ctx) + 1))):
            with self.subTest(dn=dn, named=named):
                other = Conn(self.port)
                self.assertEqual(other.bind(dn, password, context_control(1, ctx_id=named))[0], 2)
                other.close()
        # Another user bound on its own connection cannot release it.
        other = Conn(self.port)
        self.assertEqual(other.bind("MLId=2000+1,o=quorvane", OTHER_PASSWORD)[0], 0)
        other.unbind(context_control(2, ctx_id=ctx))
        other.close()
        time.sleep(0.2)
        self.assertNotIn("context terminated %s\n" % ctx, self.output())
        # Its own user's credentials prove the right to share it; but only the
        # connection that made it may end it: this release has no effect.
        again = Conn(self.port)
        code, controls = again.bind("MLId=1000+1,o=quorvane", PASSWORD, context_control(1, ctx_id=ctx))
        self.assertEqual(code, 0)
        self.assertEqual(context_id(controls[CTX_RESP_OID]), ctx)
        again.unbind(context_control(2, ctx_id=ctx))
        again.close()
        time.sleep(0.2)
        self.assertNotIn("context terminated %s\n" % ctx, self.output())
        self.assertIn("release of context %s by connection" % ctx, self.output())
        probe = Conn(self.port)
        code, controls = probe.bind("MLId=1000+1,o=quorvane", PASSWORD, context_control(1, ctx_id=ctx))
        self.assertEqual((code, context_id(controls[CTX_RESP_OID])), (0, ctx))  # still there
        probe.close()
        # The connection that made a context releases it.
        maker = Conn(self.port)
        code, controls = maker.bind("MLId=1000+1,o=quorvane", PASSWORD, context_control(0))
        self.assertEqual(code, 0)
        made = context_id(controls[CTX_RESP_OID])
        maker.unbind(context_control(2, ctx_id=made))
        maker.close()
        deadline = time.time() + 10
        while "context terminated %s\n" % made not in self.output() and time.time() < deadline:
            time.sleep(0.1)
        self.assertIn("context terminated %s\n" % made, self.output())
    def test_a_context_shared_by_another_connection_stays_for_the_one_that_made_it(self):
        maker = Conn(self.port)
        code, controls = maker.bind("MLId=1000+1,o=quorvane", PASSWORD, context_control(0))
        self.assertEqual(code, 0)
        ctx = context_id(controls[CTX_RESP_OID])
        before = maker.search_classes_of_service(2)
        self.assertEqual(before[0], 0)
        self.assertGreater(before[1], 0)
        # Another connection proves its right with the user's password, shares
        # the context, and asks for its release when it leaves: refused.
        sharer = Conn(self.port)
        code, controls = sharer.bind("MLId=1000+1,o=quorvane", PASSWORD, context_control(1, ctx_id=ctx))
        self.assertEqual((code, context_id(controls[CTX_RESP_OID])), (0, ctx))
        sharer.unbind(context_control(2, ctx_id=ctx))
        self.assertEqual(sharer.pdu(timeout=5), b"")  # an unbind is not answered: the server closes
        sharer.close()
        self.assertEqual(maker.search_classes_of_service(3), before)
        maker.close()
        self.assertNotIn("context terminated %s\n" % ctx, self.output())

    def test_connections_that_close_without_an_unbind_leave_no_context_behind(self):
        # The pool's shared slots number 4,096: clients that only close their
        # sockets once filled them, and every later bind of every user got 51.
        for i in range(4200):
            c = Conn(self.port)
            code, _ = c.bind("MLId=1000+1,o=quorvane", PASSWORD)
            c.close()
            self.assertEqual(code, 0, "bind %d" % i)
        # A context made to outlive its connection still does.
        maker = Conn(self.port)
        code, controls = maker.bind("MLId=1000+1,o=quorvane", PASSWORD, context_control(0))
        self.assertEqual(code, 0)
        ctx = context_id(controls[CTX_RESP_OID])
        maker.close()
        time.sleep(0.5)
        sharer = Conn(self.port)
        code, controls = sharer.bind("MLId=1000+1,o=quorvane", PASSWORD, context_control(1, ctx_id=ctx))
        self.assertEqual((code, context_id(controls[CTX_RESP_OID])), (0, ctx))
        sharer.close()

    def test_rebinds_on_one_connection_leave_room_for_every_other_connection(self):
        # Each re-bind once kept the context of the bind before it: 4,096 binds on
        # one connection filled the pool's shared slots, and of 10 new connections
        # one could bind and nine got 51.
        def alive():
            out = self.output()
            return out.count("context created ") - out.count("context terminated ")

        before = alive()
        rebinder = Conn(self.port)
        for i in range(10000):
            code, _ = rebinder.bind("MLId=1000+1,o=quorvane", PASSWORD)
            self.assertEqual(code, 0, "bind %d" % i)
        others = []
        try:
            for i in range(50):
                others.append(Conn(self.port))
                code, _ = others[-1].bind("MLId=1000+1,o=quorvane", PASSWORD)
                self.assertEqual(code, 0, "connection %d" % i)
            # One context per bound connection, however often each bound.
            self.assertLessEqual(alive() - before, len(others) + 1)
        finally:
            for c in others + [rebinder]:
                c.close()


class HostWithoutName(unittest.TestCase):
    """A server whose local server has no FQDN, on a host whose name no resolver knows (a
    UTS namespace of its own): the binds answer as on any other host, the host name stands
    for the missing FQDN, and a foreign domain is an unknown user."""

    HOST = "qx-unnamed-host-48"

    @classmethod
    def setUpClass(cls):
        cls.wrapper, why = dirsrv.uts_wrapper(cls.HOST)
        if cls.wrapper is None:
            raise unittest.SkipTest("no UTS namespace on this machine: " + why)
        cls.tmp = tempfile.mkdtemp(prefix="qxbind-nohost-")
        cls.root = os.path.join(cls.tmp, "root")
        env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, env)
        with sqlite3.connect(os.path.join(cls.root, "db", "tarn.db")) as con:
            cls.fqdn = con.execute("SELECT FQDN FROM QXMsgServer").fetchall()
            con.execute("INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (1, 8, '1', 1)")
        # A resolver that is asked anyway answers within a bounded time.
        env["RES_OPTIONS"] = "timeout:2 attempts:1"
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out, env=env, wrapper=cls.wrapper)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def search(self, dn, password):
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-LLL", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                            dn, "-w", password, "-b", "cn=schema,o=quorvane", "-s", "base", "(objectclass=*)", "dn"],
                           capture_output=True, text=True, timeout=120)
        return p.returncode, p.stdout + p.stderr

    def test_binds_answer_without_name_service(self):
        self.assertTrue(all(not f for (f,) in self.fqdn), self.fqdn)
        cases = [("mail=1000@elsewhere.example,o=quorvane", "wrong", 49),
                 ("mail=1000@elsewhere.example,o=quorvane", PASSWORD, 49),
                 ("mail=1000@%s,o=quorvane" % self.HOST, PASSWORD, 0),
                 ("mail=1000@%s,o=quorvane" % self.HOST.upper(), "wrong", 49),
                 ("MLId=1000+1,o=quorvane", PASSWORD, 0),
                 ("MLId=1000+1,o=quorvane", "wrong", 49)]
        for dn, password, want in cases:
            with self.subTest(dn=dn, password=password):
                rc, text = self.search(dn, password)
                self.assertEqual(rc, want, text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
