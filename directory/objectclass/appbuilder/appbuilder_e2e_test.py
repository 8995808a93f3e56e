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
import glob
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
del sys.argv[1:]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402
from ldap_pdu import integer, octets, tlv  # noqa: E402
import om_journal  # noqa: E402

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
            # 5000 takes the place of init-root's administrator without a mailbox.
            con.execute(dirsrv.DROP_CLIENT_ACCOUNT)
            for mbx, mailbox_id in (("3000", 3000), ("5000", 0)):
                con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                            " MailboxID, IsAdministrator) VALUES (randomblob(16), 1, 1, ?, 8, 1, ?, 1)",
                            (mbx, mailbox_id))
        for mbx in ("3000", "5000"):
            dirsrv.set_password(BIN, cls.env, mbx, PASSWORD)
        cls.mmfs("create-volume", "1")
        cls.mmfs("create-volume", "2")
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
        if who == "super":  # the super administrator that init-root seeds
            creds = ["-D", dirsrv.ADMIN_DN, "-y", os.path.join(self.root, "etc", "admin.pwd")]
        else:
            creds = ["-D", "MLId=%s+1,o=quorvane" % USERS[who], "-w", PASSWORD]
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + creds + extra +
                           list(args), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def search_raw(self, flt, controls=b"", who="admin", objectclass="app"):
        """A v2 bind, then one search of OBJECTCLASS with CONTROLS; returns (result, diagnostic, entry DNs)."""
        # One conjunction: the object class joins the items of an and filter.
        inner = split(flt)[0][1] if flt[0] == 0xA0 else flt
        flt = tlv(0xA0, eq("objectclass", objectclass) + inner)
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
        # Columns the new version does not set are copied from the version it starts from.
        self.sql("UPDATE QXAppProfile SET AppTitle = 'Renamed' WHERE AppID = 1000 AND VersionNum = 2")
        rc, diag, _ = self.lock(1000)
        self.assertEqual(rc, 80, diag)
        self.assertEqual(self.sql("SELECT AppTitle, hex(UpdatePassword), UpdatePasswordKeyID FROM QXAppProfile"
                                  " WHERE AppID = 1000 AND VersionNum = 3"), [("Renamed", pwd, key)])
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
            self.assertIn("60613", out)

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

    def journal_records(self):
        return len(glob.glob(os.path.join(self.root, "run", "spool", "om", "*.call")))

    def journaled(self, text):
        """True when a spooled journal record names TEXT."""
        for name in glob.glob(os.path.join(self.root, "run", "spool", "om", "*.call")):
            with open(name, "rb") as f:
                data = f.read()
            if text.encode() in data or text.encode("utf-16-le") in data:
                return True
        return False

    def wait_journal(self, text):
        deadline = time.time() + 60
        while not self.journaled(text) and time.time() < deadline:
            time.sleep(0.1)
        return self.journaled(text)

    def test_3_no_change_notification_while_stopped(self):
        # Changes are delivered in order: a record of the refused add would come
        # before the one of the add that follows it.
        self.assertEqual(self.add_app(1150)[0], 80)
        self.assertTrue(self.wait_journal("App 1150"), "an application add is journaled")
        first = self.journal_records()
        self.touch("qxvm.stopped")
        self.assertEqual(self.add_app(1151)[0], 1)
        os.remove(os.path.join(self.root, "run", "qxvm.stopped"))
        self.assertEqual(self.add_app(1152)[0], 80)
        self.assertTrue(self.wait_journal("App 1152"))
        self.assertEqual(self.journal_records(), first + 1)
        self.assertFalse(self.journaled("App 1151"))

    def test_3_version_manager_failures(self):
        self.touch("qxvm.fail", "CreateApplication 9\n")
        rc, out = self.add_app(1160)
        self.assertEqual(rc, 1, out)
        self.assertIn("QXVMCreateApplication failed", out)
        self.assertEqual((self.rows(1160), self.entries("_F1\\MISA\\1160")), ([], []))
        os.remove(os.path.join(self.root, "run", "qxvm.fail"))
        self.assertEqual(self.add_app(1160)[0], 80)
        commit = "dn: %s\nchangetype: modify\nreplace: lockinguser\nlockinguser: u\n-\nreplace: lockingpc\nlockingpc: p\n" % (APP % 1160)
        steps = [
            ("commit", "Commit 9", lambda: self.ldap("ldapmodify", "admin", ldif=commit), "QXVMCommit failed"),
            ("lock", "Lock 9", lambda: self.lock(1160)[:2], "QXVMLock failed"),
            ("unlock", "Unlock 9", lambda: self.unlock(1160, 65535)[:2], "QXVMUnlock failed"),
            ("delete", "DeleteApp 9", lambda: self.ldap("ldapdelete", "admin", APP % 1160), "QXVMDeleteApp failed"),
        ]
        for name, line, call, text in steps:
            with self.subTest(name):
                self.touch("qxvm.fail", line + "\n")
                rc, out = call()
                self.assertEqual(rc, 1, out)
                self.assertIn(text, out)
                self.assertEqual([r[0] for r in self.rows(1160)], [1])
        # A new version that cannot be made, and a lock that cannot be given back: both said.
        self.touch("qxvm.fail", "Unlock 9\n")
        self.sql("UPDATE QXAppProfile SET VersionNum = 7 WHERE AppID = 1160")
        rc, diag, _ = self.lock(1160)
        self.assertEqual(rc, 1, diag)
        self.assertIn("CreateNewVer failed!", diag)
        self.assertIn("QXVMUnlock failed", diag)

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
             lock_control(0, 1, 1200), 53, "volumeid"),
            ("an unlock without apppreviousvernum", lock_items, lock_control(1, 1, 1200), 53, "apppreviousvernum"),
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
        # The lock is given back and so is the version's number.
        self.assertEqual(self.sql("SELECT Locked, LastVersion FROM QXVMApp WHERE AppID = 1300", self.vm), [(0, 1)])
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
            # Nothing of the add is left: no cabinet, no application in the version manager.
            self.assertNotIn("1400", self.entries("_F1\\MISA"))
            self.assertEqual(self.sql("SELECT COUNT(*) FROM QXVMApp WHERE AppID = 1400", self.vm), [(0,)])
        finally:
            os.remove(blocker)
        # With the cause gone the same add works.
        rc, out = self.add_app(1400)
        self.assertEqual(rc, 80, out)
        self.assertEqual([r[0] for r in self.rows(1400)], [1])

    # ---- what a failed write leaves ----
    def pegs(self):
        return om_journal.pegs(self.root)

    def wait_pegs(self, count):
        """Waits until COUNT journal records are spooled; returns them."""
        deadline = time.time() + 60
        while len(self.pegs()) < count and time.time() < deadline:
            self.assertIsNone(self.proc.poll(), "the server ended")
            time.sleep(0.1)
        return self.pegs()

    def journal_settled(self, app):
        """Adds APP and waits for its own record, the one naming it: every earlier change's
        record is then spooled (the notifier delivers in order), whether or not it was when
        the add was sent. Returns the number of records."""
        self.assertEqual(self.add_app(app)[0], 80)
        name = ("App %s" % app).encode("utf-16-le")
        deadline = time.time() + 60
        while time.time() < deadline:
            pegs = self.pegs()
            if any(name in record for record in pegs):
                return len(pegs)
            self.assertIsNone(self.proc.poll(), "the server ended")
            time.sleep(0.1)
        self.fail("no journal record of application %s" % app)

    def application_state(self, app):
        """Everything of APP that a refused write must leave alone."""
        run = os.path.join(self.root, "apps", "run", str(app))
        tree = sorted(os.path.relpath(os.path.join(d, n), run) for d, dirs, files in os.walk(run)
                      for n in dirs + files)
        cabinets = {c: self.entries(c) for c in ("_F1\\MISA\\%d" % app, "_F1\\MISA\\%d\\1" % app)}
        return {
            "rows": self.sql("SELECT * FROM QXAppProfile WHERE AppID = %d ORDER BY VersionNum" % app),
            "vm": self.sql("SELECT * FROM QXVMApp WHERE AppID = %d" % app, self.vm),
            "cabinets": cabinets,
            "version 1": self.records("_F1\\MISA\\%d\\1\\%d" % (app, app)),
            "folders": tree,
        }

    def test_d_adding_a_deleted_application_again_is_refused_and_changes_nothing(self):
        rc, out = self.add_app(1900, who="super")
        self.assertEqual(rc, 80, out)
        rc, out = self.ldap("ldapdelete", "super", APP % 1900)
        self.assertEqual(rc, 0, out)
        journal = self.journal_settled(1901)
        before = self.application_state(1900)
        self.assertEqual(before["vm"], [])  # the delete made the version manager forget it
        # Its rows and its version-1 file survive the delete: a new add of it is
        # refused, as often as it is tried, and its version 1 stays readable.
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                rc, out = self.add_app(1900, who="super")
                self.assertEqual(rc, 68, out)
                self.assertIn("60695,0,appid,Application already exists", out)
                self.assertEqual(self.application_state(1900), before)
        # Without its rows (an operator removed them) the surviving file still is not this add's.
        self.sql("DELETE FROM QXAppProfile WHERE AppID = 1900")
        before = self.application_state(1900)
        rc, out = self.add_app(1900)
        self.assertEqual(rc, 68, out)
        self.assertIn("Application file already exists", out)
        self.assertIn(r"_F1\\MISA\\1900\\1\\1900", out)
        self.assertEqual(self.application_state(1900), before)
        # None of the refused adds was journaled: the next add's record is the only new one.
        self.assertEqual(self.journal_settled(1902), journal + 1)

    def commit(self, app, user="u", pc="p"):
        ldif = "dn: %s\nchangetype: modify\nreplace: lockinguser\nlockinguser: %s\n-\nreplace: lockingpc\n" \
               "lockingpc: %s\n" % (APP % app, user, pc)
        return self.ldap("ldapmodify", "admin", ldif=ldif)

    def test_e_a_new_version_that_cannot_be_made_gives_its_number_back(self):
        self.assertEqual(self.add_app(1950)[0], 80)
        journal = self.journal_settled(1951)

        def blocked(version):
            """A file where the RUN folder of VERSION goes."""
            path = os.path.join(self.root, "apps", "run", "1950", str(version))
            with open(path, "w") as f:
                f.write("in the way")
            return path

        def state():
            return (self.rows(1950), self.entries("_F1\\MISA\\1950"),
                    sorted(os.listdir(os.path.join(self.root, "apps", "run", "1950"))),
                    self.sql("SELECT LastVersion FROM QXVMApp WHERE AppID = 1950", self.vm))

        # A lock: refused again and again with the same cause, never counting a version.
        blocker = blocked(2)
        before = state()
        for attempt in (1, 2):
            with self.subTest(lock=attempt):
                rc, diag, _ = self.lock(1950)
                self.assertEqual(rc, 1, diag)
                self.assertIn("60606,0,,CreateNewVer failed!", diag)
                self.assertIn("Could not add NTFS directory", diag)
                self.assertEqual(state(), before)
                self.assertEqual(self.sql("SELECT Locked FROM QXVMApp WHERE AppID = 1950", self.vm), [(0,)])
        os.remove(blocker)
        rc, diag, _ = self.lock(1950)
        self.assertEqual(rc, 80, diag)
        self.assertIn("appvernum,2", diag)
        self.assertEqual([r[0] for r in self.rows(1950)], [1, 2])

        # A commit: the same, with the lock kept for its holder.
        blocker = blocked(3)
        before = state()
        rc, out = self.commit(1950)
        self.assertEqual(rc, 1, out)
        self.assertIn("CreateNewVer failed", out)
        self.assertEqual(state(), before)
        self.assertEqual(self.sql("SELECT Locked FROM QXVMApp WHERE AppID = 1950", self.vm), [(1,)])
        os.remove(blocker)
        rc, out = self.commit(1950)
        self.assertEqual(rc, 80, out)
        self.assertIn(r"newedfilepath,_F1\\MISA\\1950\\3\\1950", out)
        self.assertEqual([r[:2] for r in self.rows(1950)], [(1, 65535), (2, 1), (3, 2)])
        # Only the commit that worked was journaled.
        self.assertEqual(len(self.wait_pegs(journal + 1)), journal + 1)
        self.assertEqual(self.journal_settled(1952), journal + 2)

    def test_f_add_commit_and_delete_journal_the_application_name(self):
        self.journal_settled(1961)
        name = "Journal Title 1960"
        steps = [
            ("add", lambda: self.add_app(1960, appname=name), 80, 1, 1030),
            ("commit", lambda: self.commit(1960), 80, 2, 1031),
            ("delete", lambda: self.ldap("ldapdelete", "admin", APP % 1960), 0, 3, 1032),
        ]
        for step, call, want, operation, action in steps:
            with self.subTest(step):
                before = len(self.pegs())
                rc, out = call()
                self.assertEqual(rc, want, out)
                pegs = self.wait_pegs(before + 1)
                self.assertEqual(len(pegs), before + 1, "one record per change")
                record = om_journal.fields(SRC, pegs[-1], self.tmp)
                self.assertEqual((record["object"], record["operation"], record["action"], record["data"],
                                  record["name"], record["second"]),
                                 ("113", str(operation), str(action), name, name, ""), record)

    def test_7_bad_lock_control_value(self):
        self.assertEqual(self.add_app(1500)[0], 80)
        rc, diag, _ = self.search_raw(and_(eq("lockinguser", "u"), eq("lockingpc", "p"), eq("volumeid", "1")),
                                      lock_control(0, 0, 0, value=b"not a sequence"))
        self.assertNotIn(rc, (0, 80), diag)
        self.assertEqual([r[0] for r in self.rows(1500)], [1])


    # ---- application files (class 95) and records (class 96) ----
    def records(self, name):
        """(type, subtype) of every record of file NAME."""
        out = []
        for line in self.mmfs("records", name).splitlines():
            fields = dict(f.split("=") for f in line.split("\t")[1:])
            out.append((int(fields["type"]), int(fields["subtype"])))
        return out

    def modify(self, dn, changes, who="admin"):
        ldif = "dn: %s\nchangetype: modify\n" % dn
        ldif += "-\n".join("replace: %s\n%s: %s\n" % (k, k, v) for k, v in changes)
        return self.ldap("ldapmodify", who, ldif=ldif)

    def record_dn(self, fid, number, rtype):
        return "mmfsfileid=%s,mmfsrecid=%s,mmfsrectype=%s,o=quorvane" % (fid.replace("\\", "\\\\"), number, rtype)

    def add_record(self, fid, number, rtype, who="admin", extra=""):
        ldif = "dn: %s\nobjectclass: appmmfsrecord\nmmfsfileid: %s\nmmfsrecid: %s\nmmfsrectype: %s\n%s" % (
            self.record_dn(fid, number, rtype), fid, number, rtype, extra)
        return self.ldap("ldapadd", who, ldif=ldif)

    def find_record(self, fid, number, rtype):
        return self.search_raw(and_(eq("mmfsfileid", fid), eq("mmfsrecid", str(number)),
                                    eq("mmfsrectype", str(rtype))), objectclass="appmmfsrecord")

    def test_8_records_of_application_files(self):
        self.assertEqual(self.add_app(1700)[0], 80)
        self.assertEqual(self.lock(1700)[0], 80)
        v1 = self.fid_of("_F1\\MISA\\1700\\1\\1700")
        v2 = self.sql("SELECT MISAFilePath FROM QXAppProfile WHERE AppID = 1700 AND VersionNum = 2")[0][0]
        cases = [
            ("type 14", (v1, 5, 14), 0),
            ("type 15 and the largest number", (v1, 25000, 15), 0),
            ("type 16", (v1, 6, 16), 21),
            ("number 25001", (v1, 25001, 14), 21),
        ]
        for name, args, want in cases:
            with self.subTest(name):
                rc, out = self.add_record(*args)
                self.assertEqual(rc, want, out)
        self.assertIn((249, 5), self.records(v1))
        self.assertIn((248, 25000), self.records(v1))
        self.assertNotIn(6, [sub for _, sub in self.records(v1)])
        rc, out = self.add_record(v1, 7, 14, extra="nosuchattr: 1\n")
        self.assertEqual(rc, 16, out)

        # Does one record exist: one entry named by the filter's values, or none.
        rc, diag, dns = self.find_record(v1, 5, 14)
        self.assertEqual((rc, dns), (0, ["mmfsfileid=%s,mmfsrecid=5,mmfsrectype=14,o=quorvane" % v1.upper()]), diag)
        rc, diag, dns = self.find_record(v1, 9, 14)
        self.assertEqual((rc, dns), (0, []), diag)
        searches = [
            ("no record type", and_(eq("mmfsfileid", v1), eq("mmfsrecid", "5")), 53),
            ("an empty file id", and_(eq("mmfsfileid", ""), eq("mmfsrecid", "5"), eq("mmfsrectype", "14")), 53),
            ("an or inside the and is passed over", or_(eq("mmfsfileid", v1), eq("mmfsrecid", "5")), 53),
        ]
        for name, flt, want in searches:
            with self.subTest(name):
                rc, diag, dns = self.search_raw(flt, objectclass="appmmfsrecord")
                self.assertEqual((rc, dns), (want, []), diag)

        # Copy (operation 0) keeps the source, move (1) takes it away.
        rc, out = self.modify(self.record_dn(v1, 5, 14), [("destmmfsfileid", v2), ("destmmfsrecid", "6"),
                                                          ("mmfsoperationtype", "0")])
        self.assertEqual(rc, 0, out)
        self.assertIn(6, [sub for _, sub in self.records(v2)])
        self.assertIn(5, [sub for _, sub in self.records(v1)])
        rc, out = self.modify(self.record_dn(v1, 5, 14), [("destmmfsfileid", v2), ("destmmfsrecid", "8"),
                                                          ("mmfsoperationtype", "1")])
        self.assertEqual(rc, 0, out)
        self.assertIn(8, [sub for _, sub in self.records(v2)])
        self.assertNotIn(5, [sub for _, sub in self.records(v1)])
        bad_modifies = [
            ("no target record", [("destmmfsfileid", v2), ("mmfsoperationtype", "0")], 65, "destmmfsrecid"),
            ("target record 30000", [("destmmfsfileid", v2), ("destmmfsrecid", "30000"),
                                     ("mmfsoperationtype", "0")], 21, "destmmfsrecid"),
        ]
        for name, changes, want, attr in bad_modifies:
            with self.subTest(name):
                rc, out = self.modify(self.record_dn(v2, 6, 14), changes)
                self.assertEqual(rc, want, out)
                self.assertIn(attr, out)

        # Remove a record; a missing one counts as removed.
        rc, out = self.ldap("ldapdelete", "admin", self.record_dn(v2, 6, 14))
        self.assertEqual(rc, 0, out)
        self.assertNotIn(6, [sub for _, sub in self.records(v2)])
        rc, out = self.ldap("ldapdelete", "admin", self.record_dn(v2, 6, 16))
        self.assertEqual(rc, 1, out)  # type 16 is no record type of an application file

        # A mailbox's message file is no application file: every operation is refused, nothing changes.
        before = self.records(self.mailbox_file)
        refusals = [
            ("add", lambda: self.add_record(self.mailbox_file, 2, 14)),
            ("delete", lambda: self.ldap("ldapdelete", "admin", self.record_dn(self.mailbox_file, 2, 14))),
            ("copy onto it", lambda: self.modify(self.record_dn(v2, 8, 14), [
                ("destmmfsfileid", self.mailbox_file), ("destmmfsrecid", "2"), ("mmfsoperationtype", "0")])),
            ("copy from it", lambda: self.modify(self.record_dn(self.mailbox_file, 2, 14), [
                ("destmmfsfileid", v2), ("destmmfsrecid", "9"), ("mmfsoperationtype", "1")])),
            ("a path that climbs out", lambda: self.add_record("_F1\\MISA\\1700\\..\\..\\users\\msg1", 2, 14)),
        ]
        for name, call in refusals:
            with self.subTest(name):
                rc, out = call()
                self.assertEqual(rc, 50, out)
        rc, diag, dns = self.find_record(self.mailbox_file, 2, 0)
        self.assertEqual((rc, dns), (50, []), diag)
        self.assertEqual(self.records(self.mailbox_file), before)

    def test_9_search_entry_dn_escapes_the_filter_values(self):
        self.assertEqual(self.add_app(1800)[0], 80)
        with open(os.path.join(self.tmp, "rec.bin"), "wb") as f:
            f.write(b"x")
        name = "_F1\\MISA\\1800\\1\\A+B=C,D"
        self.mmfs("import", name, os.path.join(self.tmp, "rec.bin"))
        rc, diag, dns = self.find_record(name, 2, 0)
        self.assertEqual(rc, 0, diag)
        # The comma and the plus stay inside the value: no further RDN or component
        # (the front end sends the DN in its normal form).
        self.assertEqual(dns, [r"mmfsfileid=_F1\MISA\1800\1\A\+B=C\,D,mmfsrecid=2,mmfsrectype=0,o=quorvane"])

    def test_a_application_file_copy_and_delete(self):
        self.assertEqual(self.add_app(1600)[0], 80)
        self.assertEqual(self.lock(1600)[0], 80)
        v1 = self.fid_of("_F1\\MISA\\1600\\1\\1600")
        self.assertEqual(self.add_record(v1, 7, 14)[0], 0)
        src = "appprofid=1600,appvernum=1,mmfsfileid=%s,o=quorvane" % v1
        rc, out = self.modify(src, [("destappprofid", "1600"), ("destappvernum", "2"), ("destmmfsfileid", v1)])
        self.assertEqual(rc, 0, out)
        self.assertIn((249, 7), self.records("_F1\\MISA\\1600\\2\\1600"))
        cases = [
            ("no target file", src, [("destappprofid", "1600"), ("destappvernum", "2")], 65, ["destmmfsfileid"]),
            ("source profile 999", "appprofid=999,appvernum=1,mmfsfileid=%s,o=quorvane" % v1,
             [("destappprofid", "1600"), ("destappvernum", "2"), ("destmmfsfileid", v1)], 21, ["appprofid"]),
            ("the later check's code wins", src, [("destappvernum", "60000"), ("destmmfsfileid", v1)], 21,
             ["destappprofid", "destappvernum"]),
        ]
        for name, dn, changes, want, attrs in cases:
            with self.subTest(name):
                rc, out = self.modify(dn, changes)
                self.assertEqual(rc, want, out)
                for attr in attrs:
                    self.assertIn(attr, out)
        rc, out = self.ldap("ldapmodify", "admin", ldif="dn: %s\nchangetype: modify\nadd: destappvernum\n"
                            "destappvernum: 2\n" % src)
        self.assertEqual(rc, 65, out)
        self.assertIn("60613", out)  # refused before any value is looked at

        # Delete inside the application's tree (record type 14 or 15 as the version field).
        target = "_F1\\MISA\\1600\\2\\1600"
        dn = "appprofid=1600,appvernum=%s,mmfsfileid=%s,o=quorvane"
        rc, out = self.ldap("ldapdelete", "admin", dn % (16, target.replace("\\", "\\\\")))
        self.assertEqual(rc, 1, out)
        self.assertEqual(self.entries("_F1\\MISA\\1600\\2"), ["1600"])
        rc, out = self.ldap("ldapdelete", "admin", dn % (14, target.replace("\\", "\\\\")))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.entries("_F1\\MISA\\1600\\2"), [])
        # A file outside every application is refused and stays.
        rc, out = self.ldap("ldapdelete", "admin", dn % (14, self.mailbox_file))
        self.assertEqual(rc, 50, out)
        self.assertEqual(self.entries("_F1\\users"), ["msg1"])


    # ---- custom prompts (class 28) ----
    PROMPT = "prompttype=%d,promptmpwid=%d,draviklangid=1,customerid=1,promptmedia=0,o=quorvane"

    def add_prompt(self, ptype, number, who="admin", path="_F1.9", extra=""):
        ldif = ("dn: %s\nobjectclass: customprompt\nprompttype: %d\npromptmpwid: %d\ndraviklangid: 1\n"
                "customerid: 1\npromptmedia: 0\nprompttext: t%d\n%s%s"
                % (self.PROMPT % (ptype, number), ptype, number, number,
                   "promptpath: %s\n" % path if path else "", extra))
        return self.ldap("ldapadd", who, ldif=ldif)

    def active(self, number):
        return self.sql("SELECT PromptActive FROM QXCustomPrompt WHERE PromptType = 0 AND PromptMPWID = %d"
                        % number)

    def custom_rows(self, number):
        return self.sql("SELECT PromptType FROM QXCustomPrompt WHERE PromptType <> 0 AND PromptMPWID = %d" % number)

    def pam_rows(self):
        if not os.path.exists(self.pam):
            return []
        return self.sql("SELECT LangID, CustID, SysPromptId, Path FROM KWpamCustPrompt ORDER BY SysPromptId",
                        self.pam)

    # A refusing hook's code goes through the framework's result map: the
    # answer is 1, the entry says why.
    def test_b_system_prompts_are_guarded(self):
        rc, out = self.add_prompt(0, 110, who="admin", path=None)
        self.assertEqual(rc, 1, out)
        self.assertIn("60642", out)
        self.assertEqual(self.active(110), [])
        rc, out = self.add_prompt(0, 110, who="builtin", path=None)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.active(110), [(1,)])
        self.assertEqual(self.pam_rows(), [])  # the prompt library was not asked
        rc, out = self.ldap("ldapdelete", "admin", self.PROMPT % (0, 110))
        self.assertEqual(rc, 1, out)
        self.assertIn("60643", out)
        rc, out = self.ldap("ldapdelete", "builtin", self.PROMPT % (0, 110))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.active(110), [])

    def test_c_custom_prompts_switch_their_system_prompt(self):
        rc, out = self.add_prompt(1, 101, path=None)
        self.assertEqual(rc, 1, out)
        self.assertIn("60642", out)
        self.assertEqual(self.custom_rows(101), [])
        rc, out = self.add_prompt(1, 101)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.active(101), [(0,)])
        self.assertEqual(self.pam_rows(), [(1, 1, 100101, "_F1.9")])
        modifies = [
            ("promptactive of a custom prompt", self.PROMPT % (1, 101), [("promptactive", "1")], 1,
             "promptactive"),
            ("the text and the flag of a system prompt", self.PROMPT % (0, 102),
             [("prompttext", "new"), ("promptactive", "0")], 1, "60641"),
            ("the text alone of a system prompt", self.PROMPT % (0, 102), [("prompttext", "new")], 0, None),
            ("a new recording", self.PROMPT % (1, 101), [("promptpath", "_F1.10")], 0, None),
        ]
        for name, dn, changes, want, text in modifies:
            with self.subTest(name):
                rc, out = self.modify(dn, changes)
                self.assertEqual(rc, want, out)
                if text:
                    self.assertIn(text, out)
        self.assertEqual(self.sql("SELECT PromptText, PromptActive FROM QXCustomPrompt WHERE PromptType = 0"
                                  " AND PromptMPWID = 102"), [("new", 1)])
        self.assertEqual(self.pam_rows(), [(1, 1, 100101, "_F1.10")])

        # A failing prompt library rolls the whole operation back.
        self.touch("kwpam.fail", "CustomizePrompt 5\n")
        rc, out = self.add_prompt(1, 103)
        self.assertEqual(rc, 19, out)  # 60691 through the framework's result map
        self.assertEqual(self.custom_rows(103), [])
        self.assertEqual(self.active(103), [(1,)])
        self.touch("kwpam.fail", "DeleteCustPrompt 5\n")
        rc, out = self.ldap("ldapdelete", "admin", self.PROMPT % (1, 101))
        self.assertEqual(rc, 1, out)
        self.assertEqual(self.custom_rows(101), [(1,)])
        self.assertEqual(self.active(101), [(0,)])
        os.remove(os.path.join(self.root, "run", "kwpam.fail"))

        # The delete switches the system prompt on again and the library forgets the custom one.
        rc, out = self.ldap("ldapdelete", "admin", self.PROMPT % (1, 101))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.custom_rows(101), [])
        self.assertEqual(self.active(101), [(1,)])
        self.assertEqual(self.pam_rows(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
