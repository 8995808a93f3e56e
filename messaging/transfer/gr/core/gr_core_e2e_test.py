#!/usr/bin/python3
"""The GR deletion, the GR non-delivery notice and the user-set exports against
qxdirsrv on a root made by scripts/init-root, through the library's directory
client (gr_core_probe), bound as the super administrator. The seeded user
1000 at location 1 gets three e-mail accounts, a forwarding rule, a
notification target and a personal list (tests/fixtures/gr_user_objects.sql)
and, for the deletion of its class, a special-user application; the
notification server's query socket run/ns.query is a small server of this
test that says whether the user is logged in.

Usage: gr_core_e2e_test.py BIN_DIR SOURCE_DIR PROBE
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC, PROBE = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402
from query_stand_in import QueryStandIn  # noqa: E402


class GRCore(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxgr-core-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            cls.mailbox_id, cls.user_id = con.execute(
                "SELECT MailboxID, UserID FROM QXMBoxUser WHERE MailboxNum = '1000' AND LocationID = 1").fetchone()
            with open(os.path.join(SRC, "tests", "fixtures", "gr_user_objects.sql")) as f:
                con.executescript(f.read())
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        # The user changes (resynchronisation and sync status) are the super
        # administrator's: the library binds as it.
        dirsrv.point_client(BIN, cls.root, cls.env, cls.port)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def probe(self, *args):
        p = subprocess.run([PROBE] + list(args), env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        fields = dict(f.split("=", 1) for f in p.stdout.split())
        return {k: int(v) for k, v in fields.items()}

    def count(self, sql):
        with sqlite3.connect(self.db) as con:
            return con.execute(sql, (self.mailbox_id,)).fetchone()[0]

    def objects(self):
        return {
            "EMAILACCOUNT": self.count("SELECT COUNT(*) FROM QXEmailAccount WHERE MailboxID = ?"),
            "MSGRULE": self.count("SELECT COUNT(*) FROM QXMsgRule WHERE MailboxID = ?"),
            "RNTARGETS": self.count("SELECT COUNT(*) FROM QXRNTargets WHERE UserID ="
                                    " (SELECT UserID FROM QXMBoxUser WHERE MailboxID = ?)"),
            "PERSONALDISTRLIST": self.count("SELECT COUNT(*) FROM QXPdl WHERE UserID ="
                                            " (SELECT UserID FROM QXMBoxUser WHERE MailboxID = ?)"),
        }

    CLASSES = ("0", "EMAILACCOUNT", "MSGRULE", "RNTARGETS", "PERSONALDISTRLIST", "QVMSPECIALUSER")

    def test_0_user_sets_are_counted_and_marked_and_a_notice_marks_the_user_synchronised(self):
        self.assertEqual(self.probe("count", "(usermailboxnum=1000)"), {"rc": 0, "count": 1})
        self.assertEqual(self.probe("count", "(usermailboxnum=4711)"), {"rc": 0, "count": 0})
        self.assertEqual(self.probe("mark", "(usermailboxnum=1000)", "5", "3"), {"rc": 0, "limit": 2})
        self.assertNotIn("SetManualResyncStatus", dirsrv.events(self.root))
        self.assertEqual(self.count("SELECT ManualResyncStatus FROM QXMBoxUser WHERE MailboxID = ?"), 5)
        self.assertEqual(self.probe("mark", "(usermailboxnum=1000)", "6", "0"), {"rc": 0, "limit": 65535})
        self.assertEqual(self.count("SELECT ManualResyncStatus FROM QXMBoxUser WHERE MailboxID = ?"), 5)
        self.assertEqual(self.probe("ndn", "1000", "1")["rc"], 0, dirsrv.events(self.root))
        self.assertIn("User is synced, rc=0, Operation: replication(MailBox: 1000, LocationID: 1)", dirsrv.events(self.root))

    def test_1_nothing_is_deleted_without_an_answer_or_for_a_logged_in_user(self):
        before = self.objects()
        for cls in self.CLASSES:
            self.assertEqual(self.probe("delete", "1000", "1", cls)["rc"], 54166, cls)
        self.assertIn("QXns_QueryLogin", dirsrv.events(self.root))
        ns = QueryStandIn(os.path.join(self.root, "run", "ns.query"), lambda line, pid: "1\n")
        try:
            for cls in self.CLASSES:
                self.assertEqual(self.probe("delete", "1000", "1", cls)["rc"], 54166, cls)
        finally:
            ns.close()
        self.assertEqual(len(ns.lines), len(self.CLASSES))
        self.assertTrue(ns.lines[0][0].startswith("QXns_QueryLogin "), ns.lines[0])
        self.assertIn("User is locked by TUI", dirsrv.events(self.root))
        self.assertEqual(self.objects(), before)
        self.assertEqual(self.count("SELECT COUNT(*) FROM QXMBoxUser WHERE MailboxID = ?"), 1)

    def test_2_each_class_is_deleted(self):
        self.assertEqual(self.objects(), {"EMAILACCOUNT": 3, "MSGRULE": 1, "RNTARGETS": 1, "PERSONALDISTRLIST": 1})
        ns = QueryStandIn(os.path.join(self.root, "run", "ns.query"), lambda line, pid: "0\n")
        try:
            for cls in ("EMAILACCOUNT", "MSGRULE", "RNTARGETS", "PERSONALDISTRLIST"):
                self.assertEqual(self.probe("delete", "1000", "1", cls)["rc"], 0, cls + dirsrv.events(self.root))
                self.assertEqual(self.objects()[cls], 0, cls)
            # The special user's applications (given only now: the directory
            # refuses changes of a special user's entry to the other tests).
            with sqlite3.connect(self.db) as con:
                con.execute("INSERT INTO QXQVMSpecialUser (MailboxID, QVMAppId) VALUES (?, 4)", (self.mailbox_id,))
            rc = self.probe("delete", "1000", "1", "QVMSPECIALUSER")["rc"]
            self.assertNotEqual(rc, 54156, dirsrv.events(self.root))
            self.assertEqual(self.probe("delete", "1001", "1", "EMAILACCOUNT")["rc"], 0)
            self.assertIn("Could not find user", dirsrv.events(self.root))
            self.assertEqual(self.probe("delete", "1000", "1", "GREETING")["rc"], 0)
            self.assertIn("Unexpected object class", dirsrv.events(self.root))
        finally:
            ns.close()

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
