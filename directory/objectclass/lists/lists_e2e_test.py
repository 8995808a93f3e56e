#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root, driven with the ldap-utils
clients over LDAP version 2 and read back with the sqlite3 shell: personal lists
kept by two bound users (the members list of the two-member example, a number
dialled across the network, the owner rule, a list's spoken name copied only from
the owner's own recordings unless an administrator writes), the system limits of the small
classes at their edges (60 holidays, 2500 voice forms, 50 fields of one form,
2500 access numbers), and the rules of switches, fault servers and languages.

Usage: lists_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import uuid

BIN, SRC = sys.argv[1], sys.argv[2]
PASSWORD = "List1Secret"
ADMIN, ALICE, BOB = "1000", "2000", "3000"
ALICE_ID = "0102030405060708090A0B0C0D0E0F10"
BOB_ID = "1112131415161718191A1B1C1D1E1F20"


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests


class Lists(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxlists-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, env)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            con.execute("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = ?", (ADMIN,))
            for mbx, uid, last, first in ((ALICE, ALICE_ID, "Smith", "Ann"), (BOB, BOB_ID, "Jones", "Bo")):
                con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                            " MailboxID, IsAdministrator, LastName, FirstName) VALUES (?, 1, 1, ?, 8, 1, ?, 0, ?, ?)",
                            (bytes.fromhex(uid), mbx, int(mbx), last, first))
            con.execute("UPDATE QXMsgLocation SET ESN_AccessCode1 = '6', LocationSN = 'HQ' WHERE Location = 1")
            con.execute("INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (7, 2, '44', 1), (8, 2, '4455', 2)")
        for mbx in (ALICE, BOB):
            dirsrv.set_password(BIN, env, mbx, PASSWORD)
        cls.env = env
        for args in (["create-volume", "1"], ["mkcab", "_F1\\rec"]):
            subprocess.run([os.path.join(BIN, "qxmmfs")] + args, env=env, check=True, stdout=subprocess.DEVNULL,
                           timeout=30)
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def ldap(self, tool, who, *args, ldif=None):
        creds = ["-D", "MLId=%s+1,o=quorvane" % who, "-w", PASSWORD]
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port] + creds + extra +
                           list(args), input=ldif, capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout + p.stderr

    def sql(self, statement):
        p = subprocess.run(["sqlite3", self.db, statement], capture_output=True, text=True, timeout=60,
                           check=True)
        return p.stdout.strip()

    def pdl(self, who, owner, pdl, members=(), name=None):
        ldif = ("dn: userid=%s+pdlid=%d,o=quorvane\nobjectclass: personaldistrlist\nuserid: %s\npdlid: %d\n"
                % (owner, pdl, owner, pdl))
        if name is not None:
            ldif += "pdlname: %s\n" % name
        for kind, mailbox, data in members:
            ldif += "intmembertype: %s\nmembermboxid: %s\nmyqvpdlmemberdata: %s\n" % (kind, mailbox, data)
        return self.ldap("ldapadd", who, ldif=ldif)

    def test_the_two_member_example_gives_its_members_list(self):
        rc, out = self.pdl(ALICE, ALICE_ID, 3, [("m", ALICE, "x"), ("e", "-1", "ann/example.org")], "Team")
        self.assertEqual(rc, 0, out)
        # Carriage returns shown as <CR>: the shell's text would turn them into line ends.
        want = "m%s@1|sSmith|gAnn|lHQ|u%s|p3<CR>eann@example.org|p3" % (
            ALICE, uuid.UUID(bytes_le=bytes.fromhex(ALICE_ID)))
        self.assertEqual(self.sql("SELECT replace(PDLAddressList, char(13), '<CR>') FROM QXPdl WHERE PDLNumber = 3"), want)
        self.assertEqual(self.sql("SELECT NumberOfMembers || '/' || PDLTextName FROM QXPdl WHERE PDLNumber = 3"),
                         "2/Team")
        rc, out = self.ldap("ldapsearch", ALICE, "(&(objectclass=personaldistrlist)(pdlid=3))", "pdlname", "numberofmembers")
        self.assertEqual(rc, 0, out)
        self.assertIn("pdlname: Team", out)
        self.assertIn("numberofmembers: 2", out)

    def test_a_dialled_number_takes_the_longest_code_with_or_without_the_access_code(self):
        rc, out = self.pdl(ALICE, ALICE_ID, 5, [("m", "4242", "6445512")])
        self.assertEqual(rc, 0, out)
        rc, out = self.pdl(ALICE, ALICE_ID, 6, [("m", "4242", "445512")])
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT group_concat(PDLAddressList, ',') FROM QXPdl WHERE PDLNumber IN (5, 6)"),
                         "m5512@8|p5,m5512@8|p6")
        self.assertEqual(self.sql("SELECT PDLTextName FROM QXPdl WHERE PDLNumber = 5"), "PDL5")

    def test_an_ordinary_user_writes_only_its_own_lists(self):
        one = [("x", "-1", "5551234")]
        rc, out = self.pdl(ALICE, ALICE_ID, 9, one, name="Mine")
        self.assertEqual(rc, 0, out)
        rc, out = self.pdl(BOB, ALICE_ID, 10, one, name="Planted")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60651", out)
        rc, out = self.ldap("ldapmodify", BOB, ldif="dn: userid=%s+pdlid=9,o=quorvane\nchangetype: modify\n"
                            "replace: pdlname\npdlname: Taken\n" % ALICE_ID)
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60652", out)
        rc, out = self.ldap("ldapdelete", BOB, "userid=%s+pdlid=9,o=quorvane" % ALICE_ID)
        self.assertNotEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT group_concat(PDLNumber || ':' || PDLTextName) FROM QXPdl "
                                  "WHERE PDLNumber IN (9, 10)"), "9:Mine")
        # Reads follow the same rule.
        search = ("(&(objectclass=personaldistrlist)(pdlid=9))", "pdlname")
        rc, out = self.ldap("ldapsearch", BOB, *search)
        self.assertEqual(rc, 0, out)
        self.assertNotIn("pdlname:", out)
        for who in (ALICE, ADMIN):
            rc, out = self.ldap("ldapsearch", who, *search)
            self.assertEqual(rc, 0, out)
            self.assertIn("pdlname: Mine", out)
        rc, out = self.ldap("ldapmodify", ADMIN, ldif="dn: userid=%s+pdlid=9,o=quorvane\nchangetype: modify\n"
                            "replace: pdlname\npdlname: ByAdmin\n" % ALICE_ID)
        self.assertEqual(rc, 0, out)
        rc, out = self.ldap("ldapdelete", ALICE, "userid=%s+pdlid=9,o=quorvane" % ALICE_ID)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXPdl WHERE PDLNumber = 9"), "0")

    def mmfs(self, *args):
        p = subprocess.run([os.path.join(BIN, "qxmmfs")] + list(args), env=self.env, capture_output=True,
                           timeout=30, check=True)
        return p.stdout

    def recording(self, name, seed):
        """A file of one 8 KiB record made from SEED; returns its id and the bytes."""
        data = bytes((i * seed) % 251 for i in range(8192))
        path = os.path.join(self.tmp, name + ".raw")
        with open(path, "wb") as f:
            f.write(data)
        return self.mmfs("import", "_F1\\rec\\" + name, path).decode().strip(), data

    def records(self, fid):
        return self.mmfs("records", fid).decode().splitlines()

    def spoken_name(self, tool, who, pdl, fid):
        """Adds list PDL of Alice with the spoken name FID, or replaces the list's spoken name."""
        dn = "dn: userid=%s+pdlid=%d,o=quorvane\n" % (ALICE_ID, pdl)
        if tool == "ldapadd":
            ldif = dn + ("objectclass: personaldistrlist\nuserid: %s\npdlid: %d\nintmembertype: x\n"
                         "membermboxid: -1\nmyqvpdlmemberdata: 5551234\n" % (ALICE_ID, pdl))
        else:
            ldif = dn + "changetype: modify\nreplace: spokennamepath\n"
        return self.ldap(tool, who, ldif=ldif + "spokennamepath: %s\n" % fid)

    def test_a_lists_spoken_name_is_copied_only_from_the_owners_own_recordings(self):
        spoken, _ = self.recording("alice-name", 3)
        own, own_data = self.recording("alice-greeting", 5)
        foreign, foreign_data = self.recording("bob-greeting", 7)
        self.sql("UPDATE QXMBoxUser SET SpokenNamePath = '%s', ExtGreeting = '%s' WHERE MailboxNum = '%s'"
                 % (spoken, own, ALICE))
        self.sql("UPDATE QXMBoxUser SET ExtGreeting = '%s' WHERE MailboxNum = '%s'" % (foreign, BOB))
        # The members lists of the other tests show no spoken names.
        self.addCleanup(self.sql, "UPDATE QXMBoxUser SET SpokenNamePath = NULL, ExtGreeting = NULL")
        before = self.records(spoken)

        # The owner's own greeting becomes a record of the owner's spoken-name file.
        rc, out = self.spoken_name("ldapadd", ALICE, 12, own)
        self.assertEqual(rc, 0, out)
        copied = [line.split("\t")[0] for line in self.records(spoken) if line not in before]
        self.assertEqual(len(copied), 1, self.records(spoken))
        self.assertEqual(self.mmfs("dump", spoken, copied[0]), own_data)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXPdl WHERE PDLNumber = 12"), "1")

        # Another mailbox's recording is refused to a plain user, on modify and on add.
        after_copy = self.records(spoken)
        rc, out = self.spoken_name("ldapmodify", ALICE, 12, foreign)
        self.assertEqual(rc, 50, out)
        self.assertIn("60652", out)
        rc, out = self.spoken_name("ldapadd", ALICE, 13, foreign)
        self.assertEqual(rc, 50, out)
        self.assertIn("60651", out)
        self.assertEqual(self.records(spoken), after_copy, "nothing copied")
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXPdl WHERE PDLNumber = 13"), "0")

        # The owner's modify copies its own recording again.
        rc, out = self.spoken_name("ldapmodify", ALICE, 12, own)
        self.assertEqual(rc, 0, out)
        self.assertIn(own_data, [self.mmfs("dump", spoken, line.split("\t")[0]) for line in self.records(spoken)])

        # An administrator may name any recording.
        rc, out = self.spoken_name("ldapmodify", ADMIN, 12, foreign)
        self.assertEqual(rc, 0, out)
        self.assertIn(foreign_data, [self.mmfs("dump", spoken, line.split("\t")[0])
                                     for line in self.records(spoken)])

    def fill(self, table, columns, values, n):
        self.sql("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %d) "
                 "INSERT INTO %s (%s) SELECT %s FROM k" % (n, table, columns, values))

    def test_system_limits_admit_the_last_row_and_refuse_the_next(self):
        cases = [
            ("holidays", "QXHolidays", "HolidayID, CustID, Name", "i, 1, 'h' || i", 60,
             "dn: holidayid={id},o=quorvane\nobjectclass: holiday\nholidayid: {id}\ncustomerid: 1\n"
             "holidayname: New{id}\n", ""),
            ("voice forms", "QXVFProfile", "VFProfID, VFID, Title", "i, 'v' || i, 't' || i", 2500,
             "dn: vfprofid={id},o=quorvane\nobjectclass: vfprofile\nvfprofid: {id}\nvfid: n{id}\n", ""),
            ("fields of one form", "QXVFField", "VFFieldID, VFProfID, Name", "i, 900001, 'f' || i", 50,
             "dn: vffieldid={id},o=quorvane\nobjectclass: vffield\nvffieldid: {id}\nvfprofid: 900001\n",
             "WHERE VFProfID = 900001"),
            ("access numbers", "KWASDN", "AccessDNID", "i", 2500,
             "dn: accessdnid={id},o=quorvane\nobjectclass: appserviceprofile\naccessdnid: {id}\n", ""),
        ]
        for what, table, columns, values, limit, ldif, where in cases:
            with self.subTest(what):
                self.sql("DELETE FROM %s" % table)
                if table == "QXVFField":
                    self.sql("INSERT INTO QXVFProfile (VFProfID, VFID, Title) VALUES (900001, 'own', 'Own')")
                self.fill(table, columns, values, limit - 1)
                count = "SELECT COUNT(*) FROM %s %s" % (table, where)
                rc, out = self.ldap("ldapadd", ADMIN, ldif=ldif.format(id=800001))
                self.assertEqual(rc, 0, out)
                rc, out = self.ldap("ldapadd", ADMIN, ldif=ldif.format(id=800002))
                self.assertNotEqual(rc, 0, out)
                self.assertIn("60648", out)
                self.assertEqual(self.sql(count), str(limit))

    def test_rules_of_switches_fault_servers_and_languages(self):
        self.sql("INSERT INTO KWTTSLanguage (TTSLangID, TTSLangName, TTSLangEnable) VALUES (1, 'en', 1)")
        cases = [
            # 60697 answers 65: the add is refused, as its entry says, and stores nothing.
            ("an empty switch type is refused", "ldapadd",
             "dn: atspswitchid=4,o=quorvane\nobjectclass: atspswitch\natspswitchid: 4\nswitchtype:\n",
             "60605,0,switchtype", "SELECT COUNT(*) FROM KWATSPSwitch", "0"),
            ("a switch with a type", "ldapadd",
             "dn: mtspswitchid=4,o=quorvane\nobjectclass: mtspswitch\nmtspswitchid: 4\nswitchtype: 2\n",
             None, "SELECT SwitchType FROM KWMTSPSwitch WHERE SwitchID = 4", "2"),
            ("severity 24", "ldapadd",
             "dn: faultserverid=1,o=quorvane\nobjectclass: faultserver\nfaultserverid: 1\nseverity: 24\n",
             "60606,0,severity", "SELECT COUNT(*) FROM KWFaultServer", "0"),
            ("severity 64", "ldapadd",
             "dn: faultserverid=1,o=quorvane\nobjectclass: faultserver\nfaultserverid: 1\nseverity: 64\n",
             None, "SELECT Severity FROM KWFaultServer", "64"),
            ("a language's enable flag is never emptied", "ldapmodify",
             "dn: ttslangid=1,o=quorvane\nchangetype: modify\nreplace: ttslangenable\nttslangenable:\n",
             "60605,0,ttslangenable", "SELECT TTSLangEnable FROM KWTTSLanguage", "1"),
        ]
        for what, tool, ldif, refused, query, want in cases:
            with self.subTest(what):
                rc, out = self.ldap(tool, ADMIN, ldif=ldif)
                if refused:
                    self.assertNotEqual(rc, 0, out)
                    self.assertIn(refused, out)
                else:
                    self.assertEqual(rc, 0, out)
                self.assertEqual(self.sql(query), want)

    def test_a_second_holiday_of_the_same_name_names_the_attribute(self):
        ldif = ("dn: holidayid={id},o=quorvane\nobjectclass: holiday\nholidayid: {id}\ncustomerid: 1\n"
                "holidayname: Midwinter\n")
        self.sql("DELETE FROM QXHolidays")
        rc, out = self.ldap("ldapadd", ADMIN, ldif=ldif.format(id=1))
        self.assertEqual(rc, 0, out)
        rc, out = self.ldap("ldapadd", ADMIN, ldif=ldif.format(id=2))
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60601,0,holidayname", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
