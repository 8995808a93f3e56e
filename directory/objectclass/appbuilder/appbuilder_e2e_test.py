#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root, with multimedia volume 1:
application-builder applications added, locked and unlocked by searches that
carry the application lock control (hand-made requests after a version-2 bind),
committed and deleted; their files copied and deleted (class 95) and their
records made, found, copied, moved and removed (class 96); system and custom
prompts (class 28) kept in step with the prompt library. Rows are read with
sqlite3, the store with qxmmfs, the version manager's and the prompt library's
tables with sqlite3; run/qxvm.stopped and run/kwpam.fail switch the stand-ins.

Usage: appbuilder_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
del sys.argv[1:]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402
from ldap_pdu import integer, octets, tlv  # noqa: E402

PASSWORD = "Appbuild3r"
# who -> mailbox: "admin" an administrator with a mailbox, "builtin" the
# administrator without one (mailbox id 0), "plain" the seeded user.
USERS = {"admin": "3000", "builtin": "5000", "plain": "1000"}
LOCK_OID = "2.16.840.1.505522.2.1"
APP = "appid=%d,customerid=1,o=quorvane"


def read_element(sock):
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
        count = length & 0x7F
        assert 0 < count <= 3
        length = int.from_bytes(exact(count), "big")
    assert length < 1 << 20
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


def eq(attr, value):
    return tlv(0xA3, octets(attr) + octets(value))


def and_(*items):
    return tlv(0xA0, b"".join(items))


def or_(*items):
    return tlv(0xA1, b"".join(items))


def lock_control(op, customer, app, value=None):
    if value is None:
        value = tlv(0x30, integer(op) + integer(customer) + integer(app))
    return tlv(0x30, octets(LOCK_OID) + octets(value))


