#!/usr/bin/python3
"""qxdirsrv on a fresh root with two multimedia volumes: mailbox users added,
modified and deleted with the ldap-utils clients as an administrator. An add
places the mailbox on a volume, makes its folder, recordings file and spoken
name (checked with qxmmfs), copies the customer's welcome message (built through
the customer profile with a stand-in address module) and announces it to the
transfer agent's spool; a failed add leaves no file behind; a delete asks a test
notification server on run/ns.query, removes the side rows, then the files.

Usage: mailbox_e2e_test.py BIN_DIR SOURCE_DIR STAND_IN_LOCATOR_DIR
"""
import glob
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import threading
import time
import unittest

BIN, SRC, STAND_IN = sys.argv[1], sys.argv[2], sys.argv[3]
PASSWORD = "Mbox1Secret"
ADMIN = "MLId=3000+1,o=quorvane"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests
from query_stand_in import QueryStandIn  # noqa: E402


class NotificationServer(QueryStandIn):
    """Answers the user questions on run/ns.query: ANSWERS maps (call, user id) to the answer."""

    def __init__(self, path):
        self.answers = {}
        self.requests = []
        self.asked = threading.Event()  # set at each request
        self.hold = None  # a threading.Event the answer waits for
        super().__init__(path, self.reply, backlog=8)

    def reply(self, line, pid):
        call, _, user = line.strip().partition(" ")
        self.requests.append((call, user))
        self.asked.set()
        if self.hold is not None:
            self.hold.wait(120)
        return self.answers.get((call, user), "0") + "\n"


