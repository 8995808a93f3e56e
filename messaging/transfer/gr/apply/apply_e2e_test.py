#!/usr/bin/python3
"""GR replication calls against qxdirsrv on a root made by scripts/init-root,
through the directory client (gr_apply_probe): the partner's maintenance state
read by each server's type, the user counts from resource parameters 401 and
472, and an e-mail server record of the partner added, updated when newer and
deleted. The client binds as the seeded user made an administrator, since the
resource parameters are for administrators only.

Usage: apply_e2e_test.py BIN_DIR SOURCE_DIR PROBE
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

KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient"


def server_message(ip, operation, modified, port):
    return ("%%HEADER%%=%%BEGIN%%\nobjectclass=EMAILSERVER\nentrynum=1\nattribquantity=4\n"
            "emailsrvip=%s\noperation=%s\nemailsrvlasttimemodified=%d\n%%HEADER%%=%%END%%\n"
            "%%DATA%%=%%BEGIN%%\ncustomerid=1\nemailsrvip=%s\nemailsrvport=%d\nisadministrator=1\n"
            "%%DATA%%=%%END%%\n" % (ip, operation, modified, ip, port))


class Apply(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxgr-apply-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        with sqlite3.connect(os.path.join(cls.root, "db", "tarn.db")) as con:
            con.execute("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'")
            # The partner is returned before this server: each is known by its type.
            con.execute("INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN, ServerType, MaintenanceStatus)"
                        " VALUES (1, 1, 'partner', 'partner.example', 5, 1)")
            con.execute("UPDATE QXMsgServer SET ServerType = 0 WHERE ServerID = 2")
            con.execute("INSERT OR REPLACE INTO QXResParameter (ParamID, CurrentValue, ParamLimit) VALUES (401, 30, 1000)")
            con.execute("INSERT OR REPLACE INTO QXResParameter (ParamID, CurrentValue, ParamLimit) VALUES (472, 12, 500)")
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        subprocess.run([os.path.join(BIN, "qxreg"), "set", KEY, "Port", "sz", str(cls.port)], env=cls.env,
                       check=True, stdout=subprocess.DEVNULL, timeout=30)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def probe(self, *args):
        p = subprocess.run([PROBE] + list(args), env=self.env, capture_output=True, text=True, timeout=120)
        return p.stdout.strip() + p.stderr

    def record(self, text):
        path = os.path.join(self.tmp, "record.txt")
        with open(path, "w") as f:
            f.write(text)
        return self.probe("record", path)

    def servers(self):
        with sqlite3.connect(os.path.join(self.root, "db", "tarn.db")) as con:
            return con.execute("SELECT IPAddress, Port FROM QXEmailServer ORDER BY IPAddress").fetchall()

    def test_maintenance_of_each_server_by_its_type(self):
        self.assertEqual(self.probe("maintenance"), "rc=0 first=0 second=1")

    def test_user_counts(self):
        self.assertEqual(self.probe("users"), "rc=0 gr=12 local=30")

    def test_an_unknown_email_server_is_added_without_the_unlisted_line(self):
        self.assertEqual(self.record(server_message("192.0.2.88", "update", 10, 25)), "rc=0", dirsrv.events(self.root))
        self.assertIn(("192.0.2.88", 25), self.servers())
        self.assertIn("line isadministrator of class EMAILSERVER dropped", dirsrv.events(self.root))

    def test_a_known_email_server_is_updated_only_when_newer_and_deleted(self):
        with sqlite3.connect(os.path.join(self.root, "db", "tarn.db")) as con:
            con.execute("INSERT INTO QXEmailServer (ServerID, CustID, IPAddress, Port, LastTimeModified)"
                        " VALUES (9, 1, '192.0.2.77', 25, 100)")
        self.assertEqual(self.record(server_message("192.0.2.77", "update", 100, 587)), "rc=0", dirsrv.events(self.root))
        self.assertIn(("192.0.2.77", 25), self.servers(), "not newer: rejected")
        self.assertIn("Update is rejected", dirsrv.events(self.root))
        self.assertEqual(self.record(server_message("192.0.2.77", "update", 101, 587)), "rc=0", dirsrv.events(self.root))
        self.assertIn(("192.0.2.77", 587), self.servers())
        self.assertEqual(self.record(server_message("192.0.2.77", "delete", 0, 0)), "rc=0", dirsrv.events(self.root))
        self.assertNotIn("192.0.2.77", [ip for ip, _ in self.servers()])

    def test_the_partners_profile_is_kept_beside_this_servers_own(self):
        db = os.path.join(self.root, "db", "tarn.db")
        gr_mailbox = ("SELECT MailboxNum FROM QXMBoxUser WHERE UserID ="
                      " (SELECT %s FROM QXCustProf WHERE CustID = 1)")
        with sqlite3.connect(db) as con:
            con.execute("UPDATE QXCustProf SET NameSearchPfx = '55' WHERE CustID = 1")
            local_mailbox = con.execute(gr_mailbox % "BdcstMbxID").fetchone()
        record = ("%HEADER%=%BEGIN%\nobjectclass=SYSCUSTPROF\nentrynum=1\nattribquantity=3\ncustprofid=1\n"
                  "%HEADER%=%END%\n%DATA%=%BEGIN%\nnamesearch=1\nnamesearchpfx=77\nbdcstmbxnum=9700\n"
                  "%DATA%=%END%\n")
        self.assertEqual(self.record(record), "rc=0", dirsrv.events(self.root)[-3000:])
        # The partner's settings in their own columns; this server's name-search
        # prefix and broadcast mailbox as they were, the partner's broadcast
        # mailbox (written with the same record) changed.
        with sqlite3.connect(db) as con:
            self.assertEqual(con.execute("SELECT GRNameSearch, GRNameSearchPfx, NameSearchPfx FROM QXCustProf"
                                         " WHERE CustID = 1").fetchone(), ("1", "77", "55"))
            self.assertEqual(con.execute(gr_mailbox % "BdcstMbxID").fetchone(), local_mailbox)
            self.assertEqual(con.execute(gr_mailbox % "GRBdcstMbxID").fetchone(), ("9700",))
        # What a client of the directory reads.
        p = subprocess.run(["ldapsearch", "-x", "-P", "2", "-LLL", "-H", "ldap://127.0.0.1:%d" % self.port] +
                           dirsrv.admin_bind(self.root) +
                           ["-b", "o=quorvane", "(&(objectclass=SYSCUSTPROF)(custprofid=1))", "grnamesearch",
                            "grnamesearchpfx", "namesearchpfx", "grbdcstmbxnum"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        for line in ("grnamesearch: 1", "grnamesearchpfx: 77", "namesearchpfx: 55", "grbdcstmbxnum: 9700"):
            self.assertIn(line, p.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
