#!/usr/bin/python3
"""Remote users and the GR recipient check of the transfer utilities against
qxdirsrv on a fresh root, through the wire directory client (qxmta_routing_probe)
bound as the account that scripts/init-root gives the directory client (an
administrator without a mailbox, the only caller the marker "existingentry" of
the remote-user adds is allowed from), with the spoken names in the root's file cabinets. What the calls leave is read
in db/tarn.db with sqlite3 and in the cabinets with qxmmfs.

Usage: remote_users_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
REMOTE_LOCATIONS = (20, 21)
CALL_TIMEOUT = 120  # seconds for one probe run

sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402


class RemoteUsers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxmta-ru-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        with sqlite3.connect(cls.db()) as con:
            for loc in REMOTE_LOCATIONS:
                con.execute("INSERT INTO QXLocation (LocationID, CustID, Name) VALUES (?, 1, ?)", (loc, "R%d" % loc))
        cls.run_tool("qxmmfs", "create-volume", "1")
        cls.run_tool("qxmsgtool", "boxes", "1")
        cls.run_tool("qxmmfs", "mkcab", "_F1\\in")
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        # Only the port: the account and its password file are init-root's own.
        dirsrv.point_client_port(BIN, cls.env, cls.port)
        cls.files = 0

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        if not os.environ.get("QX_KEEP"): shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def db(cls):
        return os.path.join(cls.root, "db", "tarn.db")

    @classmethod
    def run_tool(cls, tool, *args):
        p = subprocess.run([os.path.join(BIN, tool)] + list(args), env=cls.env, capture_output=True,
                           timeout=CALL_TIMEOUT)
        if p.returncode != 0:
            raise AssertionError("%s %s: %s" % (tool, args, p.stderr.decode(errors="replace")))
        return p.stdout

    def probe(self, *args):
        out = self.run_tool("qxmta_routing_probe", *args).decode()
        return dict(line.split("=", 1) for line in out.split())

    def add(self, mailbox, location, last="Lee", first="Ann", ext="3301", old=("-", "-"), spoken="-"):
        return int(self.probe("add", "1", mailbox, location, last, first, ext, old[0], old[1], spoken)["rc"])

    def rows(self, where, args=()):
        with sqlite3.connect(self.db()) as con:
            con.row_factory = sqlite3.Row
            return [dict(r) for r in con.execute(
                "SELECT hex(UserID) AS id, MailboxNum, LocationID, UserType, LastName, FirstName, CallBackDN,"
                " SpokenNameRecorded, SpokenNamePath, RULastTimeAccessed, MailboxID FROM QXMBoxUser WHERE "
                + where, args)]

    def user(self, mailbox, location):
        found = self.rows("MailboxNum = ? AND LocationID = ?", (mailbox, location))
        self.assertLessEqual(len(found), 1)
        return found[0] if found else None

    def spoken_file(self, data):
        RemoteUsers.files += 1
        host = os.path.join(self.tmp, "voice%d" % self.files)
        with open(host, "wb") as f:
            f.write(data)
        path = "_F1\\in\\sn%d" % self.files
        self.run_tool("qxmmfs", "import", path, host, "253")
        return path

    def audio(self, path):
        """The bytes of the type-253 record of cabinet file PATH."""
        listing = self.run_tool("qxmmfs", "records", path).decode().splitlines()
        numbers = [line.split()[0].rstrip(":") for line in listing if " 253 " in " %s " % line or
                   "type=253" in line or "type 253" in line]
        self.assertEqual(len(numbers), 1, listing)
        return self.run_tool("qxmmfs", "dump", path, numbers[0])

    def test_the_client_binds_as_init_roots_service_account(self):
        key = self.run_tool("qxreg", "get", dirsrv.CLIENT_KEY, "BindDN").decode().strip()
        self.assertEqual(key, dirsrv.CLIENT_DN)
        pwd = os.path.join(self.root, "etc", "ldapclient.pwd")
        self.assertEqual(os.stat(pwd).st_mode & 0o777, 0o600)
        with open(pwd) as f:
            lines = [line for line in f.read().splitlines() if line.startswith("Password=")]
        self.assertEqual(len(lines), 1)
        self.assertGreaterEqual(len(lines[0]) - len("Password="), 16, "drawn at random, not a built-in one")
        with sqlite3.connect(self.db()) as con:
            row = con.execute("SELECT IsAdministrator, MailboxID, UserType, MBoxPsswd FROM QXMBoxUser"
                              " WHERE MailboxNum = '000000' AND LocationID = 2").fetchone()
        self.assertEqual(row[:3], (1, 0, 8192), "an administrator without a mailbox, in no user view")
        self.assertNotIn(lines[0][len("Password="):].encode(), row[3] or b"", "kept salted, never in clear")

    def test_added_renamed_time_stamped_and_deleted(self):
        # Learnt from a renamed sender whose old identity is unknown: added, never accessed.
        self.assertEqual(self.add("4711", "20", old=("4700", "20")), 0)
        u = self.user("4711", 20)
        self.assertIsNotNone(u)
        self.assertEqual((u["UserType"], u["LastName"], u["FirstName"], u["CallBackDN"], u["RULastTimeAccessed"],
                          u["SpokenNameRecorded"]), (16, "Lee", "Ann", "3301", 0, 0))
        self.assertGreater(u["MailboxID"], 0)
        self.assertNotEqual(u["id"], "F" * 32, "the directory gives the entry an id of its own")
        self.assertTrue(u["SpokenNamePath"])
        # Renamed through its old mailbox and location: the same entry, moved.
        self.assertEqual(self.add("4712", "21", first="Anne", ext="3302", old=("4711", "20")), 0)
        self.assertIsNone(self.user("4711", 20))
        moved = self.user("4712", 21)
        self.assertEqual((moved["id"], moved["FirstName"], moved["CallBackDN"]), (u["id"], "Anne", "3302"))
        # Addressed again under its own identity: time-stamped.
        self.assertEqual(self.add("4712", "21", first="Anne", ext="3302"), 0)
        self.assertGreater(self.user("4712", 21)["RULastTimeAccessed"], 0)
        with sqlite3.connect(self.db()) as con:
            con.execute("UPDATE QXMBoxUser SET RULastTimeAccessed = 0 WHERE UserID = X'%s'" % u["id"])
        self.assertEqual(int(self.probe("stamp", u["id"])["rc"]), 0)
        self.assertGreater(self.user("4712", 21)["RULastTimeAccessed"], 0)
        # Deleted.
        self.assertEqual(int(self.probe("delete", "1", "4712", "21")["rc"]), 0)
        self.assertEqual(self.rows("UserID = X'%s'" % u["id"]), [])

    def system_files(self):
        """The spoken-name system files of customer 1."""
        return set(self.run_tool("qxmmfs", "entries", "_F1\\system\\cust1").decode().splitlines())

    def test_the_file_made_for_a_new_entry_is_the_one_it_keeps(self):
        # With or without a recorded name: one new system file per entry, the one
        # the entry names, and none left behind when the entry is deleted.
        for mailbox, spoken in (("5101", None), ("5102", b"a voice")):
            with self.subTest(mailbox=mailbox):
                given = self.spoken_file(spoken) if spoken else "-"
                before = self.system_files()
                self.assertEqual(self.add(mailbox, "20", spoken=given), 0)
                made = self.system_files() - before
                u = self.user(mailbox, 20)
                self.assertEqual(len(made), 1, made)
                self.assertIn(u["SpokenNamePath"].rsplit("\\", 1)[-1], made.pop().split(), u)
                self.assertEqual(int(self.probe("delete", "1", mailbox, "20")["rc"]), 0)
                self.assertEqual(self.system_files(), before)

    def test_spoken_name_is_copied_byte_for_byte(self):
        voice = bytes(range(256)) * 3 + b"tail"
        self.assertEqual(self.add("5001", "20", spoken=self.spoken_file(voice)), 0)
        u = self.user("5001", 20)
        self.assertEqual(u["SpokenNameRecorded"], 1)
        self.assertEqual(self.audio(u["SpokenNamePath"]), voice)
        # A new spoken name replaces the copy's record, in the same file.
        self.assertEqual(self.add("5001", "20", spoken=self.spoken_file(b"second voice")), 0)
        again = self.user("5001", 20)
        self.assertEqual(again["SpokenNamePath"], u["SpokenNamePath"])
        self.assertEqual(self.audio(again["SpokenNamePath"]), b"second voice")

    def test_a_local_user_is_left_alone(self):
        before = self.user("1000", 1)
        self.assertEqual(before["UserType"], 8)
        self.assertEqual(self.add("1000", "1", last="Intruder", spoken=self.spoken_file(b"not mine")), 54166)
        self.assertEqual(self.user("1000", 1), before)

    def test_two_processes_adding_one_remote_user_leave_one_entry(self):
        for mailbox in ("8000", "8001", "8002", "8003"):
            args = ["add", "1", mailbox, "20", "Par", "Allel", "1", "-", "-", "-"]
            procs = [subprocess.Popen([os.path.join(BIN, "qxmta_routing_probe")] + args, env=self.env,
                                      stdout=subprocess.PIPE) for _ in range(2)]
            outs = [p.communicate(timeout=CALL_TIMEOUT)[0].decode().strip() for p in procs]
            self.assertEqual(outs, ["rc=0", "rc=0"], mailbox)
            self.assertEqual(len(self.rows("MailboxNum = ? AND LocationID = 20", (mailbox,))), 1, mailbox)

    def test_identities_that_would_widen_a_search_are_refused(self):
        with sqlite3.connect(self.db()) as con:
            for mailbox, location in (("1001", 20), ("1002", 21), ("11", 20)):
                con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, LastName,"
                            " MailboxID) VALUES (randomblob(16), 1, ?, ?, 16, 'Remote', -1)", (location, mailbox))
        before = self.rows("LocationID IN (1, 20, 21)")
        for mailbox, location in (("1*", "20"), (")(", "20"), ("*", "*"), ("1001", "2*"), ("1001)(x=1", "20")):
            with self.subTest(mailbox=mailbox, location=location):
                self.assertEqual(self.add(mailbox, location, last="Wide"), 54151)
                self.assertEqual(self.add("1003", "20", old=(mailbox, location)), 54151)
                self.assertEqual(int(self.probe("delete", "1", mailbox, location)["rc"]), 54151)
                self.assertEqual(int(self.probe("checkgr", mailbox, location)["rc"]), 54151)
        self.assertEqual(self.rows("LocationID IN (1, 20, 21)"), before)

    def test_gr_recipients_are_copies_and_partner_entries(self):
        with sqlite3.connect(self.db()) as con:
            for mailbox, kind in (("6000", 40), ("6002", 16), ("6003", 8)):
                con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, LastName,"
                            " MailboxID) VALUES (randomblob(16), 1, 21, ?, ?, 'GR', -1)", (mailbox, kind))
        # A GR copy at its own location is one; a remote or local user, or another location, is not.
        for mailbox, location, not_found in (("6000", "21", 0), ("6002", "21", 1), ("6003", "21", 1),
                                             ("6000", "20", 1), ("1000", "1", 1), ("6004", "21", 1)):
            with self.subTest(mailbox=mailbox, location=location):
                self.assertEqual(self.probe("checkgr", mailbox, location), {"rc": "0", "not_found": str(not_found)})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