class Mailboxes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = dirsrv.memory_temp_dir("qxmbox-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, cls.env)
        for n in ("1", "2"):
            cls.mmfs("create-volume", n)
        # Volume 2 weighs one and a half times volume 1 (the default 100).
        with open(os.path.join(cls.root, "etc", "kwhal.conf"), "a") as f:
            f.write("volume 1 150\n")
        cls.mmfs("mkcab", "_F1\\rec")
        cls.sound = os.path.join(cls.tmp, "welcome.raw")
        with open(cls.sound, "wb") as f:
            f.write(bytes(i % 251 for i in range(16384)))
        cls.recording = cls.mmfs("import", "_F1\\rec\\welcome", cls.sound).strip()
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID,"
                        " IsAdministrator) VALUES (randomblob(16), 1, 1, '3000', 0, 1, 3000, 1)")
        dirsrv.set_password(BIN, cls.env, "3000", PASSWORD)
        # The server's libraries with the stand-in address module (the welcome message's originator).
        cls.lib = os.path.join(cls.tmp, "lib")
        os.mkdir(cls.lib)
        for so in glob.glob(os.path.join(BIN, "..", "lib", "*.so")):
            if os.path.basename(so) != "libqxlocator.so":
                os.symlink(os.path.abspath(so), os.path.join(cls.lib, os.path.basename(so)))
        os.symlink(os.path.join(STAND_IN, "libqxlocator.so"), os.path.join(cls.lib, "libqxlocator.so"))
        cls.ns = NotificationServer(os.path.join(cls.root, "run", "ns.query"))
        cls.start()

    @classmethod
    def start(cls):
        cls.out = open(os.path.join(cls.tmp, "server.out"), "a+")
        env = dict(os.environ, QX_ROOT=cls.root, QX_LIB_DIR=cls.lib,
                   QX_LOCATOR_LOG=os.path.join(cls.tmp, "locator.log"))
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out, env=env)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        cls.ns.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def mmfs(cls, *args, check=True):
        p = subprocess.run([os.path.join(BIN, "qxmmfs")] + list(args), env=cls.env, capture_output=True,
                           timeout=30)
        if check and p.returncode != 0:
            raise AssertionError("qxmmfs %s: %s" % (args, p.stderr.decode(errors="replace")))
        return p.stdout.decode(errors="replace") if check else p

    def entries(self, path):
        p = self.mmfs("entries", path, check=False)
        return [line.split("\t") for line in p.stdout.decode().splitlines()] if p.returncode == 0 else None

    def folders(self, volume="1"):
        return len(self.entries("_F%s\\users" % volume) or [])

    def spoken_names(self):
        return len(self.entries("_F1\\system\\cust1") or [])

    def ldap(self, tool, ldif=None, *args):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D", ADMIN, "-w",
                            PASSWORD] + list(args), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def add(self, mailbox, *attrs, entrytype="8"):
        ldif = "dn: usermailboxnum=%s+locationid=1,o=quorvane\nobjectclass: quorvaneuser\n" % mailbox
        ldif += "entrytype: %s\ncustomerid: 1\nlocationid: 1\nusermailboxnum: %s\n" % (entrytype, mailbox)
        ldif += "".join("%s: %s\n" % a for a in attrs)
        return self.ldap("ldapadd", ldif)

    def delete(self, mailbox, location="1"):
        return self.ldap("ldapdelete", None, "usermailboxnum=%s+locationid=%s,o=quorvane" % (mailbox, location))

    def user(self, mailbox, *columns):
        with sqlite3.connect(self.db) as con:
            return con.execute("SELECT %s FROM QXMBoxUser WHERE MailboxNum = ?" % ", ".join(columns),
                               (mailbox,)).fetchone()

    def count(self, sql, *args, db=None):
        with sqlite3.connect(db or self.db) as con:
            return con.execute(sql, args).fetchone()[0]

    def spooled(self, service):
        folder = os.path.join(self.root, "run", "spool", service)
        calls = []
        for name in sorted(glob.glob(os.path.join(folder, "*.call"))):
            with open(name, "rb") as f:
                calls.append(f.read().decode(errors="replace"))
        return calls

    def test_1_an_add_lands_on_the_best_volume_with_its_three_files(self):
        # Weight per mailbox: 100 and 150, then 100 and 150, then 100 and 75.
        for mailbox in ("4001", "4002", "4003"):
            rc, out = self.add(mailbox, ("uservolumeignore", "1"))
            self.assertEqual(rc, 0, out)
        volumes = [self.user(m, "VolumeID")[0] for m in ("4001", "4002", "4003")]
        self.assertEqual(volumes, [2, 2, 1])
        volume, folder, recordings, spoken, mailbox_id = self.user("4002", "VolumeID", "szFolderName",
                                                                   "UserRecordings", "SpokenNamePath", "MailboxID")
        self.assertTrue(folder.startswith("_F%d." % volume), folder)
        self.assertEqual([e[0] for e in self.entries(folder)], ["recordings"])
        self.assertEqual(self.entries(folder)[0][1], recordings)
        self.assertIn(spoken, [e[1] for e in self.entries("_F1\\system\\cust1")])
        self.assertEqual(self.count("SELECT count(*) FROM QXWebUserPref WHERE mailboxid = ?", mailbox_id), 1)

    def test_2_the_volume_rules(self):
        cases = [
            # (mailbox, attributes, stored volume, folder made)
            ("4101", [("uservolumeid", "_F2")], 2, True),
            ("4102", [("uservolumeid", "2")], 2, True),
            ("4103", [], 1, True),
            # Recorded greetings need no folder.
            ("4104", [("userintpergrtrecorded", "1"), ("spokennamerecorded", "1")], 1, False),
        ]
        for mailbox, attrs, volume, made in cases:
            with self.subTest(mailbox):
                rc, out = self.add(mailbox, *attrs)
                self.assertEqual(rc, 0, out)
                got, folder = self.user(mailbox, "VolumeID", "szFolderName")
                self.assertEqual(got, volume)
                self.assertEqual(bool(folder), made, folder)
        # An unknown volume stores the chosen one.
        rc, out = self.add("4105", ("uservolumeid", "77"))
        self.assertEqual(rc, 0, out)
        self.assertIn(self.user("4105", "VolumeID")[0], (1, 2))
        # Every volume full: 60615 naming uservolumeid, nothing made.
        before = (self.folders("1"), self.folders("2"), self.spoken_names())
        for v in ("1", "2"):
            self.mmfs("quota", v, "1")
        try:
            rc, out = self.add("4106", ("uservolumeignore", "1"))
        finally:
            for v in ("1", "2"):
                self.mmfs("quota", v, "0")
        self.assertEqual(rc, 19, out)
        self.assertIn("60615,0,uservolumeid", out)
        self.assertIsNone(self.user("4106", "1"))
        self.assertEqual((self.folders("1"), self.folders("2"), self.spoken_names()), before)

    def test_3_a_failed_add_leaves_no_file(self):
        before = (self.folders("1"), self.folders("2"), self.spoken_names())
        # The after-add fails: two MWI numbers with one flag.
        rc, out = self.add("4201", ("usermwidn", "4201"), ("usermwidn", "4202"), ("usermwidnenabled", "1"),
                           ("uservolumeignore", "1"))
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60640", out)
        self.assertIsNone(self.user("4201", "1"))
        self.assertEqual((self.folders("1"), self.folders("2"), self.spoken_names()), before)

    def test_4_the_welcome_message_is_copied_into_each_new_local_mailbox(self):
        profile = "dn: custprofid=1,o=quorvane\nchangetype: modify\n"
        rc, out = self.ldap("ldapmodify", profile + "replace: firstmailboxmessage\nfirstmailboxmessage: %s\n-\n"
                            "replace: firstmailboxmessagerecorded\nfirstmailboxmessagerecorded: 1\n" % self.recording)
        self.assertEqual(rc, 0, out)
        name = self.count("SELECT FirstMailboxMessageMail FROM QXCustProf WHERE CustID = 1")
        self.assertTrue(name)
        for f in glob.glob(os.path.join(self.root, "run", "spool", "mta", "*.call")):
            os.unlink(f)
        rc, out = self.add("4301", ("uservolumeid", "2"))
        self.assertEqual(rc, 0, out)
        folder = self.user("4301", "szFolderName")[0]
        # The mailbox is on volume 2 and the welcome message on volume 1: the copy is a file
        # of its own, named after its own id, and the transfer agent is told that name.
        copies = [e[0] for e in self.entries(folder) if e[0] != "recordings"]
        self.assertEqual(len(copies), 1, self.entries(folder))
        self.assertNotEqual(copies[0], name)
        calls = [c for c in self.spooled("mta") if c.startswith("QXmta_ulIMMUpdate\n")]
        self.assertEqual(len(calls), 1, self.spooled("mta"))
        self.assertIn("address 7\nm4301@1\n", calls[0])
        self.assertIn("\n%s\n" % copies[0], calls[0])
        self.assertIn("folder %d\n%s\n" % (len(folder), folder), calls[0])
        # A GR partner user and a type-1024 user get none.
        for mailbox, kind in (("4302", "40"), ("4303", "1024")):
            rc, out = self.add(mailbox, ("uservolumeid", "2"), entrytype=kind)
            self.assertEqual(rc, 0, out)
            folder = self.user(mailbox, "szFolderName")[0]
            if folder:
                self.assertNotIn(name, [e[0] for e in self.entries(folder) or []])
        self.assertEqual(len([c for c in self.spooled("mta") if c.startswith("QXmta_ulIMMUpdate\n")]), 1)
        # A message that is gone fails the add and leaves nothing.
        with sqlite3.connect(self.db) as con:
            con.execute("UPDATE QXCustProf SET FirstMailboxMessageMail = 'missing' WHERE CustID = 1")
        before = (self.folders("2"), self.spoken_names())
        rc, out = self.add("4304", ("uservolumeid", "2"))
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60610", out)
        self.assertIsNone(self.user("4304", "1"))
        self.assertEqual((self.folders("2"), self.spoken_names()), before)
        with sqlite3.connect(self.db) as con:
            con.execute("UPDATE QXCustProf SET FirstMailboxMessageRecorded = 0 WHERE CustID = 1")

    def header_times(self, file_id):
        """(submit, delivery, creation) of message file FILE_ID, read from its header-part record."""
        records = [line.split("\t") for line in self.mmfs("records", file_id).splitlines()]
        for fields in records:
            if fields[1] != "type=5":
                continue
            data = self.mmfs("dump", file_id, fields[0], check=False).stdout
            # The header part: field 9 of 150 bytes, the header's first bytes.
            if data[:8] == struct.pack("<II", 9, 150):
                return tuple(struct.unpack_from("<I", data, 8 + offset)[0] for offset in (19, 23, 31))
        self.fail("no header part in %s: %s" % (file_id, records))

    def test_4b_same_volume_welcome_copies_are_files_of_their_own(self):
        # The welcome message and both mailboxes on volume 1.
        profile = "dn: custprofid=1,o=quorvane\nchangetype: modify\n"
        rc, out = self.ldap("ldapmodify", profile + "replace: firstmailboxmessage\nfirstmailboxmessage: %s\n-\n"
                            "replace: firstmailboxmessagerecorded\nfirstmailboxmessagerecorded: 1\n" % self.recording)
        self.assertEqual(rc, 0, out)
        try:
            name = self.count("SELECT FirstMailboxMessageMail FROM QXCustProf WHERE CustID = 1")
            (source,) = [e[1] for e in self.entries("_F1\\cust\\cust1\\imm") if e[0] == name]
            welcome = self.header_times(source)
            firsts = {}
            for mailbox in ("4311", "4312"):
                # Each add lands in a later second than what came before it.
                time.sleep(1.1)
                rc, out = self.add(mailbox, ("uservolumeid", "1"))
                self.assertEqual(rc, 0, out)
                folder = self.user(mailbox, "szFolderName")[0]
                self.assertTrue(folder.startswith("_F1."), folder)
                (firsts[mailbox],) = [e[1] for e in self.entries(folder) if e[0] != "recordings"]
            self.assertEqual(len({source, firsts["4311"], firsts["4312"]}), 3, "three files")
            times = {m: self.header_times(f) for m, f in firsts.items()}
            self.assertEqual(self.header_times(source), welcome, "the customer's recording is as it was")
            for mailbox, (submit, delivery, creation) in times.items():
                self.assertEqual(submit, delivery, mailbox)
                self.assertEqual(submit, creation, mailbox)
            self.assertGreater(times["4311"][0], welcome[0])
            self.assertGreater(times["4312"][0], times["4311"][0], "the first user's copy keeps its own times")
        finally:
            with sqlite3.connect(self.db) as con:
                con.execute("UPDATE QXCustProf SET FirstMailboxMessageRecorded = 0 WHERE CustID = 1")

    def test_4c_an_adds_spoken_name_is_copied_from_the_recording_it_names(self):
        path = os.path.join(self.tmp, "named.raw")
        data = bytes((i * 7) % 251 for i in range(8192))
        with open(path, "wb") as f:
            f.write(data)
        source = self.mmfs("import", "_F1\\rec\\named", path).strip()
        rc, out = self.add("4321", ("uservolumeid", "1"), ("spokennamepath", source))
        self.assertEqual(rc, 0, out)
        spoken = self.user("4321", "SpokenNamePath")[0]
        self.assertNotEqual(spoken, source, "the user's own file")
        self.assertIn(spoken, [e[1] for e in self.entries("_F1\\system\\cust1")])
        self.assertEqual(self.dump(spoken), data)
        self.assertEqual(self.dump(source), data, "the source stays")
        # A recording that is not there: the add is refused and leaves nothing.
        before = (self.folders("1"), self.folders("2"), self.spoken_names())
        rc, out = self.add("4322", ("uservolumeid", "1"), ("spokennamepath", "_F1.999999"))
        self.assertNotEqual(rc, 0, out)
        self.assertIn("spokennamepath", out)
        self.assertIsNone(self.user("4322", "1"))
        self.assertEqual((self.folders("1"), self.folders("2"), self.spoken_names()), before)

    def test_6_a_copied_spoken_name_is_kept_on_commit_and_dropped_on_failure(self):
        names = {}
        for name, seed in (("sn1", 3), ("sn2", 5)):
            path = os.path.join(self.tmp, name + ".raw")
            data = bytes((i * seed) % 251 for i in range(8192))
            with open(path, "wb") as f:
                f.write(data)
            names[name] = (self.mmfs("import", "_F1\\rec\\" + name, path).strip(), data)
        spoken = self.user("4002", "SpokenNamePath")[0]
        modify = "dn: usermailboxnum=4002+locationid=1,o=quorvane\nchangetype: modify\n"
        rc, out = self.ldap("ldapmodify", modify + "replace: spokennamepath\nspokennamepath: %s\n" % names["sn1"][0])
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.user("4002", "SpokenNamePath")[0], spoken, "the user keeps its own file")
        self.assertEqual(self.dump(spoken), names["sn1"][1])
        # The modify fails after the copy (two MWI numbers with one flag): the copy is dropped.
        rc, out = self.ldap("ldapmodify", modify + "replace: spokennamepath\nspokennamepath: %s\n-\n"
                            "replace: usermwidn\nusermwidn: 4002\nusermwidn: 4003\n-\n"
                            "replace: usermwidnenabled\nusermwidnenabled: 1\n" % names["sn2"][0])
        self.assertNotEqual(rc, 0, out)
        self.assertEqual(self.dump(spoken), names["sn1"][1])

    def test_7_a_server_killed_in_the_middle_of_a_delete_loses_nothing(self):
        rc, out = self.add("4501", ("uservolumeignore", "1"))
        self.assertEqual(rc, 0, out)
        folder, spoken = self.user("4501", "szFolderName", "SpokenNamePath")
        before = [e[0] for e in self.entries(folder)]
        self.assertIn("recordings", before)
        # The server waits for the notification server's answer, inside the delete.
        self.ns.hold = threading.Event()
        self.ns.asked.clear()
        deleting = subprocess.Popen(["ldapdelete", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                                     ADMIN, "-w", PASSWORD, "usermailboxnum=4501+locationid=1,o=quorvane"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(self.ns.asked.wait(60), "the delete asked the notification server")
            self.proc.kill()
            self.proc.wait(60)
        finally:
            self.ns.hold.set()
            self.ns.hold = None
            deleting.wait(60)
        type(self).out.close()
        type(self).start()
        self.assertEqual(self.user("4501", "1"), (1,))
        self.assertEqual([e[0] for e in self.entries(folder)], before)
        self.assertIn(spoken, [e[1] for e in self.entries("_F1\\system\\cust1")])
        # The delete runs again after the restart.
        rc, out = self.delete("4501")
        self.assertEqual(rc, 0, out)
        self.assertIsNone(self.entries(folder))

    def dump(self, name):
        """The audio record of file NAME as bytes."""
        p = self.mmfs("dump", name, "2", check=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def test_5_delete(self):
        rc, out = self.add("4401", ("uservolumeignore", "1"))
        self.assertEqual(rc, 0, out)
        user_id, folder, spoken, mailbox_id = self.user("4401", "hex(UserID)", "szFolderName", "SpokenNamePath",
                                                        "MailboxID")
        csu = os.path.join(self.root, "db", "csu.db")
        with sqlite3.connect(csu) as con:
            con.execute("INSERT INTO CsuConference (UserID, Name) VALUES (?, 'weekly')", (user_id,))
        with sqlite3.connect(self.db) as con:
            con.execute("INSERT INTO QXPdl (UserID, PDLNumber) VALUES (?, 1)", (bytes.fromhex(user_id),))
        # The built-in entries are refused before any lookup.
        self.ns.requests.clear()
        for mailbox, location in (("9999", "2"), ("010101", "2")):
            rc, out = self.delete(mailbox, location)
            self.assertNotEqual(rc, 0, out)
            self.assertIn("60653", out)
        self.assertEqual(self.ns.requests, [])
        # A logged-on user stays.
        self.ns.answers[("QXns_QueryLogin", user_id)] = "1"
        rc, out = self.delete("4401")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60664", out)
        self.assertEqual(self.user("4401", "1"), (1,))
        # Logged off with a desktop client: it is unregistered, then the user goes.
        self.ns.answers[("QXns_QueryLogin", user_id)] = "0"
        self.ns.answers[("QXns_QueryDesktopClient", user_id)] = "1"
        self.ns.requests.clear()
        rc, out = self.delete("4401")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.ns.requests, [("QXns_QueryLogin", user_id), ("QXns_QueryDesktopClient", user_id),
                                            ("QXns_UnregisterDesktopClient", user_id)])
        self.assertIsNone(self.user("4401", "1"))
        for table in ("QXMWI", "QXPdl"):
            self.assertEqual(self.count("SELECT count(*) FROM %s WHERE UserID = ?" % table,
                                        bytes.fromhex(user_id)), 0, table)
        self.assertEqual(self.count("SELECT count(*) FROM CsuConference WHERE UserID = ?", user_id, db=csu), 0)
        self.assertEqual(self.count("SELECT count(*) FROM QXWebUserPref WHERE mailboxid = ?", mailbox_id), 0)
        self.assertIsNone(self.entries(folder), "the folder is gone")
        self.assertNotIn(spoken, [e[1] for e in self.entries("_F1\\system\\cust1")])
        # A remote user is never asked about.
        with sqlite3.connect(self.db) as con:
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID)"
                        " VALUES (randomblob(16), 1, 1, '4402', 16, 1, 4402)")
        self.ns.requests.clear()
        rc, out = self.delete("4402")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.ns.requests, [])
        # An unknown user.
        rc, out = self.delete("4499")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60737", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
