#!/usr/bin/python3
"""qxdirsrv on a fresh root with three multimedia volumes: the system customer
profile modified as the administrator with ldapmodify (linked values in the
special mailboxes' rows, recordings copied into system files and removed again
when the modify fails, the first mailbox message built on volume 1 and copied to
"cust\\cust1\\imm" of volumes 2 and 3, its originator through a stand-in address
module), its validator's rules, and the add and delete that are refused. Rows
are read with sqlite3, volumes with qxmmfs.

Usage: custprof_e2e_test.py BIN_DIR SOURCE_DIR STAND_IN_LOCATOR_DIR
"""
import glob
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

BIN, SRC, STAND_IN = sys.argv[1], sys.argv[2], sys.argv[3]
PASSWORD = "Prof1Secret"
ADMIN = "MLId=3000+1,o=quorvane"
PROFILE = "dn: custprofid=1,o=quorvane\nchangetype: modify\n"
FOLDER = "\\cust\\cust1\\imm"


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests


def replace(**values):
    return PROFILE + "-\n".join("replace: %s\n%s: %s\n" % (k, k, v) for k, v in values.items())


class CustomerProfile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxcustprof-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        dirsrv.init_root(SRC, cls.root, cls.env)
        for n in ("1", "2", "3"):
            cls.mmfs("create-volume", n)
        cls.mmfs("mkcab", "_F1\\rec")
        cls.sounds = {}
        for name, size in (("a16k", 16384), ("b8k", 8192), ("c10k", 10000), ("g1", 8192)):
            data = bytes((i * 7 + len(name) * 13 + size) % 251 for i in range(size))
            path = os.path.join(cls.tmp, name + ".raw")
            with open(path, "wb") as f:
                f.write(data)
            fid = cls.mmfs("import", "_F1\\rec\\" + name, path).strip()
            cls.sounds[name] = (fid, data)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        with sqlite3.connect(cls.db) as con:
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID,"
                        " IsAdministrator) VALUES (randomblob(16), 1, 1, '3000', 0, 1, 3000, 1)")
        dirsrv.set_password(BIN, cls.env, "3000", PASSWORD)
        # The server's libraries, with the stand-in address module in place of the real one.
        cls.lib_with = os.path.join(cls.tmp, "lib-with")
        cls.lib_without = os.path.join(cls.tmp, "lib-without")
        for folder in (cls.lib_with, cls.lib_without):
            os.mkdir(folder)
            for so in glob.glob(os.path.join(BIN, "..", "lib", "*.so")):
                if os.path.basename(so) != "libqxlocator.so":
                    os.symlink(os.path.abspath(so), os.path.join(folder, os.path.basename(so)))
        os.symlink(os.path.join(STAND_IN, "libqxlocator.so"), os.path.join(cls.lib_with, "libqxlocator.so"))
        cls.locator_log = os.path.join(cls.tmp, "locator.log")
        cls.proc = None
        cls.start(cls.lib_with)

    @classmethod
    def start(cls, lib_dir):
        cls.out = open(os.path.join(cls.tmp, "server.out"), "a+")
        env = dict(os.environ, QX_ROOT=cls.root, QX_LIB_DIR=lib_dir, QX_LOCATOR_LOG=cls.locator_log)
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out, env=env)

    @classmethod
    def stop(cls):
        dirsrv.stop(cls.proc)
        cls.proc = None
        cls.out.close()

    @classmethod
    def tearDownClass(cls):
        cls.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def mmfs(cls, *args, check=True):
        p = subprocess.run([os.path.join(BIN, "qxmmfs")] + list(args), env=cls.env, capture_output=True,
                           timeout=30)
        if check and p.returncode != 0:
            raise AssertionError("qxmmfs %s: %s" % (args, p.stderr.decode(errors="replace")))
        return p.stdout.decode(errors="replace") if check else p

    def dump(self, name, record):
        p = self.mmfs("dump", name, str(record), check=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def ldap(self, tool, ldif=None, *args):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D", ADMIN, "-w",
                            PASSWORD] + list(args), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def modify(self, **values):
        return self.ldap("ldapmodify", replace(**values))

    def row(self, sql, *params):
        with sqlite3.connect(self.db) as con:
            return con.execute(sql, params).fetchone()

    def system_files(self):
        p = self.mmfs("entries", "_F1\\system\\cust1", check=False)
        return sorted(line.split("\t")[0] for line in p.stdout.decode().splitlines()) if p.returncode == 0 else []

    def test_1_add_and_delete_are_refused(self):
        rc, out = self.ldap("ldapadd", "dn: custprofid=2,o=quorvane\nobjectclass: syscustprof\ncustprofid: 2\n")
        self.assertEqual(rc, 53, out)
        rc, out = self.ldap("ldapdelete", None, "custprofid=1,o=quorvane")
        self.assertEqual(rc, 53, out)
        self.assertEqual(self.row("SELECT COUNT(*) FROM QXCustProf")[0], 1)

    def linked_search(self, *attrs):
        rc, out = self.ldap("ldapsearch", None, "-LLL", "-b", "o=quorvane", "(objectclass=syscustprof)", *attrs)
        self.assertEqual(rc, 0, out)
        return out.splitlines()

    def test_2_linked_values_land_in_the_special_mailboxes(self):
        # The seeded broadcast mailboxes, each read from the row its id names; the
        # loopback mailbox has no id yet, so its number is left out, not the entry.
        seeded = ["bdcstmbxnum: 9998", "grbdcstmbxnum: 9996", "bdcstspokennamerecorded: 0",
                  "grbdcstspokennamerecorded: 0"]
        for attrs in (("bdcstmbxnum", "grbdcstmbxnum", "bdcstspokennamerecorded", "grbdcstspokennamerecorded",
                       "loopbackmbxnum"), ()):
            with self.subTest(attrs=attrs or "every attribute"):
                lines = self.linked_search(*attrs)
                self.assertIn("dn: custprofid=1,o=quorvane", lines)
                for line in seeded:
                    self.assertIn(line, lines)
                self.assertEqual([line for line in lines if line.startswith("loopbackmbxnum:")], [])
        rc, out = self.modify(bdcstmbxnum="9990", grbdcstmbxnum="9991", bdcstspokennamerecorded="1",
                              grbdcstspokennamerecorded="1")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.row("SELECT MailboxNum, SpokenNameRecorded FROM QXMBoxUser WHERE MailboxID = 10"),
                         ("9990", 1))
        self.assertEqual(self.row("SELECT MailboxNum, SpokenNameRecorded FROM QXMBoxUser WHERE MailboxID = 15"),
                         ("9991", 1))
        rc, out = self.ldap("ldapsearch", None, "-LLL", "-b", "o=quorvane", "(objectclass=syscustprof)",
                            "custprofid", "bdcstmbxid")
        self.assertEqual(rc, 0, out)
        self.assertIn("custprofid: 1", out)
        # Each linked value is read back from the mailbox its own id names.
        lines = self.linked_search("bdcstmbxnum", "grbdcstmbxnum", "bdcstspokennamerecorded",
                                   "grbdcstspokennamerecorded")
        for line in ("bdcstmbxnum: 9990", "grbdcstmbxnum: 9991", "bdcstspokennamerecorded: 1",
                     "grbdcstspokennamerecorded: 1"):
            self.assertIn(line, lines)

    def test_3_recordings_are_copied_and_removed_again_when_the_modify_fails(self):
        names = ("lang1grt", "lang2grt", "lang1shareddngrt", "lang2shareddngrt", "bdcstspokenname",
                 "firstmailboxmessage", "grbdcstspokenname")
        source = self.sounds["g1"][0]
        before = self.system_files()
        values = {n: source for n in names}
        rc, out = self.modify(alarmfilter="16", **values)
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60606", out)
        self.assertEqual(self.system_files(), before, "every copy of the failed modify is gone")
        self.assertEqual(self.row("SELECT Lang1Grt, FirstMailboxMessage FROM QXCustProf"), (None, None))
        rc, out = self.modify(**values)
        self.assertEqual(rc, 0, out)
        self.assertEqual(len(self.system_files()), len(before) + 7)
        row = self.row("SELECT Lang1Grt, Lang2Grt, Lang1SharedDNGrt, Lang2SharedDNGrt, FirstMailboxMessage"
                       " FROM QXCustProf")
        spoken = [self.row("SELECT SpokenNamePath FROM QXMBoxUser WHERE MailboxID = ?", i)[0] for i in (10, 15)]
        files = list(row) + spoken
        self.assertEqual(len(set(files)), 7, files)
        for fid in files:
            self.assertNotEqual(fid, source)
            self.assertEqual(self.dump(fid, 2), self.sounds["g1"][1], fid)

    def message_on_each_volume(self):
        name = self.row("SELECT FirstMailboxMessageMail FROM QXCustProf")[0]
        self.assertTrue(name)
        out = []
        for v in ("1", "2", "3"):
            entries = self.mmfs("entries", "_F%s%s" % (v, FOLDER))
            self.assertEqual([l.split("\t")[0] for l in entries.splitlines()], [name], entries)
            out.append(self.dump("_F%s%s\\%s" % (v, FOLDER, name), 4))
        return name, out

    def test_4_the_first_mailbox_message_is_built_once_and_copied_to_every_volume(self):
        open(self.locator_log, "w").close()
        self.mmfs("mkcab", "_F3\\cust")  # a partial tree on volume 3: the rest is created
        rc, out = self.modify(firstmailboxmessage=self.sounds["a16k"][0], firstmailboxmessagerecorded="0")
        self.assertEqual(rc, 0, out)
        self.assertIsNone(self.row("SELECT FirstMailboxMessageMail FROM QXCustProf")[0], "recorded 0 builds none")
        rc, out = self.modify(firstmailboxmessage=self.sounds["a16k"][0], firstmailboxmessagerecorded="1")
        self.assertEqual(rc, 0, out)
        name, voices = self.message_on_each_volume()
        self.assertEqual(voices, [self.sounds["a16k"][1]] * 3)
        with open(self.locator_log) as f:
            self.assertEqual(f.read().splitlines(),
                             ["CreateAddressList", "AddAddressToList s@2 80000000", "DestroyAddressList"])
        # A second one reuses the message: only its voice part changes.
        rc, out = self.modify(firstmailboxmessage=self.sounds["b8k"][0], firstmailboxmessagerecorded="1")
        self.assertEqual(rc, 0, out)
        again, voices = self.message_on_each_volume()
        self.assertEqual(again, name)
        self.assertEqual(voices, [self.sounds["b8k"][1]] * 3)
        # A recording that does not fill whole 8192-byte blocks is refused.
        stored = self.row("SELECT FirstMailboxMessage FROM QXCustProf")[0]
        rc, out = self.modify(firstmailboxmessage=self.sounds["c10k"][0], firstmailboxmessagerecorded="1")
        self.assertNotEqual(rc, 0, out)
        self.assertIn("60610", out)
        self.assertEqual(self.row("SELECT FirstMailboxMessage FROM QXCustProf")[0], stored)
        self.assertEqual(self.message_on_each_volume()[1], [self.sounds["b8k"][1]] * 3)

    def test_5_validator_rules(self):
        with sqlite3.connect(self.db) as con:
            con.execute("INSERT INTO QXCOS (CosID, CustID, CosName, StorageLimit, RNCapability, FaxCap)"
                        " VALUES (20, 1, 'RN', 0, 1, 1)")
            for mbx, kind, cos in (("7000", 256, 1), ("7001", 8, 1), ("7002", 8, 20), ("7003", 8, 20)):
                con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                            " MailboxID) VALUES (randomblob(16), 1, 1, ?, ?, ?, ?)", (mbx, kind, cos, int(mbx)))
            con.execute("INSERT INTO QXRNTargets (UserID, RNEnabled) SELECT UserID, 1 FROM QXMBoxUser"
                        " WHERE MailboxNum = '7003'")
            # A mailbox of another location: the database lets the number be reused, the rules do not.
            con.execute("INSERT INTO QXLocation (LocationID, CustID, Name) VALUES (3, 1, 'Remote')")
            con.execute("INSERT INTO QXMsgLocation (Location, ServerId, LocationName) VALUES (3, 1, 'Remote')")
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                        " MailboxID) VALUES (randomblob(16), 1, 3, '3500', 8, 1, 3500)")
            # A mailbox of the broadcast mailbox's own location.
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID,"
                        " MailboxID) VALUES (randomblob(16), 1, 2, '3600', 8, 1, 3600)")
        cases = [
            ({"alarmfilter": "24"}, 0, None),
            ({"alarmfilter": "16"}, 1, "60606"),
            ({"alarmmbxnum": "7999"}, 1, "60843"),
            ({"alarmmbxnum": "7000"}, 1, "60844"),
            ({"alarmmbxnum": "7001"}, 1, "60841"),
            ({"alarmmbxnum": "7002"}, 1, "60845"),
            ({"alarmmbxnum": "7003"}, 0, None),
            ({"generaldeliverymbxnum": "7001"}, 1, "60842"),
            ({"generaldeliverymbxnum": "7000"}, 1, "60844"),
            ({"generaldeliverymbxnum": "7002"}, 0, None),
            ({"bdcstmbxnum": "9990"}, 0, None),
            ({"bdcstmbxnum": "3500"}, 1, "60622,0,bdcstmbxnum,3500,Remote"),
            # A mailbox user's number at another location than the broadcast mailbox's (the prime one).
            ({"bdcstmbxnum": "7001"}, 1, "60622,0,bdcstmbxnum,7001,Local"),
            ({"bdcstmbxnum": "7000"}, 1, "60619,0,bdcstmbxnum,7000,Local"),  # a shared list's number
            # The administrator's entry (type 0) is no mailbox the number can clash with.
            ({"bdcstmbxnum": "3000"}, 0, None),
            ({"bdcstmbxnum": "9990"}, 0, None),
            ({"bdcstmbxnum": "3600"}, 1, "54772"),  # the same location's number: refused by the database
            ({"namesearchpfx": ""}, 1, "60605"),
        ]
        for values, fails, code in cases:
            rc, out = self.modify(**values)
            if fails:
                self.assertNotEqual(rc, 0, "%s: %s" % (values, out))
                self.assertIn(code, out, values)
            else:
                self.assertEqual(rc, 0, "%s: %s" % (values, out))
        self.assertEqual(self.row("SELECT AlarmMbxNum, AlarmFilter FROM QXCustProf"), ("7003", 24))
        self.assertEqual(self.row("SELECT GeneralDeliveryMbxNum FROM QXGeneralDelivery"), ("7002",))

    def test_6_without_the_address_module_the_message_has_no_originator(self):
        type(self).stop()
        type(self).start(self.lib_without)
        open(self.locator_log, "w").close()
        with sqlite3.connect(self.db) as con:
            con.execute("UPDATE QXCustProf SET FirstMailboxMessageMail = NULL")
        rc, out = self.modify(firstmailboxmessage=self.sounds["a16k"][0], firstmailboxmessagerecorded="1")
        self.assertEqual(rc, 0, out)
        name = self.row("SELECT FirstMailboxMessageMail FROM QXCustProf")[0]
        self.assertTrue(name)
        self.assertEqual(self.dump("_F2%s\\%s" % (FOLDER, name), 4), self.sounds["a16k"][1])
        self.assertEqual(os.path.getsize(self.locator_log), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
