#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root: who may change whose
mailbox password, as one table run with ldapmodify and checked with a bind by
ldapsearch. Callers: the super administrator (MLId=9999+2), a second
administrator and the seeded plain user; targets: the caller itself, a plain
user, another administrator, the super administrator and the reserved entry
(userid=B4D59D58C67847C1B98634F6C81500D9); forms: a set (one value), a reset
("-1", "-1") and a change with the old password (new, old). After every refused
write the target's row, side rows and files (sqlite3, qxmmfs entries) and the
admin journal (the KWom_Peg calls spooled under run/spool/om) are unchanged;
every accepted one leaves one journal record naming the target.

Usage: rights_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import time
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
SEED_PASSWORD = "Seed1Secret"
ADMIN_PASSWORD = "Super1Secret"
SUPER_ID = "20E2B463F919CF11ABFD0020AF3DFD34"
RESERVED_ID = "B4D59D58C67847C1B98634F6C81500D9"
BIND_COLUMNS = ("TimeLastLogon", "BadLogonCounts", "LogonStatus")
PEG_WAIT = 30  # seconds for a committed change's journal record to be spooled

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests
import om_journal  # noqa: E402  the spooled admin journal records

# Mailbox number and location of each account; the DN a modify names it by.
ACCOUNTS = {
    "super": ("9999", "2", "userid=%s,o=quorvane" % SUPER_ID),
    "second": ("4301", "1", "usermailboxnum=4301+locationid=1,o=quorvane"),
    "plain": ("1000", "1", "usermailboxnum=1000+locationid=1,o=quorvane"),
    "user": ("4302", "1", "usermailboxnum=4302+locationid=1,o=quorvane"),
    "admin": ("4303", "1", "usermailboxnum=4303+locationid=1,o=quorvane"),
    "reserved": ("010101", "2", "userid=%s,o=quorvane" % RESERVED_ID),
}
# The table's target names: "self" is the caller; "plain user" is another plain user.
TARGETS = {"plain user": "user", "administrator": "admin", "super administrator": "super",
           "reserved entry": "reserved"}

R, S, C = "60652,0,isadministrator", "54745,0,usermailboxpsswd", "54744,0,usermailboxpsswd"
OWN_RESET = "54743,0,usermailboxpsswd"
# (caller, target, form, the answer's code or 0). A bind with the new password
# works exactly when the answer is 0.
TABLE = [
    ("super", "self", "set", R), ("super", "self", "reset", R), ("super", "self", "own", 0),
    ("super", "plain user", "set", 0), ("super", "plain user", "reset", 0), ("super", "plain user", "own", 0),
    ("super", "administrator", "set", R), ("super", "administrator", "reset", R),
    ("super", "administrator", "own", R),
    ("super", "super administrator", "set", R), ("super", "super administrator", "reset", R),
    ("super", "super administrator", "own", 0),
    ("super", "reserved entry", "set", S), ("super", "reserved entry", "reset", C),
    ("super", "reserved entry", "own", S),
    ("second", "self", "set", R), ("second", "self", "reset", R), ("second", "self", "own", 0),
    ("second", "plain user", "set", 0), ("second", "plain user", "reset", 0), ("second", "plain user", "own", 0),
    ("second", "administrator", "set", R), ("second", "administrator", "reset", R),
    ("second", "administrator", "own", R),
    ("second", "super administrator", "set", R), ("second", "super administrator", "reset", R),
    ("second", "super administrator", "own", R),
    ("second", "reserved entry", "set", S), ("second", "reserved entry", "reset", C),
    ("second", "reserved entry", "own", S),
    ("plain", "self", "set", S), ("plain", "self", "reset", OWN_RESET), ("plain", "self", "own", 0),
    ("plain", "plain user", "set", S), ("plain", "plain user", "reset", C), ("plain", "plain user", "own", S),
    ("plain", "administrator", "set", R), ("plain", "administrator", "reset", R),
    ("plain", "administrator", "own", R),
    ("plain", "super administrator", "set", R), ("plain", "super administrator", "reset", R),
    ("plain", "super administrator", "own", R),
    ("plain", "reserved entry", "set", S), ("plain", "reserved entry", "reset", C),
    ("plain", "reserved entry", "own", S),
]


