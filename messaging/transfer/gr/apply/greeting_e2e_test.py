#!/usr/bin/python3
"""GR greetings against qxdirsrv on a root made by scripts/init-root with volume 1,
through the directory client (gr_apply_probe): the seeded user's greeting record
replaced and the entry marked as recorded; a greeting for a mailbox that has no user
here is buffered (the call succeeds and nothing changes); a mailbox that is not a
number is refused. The client binds as the super administrator.

Usage: greeting_e2e_test.py BIN_DIR SOURCE_DIR PROBE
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


class Greetings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxgr-greeting-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        subprocess.run([os.path.join(BIN, "qxmmfs"), "create-volume", "1"], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        cls.file = cls.run_probe("mkgreeting")
        assert cls.file.startswith("_F1."), cls.file
        with open(os.path.join(SRC, "tests", "fixtures", "gr_greeting_users.sql")) as f:
            script = f.read()
        with sqlite3.connect(os.path.join(cls.root, "db", "tarn.db")) as con:
            statement = "\n".join(l for l in script.splitlines() if not l.startswith("--"))
            con.execute(statement, {"file": cls.file})
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        # A user's GR flags and time stamps are the administrators' to write: bind as the super administrator.
        dirsrv.point_client(BIN, cls.root, cls.env, cls.port)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_probe(cls, *args):
        p = subprocess.run([PROBE] + list(args), env=cls.env, capture_output=True, text=True, timeout=120)
        return p.stdout.strip() + p.stderr

    def audio_file(self, data):
        path = os.path.join(self.tmp, "greeting.wav")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def user(self):
        with sqlite3.connect(os.path.join(self.root, "db", "tarn.db")) as con:
            return con.execute("SELECT IntPerGrtRecorded, TimeLastModified, hex(UserTimestamp) FROM QXMBoxUser"
                               " WHERE MailboxNum = '1000' AND LocationID = 1").fetchone()

    def test_1_the_users_greeting_is_replaced_and_marked(self):
        self.assertEqual(self.run_probe("greeting", "1000", "1", self.audio_file(b"NEW")), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.run_probe("audio", self.file), "2:NEW")
        self.assertEqual(self.user(), (1, 1767000000, "0102030405060708"))

    def test_2_a_greeting_without_its_user_is_buffered_and_changes_nothing(self):
        before = self.run_probe("audio", self.file)
        self.assertEqual(self.run_probe("greeting", "4242", "1", self.audio_file(b"LATER")), "rc=0", dirsrv.events(self.root))
        self.assertEqual(self.run_probe("audio", self.file), before)
        folder = os.path.join(self.root, "smtp", "incoming")
        self.assertTrue(os.path.isdir(folder), "the temp folder is under the root")

    def test_3_a_mailbox_that_is_not_a_number_is_refused(self):
        before = self.run_probe("audio", self.file)
        self.assertEqual(self.run_probe("greeting", "1000)(x=*", "1", self.audio_file(b"BAD")), "rc=54166")
        self.assertEqual(self.run_probe("audio", self.file), before)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
