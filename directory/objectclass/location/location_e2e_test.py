#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root: network locations added and
modified with the ldap-utils clients as the seeded user made an administrator. Their
codes land as QXCodes rows (read with the sqlite3 shell); a change of the codes
starts the update of the location's users after the commit, which rewrites each
user (the network addresses follow the codes) with a pause after every 100 users;
the same codes in another order and a modify that is refused start none; stopping
the server ends an update under way; a failing update raises event 36210.

Usage: location_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import time
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "directory/backend/ops"))
sys.argv[1:] = [BIN, SRC, ""]
import backend_e2e_test as road  # noqa: E402  the root and server helpers

USERS = 250
UPDATING = "Updating all network codes for that location"
PAUSE = "CQXUSERUPDATE: pause of 2000 ms"


class Locations(unittest.TestCase):
    def setUp(self):
        self.tmp, self.root = road.make_root()
        self.pwd_file = os.path.join(self.root, "etc", "seed-user.pwd")
        self.db = os.path.join(self.root, "db", "tarn.db")
        users = ";".join(
            "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID) "
            "VALUES (randomblob(16), 1, 7, '%d', 8, 1, %d)" % (5000 + i, 7000 + i) for i in range(USERS))
        # The location validator holds every location to the plan of the prime location "2" of the
        # local server "2", both seeded by init-root.
        self.sql("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000';"
                 "INSERT INTO QXLocation (LocationID, CustID, Name) VALUES (7, 1, 'Far');"
                 "BEGIN;" + users + ";COMMIT;")
        self.server = road.Server(self.root)
        self.server.wait_ready()
        self.url = "ldap://127.0.0.1:%d" % self.server.port

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def ldap(self, tool, ldif):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", self.url, "-D", "MLId=1000+1,o=quorvane", "-y",
                            self.pwd_file], input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def sql(self, statement):
        p = subprocess.run(["sqlite3", self.db, statement], capture_output=True, text=True, timeout=30,
                           check=True)
        return p.stdout.strip()

    def trace(self):
        with open(os.path.join(self.root, "log", "server.out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def rewritten(self, prefix):
        return int(self.sql("SELECT COUNT(*) FROM QXMBoxUser WHERE LocationID = 7 AND "
                            "MbxPfxMailAddress = '%s' || MailboxNum" % prefix))

    def wait_for(self, what, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if what():
                return True
            time.sleep(0.2)
        return False

    def add_location(self):
        return self.ldap("ldapadd", "dn: locationid=7,o=quorvane\nobjectclass: netwlocation\nlocationid: 7\n"
                         "locationname: Far\nnetwsrvid: 3\ndialplan: 0\nmbxpfx: 71\n")

    def modify_codes(self, *codes):
        return self.ldap("ldapmodify", "dn: locationid=7,o=quorvane\nchangetype: modify\nreplace: mbxpfx\n" +
                         "".join("mbxpfx: %s\n" % c for c in codes))

    def test_codes_land_as_rows_and_users_follow_after_the_commit(self):
        rc, out = self.add_location()
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT Type, Code FROM QXCodes WHERE Location = 7"), "4|71")
        self.assertEqual(self.sql("SELECT LegacyLocationId FROM QXMsgLocation WHERE Location = 7"), "-1")
        self.assertTrue(self.wait_for(lambda: self.rewritten("71") == USERS), self.trace()[-2000:])
        self.assertEqual(self.trace().count(PAUSE), 2)

        rc, out = self.modify_codes("72", "71")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT group_concat(Code) FROM (SELECT Code FROM QXCodes WHERE Location = 7 "
                                  "ORDER BY Code)"), "71,72")
        self.assertTrue(self.wait_for(lambda: self.trace().count(UPDATING) == 2), self.trace()[-2000:])
        self.assertTrue(self.wait_for(lambda: self.trace().count(PAUSE) == 4))

        # The same codes in another order, and a refused modify, start no update.
        rc, out = self.modify_codes("71", "72")
        self.assertEqual(rc, 0, out)
        rc, out = self.ldap("ldapmodify", "dn: locationid=7,o=quorvane\nchangetype: modify\nreplace: mbxpfx\n"
                            "mbxpfx: 79\n-\nreplace: cdpcode\ncdpcode: 5\n")
        self.assertNotEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT group_concat(Code) FROM (SELECT Code FROM QXCodes WHERE Location = 7 "
                                  "ORDER BY Code)"), "71,72")
        time.sleep(1)
        self.assertEqual(self.trace().count(UPDATING), 2)

    def test_stopping_the_server_ends_the_update_and_nothing_follows(self):
        rc, out = self.add_location()
        self.assertEqual(rc, 0, out)
        self.assertTrue(self.wait_for(lambda: self.trace().count(PAUSE) >= 1), self.trace()[-2000:])
        started = time.time()
        self.server.stop()
        self.assertLess(time.time() - started, 10)
        done = self.rewritten("71")
        self.assertGreaterEqual(done, 100)
        self.assertLess(done, USERS)
        time.sleep(1)
        self.assertEqual(self.rewritten("71"), done)

    def test_a_failing_update_raises_event_36210(self):
        self.sql("CREATE TRIGGER tr_refuse BEFORE UPDATE OF LocationID ON QXMBoxUser WHEN new.MailboxID = 7010 "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
        rc, out = self.add_location()
        self.assertEqual(rc, 0, out)
        events = os.path.join(self.root, "log", "events.log")
        self.assertTrue(self.wait_for(lambda: os.path.exists(events) and "36210" in open(events).read()),
                        self.trace()[-2000:])
        self.assertEqual(self.rewritten("71"), 10)  # the rows before the failing one each committed

    def test_dialing_defaults_keep_clear_of_mailboxes_and_exist_once(self):
        self.sql("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID) "
                 "VALUES (randomblob(16), 1, 1, '912', 8, 1, 9120)")
        entry = "dn: dialtranid=1,o=quorvane\nobjectclass: dialtrandefaults\ndialtranid: 1\nlocalpfx: %s\n"
        rc, out = self.ldap("ldapadd", entry % "9")
        self.assertNotEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXDialTranDefaults"), "0")
        rc, out = self.ldap("ldapadd", entry % "8")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT CustID, LocalPrefix FROM QXDialTranDefaults"), "1|8")
        rc, out = self.ldap("ldapadd", entry % "7")
        self.assertEqual(rc, 68, out)  # already exists
        self.assertEqual(self.sql("SELECT CustID, LocalPrefix FROM QXDialTranDefaults"), "1|8")


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Locations)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
