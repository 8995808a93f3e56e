#!/usr/bin/python3
"""qxdirsrv keeps the database as the truth: on a fresh root, a class of service
changed through LDAP and one changed with the sqlite3 shell by another process are
both seen by the next search, on the same connection's prepared statements as on a
new connection, and a class-of-service row that another process adds is found. The
searches are the search road's own: subtree, objectclass and key equality, bound as
the seeded user; writes bind as that user made an administrator.

Usage: search_freshness_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "directory/backend/ops"))
sys.argv[1:] = [BIN, SRC, ""]
import backend_e2e_test as road  # noqa: E402  the root and server helpers

sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import ldap3  # noqa: E402  python3-ldap3: one connection kept across the changes


class SearchFreshness(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = road.make_root()
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        cls.pwd_file = os.path.join(cls.root, "etc", "seed-user.pwd")
        with open(cls.pwd_file) as f:
            cls.password = f.read()
        mailbox, location = cls.query("SELECT MailboxNum, LocationID FROM QXMBoxUser WHERE MailboxNum = '1000'")[0]
        cls.bind_dn = "MLId=%s+%s,o=quorvane" % (mailbox, location)
        cls.server = road.Server(cls.root)
        cls.server.wait_ready()
        cls.url = "ldap://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def query(cls, statement, args=()):
        con = sqlite3.connect(cls.db, timeout=30)
        try:
            rows = con.execute(statement, args).fetchall()
            con.commit()
            return rows
        finally:
            con.close()

    def connect(self):
        server = ldap3.Server("127.0.0.1", port=self.server.port, get_info=ldap3.NONE)
        conn = ldap3.Connection(server, user=self.bind_dn, password=self.password, version=2,
                                auto_bind=True, receive_timeout=30)
        self.addCleanup(conn.unbind)
        return conn

    def cos_names(self, conn, cosid):
        """The cosname values of the search road's answer for COSID, in order."""
        self.assertTrue(conn.search("o=quorvane", "(&(objectclass=classofservice)(cosid=%d))" % cosid,
                                    search_scope=ldap3.SUBTREE, attributes=["cosname"]) or
                        conn.result["result"] == 0, conn.result)
        return [str(e["attributes"]["cosname"][0]) for e in conn.response if e.get("type") == "searchResEntry"]

    def modify_through_ldap(self, cosid, name):
        self.query("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'")
        p = subprocess.run(["ldapmodify", "-x", "-P", "2", "-H", self.url, "-D", self.bind_dn, "-y", self.pwd_file],
                           input="dn: cosid=%d,o=quorvane\nchangetype: modify\nreplace: cosname\ncosname: %s\n"
                           % (cosid, name), capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_changes_through_ldap_and_by_another_process_are_seen_by_the_next_search(self):
        kept = self.connect()
        self.assertEqual(self.cos_names(kept, 2), ["Standard"])
        # The same search many times over, so that its statement is prepared and reused.
        for _ in range(20):
            self.assertEqual(self.cos_names(kept, 2), ["Standard"])

        self.modify_through_ldap(2, "Changed by LDAP")
        self.assertEqual(self.cos_names(kept, 2), ["Changed by LDAP"])
        self.assertEqual(self.cos_names(self.connect(), 2), ["Changed by LDAP"])

        self.query("UPDATE QXCOS SET CosName = ? WHERE CosID = 2", ("Changed by sqlite3",))
        self.assertEqual(self.cos_names(kept, 2), ["Changed by sqlite3"])
        self.assertEqual(self.cos_names(self.connect(), 2), ["Changed by sqlite3"])

    def test_a_row_added_by_another_process_is_found(self):
        conn = self.connect()
        self.assertEqual(self.cos_names(conn, 77), [])
        self.query("INSERT INTO QXCOS (CosID, CustID, CosName, StorageLimit) VALUES (77, 1, 'Outside', 5000)")
        self.assertEqual(self.cos_names(conn, 77), ["Outside"])
        self.query("DELETE FROM QXCOS WHERE CosID = 77")
        self.assertEqual(self.cos_names(conn, 77), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