class AppBuilder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxab-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, cls.env)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        cls.vm = os.path.join(cls.root, "db", "qxvm.db")
        cls.pam = os.path.join(cls.root, "db", "kwpam.db")
        with sqlite3.connect(cls.db) as con:
            for mbx, mailbox_id in (("3000", 3000), ("5000", 0)):
                con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                            " MailboxID, IsAdministrator) VALUES (randomblob(16), 1, 1, ?, 8, 1, ?, 1)",
                            (mbx, mailbox_id))
        for mbx in ("3000", "5000"):
            dirsrv.set_password(BIN, cls.env, mbx, PASSWORD)
        cls.mmfs("create-volume", "1")
        # A mailbox's message file: outside every application.
        with open(os.path.join(cls.tmp, "msg.bin"), "wb") as f:
            f.write(b"voice message")
        cls.mmfs("mkcab", "_F1\\users")
        cls.mailbox_file = cls.mmfs("import", "_F1\\users\\msg1", os.path.join(cls.tmp, "msg.bin")).strip()
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def tearDown(self):
        for name in ("qxvm.stopped", "qxvm.fail", "kwpam.fail"):
            path = os.path.join(self.root, "run", name)
            if os.path.exists(path):
                os.remove(path)

    # ---- tools ----
    @classmethod
    def mmfs(cls, *args, check=True):
        p = subprocess.run([os.path.join(BIN, "qxmmfs")] + list(args), env=cls.env, capture_output=True,
                           text=True, timeout=30)
        if check and p.returncode != 0:
            raise AssertionError("qxmmfs %s: %s" % (args, p.stderr))
        return p.stdout

    def sql(self, statement, db=None):
        with sqlite3.connect(db or self.db) as con:
            return con.execute(statement).fetchall()

    def touch(self, name, text=""):
        with open(os.path.join(self.root, "run", name), "w") as f:
            f.write(text)

    def ldap(self, tool, who, *args, ldif=None):
        creds = ["-D", "MLId=%s+1,o=quorvane" % USERS[who], "-w", PASSWORD]
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + creds + extra +
                           list(args), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def search_raw(self, flt, controls=b"", who="admin", objectclass="app"):
        """A v2 bind, then one search of OBJECTCLASS with CONTROLS; returns (result, diagnostic, entry DNs)."""
        flt = and_(eq("objectclass", objectclass), flt)
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        try:
            dn = "MLId=%s+1,o=quorvane" % USERS[who]
            sock.sendall(tlv(0x30, integer(1) + tlv(0x60, integer(2) + octets(dn) + octets(PASSWORD, 0x80))))
            _, body = read_element(sock)
            bind = split(split(body)[1][1])
            self.assertEqual(int.from_bytes(bind[0][1], "big"), 0, "bind")
            request = tlv(0x63, octets("o=quorvane") + integer(2, 0x0A) + integer(0, 0x0A) + integer(0) +
                          integer(0) + tlv(0x01, b"\x00") + flt + tlv(0x30, b""))
            sock.sendall(tlv(0x30, integer(2) + request + (tlv(0xA0, controls) if controls else b"")))
            dns = []
            while True:
                _, body = read_element(sock)
                parts = split(body)
                tag, value = parts[1]
                if tag == 0x64:
                    dns.append(split(value)[0][1].decode())
                    continue
                self.assertEqual(tag, 0x65)
                result = split(value)
                return int.from_bytes(result[0][1], "big"), result[2][1].decode(errors="replace"), dns
        finally:
            sock.close()

    def add_app(self, app, who="admin", **over):
        """Adds application APP (its DN's appid, a number or any text)."""
        attrs = {"appid": str(app), "customerid": "1", "appname": "App %s" % app, "volumeid": "1",
                 "lockinguser": "u", "lockingpc": "p"}
        attrs.update(over)
        ldif = "dn: appid=%s,customerid=%s,o=quorvane\nobjectclass: app\n" % (app, attrs["customerid"])
        ldif += "".join("%s: %s\n" % (k, v) for k, v in attrs.items() if v is not None)
        return self.ldap("ldapadd", who, ldif=ldif)

    def lock(self, app, user="u", pc="p", volume="1"):
        return self.search_raw(and_(eq("lockinguser", user), eq("lockingpc", pc), eq("volumeid", volume)),
                               lock_control(0, 1, app))

    def unlock(self, app, previous):
        return self.search_raw(eq("apppreviousvernum", str(previous)), lock_control(1, 1, app))

    def rows(self, app):
        return self.sql("SELECT VersionNum, PreviousVersionNum, LockingUser, LockingPC, Visible, MISAFilePath,"
                        " RUNFilePath FROM QXAppProfile WHERE AppID = %d ORDER BY VersionNum" % app)

    def fid_of(self, path):
        cabinet, name = path.rsplit("\\", 1)
        for line in self.mmfs("entries", cabinet).splitlines():
            fields = line.split("\t")
            if fields[0] == name:
                return fields[1]
        raise AssertionError("no %s in %s" % (name, cabinet))

    def entries(self, cabinet):
        return [line.split("\t")[0] for line in self.mmfs("entries", cabinet, check=False).splitlines()]

    # ---- applications ----
    def test_1_add_lock_commit_unlock_delete(self):
        rc, out = self.add_app(1000)
        self.assertEqual(rc, 80, out)
        self.assertIn("currentedfilepath", out)
        self.assertIn("newedfilepath", out)
        self.assertLess(out.index("currentedfilepath"), out.index("newedfilepath"))
        self.assertNotIn("appvernum", out)
        row = self.sql("SELECT VersionNum, PreviousVersionNum, AppTitle, VolumeId, LockingUser, LockingPC,"
                       " MISAFilePath, RUNFilePath, RLLFilePath, Visible, hex(UpdatePassword),"
                       " UpdatePasswordKeyID FROM QXAppProfile WHERE AppID = 1000")
        self.assertEqual(len(row), 1)
        (ver, prev, title, vol, user, pc, misa, run, rll, visible, pwd, key) = row[0]
        self.assertEqual((ver, prev, title, vol, user, pc, visible), (1, 65535, "App 1000", 1, "u", "p", "0"))
        self.assertEqual(misa, "_F1\\MISA\\1000\\1\\1000")
        self.assertEqual(run, "D:\\apps\\run\\1000\\1\\1000.run")
        self.assertEqual(rll, "D:\\apps\\rll\\1000\\1\\1000.rll")
        self.assertNotIn(pwd, ("", "30", "3000"), "the update password is stored encrypted")
        self.assertIsNotNone(key)
        self.assertEqual(self.entries("_F1\\MISA"), ["1000"])
        self.assertEqual(self.entries("_F1\\MISA\\1000"), ["1"])
        self.assertEqual(self.entries("_F1\\MISA\\1000\\1"), ["1000"])
        self.assertTrue(os.path.isdir(os.path.join(self.root, "apps", "run", "1000", "1")))

        # The creator holds the lock: it locks again and opens version 2, then 3.
        rc, diag, dns = self.lock(1000)
        self.assertEqual((rc, dns), (80, []), diag)
        at = [diag.index(n) for n in ("currentedfilepath", "newedfilepath", "appvernum")]
        self.assertEqual(at, sorted(at), diag)
        self.assertIn(r"newedfilepath,_F1\\MISA\\1000\\2\\1000", diag)  # backslashes doubled
        rc, diag, _ = self.lock(1000)
        self.assertEqual(rc, 80, diag)
        rows = self.rows(1000)
        # Filter values reach the handler upper-cased: the lock is U's on P.
        self.assertEqual([r[:5] for r in rows], [(1, 65535, "", "", "0"), (2, 1, "U", "P", "0"),
                                                (3, 2, "U", "P", "0")])
        # Row 2's older version is 1: the lock of version 3 cleared row 1's lock.
        self.assertTrue(rows[2][5].startswith("_F1."), rows[2])
        self.assertEqual(self.entries("_F1\\MISA\\1000"), ["1", "2", "3"])
        self.assertTrue(os.path.isdir(os.path.join(self.root, "apps", "run", "1000", "3")))

        # Another user cannot lock while u holds it.
        rc, diag, _ = self.lock(1000, user="v")
        self.assertEqual(rc, 1, diag)
        self.assertIn("QXVMLock failed", diag)
        self.assertEqual(len(self.rows(1000)), 3)

        # Commit: 80 with both paths and no version; the next version is open.
        ldif = "dn: %s\nchangetype: modify\nreplace: lockinguser\nlockinguser: u\n-\nreplace: lockingpc\nlockingpc: p\n" % (APP % 1000)
        rc, out = self.ldap("ldapmodify", "admin", ldif=ldif)
        self.assertEqual(rc, 80, out)
        self.assertIn("newedfilepath", out)
        self.assertNotIn("appvernum", out)
        self.assertEqual(self.rows(1000)[-1][:2], (4, 3))
        for change in ("add: lockinguser\nlockinguser: u\n", "delete: lockinguser\n"):
            rc, out = self.ldap("ldapmodify", "admin", ldif="dn: %s\nchangetype: modify\n%s" % (APP % 1000, change))
            self.assertEqual(rc, 65, out)

        # Unlock naming no version changes no row; naming 4 clears its lock.
        before = self.sql("SELECT * FROM QXAppProfile ORDER BY AppID, VersionNum")
        rc, diag, _ = self.unlock(1000, 65535)
        self.assertEqual(rc, 0, diag)
        self.assertEqual(self.sql("SELECT * FROM QXAppProfile ORDER BY AppID, VersionNum"), before)
        self.assertEqual(self.sql("SELECT Locked FROM QXVMApp WHERE AppID = 1000", self.vm), [(0,)])
        rc, diag, _ = self.lock(1000, user="v", pc="q")
        self.assertEqual(rc, 80, diag)  # free again: v takes it
        rc, diag, _ = self.unlock(1000, 5)
        self.assertEqual(rc, 0, diag)
        self.assertEqual(self.rows(1000)[-1][:4], (5, 4, "", ""))

        # Delete: the version manager forgets the application; rows and files stay.
        files = self.entries("_F1\\MISA\\1000")
        rc, out = self.ldap("ldapdelete", "admin", APP % 1000)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXVMApp WHERE AppID = 1000", self.vm), [(0,)])
        self.assertEqual(len(self.rows(1000)), 5)
        self.assertEqual(self.entries("_F1\\MISA\\1000"), files)
        rc, out = self.ldap("ldapdelete", "admin", APP % 1000)
        self.assertEqual(rc, 1, out)
        self.assertIn("QXVMDeleteApp failed", out)

    def test_2_add_validation(self):
        cases = [
            ("appid 999", 999, {}, 21, "appid"),
            ("appid 50000", 50000, {}, 21, "appid"),
            ("appid no number", "abc", {}, 21, "appid"),
            ("volume 101", 2000, {"volumeid": "101"}, 21, "volumeid"),
            ("empty title", 2000, {"appname": ""}, 21, "appname"),
            ("no lockingpc wins over earlier failures", 999, {"lockingpc": None, "volumeid": "101"}, 65,
             "lockingpc"),
            ("no lockinguser", 2000, {"lockinguser": None}, 65, "lockinguser"),
            ("an attribute the class lacks", 2000, {"nosuchattr": "1"}, 17, "nosuchattr"),
        ]
        for name, app, over, want, attr in cases:
            with self.subTest(name):
                rc, out = self.add_app(app, **over)
                self.assertEqual(rc, want, out)
                self.assertIn(attr, out)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXAppProfile WHERE AppID IN (999, 2000, 50000, 0)"), [(0,)])
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXVMApp", self.vm)[0][0],
                         self.sql("SELECT COUNT(DISTINCT AppID) FROM QXVMApp", self.vm)[0][0])
        # The edges of the ranges pass.
        for app in (1001, 49999):
            with self.subTest(app=app):
                self.assertEqual(self.add_app(app)[0], 80)
        # A customer other than 1 is refused.
        rc, out = self.add_app(2000, customerid="2")
        self.assertEqual(rc, 21, out)
        self.assertIn("customerid", out)
        # A delete whose DN names customer 2 fails with 1.
        rc, out = self.ldap("ldapdelete", "admin", "appid=1001,customerid=2,o=quorvane")
        self.assertEqual(rc, 1, out)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXVMApp WHERE AppID = 1001", self.vm), [(1,)])
        # Only administrators write applications.
        rc, out = self.add_app(1002, who="plain")
        self.assertEqual(rc, 50, out)

    def test_3_version_manager_stopped(self):
        self.assertEqual(self.add_app(1100)[0], 80)
        self.touch("qxvm.stopped")
        before = self.sql("SELECT * FROM QXAppProfile ORDER BY AppID, VersionNum")
        commit = "dn: %s\nchangetype: modify\nreplace: lockinguser\nlockinguser: u\n-\nreplace: lockingpc\nlockingpc: p\n" % (APP % 1100)
        outcomes = {
            "add": self.add_app(1101),
            "commit": self.ldap("ldapmodify", "admin", ldif=commit),
            "delete": self.ldap("ldapdelete", "admin", APP % 1100),
        }
        rc, diag, _ = self.lock(1100)
        outcomes["lock"] = (rc, diag)
        rc, diag, _ = self.unlock(1100, 65535)
        outcomes["unlock"] = (rc, diag)
        for name, (rc, out) in outcomes.items():
            with self.subTest(name):
                self.assertEqual(rc, 1, out)
                self.assertIn("Version Manager is not started!", out)
        self.assertEqual(self.sql("SELECT * FROM QXAppProfile ORDER BY AppID, VersionNum"), before)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXVMApp WHERE AppID IN (1100, 1101)", self.vm), [(1,)])

    def test_4_lock_requests(self):
        self.assertEqual(self.add_app(1200)[0], 80)
        lock_items = and_(eq("lockinguser", "u"), eq("lockingpc", "p"), eq("volumeid", "1"))
        cases = [
            ("no control", lock_items, b"", 2, None),
            ("an operation other than lock and unlock", lock_items, lock_control(7, 1, 1200), 2, None),
            ("the later of two controls counts", lock_items, lock_control(7, 1, 1200) + lock_control(0, 1, 1200),
             80, "appvernum"),
            ("an or filter", or_(eq("lockinguser", "u"), eq("lockingpc", "p")), lock_control(0, 1, 1200), 87,
             "op=161"),
            ("an attribute the class lacks", and_(eq("nosuchattr", "x")), lock_control(0, 1, 1200), 16,
             "nosuchattr"),
            ("a lock without volumeid", and_(eq("lockinguser", "u"), eq("lockingpc", "p")),
             lock_control(0, 1, 1200), 65, "volumeid"),
            ("an unlock without apppreviousvernum", lock_items, lock_control(1, 1, 1200), 65, "apppreviousvernum"),
        ]
        for name, flt, controls, want, text in cases:
            with self.subTest(name):
                rc, diag, dns = self.search_raw(flt, controls)
                self.assertEqual((rc, dns), (want, []), diag)
                if text:
                    self.assertIn(text, diag)
        self.assertEqual([r[0] for r in self.rows(1200)], [1, 2])

    def test_5_a_failed_new_version_gives_the_lock_back(self):
        self.assertEqual(self.add_app(1300)[0], 80)
        self.sql("DELETE FROM QXAppProfile WHERE AppID = 1300")
        rc, diag, _ = self.lock(1300)
        self.assertEqual(rc, 1, diag)
        self.assertIn("CreateNewVer failed", diag)
        self.assertEqual(self.sql("SELECT Locked FROM QXVMApp WHERE AppID = 1300", self.vm), [(0,)])
        self.assertEqual(self.entries("_F1\\MISA\\1300"), ["1"])  # the store was not touched

    def test_6_a_folder_that_cannot_be_made_leaves_no_row_and_no_file(self):
        blocker = os.path.join(self.root, "apps", "run", "1400")
        with open(blocker, "w") as f:
            f.write("a file where the folder goes")
        try:
            rc, out = self.add_app(1400)
            self.assertEqual(rc, 1, out)
            self.assertIn("Could not add NTFS directory", out)
            self.assertEqual(self.rows(1400), [])
            self.assertEqual(self.entries("_F1\\MISA\\1400\\1"), [])
        finally:
            os.remove(blocker)

    def test_7_bad_lock_control_value(self):
        self.assertEqual(self.add_app(1500)[0], 80)
        rc, diag, _ = self.search_raw(and_(eq("lockinguser", "u"), eq("lockingpc", "p"), eq("volumeid", "1")),
                                      lock_control(0, 0, 0, value=b"not a sequence"))
        self.assertNotIn(rc, (0, 80), diag)
        self.assertEqual([r[0] for r in self.rows(1500)], [1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