class PasswordRights(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = dirsrv.memory_temp_dir("qxrights-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=SEED_PASSWORD,
                       QX_ADMIN_PASSWORD=ADMIN_PASSWORD)
        dirsrv.init_root(SRC, cls.root, cls.env)
        subprocess.run([os.path.join(BIN, "qxmmfs"), "create-volume", "1"], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, timeout=30)
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        # The server's own administrator (no mailbox), for the stored form.
        with sqlite3.connect(cls.db) as con:
            con.execute(dirsrv.DROP_CLIENT_ACCOUNT)  # one account of mailbox id 0: this test's takes its place
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID,"
                        " IsAdministrator) VALUES (randomblob(16), 1, 1, '5000', 8, 1, 0, 1)")
        dirsrv.set_password(BIN, cls.env, "5000", SEED_PASSWORD)
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        cls.passwords = {"super": ADMIN_PASSWORD, "plain": SEED_PASSWORD, "reserved": None}

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def ldap(self, tool, who, ldif=None, *args, password=None):
        mailbox, location, _ = ACCOUNTS[who] if who in ACCOUNTS else (who, "1", None)
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % self.port, "-D",
                            "MLId=%s+%s,o=quorvane" % (mailbox, location), "-w",
                            password or self.passwords[who]] + list(args),
                           input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def bind_works(self, who, password):
        rc, _ = self.ldap("ldapsearch", who, None, "-b", "o=quorvane", "(objectclass=quorvaneuserview)", "1.1",
                          password=password)
        return rc == 0

    def modify(self, who, target, values, password=None):
        ldif = "dn: %s\nchangetype: modify\nreplace: usermailboxpsswd\n" % ACCOUNTS[target][2]
        ldif += "".join("usermailboxpsswd: %s\n" % v for v in values)
        return self.ldap("ldapmodify", who, ldif, password=password)

    def state(self, target):
        """The target's row, side rows and files as they are now."""
        mailbox, location, _ = ACCOUNTS[target]
        with sqlite3.connect(self.db) as con:
            cur = con.execute("SELECT * FROM QXMBoxUser WHERE MailboxNum = ? AND LocationID = ?", (mailbox, location))
            # Every column but the log-on bookkeeping, which each bind writes.
            row = {d[0]: v for d, v in zip(cur.description, cur.fetchone()) if d[0] not in BIND_COLUMNS}
            user_id = con.execute("SELECT UserID FROM QXMBoxUser WHERE MailboxNum = ? AND LocationID = ?",
                                  (mailbox, location)).fetchone()[0]
            folder = con.execute("SELECT szFolderName FROM QXMBoxUser WHERE UserID = ?", (user_id,)).fetchone()[0]
            sides = [con.execute("SELECT * FROM %s WHERE UserID = ? ORDER BY 1, 2, 3" % t, (user_id,)).fetchall()
                     for t in ("KWStation", "QXMWI")]
        files = [self.entries(path) for path in ([folder] if folder else []) + ["_F1\\system\\cust1"]]
        return row, sides, files

    def entries(self, path):
        p = subprocess.run([os.path.join(BIN, "qxmmfs"), "entries", path], env=self.env, capture_output=True,
                           text=True, timeout=30)
        return p.stdout if p.returncode == 0 else None

    def pegs(self):
        """The admin journal records spooled so far: (object name, action), oldest first."""
        return [(record[476:606].decode("utf-16-le").split("\0", 1)[0], struct.unpack_from("<I", record, 610)[0])
                for record in om_journal.pegs(self.root)]

    def wait_pegs(self, count):
        deadline = time.time() + PEG_WAIT
        while len(self.pegs()) < count and time.time() < deadline:
            self.assertIsNone(self.proc.poll(), "the server ended")
            time.sleep(0.1)
        return self.pegs()

    def add(self, name, mailbox, password):
        rc, out = self.ldap("ldapadd", "super", "dn: usermailboxnum=%s+locationid=1,o=quorvane\nobjectclass: "
                            "quorvaneuser\nentrytype: 8\ncustomerid: 1\nlocationid: 1\nusermailboxnum: %s\n"
                            "usermailboxpsswd: %s\n" % (mailbox, mailbox, password))
        self.assertEqual(rc, 0, out)
        self.passwords[name] = password

    def test_1_the_rights_table(self):
        self.add("second", "4301", "58213")
        self.add("user", "4302", "58214")
        self.add("admin", "4303", "58215")
        for name in ("second", "admin"):
            rc, out = self.ldap("ldapmodify", "super", "dn: %s\nchangetype: modify\nreplace: isadministrator\n"
                                "isadministrator: 1\n" % ACCOUNTS[name][2])
            self.assertEqual(rc, 0, out)
        # A second administrator may not even change the super administrator's name.
        rc, out = self.ldap("ldapmodify", "second", "dn: %s\nchangetype: modify\nreplace: surname\nsurname: X\n"
                            % ACCOUNTS["super"][2])
        self.assertEqual(rc, 50, out)
        self.assertIn(R, out)
        journal = self.wait_pegs(len(self.pegs()))
        got = []
        for number, (caller, target_name, form, want) in enumerate(TABLE):
            target = caller if target_name == "self" else TARGETS[target_name]
            if form == "reset":
                new, values = ACCOUNTS[target][0], ["-1", "-1"]
            else:
                new = "7%02d93%02d" % (number, number * 7 % 100)
                values = [new] if form == "set" else [new, self.passwords[target] or "010101"]
            before = self.state(target)
            rc, out = self.modify(caller, target, values)
            code = 0 if rc == 0 else next((c for c in (R, S, C, OWN_RESET) if c in out), out.strip())
            after = self.state(target)  # before the bind, which counts a failed log-on
            works = self.bind_works(target, new)
            got.append((caller, target_name, form, code, works))
            with self.subTest(caller=caller, target=target_name, form=form):
                self.assertEqual((code, works), (want, want == 0), out)
                if want == 0:
                    self.passwords[target] = new
                    journal = self.wait_pegs(len(journal) + 1)
                    self.assertEqual(journal[-1], (ACCOUNTS[target][0], 10012 if form == "reset" else 10011))
                else:
                    self.assertEqual(after, before, "a refused write changes nothing")
        # Nothing was journaled beyond the accepted writes: one more change closes the list.
        rc, out = self.ldap("ldapmodify", "super", "dn: %s\nchangetype: modify\nreplace: surname\nsurname: Last\n"
                            % ACCOUNTS["user"][2])
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.wait_pegs(len(journal) + 1)[len(journal):], [("4302", 1002)])
        sys.stderr.write("".join("%-7s %-20s %-6s %-26s %s\n" % row for row in got))

    def test_2_the_reserved_entrys_stored_forms_are_refused_too(self):
        # The server's own administrator may store a password form, but never the reserved entry's.
        with sqlite3.connect(self.db) as con:
            form = con.execute("SELECT hex(MBoxPsswd), hex(MBoxPsswdSalt), MBoxPsswdKeyID, MBoxPsswdVersion"
                               " FROM QXMBoxUser WHERE MailboxNum = '1000'").fetchone()
        six = [form[0], form[1], "-1", str(form[2]), str(form[3]), "1700000000"]
        before = self.state("reserved")
        pegs = len(self.pegs())
        rc, out = self.modify("5000", "reserved", six, password=SEED_PASSWORD)
        self.assertEqual(rc, 50, out)
        self.assertIn(S, out)
        rc, out = self.ldap("ldapmodify", "5000", "dn: %s\nchangetype: modify\nreplace: existingentry\n"
                            "existingentry: 1\n-\nreplace: usermailboxpsswd\nusermailboxpsswd: %s\n"
                            % (ACCOUNTS["reserved"][2], form[0]), password=SEED_PASSWORD)
        self.assertNotEqual(rc, 0, out)
        self.assertIn(S, out)
        self.assertEqual(self.state("reserved"), before)
        self.assertFalse(self.bind_works("reserved", self.passwords["plain"]))
        self.assertFalse(self.bind_works("reserved", "010101"))
        # The form itself is accepted for another user (the check is the entry's, not the form's).
        rc, out = self.modify("5000", "user", six, password=SEED_PASSWORD)
        self.assertEqual(rc, 0, out)
        self.assertTrue(self.bind_works("user", self.passwords["plain"]))
        self.assertEqual(self.wait_pegs(pegs + 1)[pegs:], [("4302", 10011)])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
