#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root: the synchronisation
servers and the control task with the ldap-utils clients, the rows read back
with sqlite3 and the registry with qxreg; a copy of /bin/sleep stands for the
synchronisation program.

Usage: dirsync_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
PASSWORD = "Sync1Secret"
TASK_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\DirSync"
SERVER_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\QXDIRSRV"
PWD_HEX = "700077006400"  # "pwd" as UTF-16LE bytes


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests


class DirSync(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxsync-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, cls.env)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            con.execute("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'")
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def ldap(self, tool, *args, ldif=None, bind=True):
        creds = ["-D", "MLId=1000+1,o=quorvane", "-w", PASSWORD] if bind else []
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + creds + extra +
                           list(args), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def reg(self, *args):
        p = subprocess.run([os.path.join(BIN, "qxreg")] + list(args), env=self.env, capture_output=True,
                           text=True, timeout=30)
        return p.stdout.strip()

    def add_server(self, sid, name, password=None):
        ldif = ("dn: dirsyncserverid=%d,o=quorvane\nobjectclass: dirsyncserver\ndirsyncserverid: %d\n"
                "dirsyncservername: %s\ndirsyncbasedn: dc=%s\ndirsyncfqdn: %s.example\n" % (sid, sid, name, name, name))
        if password:
            ldif += "dirsyncuserpsswd: %s\n" % password
        return self.ldap("ldapadd", ldif=ldif)

    def test_1_the_local_server_describes_this_directory(self):
        rc, out = self.ldap("ldapsearch", "(&(objectclass=dirsyncserver)(dirsyncserverid=0))")
        self.assertEqual(rc, 0, out)
        self.assertIn("dirsyncbasedn: o=quorvane", out)
        self.assertIn("dirsyncuserlogindn: MLId=010101+2,o=quorvane", out)
        self.assertIn("dirsyncuseraccname: 010101", out)
        self.assertIn("dirsyncfqdn: ", out)
        rc, out = self.ldap("ldapdelete", "dirsyncserverid=0,o=quorvane")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60653,0,dirsyncserverid", out)

    def test_2_a_remote_password_is_stored_encrypted_and_shown_only_to_an_administrator(self):
        rc, out = self.add_server(3, "ad", PWD_HEX)
        self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            stored, key, ver = con.execute("SELECT hex(UserPassword), KeyId, UserPasswordVer FROM QXDirSyncServer"
                                           " WHERE ServerID = 3").fetchone()
        self.assertNotIn(PWD_HEX, stored.upper())
        self.assertEqual((type(key), type(ver)), (int, int))
        rc, out = self.ldap("ldapsearch", "(&(objectclass=dirsyncserver)(dirsyncserverid=3))")
        self.assertEqual(rc, 0, out)
        self.assertIn("dirsyncuserpsswd: " + PWD_HEX + "0000", out)
        self.assertIn("dirsyncbasedn: dc=ad", out)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=dirsyncserver)(dirsyncserverid=3))", bind=False)
        self.assertNotIn(PWD_HEX, out)
        rc, out = self.add_server(4, "bad", "70007")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60720", out)

    def test_3_six_servers_at_most(self):
        with sqlite3.connect(self.db) as con:
            have = con.execute("SELECT count(*) FROM QXDirSyncServer").fetchone()[0]
        for sid in range(10, 10 + 6 - have):
            rc, out = self.add_server(sid, "s%d" % sid)
            self.assertEqual(rc, 0, out)
        rc, out = self.add_server(20, "seventh")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60648,0,dirsyncserverid,Max Number of External AD connections =5", out)

    def test_4_a_stale_task_state_is_cleared_only_without_the_program(self):
        flt = "(objectclass=dirsynccontroltask)"
        prog = os.path.join(self.tmp, "QXDirSync.exe")
        shutil.copy("/bin/sleep", prog)
        sleeper = subprocess.Popen([prog, "30"])
        try:
            self.reg("set", TASK_KEY, "TaskStatus", "sz", "2")
            rc, out = self.ldap("ldapsearch", flt, "dirsyncstatus")
            self.assertEqual(rc, 0, out)
            self.assertIn("dirsyncstatus: 2", out)
            self.assertEqual(self.reg("get", TASK_KEY, "TaskStatus"), "2", "the program runs: the state stays")
        finally:
            sleeper.kill()
            sleeper.wait(timeout=10)
        rc, out = self.ldap("ldapsearch", flt, "dirsyncstatus")
        self.assertIn("dirsyncstatus: 2", out, "this search still shows the old state")
        rc, out = self.ldap("ldapsearch", flt, "dirsyncstatus")
        self.assertIn("dirsyncstatus: 0", out)
        self.assertEqual(self.reg("get", TASK_KEY, "TaskStatus"), "0")

    def add(self, dn, *pairs):
        ldif = "dn: %s,o=quorvane\n" % dn + "".join("%s: %s\n" % p for p in pairs)
        return self.ldap("ldapadd", ldif=ldif)

    def rows(self, sql, *args):
        with sqlite3.connect(self.db) as con:
            return con.execute(sql, args).fetchall()

    def test_5_a_jobs_filters_are_side_rows_and_its_own_row_has_filter_id_minus_one(self):
        dest = str(self.rows("SELECT max(ServerID) FROM QXDirSyncServer")[0][0])
        rc, out = self.add("dirsyncschemaprofid=1", ("objectclass", "dirsyncschemaprof"), ("dirsyncschemaprofid", "1"),
                           ("dirsyncschemaname", "users"), ("dirsyncsrcsrvid", "0"), ("dirsyncdestsrvid", dest))
        self.assertEqual(rc, 0, out)
        rc, out = self.add("dirsyncjobid=1", ("objectclass", "dirsyncjob"), ("dirsyncjobid", "1"),
                           ("dirsyncjobname", "nightly"), ("dirsyncjobschemaprofid", "1"),
                           ("dirsynctemplateids", "1"), ("dirsynctemplateids", "2"),
                           ("dirsyncaddfilters", "(ou=a)"), ("dirsyncaddfilters", "(ou=b)"),
                           ("dirsyncfilterdesc", "first"), ("dirsyncfilterdesc", "second"))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.rows("SELECT FilterID, Name, SchemaProfID FROM QXDirSyncJob"), [(-1, "nightly", 1)])
        self.assertEqual(self.rows("SELECT TemplateIDs, AddFilters, FilterDesc FROM QXDirSyncJobFilter"
                                   " WHERE JobID = 1 ORDER BY TemplateIDs"),
                         [("1", "(ou=a)", "first"), ("2", "(ou=b)", "second")])
        rc, out = self.ldap("ldapsearch", "(&(objectclass=dirsyncjob)(dirsyncjobid=1))", "dirsyncaddfilters",
                            "filterid")
        self.assertEqual(rc, 0, out)
        self.assertIn("dirsyncaddfilters: (ou=a)", out)
        self.assertIn("dirsyncaddfilters: (ou=b)", out)
        # A modify of the filters replaces the side rows; the job's row stays the one row.
        rc, out = self.ldap("ldapmodify", ldif="dn: dirsyncjobid=1,o=quorvane\nchangetype: modify\n"
                            "replace: dirsynctemplateids\ndirsynctemplateids: 7\n-\nreplace: dirsyncaddfilters\n"
                            "dirsyncaddfilters: (ou=c)\n-\nreplace: dirsyncfilterdesc\ndirsyncfilterdesc: third\n-\n"
                            "replace: dirsyncjobname\ndirsyncjobname: weekly\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.rows("SELECT FilterID, Name FROM QXDirSyncJob"), [(-1, "weekly")])
        self.assertEqual(self.rows("SELECT TemplateIDs, AddFilters, FilterDesc FROM QXDirSyncJobFilter"
                                   " WHERE JobID = 1"), [("7", "(ou=c)", "third")])
        # Errors name the attribute behind them.
        for pairs, code in (((("dirsyncjobid", "2"), ("dirsyncjobname", "WEEKLY"), ("dirsyncjobschemaprofid", "1")),
                             "60601,0,dirsyncjobname"),
                            ((("dirsyncjobid", "3"), ("dirsyncjobname", "other"), ("dirsyncjobschemaprofid", "9")),
                             "60600,0,dirsyncschemaprofid")):
            rc, out = self.add("dirsyncjobid=%s" % pairs[0][1], ("objectclass", "dirsyncjob"), *pairs)
            self.assertNotEqual(rc, 0, out)
            self.assertIn(code, out)
        rc, out = self.ldap("ldapdelete", "dirsyncschemaprofid=1,o=quorvane")
        self.assertNotEqual(rc, 0, "a job still uses the profile: " + out)
        self.assertIn("60603,0,dirsyncjobid", out)
        rc, out = self.ldap("ldapdelete", "dirsyncjobid=1,o=quorvane")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.rows("SELECT count(*) FROM QXDirSyncJob"), [(0,)])
        self.assertEqual(self.rows("SELECT count(*) FROM QXDirSyncJobFilter"), [(0,)])

    def test_6_an_entry_map_pairs_each_value_once_per_profile(self):
        if not self.rows("SELECT 1 FROM QXDirSyncSchemaProf WHERE SchemaProfID = 1"):
            with sqlite3.connect(self.db) as con:
                con.execute("INSERT INTO QXDirSyncSchemaProf VALUES (1, 'users', 0, 0)")
        base = (("objectclass", "dirsyncattrmap"), ("dirsyncschemaprofid", "1"))
        rc, out = self.add("dirsyncattrmapid=1", *base, ("dirsyncattrmapid", "1"), ("dirsyncsrcvalues", "ext-1"),
                           ("dirsyncdestvalues", "user-1"))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.rows("SELECT SchemaProfID, SourceValues, DestValues FROM QXDirSyncEntryMap"),
                         [(1, "ext-1", "user-1")])
        for mid, src, dest, code in (("2", "EXT-1", "user-2", "60601,0,dirsyncsrcvalues"),
                                     ("3", "ext-3", "user-1", "60601,0,dirsyncdestvalues")):
            rc, out = self.add("dirsyncattrmapid=" + mid, *base, ("dirsyncattrmapid", mid), ("dirsyncsrcvalues", src),
                               ("dirsyncdestvalues", dest))
            self.assertNotEqual(rc, 0, out)
            self.assertIn(code, out)
        rc, out = self.add("dirsyncattrmapid=4", ("objectclass", "dirsyncattrmap"), ("dirsyncschemaprofid", "9"),
                           ("dirsyncattrmapid", "4"), ("dirsyncsrcvalues", "ext-4"), ("dirsyncdestvalues", "user-4"))
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60600,0,dirsyncschemaprofid", out)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=dirsyncattrmap)(dirsyncsrcvalues=ext-1))",
                            "dirsyncdestvalues")
        self.assertEqual(rc, 0, out)
        self.assertIn("dirsyncdestvalues: user-1", out)
        rc, out = self.add("dirsyncattrmapid=5", *base, ("dirsyncattrmapid", "5"), ("dirsyncsrcvalues", "ext-5"),
                           ("dirsyncdestvalues", "user-5"))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.rows("SELECT count(*) FROM QXDirSyncEntryMap"), [(2,)])

    def test_7_the_builtin_user_is_the_one_the_local_server_names(self):
        (row,) = self.rows("SELECT MailboxNum, LocationID, UserType, MBoxPsswd FROM QXMBoxUser"
                           " WHERE UserID = X'B4D59D58C67847C1B98634F6C81500D9'")
        self.assertEqual(row[:3], ("010101", 2, 8))
        self.assertIsNone(row[3], "no password until the local server's entry sets one")
        rc, out = self.ldap("ldapsearch", "(&(objectclass=dirsyncserver)(dirsyncserverid=0))", "dirsyncuserlogindn")
        self.assertIn("dirsyncuserlogindn: MLId=%s+%d,o=quorvane" % row[:2], out)
        # The built-in number never conflicts with a prefix, while another user's does.
        with sqlite3.connect(self.db) as con:
            con.execute("INSERT OR IGNORE INTO QXMsgLocation (Location, ServerId, DialPlan) VALUES (2, 1, 0)")
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID)"
                        " VALUES (randomblob(16), 1, 2, '020202', 8, 1, 20202)")
        for prefix, ok in (("0101", True), ("0202", False)):
            rc, out = self.ldap("ldapmodify", ldif="dn: netwdelivprofid=1,o=quorvane\nchangetype: modify\n"
                                "replace: amispfx\namispfx: %s\n" % prefix)
            self.assertEqual(rc == 0, ok, "%s: %s" % (prefix, out))
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                            "MLId=010101+2,o=quorvane", "-w", "pwd", "-b", "o=quorvane", "(objectclass=*)", "1.1"],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 49, "no password before the local server's entry sets one: " + p.stdout)
        # The local server's entry gives the built-in user its password: stored salted, a bind with it passes.
        rc, out = self.ldap("ldapmodify", ldif="dn: dirsyncserverid=0,o=quorvane\nchangetype: modify\n"
                            "replace: dirsyncuserpsswd\ndirsyncuserpsswd: %s\n" % PWD_HEX)
        self.assertEqual(rc, 0, out)
        stored = self.rows("SELECT hex(MBoxPsswd), length(MBoxPsswdSalt) FROM QXMBoxUser"
                           " WHERE UserID = X'B4D59D58C67847C1B98634F6C81500D9'")
        self.assertEqual(stored[0][1], 8, stored)
        self.assertNotIn("pwd".encode("utf-16-le").hex().upper(), stored[0][0])
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                            "MLId=010101+2,o=quorvane", "-w", "pwd", "-b", "o=quorvane",
                            "(objectclass=dirsyncserver)", "1.1"],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(DirSync)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
