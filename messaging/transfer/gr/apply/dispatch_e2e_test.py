#!/usr/bin/python3
"""The GR dispatch (QXmta_AddUpdateUser) against qxdirsrv on a root made by
scripts/init-root with volume 1, through gr_apply_probe: the partner's messages
are made by the directory's own GR line writer and composer ("compose") and
run in one probe process each ("dispatch"). Shown: every row of the
time-stamp decision, the agent commands the dispatch spools (run/spool/mta/),
a change buffered until its user's "Add" and replayed with the local time
stamps, an "Add" over an older local user (deleted first; refused with 60664
or 54166 when the user is logged on), unknown classes, the per-object mutex
(its name limit, and two processes changing one user in turn) and lines
outside the allow-list that never reach the directory.

Stand-ins answer the notification server's login question (run/ns.query) and,
where a test needs it, the transfer agent's manual-resynchronisation question
(run/mta.query). The client binds as the super administrator.

Usage: dispatch_e2e_test.py BIN_DIR SOURCE_DIR PROBE
"""
import glob
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

BIN, SRC, PROBE = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402
from query_stand_in import QueryStandIn  # noqa: E402

STORE_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore"
WAIT = 120  # seconds a probe or an awaited event may take at most


def user_lines(mailbox, entry_type=8):
    """Lines of a new user as the partner sends them; its location is the partner's own (5)."""
    return ["entrytype=%d" % entry_type, "customerid=1", "usermailboxnum=" + mailbox, "locationid=5",
            "cosname=Default", "locallangname=English"]


def spool_calls(root, pid=None):
    """The agent commands in ROOT's run/spool/mta/ in their order, as (name,
    [argument values]); only those of process PID when given."""
    calls = []
    for name in sorted(glob.glob(os.path.join(root, "run", "spool", "mta", "*.call"))):
        if pid is not None and os.path.basename(name).split("-")[1] != str(pid):
            continue
        with open(name, "rb") as f:
            data = f.read()
        head, _, rest = data.partition(b"\n")
        args = []
        while rest:
            arg, _, rest = rest.partition(b"\n")
            _, size = arg.split(b" ")
            args.append(rest[:int(size)].decode())
            rest = rest[int(size) + 1:]
        calls.append((head.decode(), args))
    return calls


