#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root with one multimedia
volume: voice-form profiles changed and read by the administrator with the
ldap-utils clients (LDAP v2), the responsible user's messages made and counted
with vf_folder_helper, a notification server stand-in on run/ns.query that
counts callers in the form, and notification-recovery deletes with "*".

Usage: voiceform_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
PASSWORD = "Form1Secret"
ADMIN = "3000"
RESP = "A1" * 16
FOLDER = "_F1\\users\\vfresp"


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests
from query_stand_in import QueryStandIn  # noqa: E402


class VoiceForms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxvf-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, cls.env)
        subprocess.run([os.path.join(BIN, "qxmmfs"), "create-volume", "1"], env=cls.env, check=True,
                       capture_output=True, timeout=30)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                        " MailboxID, IsAdministrator) VALUES (?, 1, 1, ?, 8, 1, ?, 1)",
                        (bytes.fromhex("C3" * 16), ADMIN, int(ADMIN)))
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                        " MailboxID, szFolderName, PasswdLastChanged) VALUES (?, 1, 1, '4000', 8, 1, 4000, ?,"
                        " ?)", (bytes.fromhex(RESP), FOLDER, str(int(time.time()) - 100)))
            con.execute("INSERT INTO QXVFProfile (VFProfID, VFID, Title, Availability, Version, RespUserID,"
                        " NewRespMWIDN, SpecRespMWIDN) VALUES (3, 'vf3', 'Survey', 'open', 4, ?, '5550001',"
                        " '5550002')", (bytes.fromhex(RESP),))
            con.execute("UPDATE QXCustProf SET PsswdExpiryCount = 1 WHERE CustID = 1")
            con.executemany("INSERT INTO QXNotifRecovery VALUES (?, ?)",
                            [("7", "m1"), ("7", "m2"), ("8", "m1"), ("8", "m2")])
        dirsrv.set_password(BIN, cls.env, ADMIN, PASSWORD)
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def ldap(self, tool, *args, ldif=None):
        creds = ["-D", "MLId=%s+1,o=quorvane" % ADMIN, "-w", PASSWORD]
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + creds + extra +
                           list(args), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def modify(self, dn, **values):
        ldif = "dn: %s\nchangetype: modify\n" % dn
        ldif += "-\n".join("replace: %s\n%s: %s\n" % (k, k, v) for k, v in values.items())
        return self.ldap("ldapmodify", ldif=ldif)

    def row(self, sql, *args):
        with sqlite3.connect(self.db) as con:
            return con.execute(sql, args).fetchone()

    def messages(self, count=None):
        if count is not None:
            p = subprocess.run([os.path.join(BIN, "vf_folder_helper"), "make", "vfresp", str(count)],
                               env=self.env, capture_output=True, text=True, timeout=30)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stdout.strip(), FOLDER)
        p = subprocess.run([os.path.join(BIN, "vf_folder_helper"), "count", FOLDER], env=self.env,
                           capture_output=True, text=True, timeout=30, check=True)
        return int(p.stdout)

    def spooled_vf_changes(self):
        folder = os.path.join(self.root, "run", "spool", "ns")
        calls = []
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if name.endswith(".call"):
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                if data.startswith(b"QXns_VFProfileChg\n"):
                    calls.append(data)
        return calls

    def test_1_a_new_availability_raises_the_version_and_empties_the_folder(self):
        self.assertEqual(self.messages(3), 3)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=vfprofile)(vfprofid=3))", "vftotalresp", "vftimepsswdexpired", "vffolder")
        self.assertEqual(rc, 0, out)
        self.assertIn("vftotalresp: 3", out)
        left = [int(l.split(": ")[1]) for l in out.splitlines() if l.startswith("vftimepsswdexpired: ")]
        self.assertEqual(len(left), 1, out)
        self.assertTrue(86400 - 200 < left[0] <= 86400 - 100, out)
        self.assertIn("vffolder: " + FOLDER, out)

        rc, out = self.modify("vfprofid=3,o=quorvane", vfavailable="closed")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.row("SELECT Version, Availability FROM QXVFProfile WHERE VFProfID = 3"), (5, "closed"))
        self.assertEqual(self.messages(), 0)
        # The notification server hears of the change with the numbers stored before it.
        deadline = time.time() + 20
        while not self.spooled_vf_changes() and time.time() < deadline:
            time.sleep(0.1)
        calls = self.spooled_vf_changes()
        self.assertEqual(len(calls), 1)
        self.assertIn(b"5550001", calls[0])
        self.assertIn(b"5550002", calls[0])

        rc, out = self.modify("vfprofid=3,o=quorvane", vfavailable="closed")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.row("SELECT Version FROM QXVFProfile WHERE VFProfID = 3"), (5,), "the same again")

    def test_2_a_caller_in_the_form_blocks_the_change(self):
        server = QueryStandIn(os.path.join(self.root, "run", "ns.query"), lambda line, pid: "1\n")
        try:
            rc, out = self.modify("vfprofid=3,o=quorvane", vfavailable="open")
        finally:
            server.close()
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60871", out)
        self.assertEqual([line for line, _ in server.lines], ["QXns_QueryCounterInVF 00000003 00000000 00000000 00000000"])
        self.assertEqual(self.row("SELECT Version, Availability FROM QXVFProfile WHERE VFProfID = 3"), (5, "closed"))

    def test_3_a_bad_responsible_user_id_is_refused(self):
        with sqlite3.connect(self.db) as con:
            con.execute("UPDATE QXVFProfile SET RespUserID = ? WHERE VFProfID = 3",
                        ("A1" * 15 + "A",))
        rc, out = self.modify("vfprofid=3,o=quorvane", vfavailable="open")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60606", out)
        self.assertEqual(self.row("SELECT Version FROM QXVFProfile WHERE VFProfID = 3"), (5,))

    def test_4_a_recovery_delete_with_a_star_takes_every_message_of_the_target(self):
        rc, out = self.ldap("ldapdelete", "notiftargetid=7,notifmsgid=*,o=quorvane")
        self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            rows = con.execute("SELECT NotifTargetID, NotifMsgID FROM QXNotifRecovery ORDER BY 1, 2").fetchall()
        self.assertEqual(rows, [("8", "m1"), ("8", "m2")])
        rc, out = self.ldap("ldapdelete", "notiftargetid=*,notifmsgid=m2,o=quorvane")
        self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            rows = con.execute("SELECT NotifTargetID, NotifMsgID FROM QXNotifRecovery ORDER BY 1, 2").fetchall()
        self.assertEqual(rows, [("8", "m1")])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
