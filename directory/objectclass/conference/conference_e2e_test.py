#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root: audio conferences added,
searched, modified and deleted with the ldap-utils clients (LDAP v2) as the seeded
user made an administrator. The records land in db/csu.db (read with the sqlite3
shell); an add answers the DN with the key the conference library assigned (read
from the add response of a hand-made request); filters become the library's
criteria; a presence filter matches every record; substring and approximate
filters answer 87; a modify naming the key answers 67 and changes nothing.

Usage: conference_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import socket
import subprocess
import sys
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "directory/backend/ops"))
sys.path.insert(0, os.path.join(SRC, "tests/support"))
sys.argv[1:] = [BIN, SRC, ""]
import backend_e2e_test as road  # noqa: E402  the root and server helpers
from ldap_pdu import integer, message, octets, tlv  # noqa: E402

ADMIN = "MLId=1000+1,o=quorvane"


def read_element(sock):
    """One BER element from the socket, bounded in size."""
    def exact(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise AssertionError("connection closed")
            data += chunk
        return data
    head = exact(2)
    length = head[1]
    if length & 0x80:
        count = length & 0x7F
        assert 0 < count <= 3
        length = int.from_bytes(exact(count), "big")
    assert length < 65536
    return exact(length)


def split(body):
    """The (tag, value) elements of a constructed value."""
    out, i = [], 0
    while i < len(body):
        tag, length = body[i], body[i + 1]
        i += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(body[i:i + count], "big")
            i += count
        out.append((tag, body[i:i + length]))
        i += length
    return out


class Conferences(unittest.TestCase):
    def setUp(self):
        self.tmp, self.root = road.make_root()
        self.pwd_file = os.path.join(self.root, "etc", "seed-user.pwd")
        self.tarn = os.path.join(self.root, "db", "tarn.db")
        self.csu = os.path.join(self.root, "db", "csu.db")
        self.sql(self.tarn, "UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'")
        self.server = road.Server(self.root)
        self.server.wait_ready()
        self.url = "ldap://127.0.0.1:%d" % self.server.port

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def sql(self, db, statement):
        p = subprocess.run(["sqlite3", db, statement], capture_output=True, text=True, timeout=30, check=True)
        return p.stdout.strip()

    def ldap(self, tool, *args, ldif=None):
        p = subprocess.run([tool, "-x", "-P", "2", "-H", self.url, "-D", ADMIN, "-y", self.pwd_file] +
                           list(args), input=ldif, capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def search(self, flt, *attrs):
        rc, out = self.ldap("ldapsearch", "-LLL", "-b", "o=quorvane", flt, *attrs)
        entries, current = [], None
        for line in out.splitlines():
            if line.startswith("dn: "):
                current = {"dn": line[4:]}
                entries.append(current)
            elif current is not None and ": " in line:
                name, value = line.split(": ", 1)
                current.setdefault(name.lower(), []).append(value)
        return rc, entries, out

    def keys(self, flt):
        rc, entries, out = self.search("(&(objectclass=audioconference)%s)" % flt, "conferenceid")
        self.assertEqual(rc, 0, out)
        return [e["conferenceid"][0] for e in entries]

    def raw_add(self, dn, attrs):
        """Binds and adds over a socket of our own; returns (result code, matched DN)."""
        with open(self.pwd_file) as f:
            password = f.read()
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        try:
            bind = tlv(0x60, integer(2) + octets(ADMIN) + octets(password, 0x80))
            sock.sendall(message(1, bind))
            read_element(sock)
            body = b"".join(tlv(0x30, octets(name) + tlv(0x31, b"".join(octets(v) for v in values)))
                            for name, values in attrs)
            sock.sendall(message(2, tlv(0x68, octets(dn) + tlv(0x30, body))))
            parts = split(read_element(sock))
            self.assertEqual(parts[1][0], 0x69)
            result = split(parts[1][1])
            return int.from_bytes(result[0][1], "big"), result[1][1].decode()
        finally:
            sock.close()

    def add(self, name, start, stop, access="", chair=""):
        ldif = ("dn: conferenceid=0,o=quorvane\nobjectclass: audioconference\nconfname: %s\n"
                "confowneruserid: 0123456789ABCDEF0123456789ABCDEF\nconfstarttime: %s\nconfstoptime: %s\n"
                % (name, start, stop))
        if access:
            ldif += "audioconfaccessnum: %s\n" % access
        if chair:
            ldif += "chairpersonaccessnum: %s\n" % chair
        rc, out = self.ldap("ldapadd", ldif=ldif)
        self.assertEqual(rc, 0, out)

    def test_an_add_stores_first_values_and_answers_the_assigned_key(self):
        rc, matched = self.raw_add("conferenceid=0,o=quorvane", [
            ("objectclass", ["audioconference"]), ("confname", ["Weekly", "Ignored"]),
            ("confstarttime", ["100"]), ("confstoptime", ["200"]), ("audioconfaccessnum", ["5001"]),
            ("chairpersonaccessnum", ["6001"])])
        self.assertEqual(rc, 0)
        self.assertEqual(matched, "conferenceid=1,o=quorvane")
        self.assertEqual(self.sql(self.csu, "SELECT ConferenceID, Name, StartTime, AccessNumber FROM CsuConference"),
                         "1|Weekly|100|5001")
        rc, matched = self.raw_add("conferenceid=0,o=quorvane", [("confname", ["Second"])])
        self.assertEqual((rc, matched), (0, "conferenceid=2,o=quorvane"))
        # An attribute the class lacks: 17, nothing stored.
        rc, _ = self.raw_add("conferenceid=0,o=quorvane", [("confname", ["x"]), ("colour", ["red"])])
        self.assertEqual(rc, 17)
        self.assertEqual(self.sql(self.csu, "SELECT COUNT(*) FROM CsuConference"), "2")

    def test_filters_select_through_the_criteria(self):
        self.add("one", 100, 200, "5001", "6001")
        self.add("two", 150, 300, "5002", "6002")
        self.add("three", 400, 500)
        rc, entries, out = self.search("(objectclass=audioconference)")
        self.assertEqual(rc, 0, out)
        self.assertEqual([e["dn"] for e in entries],
                         ["conferenceid=%d,o=quorvane" % i for i in (1, 2, 3)])
        self.assertEqual([e["confcount"] for e in entries], [["3"]] * 3)
        self.assertEqual(entries[0]["confname"], ["one"])
        self.assertEqual(self.keys("(confstarttime>=150)(confstoptime<=300)"), ["2"])
        self.assertEqual(self.keys("(|(confstarttime>=400)(confstoptime<=200))"), ["1", "3"])
        self.assertEqual(self.keys("(confstarttime>=150)"), ["2", "3"])
        self.assertEqual(self.keys("(!(conferenceid=2))"), ["1", "3"])
        self.assertEqual(self.keys("(chairpersonaccessnum=6002)"), ["2"])
        self.assertEqual(self.keys("(audioconfaccessnum=6001)"), ["1"])
        self.assertEqual(self.keys("(confname=*)"), ["1", "2", "3"])
        for flt in ("(confname=t*)", "(confname~=two)", "(confname>=a)"):
            rc, entries, out = self.search("(&(objectclass=audioconference)%s)" % flt)
            self.assertEqual((rc, entries), (87, []), flt + out)

    def test_a_modify_never_moves_the_key_and_a_delete_removes_the_record(self):
        self.add("one", 100, 200)
        self.add("two", 150, 300)
        rc, out = self.ldap("ldapmodify", ldif="dn: conferenceid=2,o=quorvane\nchangetype: modify\n"
                            "replace: confname\nconfname: renamed\n-\nreplace: confstoptime\nconfstoptime: 350\n")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql(self.csu, "SELECT Name, StopTime FROM CsuConference WHERE ConferenceID = 2"),
                         "renamed|350")
        rc, out = self.ldap("ldapmodify", ldif="dn: conferenceid=2,o=quorvane\nchangetype: modify\n"
                            "replace: conferenceid\nconferenceid: 1\n-\nreplace: confname\nconfname: moved\n")
        self.assertEqual(rc, 67, out)
        self.assertIn("60650", out)
        self.assertEqual(self.sql(self.csu, "SELECT group_concat(ConferenceID || ':' || Name) FROM CsuConference"),
                         "1:one,2:renamed")
        rc, out = self.ldap("ldapdelete", "conferenceid=1,o=quorvane")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql(self.csu, "SELECT group_concat(ConferenceID) FROM CsuConference"), "2")
        rc, out = self.ldap("ldapdelete", "conferenceid=1,o=quorvane")
        self.assertEqual(rc, 1, out)
        self.assertIn("38310", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
