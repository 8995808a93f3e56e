#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root: the global address book read
with ldapsearch (LDAP v2) as the seeded user. Local users of type 8 with an SMTP
address are listed in user-id order; other types, hidden users, users without an
address and the synchronisation user are not; "cn", "mail" and the telephone
numbers are computed; the host's serial number comes only when asked for; writes
answer 53.

Usage: addressbook_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "directory/backend/ops"))
sys.argv[1:] = [BIN, SRC, ""]
import backend_e2e_test as road  # noqa: E402  the root and server helpers

USER = "MLId=1000+1,o=quorvane"
A, C, E = "0A" * 16, "0C" * 16, "0E" * 16
USERS = [
    # user id, mailbox, type, SMTP address, hidden, given name, surname, callback, ESN, CDP, prefix
    (C, "3000", 8, "carol", 0, "Carol", "Chu", "555", "8300", "7300", "6300"),
    (A, "1001", 8, "alice", 0, "Alice", "Adams", "5551", "", "", ""),
    (E, "5000", 8, "eve", 0, "Eve", "Evans", "", "", "7500", ""),
    ("0B" * 16, "2000", 8, "", 0, "Bob", "Brown", "", "", "", ""),
    ("0D" * 16, "4000", 1, "dave", 0, "Dave", "Doe", "", "", "", ""),
    ("0F" * 16, "6000", 8, "fay", 1, "Fay", "Fox", "", "", "", ""),
    ("B4D59D58C67847C1B98634F6C81500D9", "010101", 8, "sync", 0, "Sync", "User", "", "", "", ""),
]


class AddressBook(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = road.make_root()
        cls.pwd_file = os.path.join(cls.root, "etc", "seed-user.pwd")
        rows = ",".join("(X'%s', 1, 1, '%s', %d, '%s', %d, '%s', '%s', 1, '%s', '%s', '%s', '%s')" % u
                        for u in USERS)
        # The synchronisation user is seeded; its row is replaced by one with an SMTP address.
        cls.sql("INSERT OR REPLACE INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, SMTPMailAddress,"
                " NotInAB, FirstName, LastName, CosID, CallBackDN, ESNMailAddress, CDPMailAddress,"
                " MbxPfxMailAddress) VALUES " + rows + ";"
                # The network addresses are written after the insert, whose trigger derives them
                # from the location's codes.
                + "".join("UPDATE QXMBoxUser SET ESNMailAddress = '%s', CDPMailAddress = '%s', "
                          "MbxPfxMailAddress = '%s' WHERE MailboxNum = '%s';" % (u[8], u[9], u[10], u[1])
                          for u in USERS) +
                # The seeded user becomes one of type 0, which the address book leaves out.
                "UPDATE QXMBoxUser SET SMTPMailAddress = 'seed', UserType = 0 WHERE MailboxNum = '1000';"
                "UPDATE QXMsgServer SET FQDN = 'gab.example.org' WHERE ServerID = 2;"
                "UPDATE KWServiceRecord SET SerialNumber = 'SN-42' WHERE ServiceID = 3;")
        cls.server = road.Server(cls.root)
        cls.server.wait_ready()
        cls.url = "ldap://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def sql(cls, statement):
        p = subprocess.run(["sqlite3", os.path.join(cls.root, "db", "tarn.db"), statement], capture_output=True,
                           text=True, timeout=30, check=True)
        return p.stdout.strip()

    def ldap(self, tool, *args, ldif=None):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", self.url, "-D", USER, "-y", self.pwd_file] + list(args),
                           input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def search(self, *attrs):
        rc, out = self.ldap("ldapsearch", "-LLL", "-b", "o=quorvane", "(objectclass=abgabentry)", *attrs)
        self.assertEqual(rc, 0, out)
        entries, current = [], None
        for line in out.splitlines():
            if line.startswith("dn: "):
                current = {"dn": line[4:]}
                entries.append(current)
            elif current is not None and ":" in line:
                name, _, value = line.partition(":")
                current.setdefault(name.lower(), []).append(value.strip())
        return entries

    def test_listed_users_in_user_id_order_with_computed_values(self):
        entries = self.search()
        # The seeded user (type 0) and every user of the other kinds stay out.
        self.assertEqual([e["dn"] for e in entries], ["gabuserid=%s,o=quorvane" % u for u in (A, C, E)])
        alice, carol, eve = entries
        self.assertEqual(alice["cn"], ["Adams, Alice [%s]" % A])
        self.assertEqual(alice["mail"], ["alice@gab.example.org"])
        self.assertEqual(alice["telephonenumber"], ["5551"])
        self.assertEqual(alice["messagingtelephonenumber"], ["5551"])
        self.assertEqual(alice["messaginguseesnaccesscode"], ["FALSE"])
        self.assertEqual(carol["telephonenumber"], ["8300"])
        self.assertEqual(carol["messaginguseesnaccesscode"], ["TRUE"])
        self.assertEqual(eve["telephonenumber"], ["7500"])
        self.assertNotIn("messaginghostserialnum", alice)

    def test_the_serial_number_only_when_asked_for(self):
        entries = self.search("messaginghostserialnum", "sn")
        self.assertEqual(len(entries), 3)
        for e in entries:
            self.assertEqual(e["messaginghostserialnum"], ["SN-42"], e)
            self.assertNotIn("cn", e)

    def test_writes_answer_53(self):
        dn = "gabuserid=%s,o=quorvane" % A
        rc, out = self.ldap("ldapmodify", ldif="dn: %s\nchangetype: modify\nreplace: sn\nsn: X\n" % dn)
        self.assertEqual(rc, 53, out)
        rc, out = self.ldap("ldapadd", ldif="dn: gabuserid=%s,o=quorvane\nobjectclass: abgabentry\nsn: Y\n" % ("01" * 16))
        self.assertEqual(rc, 53, out)
        rc, out = self.ldap("ldapdelete", dn)
        self.assertEqual(rc, 53, out)
        self.assertEqual(self.sql("SELECT LastName FROM QXMBoxUser WHERE MailboxNum = '1001'"), "Adams")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