class Dispatch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxgr-dispatch-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        cls.tool("qxmmfs", "create-volume", "1")
        cls.tool("qxreg", "set", STORE_KEY, "MailboxSetupWaitMs", "dword", "0")
        with open(os.path.join(SRC, "tests", "fixtures", "gr_dispatch_users.sql")) as f:
            script = f.read()
        with sqlite3.connect(cls.db()) as con:
            con.executescript(script)
        # Who is logged on: user id (32 hex digits) -> "all" (by telephone: every asker
        # is told so) or "server" (only the directory is told: the user logged on
        # after the dispatch's own check).
        cls.logged_on = {}
        cls.ns = QueryStandIn(os.path.join(cls.root, "run", "ns.query"), cls.ns_answer)
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        # A user's GR time stamps are the administrators' to write: bind as the super administrator.
        dirsrv.point_client(BIN, cls.root, cls.env, cls.port)
        cls.n = 0

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.ns.close()
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def tool(cls, name, *args):
        subprocess.run([os.path.join(BIN, name)] + list(args), env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)

    @classmethod
    def db(cls):
        return os.path.join(cls.root, "db", "tarn.db")

    @classmethod
    def ns_answer(cls, line, pid):
        call, _, user = line.partition(" ")
        if call == "QXns_QueryLogin":
            who = cls.logged_on.get(user)
            return "1\n" if who == "all" or (who == "server" and pid == cls.proc.pid) else "0\n"
        return "0\n"

    def message(self, klass, mailbox, stamp, *lines, location="1", modified=None):
        """A file holding the partner's message of KLASS for MAILBOX with time stamp STAMP."""
        p = subprocess.run([PROBE, "compose", klass, mailbox, location, str(stamp),
                            str(modified if modified is not None else stamp * 10)] + list(lines),
                           env=self.env, capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(p.returncode, 0, p.stderr)
        type(self).n += 1
        path = os.path.join(self.tmp, "message%d.txt" % self.n)
        with open(path, "w") as f:
            f.write(p.stdout)
        return path

    def dispatch(self, *specs, options=()):
        """Runs "ACTION:M:FILE" specs in one probe: (output lines, the agent commands it spooled)."""
        p = subprocess.Popen([PROBE, "dispatch"] + list(options) + list(specs), env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = p.communicate(timeout=WAIT)
        return out.split("\n")[:-1] + ([err] if p.returncode else []), spool_calls(self.root, p.pid)

    def user(self, mailbox):
        with sqlite3.connect(self.db()) as con:
            return con.execute("SELECT hex(UserID), UserType, FirstName, LastName, TimeLastModified,"
                               " hex(UserTimestamp), ManualResyncStatus FROM QXMBoxUser"
                               " WHERE MailboxNum = ? AND LocationID = 1", (mailbox,)).fetchone()

    def test_rows_of_the_time_stamp_decision(self):
        # (row, mailbox, action, manual sync state, record stamp, result, the user after it:
        # None = unchanged, else (last name, last modified, time stamp, resync status)).
        cases = [
            ("c: newer update applied, stamps moved", "2001", "Update", 0, 200, "rc=0",
             ("Applied", 2000, "C800000000000000", 0)),
            ("d: resynchronising user, manual state 2", "2002", "Update", 2, 200, "rc=0", None),
            ("f: older add while resynchronising marks the user", "2003", "Add", 1, 100, "rc=0",
             ("Newer", 9000, "8403000000000000", 3)),
            ("g: manual state 2 on another resync status", "2004", "Update", 2, 200, "rc=0", None),
            ("h: older update ignored", "2005", "Update", 0, 100, "rc=0", None),
            ("i: no row applies", "2004", "Update", 0, 200, "rc=54166", None),
        ]
        for row, mailbox, action, manual, stamp, result, after in cases:
            with self.subTest(row):
                before = self.user(mailbox)
                lines, spooled = self.dispatch("%s:%d:%s" % (action, manual, self.message(
                    "QUORVANEUSER", mailbox, stamp, "surname=Applied")))
                self.assertEqual(lines, [result], dirsrv.events(self.root)[-3000:])
                self.assertEqual(spooled, [])
                now = self.user(mailbox)
                if after is None:
                    self.assertEqual(now, before)
                else:
                    self.assertEqual(now[0:2], before[0:2], "the same entry")
                    self.assertEqual(now[3:], after)
        self.assertIn("User was not updated. MB: 2004, LocID: 1, Subj: Update, GRSyncState: 2, MSyncState: 0 (1)",
                      dirsrv.events(self.root))

    def test_row_a_an_add_of_a_missing_user(self):
        # Without a manual resynchronisation the user is added, under the message's location.
        lines, spooled = self.dispatch("Add:0:" + self.message("QUORVANEUSER", "4711", 300, *user_lines("4711"),
                                                               "surname=Added"))
        self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
        self.assertEqual(spooled, [])
        added = self.user("4711")
        self.assertIsNotNone(added, "the user is added at the message's location")
        self.assertEqual(added[1:], (8, None, "Added", 3000, "2C01000000000000", 0))
        # Its SMTP mailbox: location 1's SMTP code and the mailbox.
        with sqlite3.connect(self.db()) as con:
            self.assertEqual(con.execute("SELECT SMTPMailAddress FROM QXMBoxUser WHERE MailboxNum = '4711'")
                             .fetchone(), ("674711",))
        # While the agent resynchronises with the partner (value 2), the partner's user
        # that is not a GR copy is deleted there instead: one QXmta_ulDelGrUser, nothing added.
        agent = QueryStandIn(os.path.join(self.root, "run", "mta.query"), lambda line, pid: "2\n")
        try:
            lines, spooled = self.dispatch("Add:1:" + self.message("QUORVANEUSER", "4712", 300, *user_lines("4712"),
                                                                   "surname=Gone"))
            self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
            self.assertEqual(spooled, [("QXmta_ulDelGrUser", ["4712", "1"])])
            self.assertIsNone(self.user("4712"))
            self.assertIn("QXmta_ulGRGetManualSyncValues 1", [line for line, _ in agent.lines])
            # A GR copy (entry type 40) is added all the same.
            lines, spooled = self.dispatch("Add:1:" + self.message("QUORVANEUSER", "4713", 300,
                                                                   *user_lines("4713", 40), "surname=Copy"))
            self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
            self.assertEqual(spooled, [])
            self.assertEqual(self.user("4713")[3], "Copy")
            # An add of a user that is here and older becomes an update of it then
            # (the same entry, nothing deleted), and the caller is told so.
            before = self.user("2011")
            lines, spooled = self.dispatch("Add:1:" + self.message("QUORVANEUSER", "2011", 200, *user_lines("2011"),
                                                                   "surname=Converted"))
            self.assertEqual(lines, ["rc=0 converted=1"], dirsrv.events(self.root)[-3000:])
            self.assertEqual(spooled, [])
            self.assertEqual(self.user("2011")[0], before[0])
            self.assertEqual(self.user("2011")[3:6], ("Converted", 2000, "C800000000000000"))
        finally:
            agent.close()
        # With no agent to ask, the add goes on.
        lines, spooled = self.dispatch("Add:1:" + self.message("QUORVANEUSER", "4714", 300, *user_lines("4714"),
                                                               "surname=NoAgent"))
        self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
        self.assertEqual(self.user("4714")[3], "NoAgent")

    def test_row_b_an_add_over_an_older_local_user(self):
        old = self.user("2006")
        lines, spooled = self.dispatch("Add:0:" + self.message("QUORVANEUSER", "2006", 200, *user_lines("2006"),
                                                               "surname=Again"))
        self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
        self.assertEqual(spooled, [])
        new = self.user("2006")
        self.assertNotEqual(new[0], old[0], "the old entry was deleted and the user added again")
        self.assertEqual(new[1:], (8, None, "Again", 2000, "C800000000000000", 0))
        # Logged on: the directory refuses the delete (60664), or the dispatch's own check
        # finds the user logged on by telephone (54166); either way nothing changes.
        for mailbox, who, result in (("2007", "server", "rc=60664"), ("2008", "all", "rc=54166")):
            with self.subTest(mailbox):
                before = self.user(mailbox)
                self.logged_on[before[0]] = who
                lines, spooled = self.dispatch("Add:0:" + self.message(
                    "QUORVANEUSER", mailbox, 200, *user_lines(mailbox), "surname=Again"))
                self.assertEqual(lines, [result], dirsrv.events(self.root)[-3000:])
                self.assertEqual(spooled, [])
                self.assertEqual(self.user(mailbox), before)
        self.assertIn("Mailbox will not be changed because user is logged in", dirsrv.events(self.root))

    def test_an_add_that_cannot_be_written_leaves_the_older_local_user(self):
        # A class of service this server does not have: refused before anything is deleted.
        whole = "SELECT * FROM QXMBoxUser WHERE MailboxNum = '2012'"
        with sqlite3.connect(self.db()) as con:
            before = con.execute(whole).fetchone()
        lines, _ = self.dispatch("Add:0:" + self.message("QUORVANEUSER", "2012", 200, "entrytype=8", "customerid=1",
                                                         "usermailboxnum=2012", "locationid=5",
                                                         "cosname=NoSuchCos", "surname=New"))
        self.assertEqual(lines, ["rc=54184"])
        with sqlite3.connect(self.db()) as con:
            self.assertEqual(con.execute(whole).fetchone(), before, "not even deleted and added back")
        # A value the directory refuses (an entry type it does not know) fails the add after
        # the delete: the old user is added back under its own ids.
        before = self.user("2013")
        with sqlite3.connect(self.db()) as con:
            mailbox_id = con.execute("SELECT MailboxID FROM QXMBoxUser WHERE MailboxNum = '2013'").fetchone()
        lines, _ = self.dispatch("Add:0:" + self.message("QUORVANEUSER", "2013", 200, "entrytype=99", "customerid=1",
                                                         "usermailboxnum=2013", "locationid=5", "surname=New"))
        self.assertEqual(lines, ["rc=60606"])
        self.assertEqual(self.user("2013"), before, dirsrv.events(self.root)[-3000:])
        with sqlite3.connect(self.db()) as con:
            self.assertEqual(con.execute("SELECT MailboxID FROM QXMBoxUser WHERE MailboxNum = '2013'").fetchone(),
                             mailbox_id)

    def test_a_family_add_replaces_the_familys_objects_and_the_user_stays(self):
        # An "Add" of notification targets once deleted the whole user and answered 0.
        before = self.user("2015")
        lines, spooled = self.dispatch("Add:0:" + self.message(
            "RNTARGETS", "2015", 200, "rntargetdn=5550111", "rntargetdevicetype=7", "rntargetenabled=1",
            "rntargetdescription=pager"))
        self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
        self.assertEqual(spooled, [])
        # The same entry, its time stamps moved as an update moves them.
        self.assertEqual(self.user("2015"), before[0:4] + (2000, "C800000000000000", 0))
        with sqlite3.connect(self.db()) as con:
            self.assertEqual(con.execute("SELECT TargetDN, DeviceType FROM QXRNTargets WHERE hex(UserID) = ?",
                                         (before[0],)).fetchall(), [("5550111", 7)])

    def test_a_repeated_add_of_a_user_keeps_its_id_mailbox_and_messages(self):
        # The partner's message came twice: the second "Add" once gave the user a
        # new id and an empty mailbox.
        add = self.message("QUORVANEUSER", "4730", 300, *user_lines("4730"), "surname=Twice")
        lines, _ = self.dispatch("Add:0:" + add)
        self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
        with sqlite3.connect(self.db()) as con:
            first = con.execute("SELECT hex(UserID), MailboxID, szFolderName FROM QXMBoxUser"
                                " WHERE MailboxNum = '4730'").fetchone()
        self.assertTrue(first[2], "the user has a mailbox folder")
        body = os.path.join(self.tmp, "message.bin")
        with open(body, "wb") as f:
            f.write(b"a message of user 4730")
        self.tool("qxmmfs", "import", first[2] + "\\m4730", body)
        lines, spooled = self.dispatch("Add:0:" + add)
        self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
        self.assertEqual(spooled, [])
        with sqlite3.connect(self.db()) as con:
            self.assertEqual(con.execute("SELECT hex(UserID), MailboxID, szFolderName FROM QXMBoxUser"
                                         " WHERE MailboxNum = '4730'").fetchall(), [first])
        p = subprocess.run([os.path.join(BIN, "qxmmfs"), "entries", first[2]], env=self.env, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("m4730", [line.split("\t")[0] for line in p.stdout.splitlines()])
        self.assertEqual(self.user("4730")[3:6], ("Twice", 3000, "2C01000000000000"))

    def test_an_update_before_the_users_add_waits_and_is_replayed_once(self):
        # The partner's update (stamp 150) comes before its add (200): it waits, is replayed
        # by the add although the user is newer then (with the user's stamps), and the
        # buffer's key is emptied: the next add of the user replays nothing again.
        update = self.message("QUORVANEUSER", "4720", 150, "surname=Buffered")
        add = self.message("QUORVANEUSER", "4720", 200, *user_lines("4720"), "surname=First")
        later = self.message("QUORVANEUSER", "4720", 300, "surname=Second")
        again = self.message("QUORVANEUSER", "4720", 400, *user_lines("4720"), "surname=Third")
        lines, spooled = self.dispatch("Update:0:" + update)
        self.assertEqual(lines, ["rc=0"])
        self.assertIsNone(self.user("4720"), "another process's buffer is not this one's")
        lines, spooled = self.dispatch("Update:0:" + update, "Add:0:" + add, "Update:0:" + later,
                                       "Add:0:" + again)
        self.assertEqual(lines, ["rc=0"] * 4, dirsrv.events(self.root)[-3000:])
        self.assertEqual(spooled, [])
        self.assertEqual(self.user("4720")[3:], ("Third", 4000, "9001000000000000", 0))
        # The same first two alone: the replayed update is applied with the add's stamps.
        lines, _ = self.dispatch("Update:0:" + self.message("QUORVANEUSER", "4721", 150, "surname=Buffered"),
                                 "Add:0:" + self.message("QUORVANEUSER", "4721", 200, *user_lines("4721"),
                                                         "surname=First"))
        self.assertEqual(lines, ["rc=0", "rc=0"], dirsrv.events(self.root)[-3000:])
        self.assertEqual(self.user("4721")[3:], ("Buffered", 2000, "C800000000000000", 0))

    def test_unknown_classes_and_the_mutex_name_limit(self):
        before = self.user("2001")
        # A system record (no mailbox) of a class no handler takes: 0, nothing changed.
        lines, spooled = self.dispatch("Update:0:" + self.message("NOSUCHCLASS", "", 500, "surname=Nobody"))
        self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
        self.assertEqual(spooled, [])
        # A user's record of such a class has no time-stamp attribute: 54166.
        lines, _ = self.dispatch("Update:0:" + self.message("NOSUCHCLASS", "2001", 500, "surname=Nobody"))
        self.assertEqual(lines, ["rc=54166"])
        self.assertIn("LDAP timestamp name not found for class NOSUCHCLASS", dirsrv.events(self.root))
        self.assertEqual(self.user("2001"), before)
        # The per-object mutex: a name of 259 characters is taken, one of 260 refused.
        base = 36 + 3 + len("QUORVANEUSER")
        self.assertEqual(self.probe("mutex", "1" * (259 - base - 1), "1", "QUORVANEUSER"), "rc=0")
        self.assertEqual(self.probe("mutex", "1" * (260 - base - 1), "1", "QUORVANEUSER"), "rc=54166")
        self.assertIn("characters limit exceeded", dirsrv.events(self.root))
        # A record cannot carry a mailbox that long: the message is refused before the dispatch.
        lines, _ = self.dispatch("Update:0:" + self.message("QUORVANEUSER", "1" * 40, 500))
        self.assertTrue(lines[0].startswith("parse error"), lines)

    def probe(self, *args):
        p = subprocess.run([PROBE] + list(args), env=self.env, capture_output=True, text=True, timeout=WAIT)
        return p.stdout.strip() + p.stderr

    def test_two_processes_changing_one_user_run_in_turn(self):
        trace = os.path.join(self.tmp, "turns.txt")
        hold = os.path.join(self.tmp, "release")
        first = subprocess.Popen([PROBE, "dispatch", "--trace", trace, "A", "--hold", hold,
                                  "Update:0:" + self.message("QUORVANEUSER", "2010", 200, "surname=First")],
                                 env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            self.wait_for(trace, "A in")
            # While A holds the user's mutex, a change of the same object that may wait only
            # briefly gives up with 54166 and changes nothing.
            before = self.user("2010")
            lines, _ = self.dispatch("Update:0:" + self.message("QUORVANEUSER", "2010", 250, "surname=Late"),
                                     options=("--wait", "200"))
            self.assertEqual(lines, ["rc=54166"])
            self.assertEqual(self.user("2010"), before)
            # A change of another user is not held up.
            lines, _ = self.dispatch("Update:0:" + self.message("QUORVANEUSER", "2009", 250, "surname=Other"),
                                     options=("--wait", "200"))
            self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
            second = subprocess.Popen([PROBE, "dispatch", "--trace", trace, "B",
                                       "Update:0:" + self.message("QUORVANEUSER", "2010", 300, "surname=Second")],
                                      env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.wait_for(trace, "B waiting")
            time.sleep(1)  # B's chance to get in wrongly; the order below holds however long this is
            with open(hold, "w"):
                pass
            out_b, _ = second.communicate(timeout=WAIT)
        finally:
            with open(hold, "w"):
                pass
            out_a, _ = first.communicate(timeout=WAIT)
        self.assertEqual(out_a, "rc=0\n")
        self.assertEqual(out_b, "rc=0\n")
        with open(trace) as f:
            events = f.read().split("\n")[:-1]
        # B asked for the mutex while A held it, and got in only after A was out.
        self.assertEqual(events, ["A waiting", "A in", "B waiting", "A out", "A done", "B in", "B out", "B done"])
        self.assertEqual(self.user("2010")[3:6], ("Second", 3000, "2C01000000000000"))

    def test_a_process_killed_inside_the_mutex_holds_up_nobody(self):
        trace = os.path.join(self.tmp, "killed.txt")
        before = self.user("2014")
        held = subprocess.Popen([PROBE, "dispatch", "--trace", trace, "K", "--hold", os.path.join(self.tmp, "never"),
                                 "Update:0:" + self.message("QUORVANEUSER", "2014", 200, "surname=Killed2")],
                                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.wait_for(trace, "K in")
        finally:
            held.kill()
            held.wait(timeout=WAIT)
        self.assertEqual(self.user("2014"), before, "killed before its write")
        # The next change of the object gets the mutex the killed owner left (the first
        # taker may give up once on the abandoned mutex), without waiting for it to time out.
        change = self.message("QUORVANEUSER", "2014", 300, "surname=After")
        lines, _ = self.dispatch("Update:0:" + change)
        if lines != ["rc=0"]:
            self.assertEqual(lines, ["rc=54166"])
            lines, _ = self.dispatch("Update:0:" + change)
        self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
        self.assertEqual(self.user("2014")[3:6], ("After", 3000, "2C01000000000000"))

    def wait_for(self, path, line):
        deadline = time.time() + WAIT
        while time.time() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    if line in f.read().split("\n"):
                        return
            time.sleep(0.05)
        self.fail("%s never came" % line)

    def test_lines_outside_the_allow_list_never_reach_the_directory(self):
        before = self.user("2009")
        with sqlite3.connect(self.db()) as con:
            admin_before = con.execute("SELECT MailboxID, SyncStatus FROM QXMBoxUser WHERE MailboxNum = '2009'"
                                       ).fetchone()
        lines, _ = self.dispatch("Update:0:" + self.message("QUORVANEUSER", "2009", 400, "surname=Listed2",
                                                            "userid=00000000000000000000000000009999",
                                                            "mailboxid=77", "usersyncstatus=1",
                                                            "userpinpsswd=secret-value"))
        self.assertEqual(lines, ["rc=0"], dirsrv.events(self.root)[-3000:])
        self.assertEqual(self.user("2009")[0], before[0])
        self.assertEqual(self.user("2009")[3], "Listed2")
        with sqlite3.connect(self.db()) as con:
            self.assertEqual(con.execute("SELECT MailboxID, SyncStatus FROM QXMBoxUser WHERE MailboxNum = '2009'"
                                         ).fetchone(), admin_before)
        events = dirsrv.events(self.root)
        for name in ("userid", "mailboxid", "usersyncstatus", "userpinpsswd"):
            self.assertIn("line %s of class QUORVANEUSER dropped" % name, events)
        self.assertNotIn("secret-value", events)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
