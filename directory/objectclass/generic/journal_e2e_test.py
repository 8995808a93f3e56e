#!/usr/bin/python3
"""qxdirsrv on a fresh root, the seeded user made an administrator: an add, a modify
and a delete of each journaled class the seeds allow (a class of service, a network
location, a network server) through the ldap-utils clients. Each answer is checked,
and each change leaves exactly one admin journal record (a spooled KWom_Peg call
under run/spool/om), read back with the independent journal_reader.py: who (the
bound administrator), what object, which operation and action, and the object's
name, also where the request did not carry it (a modify of another attribute, a
delete). The server must live through every write and end cleanly: in the
sanitizer build an error report or a leak at stop fails the test.

Usage: journal_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "directory/backend/ops"))
sys.argv[1:] = [BIN, SRC, ""]
import backend_e2e_test as road  # noqa: E402  the root and server helpers
import dirsrv  # noqa: E402  the journal's records (tests/support, on the path road set)

READER = os.path.join(SRC, "directory/backend/notify/journal_reader.py")
PEG_WAIT = 30  # seconds for a committed change's record to be spooled

# class, DN, add LDIF, modify LDIF, object code, (add, modify, delete) actions,
# the journaled name after the add, the modify and the delete, the row's SQL check.
CASES = [
    ("class of service", "cosid=43,o=quorvane",
     "objectclass: classofservice\ncosid: 43\ncoscustid: 1\ncosname: Journaled\ncosstoragelimit: 0\n"
     "cosmaxinmsglen: 60\n",
     "replace: cosmaxinmsglen\ncosmaxinmsglen: 30\n",
     102, (1004, 1005, 1006), ("Journaled", "Journaled", "Journaled"),
     "SELECT COUNT(*) FROM QXCOS WHERE CosID = 43"),
    ("network location", "locationid=7,o=quorvane",
     "objectclass: netwlocation\nlocationid: 7\nlocationname: Far\nnetwsrvid: 3\ndialplan: 0\nmbxpfx: 71\n",
     "replace: locationname\nlocationname: Farther\n",
     110, (1021, 1022, 1023), ("Far", "Farther", "Farther"),
     "SELECT COUNT(*) FROM QXMsgLocation WHERE Location = 7"),
    ("network server", "netwsrvid=5,o=quorvane",
     "objectclass: netwsrv\nnetwsrvid: 5\ncustomerid: 1\nnetwsrvname: peer\nnetwsrvfqdn: peer.example\n"
     "netwprotocol: 2\nconnectdn1: 5551000\n",
     "replace: netwsrvfqdn\nnetwsrvfqdn: peer2.example\n",
     109, (1018, 1019, 1020), ("peer", "peer", "peer"),
     "SELECT COUNT(*) FROM QXMsgServer WHERE ServerID = 5"),
]

SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "WARNING: ThreadSanitizer")


class JournaledWrites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = road.make_root()
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        cls.pwd_file = os.path.join(cls.root, "etc", "seed-user.pwd")
        # The location validator holds a location to the plan of the prime location 2
        # of the local server 2, which the seed rows hold.
        cls.sql("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000';")
        cls.admin = cls.sql("SELECT hex(UserID) || '|' || FirstName || '|' || LastName FROM QXMBoxUser "
                            "WHERE MailboxNum = '1000'").split("|")
        cls.server = road.Server(cls.root)
        cls.server.wait_ready()
        cls.url = "ldap://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop()
            out = cls.server_output()
            for report in SANITIZER_REPORTS:
                assert report not in out, "the server reported %r:\n%s" % (report, out[-6000:])
            assert cls.server.proc.returncode == 0, "the server ended with %d:\n%s" % (
                cls.server.proc.returncode, out[-6000:])
        finally:
            shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def sql(cls, statement):
        p = subprocess.run(["sqlite3", cls.db, statement], capture_output=True, text=True, timeout=30,
                           check=True)
        return p.stdout.strip()

    @classmethod
    def server_output(cls):
        with open(os.path.join(cls.root, "log", "server.out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def ldap(self, tool, *args, ldif=None):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", self.url, "-D", "MLId=1000+1,o=quorvane", "-y",
                            self.pwd_file] + list(args), input=ldif, capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout + p.stderr

    def pegs(self):
        """The journal records spooled so far, oldest first."""
        return dirsrv.journal_records(self.root)

    def next_record(self, before):
        """Waits for the one record after the BEFORE ones; returns its fields as the reader prints them."""
        deadline = time.time() + PEG_WAIT
        while len(self.pegs()) <= before and time.time() < deadline:
            self.assertIsNone(self.server.proc.poll(), self.server_output()[-6000:])
            time.sleep(0.1)
        pegs = self.pegs()
        self.assertEqual(len(pegs), before + 1, "one record per change")
        path = os.path.join(self.tmp, "record")
        with open(path, "wb") as f:
            f.write(pegs[-1])
        out = subprocess.run(["/usr/bin/python3", READER, path], capture_output=True, text=True, timeout=30,
                             check=True).stdout
        return dict(line.split("=", 1) for line in out.splitlines())

    def test_each_journaled_write_leaves_its_record(self):
        for name, dn, add, modify, code, actions, names, count in CASES:
            with self.subTest(name):
                steps = [
                    ("ldapadd", [], "dn: %s\n%s" % (dn, add), 1),
                    ("ldapmodify", [], "dn: %s\nchangetype: modify\n%s" % (dn, modify), 2),
                    ("ldapdelete", [dn], None, 3),
                ]
                for (tool, args, ldif, operation), action, journaled in zip(steps, actions, names):
                    before = len(self.pegs())
                    rc, out = self.ldap(tool, *args, ldif=ldif)
                    self.assertEqual(rc, 0, "%s: %s\n%s" % (tool, out, self.server_output()[-6000:]))
                    record = self.next_record(before)
                    self.assertEqual(record, {
                        "id": self.admin[0], "given": self.admin[1], "middle": "", "surname": self.admin[2],
                        "object": str(code), "address": "127.0.0.1", "data": journaled,
                        "operation": str(operation), "action": str(action), "name": journaled, "second": "",
                    }, tool)
                    self.assertEqual(self.sql(count), "0" if tool == "ldapdelete" else "1", tool)
        # Nothing else was journaled, and the server is still up.
        time.sleep(0.5)
        self.assertEqual(len(self.pegs()), 3 * len(CASES))
        self.assertIsNone(self.server.proc.poll())


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(JournaledWrites)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
