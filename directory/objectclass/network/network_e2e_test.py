#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root: e-mail accounts kept by two
bound users and the administrator, and the delivery profile's passwords, AMIS
access number, prefixes, open SMTP prefixes and AMIS intervals, with the
ldap-utils clients; rows read back with sqlite3.

Usage: network_e2e_test.py BIN_DIR SOURCE_DIR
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
PASSWORD = "Net1Secret"
USERS = {"a": "1000", "b": "2000", "admin": "3000", "builtin": "5000"}


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests


class Network(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxnet-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, env)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            # 5000 is the built-in administrator (mailbox id 0), which alone may carry entries
            # over from existing data; it takes the place of init-root's.
            con.execute(dirsrv.DROP_CLIENT_ACCOUNT)
            for mbx, mailbox_id, admin in (("2000", 2000, 0), ("3000", 3000, 1), ("5000", 0, 1)):
                con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                            " MailboxID, IsAdministrator) VALUES (randomblob(16), 1, 1, ?, 0, 1, ?, ?)",
                            (mbx, mailbox_id, admin))
        for mbx in ("2000", "3000", "5000"):
            dirsrv.set_password(BIN, env, mbx, PASSWORD)
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def ldap(self, tool, who, *args, ldif=None):
        creds = ["-D", "MLId=%s+1,o=quorvane" % USERS[who], "-w", PASSWORD] if who else []
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + creds + extra +
                           list(args), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def add_account(self, who, eid, mailbox, password_hex="700077006400"):
        ldif = ("dn: emailid=%d,o=quorvane\nobjectclass: emailaccount\nemailid: %d\nmailboxid: %s\n"
                "emailaccname: acc%d\nemailaccpsswd: %s\nemailaccsmtppsswd: smtp%d\n"
                % (eid, eid, mailbox, eid, password_hex, eid))
        return self.ldap("ldapadd", who, ldif=ldif)

    def test_1_each_user_sees_and_changes_only_its_own(self):
        before = time.time()
        self.assertEqual(self.add_account("a", 1, "1000")[0], 0)
        self.assertEqual(self.add_account("b", 2, "2000")[0], 0)
        rc, out = self.add_account("a", 3, "2000")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60651", out)
        rc, out = self.ldap("ldapsearch", "a", "(objectclass=emailaccount)", "emailid", "emailaccpsswd",
                            "emailaccsmtppsswd")
        self.assertEqual(rc, 0, out)
        self.assertIn("emailid: 1", out)
        self.assertNotIn("emailid: 2", out)
        self.assertIn("emailaccpsswd: 7000770064000000", out)
        self.assertIn("emailaccsmtppsswd: smtp1", out)
        rc, out = self.ldap("ldapsearch", "admin", "(objectclass=emailaccount)", "emailid")
        self.assertIn("emailid: 1", out)
        self.assertIn("emailid: 2", out)
        modify = "dn: emailid=%d,o=quorvane\nchangetype: modify\nreplace: emailaccpsswd\nemailaccpsswd: 61006200\n"
        rc, out = self.ldap("ldapmodify", "a", ldif=modify % 2)
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60652", out)
        rc, out = self.ldap("ldapmodify", "a", ldif=(modify % 1) + "-\nreplace: mailboxid\nmailboxid: 2000\n")
        self.assertNotEqual(rc, 0, "its own account may not move to another mailbox: " + out)
        rc, out = self.ldap("ldapmodify", "a", ldif=modify % 1)
        self.assertEqual(rc, 0, out)
        rc, out = self.ldap("ldapsearch", None, "(objectclass=emailaccount)", "emailaccpsswd")
        self.assertNotIn("emailaccpsswd", out, "nothing without a bound user")
        with sqlite3.connect(self.db) as con:
            stamp = con.execute("SELECT hex(EmailAccTimestamp) FROM QXMBoxUser WHERE MailboxID = 1000").fetchone()[0]
            mailbox = con.execute("SELECT MailboxID FROM QXEmailAccount WHERE EmailID = 1").fetchone()[0]
            cipher = con.execute("SELECT hex(Password) FROM QXEmailAccount WHERE EmailID = 1").fetchone()[0]
        self.assertEqual(mailbox, 1000)
        self.assertNotIn("61006200", cipher)
        # The stamp: milliseconds since 1601, least significant byte first.
        text = stamp if len(stamp) == 16 else bytes.fromhex(stamp).decode("ascii")
        ms = int.from_bytes(bytes.fromhex(text), "little")
        self.assertLess(abs(ms - (before + 11644473600) * 1000), 120000, stamp)

    def test_2_the_smtp_password_comes_back_and_the_icl_password_never(self):
        ldif = ("dn: netwdelivprofid=1,o=quorvane\nchangetype: modify\nreplace: authensmtpsswd\n"
                "authensmtpsswd: relaypw\n-\nreplace: iclpsswd\niclpsswd: iclpw\n")
        rc, out = self.ldap("ldapmodify", "admin", ldif=ldif)
        self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            row = con.execute("SELECT hex(AuthenSMTPassword), hex(ICL_Password), typeof(AuthenSMTPasswordKeyID)"
                              " FROM QXGeneralDelivery WHERE CustID = 1").fetchone()
        self.assertNotIn("relaypw".encode().hex().upper(), row[0])
        self.assertNotIn("relaypw".encode("utf-16-le").hex().upper(), row[0])
        self.assertEqual(row[2], "integer")
        rc, out = self.ldap("ldapsearch", "admin", "(objectclass=netwdelivprofile)", "authensmtpsswd", "iclpsswd")
        self.assertEqual(rc, 0, out)
        self.assertIn("authensmtpsswd: relaypw", out)
        self.assertNotIn("iclpsswd", out)
        rc, out = self.ldap("ldapsearch", None, "(objectclass=netwdelivprofile)", "authensmtpsswd")
        self.assertNotIn("relaypw", out)

    def modify_profile(self, *changes, who="admin"):
        ldif = "dn: netwdelivprofid=1,o=quorvane\nchangetype: modify\n" + "-\n".join(
            "replace: %s\n%s" % (name, "".join("%s: %s\n" % (name, v) for v in values)) for name, values in changes)
        return self.ldap("ldapmodify", who, ldif=ldif)

    def test_3_the_amis_access_number_and_the_prefixes_keep_the_number_space(self):
        for value, ok in (("1#613#555#", True), ("0##555#", True), ("0#613#555#", False), ("1#613#555", False),
                          ("000#613#555#", False), ("12345#1#2#", False), ("1#613#555#9", False)):
            rc, out = self.modify_profile(("amissan", [value]))
            self.assertEqual(rc == 0, ok, "%s: %s" % (value, out))
            if not ok:
                self.assertIn("60606,0,amissan", out, value)
        with sqlite3.connect(self.db) as con:
            stored = con.execute("SELECT AMISSystemAccessNumber FROM QXGeneralDelivery WHERE CustID = 1").fetchone()
        self.assertEqual(stored[0], "0##555#", "a refused value changes nothing")
        # "40" leads the subscriber mailbox 4000: refused, unless the entry is carried over
        # from existing data.
        with sqlite3.connect(self.db) as con:
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID)"
                        " VALUES (randomblob(16), 1, 1, '4000', 8, 1, 4000)")
        rc, out = self.modify_profile(("amispfx", ["40"]))
        self.assertNotEqual(rc, 0, out)
        self.assertIn(",amispfx,4000", out)
        rc, out = self.modify_profile(("amispfx", ["40"]), ("existingentry", ["1"]))
        self.assertNotEqual(rc, 0, "only the built-in administrator carries entries over: " + out)
        rc, out = self.modify_profile(("amispfx", ["40"]), ("existingentry", ["1"]), who="builtin")
        self.assertEqual(rc, 0, out)
        rc, out = self.modify_profile(("amispfx", ["77"]), ("smtppfx", ["78"]))
        self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            amis = con.execute("SELECT AMISprefix FROM QXAMISDelivery WHERE CustID = 1").fetchall()
            smtp = con.execute("SELECT SMTPprefix FROM QXSMTPDelivery WHERE CustID = 1").fetchall()
        self.assertEqual(amis, [("77",)])
        self.assertEqual(smtp, [("78",)])
        # The SMTP prefix may not take the AMIS prefix's digits.
        rc, out = self.modify_profile(("smtppfx", ["77"]))
        self.assertNotEqual(rc, 0, out)
        rc, out = self.ldap("ldapsearch", "admin", "(objectclass=netwdelivprofile)", "amispfx", "smtppfx", "amissan")
        self.assertIn("amispfx: 77", out)
        self.assertIn("smtppfx: 78", out)
        self.assertIn("amissan: 0##555#", out)

    def test_4_open_smtp_prefixes_pair_with_their_hosts(self):
        rc, out = self.modify_profile(("opensmtppfx", ["61", "62"]), ("opensmtpfqdn", ["a.example", "b.example"]))
        self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            rows = con.execute("SELECT Prefix, FQDN FROM QXSMTPServer WHERE CustID = 1 ORDER BY Prefix").fetchall()
        self.assertEqual(rows, [("61", "a.example"), ("62", "b.example")])
        # Each value is checked before its row goes in: "631" meets "63" inserted just before.
        rc, out = self.modify_profile(("opensmtppfx", ["63", "631"]), ("opensmtpfqdn", ["c.example", "d.example"]))
        self.assertNotEqual(rc, 0, "two open SMTP prefixes that overlap: " + out)
        self.assertIn(",opensmtppfx,63,c.example", out)
        with sqlite3.connect(self.db) as con:
            after = con.execute("SELECT Prefix, FQDN FROM QXSMTPServer WHERE CustID = 1 ORDER BY Prefix").fetchall()
        self.assertEqual(after, rows, "a refused modify changes nothing")

    def test_5_the_database_keeps_the_open_amis_intervals_usable(self):
        economy = [("amisopeneconomystarttime", ["1080"]), ("amisopeneconomystoptime", ["480"]),
                   ("amisstartnonbusday", ["0"]), ("amisstopnonbusday", ["1439"])]
        rc, out = self.modify_profile(*economy, ("amisstartbusday", ["1020"]), ("amisstopbusday", ["1200"]),
                                      ("amisopeneconomystaletime", ["2000"]))
        self.assertEqual(rc, 0, out)
        for changes, code in (([("amisstartbusday", ["480"]), ("amisstopbusday", ["1080"])], "60750"),
                              ([("amisstartnonbusday", ["600"]), ("amisstopnonbusday", ["900"])], "60751"),
                              ([("amisopeneconomystaletime", ["1379"])], "60752")):
            rc, out = self.modify_profile(*changes)
            self.assertNotEqual(rc, 0, out)
            self.assertIn(code, out)
            if code == "60752":
                self.assertIn("amisopeneconomystaletime", out)
        with sqlite3.connect(self.db) as con:
            stale = con.execute("SELECT AMISOpenEconomyStaleTime FROM QXGeneralDelivery WHERE CustID = 1").fetchone()
        self.assertEqual(stale[0], 2000)

    def test_6_a_network_server_keeps_its_connection_row_and_passwords(self):
        ldif = ("dn: netwsrvid=5,o=quorvane\nobjectclass: netwsrv\nnetwsrvid: 5\ncustomerid: 1\nnetwsrvname: peer\n"
                "netwsrvfqdn: peer.example\nnetwprotocol: 2\nconnectdn1: 5551000\nsmtppsswd: smtpsecret\n"
                "initiatingpsswd: initsecret\nrespondingpsswd: respsecret\n")
        rc, out = self.ldap("ldapadd", "a", ldif=ldif)
        self.assertNotEqual(rc, 0, "an ordinary user adds no server: " + out)
        rc, out = self.ldap("ldapadd", "admin", ldif=ldif)
        self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            server = con.execute("SELECT Name, FQDN, LegacySiteID, hex(SMTPPassword), typeof(SMTPPasswordKeyID)"
                                 " FROM QXMsgServer WHERE ServerID = 5").fetchone()
            conn = con.execute("SELECT SourceServerId, ConnectionDN1, Protocol, hex(InitiatingPassword),"
                               " hex(RespondingPassword) FROM QXServerConnection WHERE DestinationServerId = 5"
                               ).fetchone()
        self.assertEqual(server[:3], ("peer", "peer.example", -1), "an add without a site id stores -1")
        self.assertEqual(server[4], "integer")
        self.assertEqual(conn[:3], (2, "5551000", 2))
        for stored, plain in ((server[3], "smtpsecret"), (conn[3], "initsecret"), (conn[4], "respsecret")):
            self.assertTrue(stored, "a password is stored")
            self.assertNotIn(plain.encode().hex().upper(), stored)
            self.assertNotIn(plain.encode("utf-16-le").hex().upper(), stored)
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=netwsrv)(netwsrvid=5))", "smtppsswd", "netwsrvname")
        self.assertEqual(rc, 0, out)
        self.assertIn("smtppsswd: smtpsecret", out)
        rc, out = self.ldap("ldapsearch", "a", "(&(objectclass=netwsrv)(netwsrvid=5))", "smtppsswd", "netwsrvname")
        self.assertIn("netwsrvname: peer", out)
        self.assertNotIn("smtppsswd", out, "an ordinary user reads no password")
        # The connection class gives its passwords back as the hex text of their UTF-16 form.
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=netwsrvconnection)(netwconnsrvid=5))", "initiatingpsswd", "connectdn1")
        self.assertEqual(rc, 0, out)
        self.assertIn("initiatingpsswd: " + "initsecret".encode("utf-16-le").hex().upper(), out)
        self.assertIn("connectdn1: 5551000", out)
        # A modify: the connection row follows; protocol 2 refuses an empty DN; the sync time is the server's.
        before = int(time.time())
        rc, out = self.ldap("ldapmodify", "admin", ldif="dn: netwsrvid=5,o=quorvane\nchangetype: modify\n"
                            "replace: connectdn1\nconnectdn1: 5552000\n-\nreplace: lastsynctime\nlastsynctime: 7\n")
        self.assertEqual(rc, 0, out)
        rc, out = self.ldap("ldapmodify", "admin", ldif="dn: netwsrvid=5,o=quorvane\nchangetype: modify\n"
                            "replace: netwprotocol\nnetwprotocol: 2\n-\nreplace: connectdn1\nconnectdn1:\n")
        self.assertNotEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            dn = con.execute("SELECT ConnectionDN1 FROM QXServerConnection WHERE DestinationServerId = 5").fetchone()
            synced = con.execute("SELECT LastSyncTime FROM QXMsgServer WHERE ServerID = 5").fetchone()
        self.assertEqual(dn[0], "5552000")
        self.assertLessEqual(abs(int(synced[0]) - before), 60, synced)
        # The local server (1) cannot be deleted; the new one can.
        rc, out = self.ldap("ldapdelete", "admin", "netwsrvid=1,o=quorvane")
        self.assertNotEqual(rc, 0, out)
        rc, out = self.ldap("ldapdelete", "admin", "netwsrvid=5,o=quorvane")
        self.assertEqual(rc, 0, out)

    def test_7_a_special_user_keeps_its_application_ids(self):
        rc, out = self.ldap("ldapmodify", "admin", ldif="dn: specialuserid=2000,o=quorvane\nchangetype: modify\n"
                            "replace: qvmappid\nqvmappid: 3\nqvmappid: 6\n")
        self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            apps = con.execute("SELECT QVMAppId FROM QXQVMSpecialUser WHERE MailboxID = 2000 ORDER BY 1").fetchall()
        self.assertEqual(apps, [(3,), (6,)])
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=qvmspecialuser)(specialuserid=2000))", "qvmappid")
        self.assertEqual(rc, 0, out)
        self.assertIn("qvmappid: 3", out)
        self.assertIn("qvmappid: 6", out)
        # Leaving the shared-list application (6) takes the user off every shared list's access
        # list; the other members stay. The table is the shared-list classes'; made here when absent.
        with sqlite3.connect(self.db) as con:
            con.execute("CREATE TABLE IF NOT EXISTS QXSDLAccess (SDLSortID INTEGER PRIMARY KEY,"
                        " MailboxID INTEGER NOT NULL, SDLEntry INTEGER NOT NULL)")
            con.execute("INSERT INTO QXSDLAccess (MailboxID, SDLEntry) VALUES (300, 2000), (301, 2000), (301, 3000)")
        for apps, left in ((["3", "6"], [(2000,), (2000,), (3000,)]), (["3"], [(3000,)]), (["6"], [(3000,)])):
            ldif = ("dn: specialuserid=2000,o=quorvane\nchangetype: modify\nreplace: qvmappid\n" +
                    "".join("qvmappid: %s\n" % a for a in apps))
            rc, out = self.ldap("ldapmodify", "admin", ldif=ldif)
            self.assertEqual(rc, 0, out)
            with sqlite3.connect(self.db) as con:
                rows = con.execute("SELECT SDLEntry FROM QXSDLAccess ORDER BY SDLEntry").fetchall()
                stored = con.execute("SELECT QVMAppId FROM QXQVMSpecialUser WHERE MailboxID = 2000"
                                     " ORDER BY 1").fetchall()
            self.assertEqual(rows, left, apps)
            self.assertEqual(stored, [(int(a),) for a in apps])

    def test_8_the_service_profile_reads_the_server_record_whatever_the_filter(self):
        with sqlite3.connect(self.db) as con:
            con.execute("INSERT INTO KWServiceRecord (ServiceName, VersionID) VALUES ('OTHER', '9.9.9')")
            (version,) = con.execute("SELECT VersionID FROM KWServiceRecord WHERE ServiceName = 'KTRZ'").fetchone()
        for flt in ("(objectclass=sysserviceprof)", "(&(objectclass=sysserviceprof)(servicename=OTHER))",
                    "(&(objectclass=sysserviceprof)(supportedvernum=9.9.9))",
                    "(&(objectclass=sysserviceprof)(servicename=nothing))"):
            rc, out = self.ldap("ldapsearch", "a", flt, "supportedvernum", "servicename")
            self.assertEqual(rc, 0, out)
            self.assertIn("supportedvernum: " + version, out, flt)
            self.assertNotIn("9.9.9", out, flt)
            self.assertEqual(out.count("dn: "), 1, out)
        # Without the version asked for, the filter decides as usual.
        rc, out = self.ldap("ldapsearch", "a", "(&(objectclass=sysserviceprof)(servicename=OTHER))", "servicename")
        self.assertEqual(rc, 0, out)
        self.assertIn("servicename: OTHER", out)
        self.assertNotIn("KTRZ", out)
        rc, out = self.ldap("ldapsearch", None, "(objectclass=sysserviceprof)", "supportedvernum")
        self.assertNotIn(version, out, "nothing without a bound user")


    def test_9_email_servers_added_as_minus_one_get_ids_of_their_own(self):
        ids = []
        for ip in ("192.0.2.31", "192.0.2.32"):
            rc, out = self.ldap("ldapadd", "admin", ldif="dn: emailsrvid=-1,o=quorvane\nobjectclass: emailserver\n"
                                "emailsrvip: %s\ncustomerid: 1\n" % ip)
            self.assertEqual(rc, 0, out)
            with sqlite3.connect(self.db) as con:
                (sid,) = con.execute("SELECT ServerID FROM QXEmailServer WHERE IPAddress = ?", (ip,)).fetchone()
            ids.append(sid)
        self.assertGreater(ids[0], 0)
        self.assertEqual(ids[1], ids[0] + 1)
        ids_servers = list(ids)
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=emailserver)(emailsrvid=%d))" % ids[1], "emailsrvip")
        self.assertEqual(rc, 0, out)
        self.assertIn("emailsrvip: 192.0.2.32", out)
        with sqlite3.connect(self.db) as con:
            self.assertEqual(con.execute("SELECT COUNT(*) FROM QXEmailServer WHERE ServerID < 1").fetchone(), (0,))
        # The accounts that replication brings are added as "emailid=-1" in the same way.
        for name in ("gr1", "gr2"):
            rc, out = self.ldap("ldapadd", "admin", ldif="dn: emailid=-1,o=quorvane\nobjectclass: emailaccount\n"
                                "mailboxid: 2000\nemailaccname: %s\nemailaccpsswd: 700077006400\n" % name)
            self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            ids = [r[0] for r in con.execute("SELECT EmailID FROM QXEmailAccount WHERE AccountName IN ('gr1', 'gr2')"
                                             " ORDER BY AccountName")]
        self.assertEqual(len(ids), 2)
        self.assertGreater(ids[0], 0)
        self.assertEqual(ids[1], ids[0] + 1)
        # An account names its e-mail server and carries its settings.
        server = ids_servers[1]
        rc, out = self.ldap("ldapadd", "admin", ldif="dn: emailid=-1,o=quorvane\nobjectclass: emailaccount\n"
                            "mailboxid: 2000\nemailaccname: gr3\nemailaccpsswd: 700077006400\nemailsrvid: %d\n"
                            "emailaddress: gr3@example.org\nemailaccusername: G R\n" % server)
        self.assertEqual(rc, 0, out)
        with sqlite3.connect(self.db) as con:
            row = con.execute("SELECT ServerID, EmailAddress, UserName FROM QXEmailAccount WHERE AccountName = 'gr3'"
                              ).fetchone()
        self.assertEqual(row, (server, "gr3@example.org", "G R"))
        rc, out = self.ldap("ldapsearch", "admin", "(&(objectclass=emailaccount)(emailsrvid=%d))" % server,
                            "emailaddress", "emailaccusername")
        self.assertEqual(rc, 0, out)
        self.assertIn("emailaddress: gr3@example.org", out)
        self.assertIn("emailaccusername: G R", out)


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Network)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
