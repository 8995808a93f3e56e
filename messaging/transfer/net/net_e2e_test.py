#!/usr/bin/python3
"""The network readers and the site list of libqxrelayutl.so through its default
directory client against qxdirsrv on a fresh root, with tests/fixtures/
transfer_network.ldif and then generated servers and locations loaded by ldapadd.
qxmta_net_probe runs each reader, prints the records as the C++ fields see them
and writes their bytes; this script reads the bytes with struct at the offsets of
docs/formats/transfer_net_records.md and compares both with the directory.

Usage: net_e2e_test.py BIN_DIR PROBE_DIR SOURCE_DIR"""
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest

BIN, PROBE_DIR, SRC = sys.argv[1:4]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
sys.path.insert(0, os.path.join(SRC, "tests", "fixtures"))
import dirsrv  # noqa: E402
import transfer_network_gen  # noqa: E402

FIXTURE = os.path.join(SRC, "tests", "fixtures", "transfer_network.ldif")
KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient"
SERVER_SIZE, LOCATION_SIZE, CONNECTION_SIZE = 1240, 920, 268
GENERATED_LOCATIONS = 210  # more than one answer of 200 holds

# The servers of the fixture and the seeded local server 2: id -> expected fields.
SERVERS = {
    2: dict(name="local"),
    3: dict(name="east", site=31, type=1, status=1, transfer=1, send=1, receive=0, ssl=636, fqdn="east.example"),
    4: dict(name="west", site=41, type=2, status=0, transfer=1, send=0, receive=1, ssl=0, fqdn="west.example"),
    6: dict(name="north", site=61, status=1, transfer=0, fqdn="north.example"),
    7: dict(name="st*r", site=71, fqdn="star.example"),
    8: dict(name="starlight", site=81, fqdn="starlight.example"),
}
SERVER_ATTRS = ("netwsrvid,netwsrvname,legacysiteid,netwsrvtype,netwsrvstatus,msgtransfer,netwbdcstsend,"
                "netwbdcstreceive,sslportnum,netwsrvfqdn,nosuchattribute")
SECRETS = ("EastSmtp1", "EastInit", "EastResp")


def text(buf, off, n):
    """The text N (N + 1 UTF-16 units) at byte offset OFF."""
    return buf[off:off + 2 * (n + 1)].decode("utf-16-le").split("\0")[0]


def u32(buf, off):
    return struct.unpack_from("<I", buf, off)[0]


def i32(buf, off):
    return struct.unpack_from("<i", buf, off)[0]


def u16(buf, off):
    return struct.unpack_from("<H", buf, off)[0]


def server_fields(rec):
    """A server record read at its documented offsets, in the probe's line form."""
    return dict(id=u32(rec, 4), name=text(rec, 8, 30), site=u32(rec, 584), type=i32(rec, 588),
                status=i32(rec, 620), transfer=i32(rec, 624), send=i32(rec, 1156), receive=i32(rec, 1160),
                ssl=u32(rec, 1164), fqdn=text(rec, 640, 255))


def probe_lines(out, kind):
    """The probe's KIND lines as dicts of their key=value words (values as the C++ side printed them)."""
    rows = []
    for line in out.splitlines():
        words = line.split(" ")
        if words[0] != kind:
            continue
        row = {}
        for w in words[1:]:
            k, _, v = w.partition("=")
            row[k] = int(v) if v.lstrip("-").isdigit() else v
        rows.append(row)
    return rows


class NetworkReaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxmta-net-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN)
        dirsrv.init_root(SRC, cls.root, cls.env)
        # The directory client binds as the seeded user (init-root): the transfer
        # agent's account writes server entries, so it is an administrator here.
        with sqlite3.connect(os.path.join(cls.root, "db", "tarn.db")) as con:
            con.execute("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'")
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        cls.proc, cls.port = dirsrv.start(BIN, cls.root, cls.out)
        subprocess.run([os.path.join(BIN, "qxreg"), "set", KEY, "Port", "sz", str(cls.port)], env=cls.env,
                       check=True, stdout=subprocess.DEVNULL, timeout=30)
        with open(FIXTURE) as f:
            rc, out = cls.ldap("ldapadd", "-c", ldif=f.read())
        if rc != 0:
            cls.tearDownClass()
            raise AssertionError("the fixture does not load: " + out)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def ldap(cls, tool, *args, ldif=None):
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % cls.port] +
                           dirsrv.admin_bind(cls.root) + extra + list(args), input=ldif, capture_output=True,
                           text=True, timeout=120)
        return p.returncode, p.stdout + p.stderr

    def probe(self, *args):
        p = subprocess.run([os.path.join(PROBE_DIR, "qxmta_net_probe")] + [str(a) for a in args], env=self.env,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        first = p.stdout.splitlines()[0]
        self.assertTrue(first.startswith("rc="), p.stdout)
        return int(first[3:]), p.stdout

    def records(self, name, size):
        data = self.read(name)
        self.assertEqual(len(data) % size, 0)
        return [data[i:i + size] for i in range(0, len(data), size)]

    def read(self, name):
        with open(os.path.join(self.tmp, name), "rb") as f:
            return f.read()

    def directory_server_ids(self):
        rc, out = self.ldap("ldapsearch", "(objectclass=netwsrv)", "netwsrvid")
        self.assertEqual(rc, 0, out)
        return sorted(int(l.split(": ")[1]) for l in out.splitlines() if l.lower().startswith("netwsrvid: "))

    def test_1_servers_read_at_their_offsets_agree_with_the_directory(self):
        rc, out = self.probe("servers", 10, 0, "-", SERVER_ATTRS, os.path.join(self.tmp, "servers.bin"))
        self.assertEqual(rc, 0, out)
        cpp = probe_lines(out, "server")
        py = [server_fields(r) for r in self.records("servers.bin", SERVER_SIZE)]
        self.assertEqual(py, cpp, "the struct reader and the C++ fields agree")
        self.assertEqual([s["id"] for s in py], sorted(SERVERS) + [0] * (10 - len(SERVERS)),
                         "every server once, in id order; the unknown attribute changes nothing")
        for s in py[:len(SERVERS)]:
            want = SERVERS[s["id"]]
            for field, value in want.items():
                self.assertEqual(s[field], value, "server %d %s" % (s["id"], field))
        # A name with a filter character matches itself only.
        rc, out = self.probe("servers", 3, 0, "st*r", "netwsrvid,netwsrvname", os.path.join(self.tmp, "star.bin"))
        self.assertEqual(rc, 0, out)
        self.assertEqual([server_fields(r)["id"] for r in self.records("star.bin", SERVER_SIZE)], [7, 0, 0])

    def test_2_one_server_asked_for_three_records_gives_three_copies(self):
        rc, out = self.probe("servers", 3, 3, "-", "netwsrvid,netwsrvname,sslportnum",
                             os.path.join(self.tmp, "three.bin"))
        self.assertEqual(rc, 0, out)
        got = [(f["id"], f["name"], f["ssl"]) for f in map(server_fields, self.records("three.bin", SERVER_SIZE))]
        self.assertEqual(got, [(3, "east", 636)] * 3)

    def test_3_connections_match_exactly_once(self):
        path = os.path.join(self.tmp, "conn.bin")
        rc, out = self.probe("connection", 2, 3, "-", "netwprotocol,connectdn1,delaybeforectone,nosuchattribute", path)
        self.assertEqual(rc, 0, out)
        (c,) = self.records("conn.bin", CONNECTION_SIZE)
        self.assertEqual((i32(c, 8), text(c, 34, 30), u32(c, 264)), (1, "5551003", 4))
        self.assertEqual(c[96:220], b"\x5a" * 124, "fields not asked for keep the caller's bytes")
        self.assertEqual(c[0:8], b"\x5a" * 8)
        # Servers 4 and 6 share a connection DN: two matches give 5912 and an untouched record.
        rc, out = self.probe("connection", 2, 0, "5559999", "netwprotocol", path)
        self.assertEqual(rc, 5912, out)
        self.assertEqual(self.read("conn.bin"), b"\x5a" * CONNECTION_SIZE)

    def test_4_locations_of_a_server(self):
        rc, out = self.probe("locations", 4, 3, "locationid,locationname,legacylocationid,esnac,netwsrvid,nosuch",
                             os.path.join(self.tmp, "loc.bin"))
        self.assertEqual(rc, 0, out)
        recs = self.records("loc.bin", LOCATION_SIZE)
        py = [dict(server=u32(r, 0), id=text(r, 4, 30), name=text(r, 66, 30), legacy=u32(r, 640),
                   esnac=text(r, 720, 30)) for r in recs]
        for row in py:  # the probe prints numbers as numbers
            row["id"] = int(row["id"]) if row["id"].isdigit() else row["id"]
            row["esnac"] = int(row["esnac"]) if row["esnac"].isdigit() else row["esnac"]
        cpp = probe_lines(out, "location")
        self.assertEqual([(r["server"], r["id"], r["legacy"], r["esnac"]) for r in py],
                         [(r["server"], r["id"], r["legacy"], r["esnac"]) for r in cpp])
        self.assertEqual([(r["server"], r["id"], r["name"], r["legacy"], r["esnac"]) for r in py[:2]],
                         [(3, 31, "East main", 1031, ""), (3, 32, "East annex", 1032, "")])
        self.assertEqual(py[2]["server"], 0, "two locations: the rest untouched")

    def test_5_network_counters(self):
        for counter, want_rc, want_count in ((1, 0, len(SERVERS)), (2, 5912, 0), (3, 5901, 0)):
            rc, out = self.probe("netcount", counter)
            self.assertEqual(rc, want_rc, "counter %d: %s" % (counter, out))
            self.assertIn("count=%d" % want_count, out)
        self.assertIn("Wrong CounterId=3", dirsrv.events(self.root))

    def test_6_profiles_fill_what_is_listed(self):
        cases = [
            ("smtp", "smtpproxyname,smtppfx,smtpretrylimit,smtpretryintvl,smtpwakeupintvl,smtpmaxtransfertime",
             lambda r: (text(r, 4, 255), text(r, 516, 30), u32(r, 580), u32(r, 584), u32(r, 588), u32(r, 592)),
             ("proxy.example", "88", 5, 15, 2, 30)),
            ("smtp", "smtppfx", lambda r: (text(r, 4, 255), text(r, 516, 30), u32(r, 580)), ("", "88", 0)),
            ("en", "eneconomystarttime,eneconomystoptime,enbatchthreshold,enretriesbeforeerr,enerrduration",
             lambda r: (u32(r, 4), u32(r, 8), u16(r, 32), u16(r, 44), u32(r, 48)), (1320, 360, 12, 3, 240)),
            ("amis", "amispfx,amissan,amisbatchthres,amismaxsessionmsgs,amissun,amissat,amishumanerrduration",
             lambda r: (text(r, 4, 30), text(r, 66, 30), u16(r, 168), u16(r, 176), i32(r, 196), i32(r, 220),
                        u32(r, 236)),
             ("55", "1#613#555#", 9, 40, 0, 1, 120)),
            ("fax", "dtfnoanswerretryintvl,dtfnoanswerretrylimit,dtfsun,dtfsat,dtfrecipientthreshold,"
             "dtfmaxtransfertime",
             lambda r: (u32(r, 12), u16(r, 16), i32(r, 52), i32(r, 76), u16(r, 92), u32(r, 100)),
             (10, 3, 1, 1, 25, 45)),
            ("dtt", "playcount,confirmplay,dttfri,dttmaxtransfertime",
             lambda r: (i32(r, 4), i32(r, 8), i32(r, 72), u32(r, 96)), (2, 1, 1, 20)),
            ("print", "fpnoanswerretrylimit,fpmaxtransfertime", lambda r: (u16(r, 16), u32(r, 44)), (4, 50)),
            ("general", "localserverid,localprimeloc", lambda r: (u32(r, 28), text(r, 32, 30)), (2, "2")),
        ]
        for kind, attrs, read, want in cases:
            with self.subTest(kind=kind, attrs=attrs):
                path = os.path.join(self.tmp, "profile.bin")
                rc, out = self.probe("profile", kind, attrs, path)
                self.assertEqual(rc, 0, out)
                self.assertEqual(read(self.read("profile.bin")), want)

    def test_7_site_list_from_the_directory(self):
        rc, out = self.probe("sites")
        self.assertEqual(rc, 0, out + dirsrv.events(self.root)[-2000:])
        got = {s["server"]: (s["site"], s["status"], s["protocol"], s["reason"]) for s in probe_lines(out, "site")}
        self.assertNotIn(2, got, "the local server 2 gets no site record")
        self.assertEqual(got, {3: (31, 1, 1, 0), 4: (41, 8, 4, 2), 6: (61, 16, 2, 3), 7: (71, 1, 1, 0),
                               8: (81, 1, 1, 0)})
        # The status writer through the same client: server 4 becomes available.
        rc, out = self.probe("setstatus", 4, 1)
        self.assertEqual(rc, 0, out)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=netwsrv)(netwsrvid=4))", "netwsrvstatus")
        self.assertIn("netwsrvstatus: 1", out)
        rc, out = self.probe("sites")
        self.assertIn("site server=4 site=41 status=1 protocol=4 reason=0", out)

    def test_8_more_than_one_page_of_servers_and_locations(self):
        have = len(self.directory_server_ids())
        ids = transfer_network_gen.server_ids(450 - have)
        rc, out = self.ldap("ldapadd", ldif=transfer_network_gen.ldif(450 - have, GENERATED_LOCATIONS))
        self.assertEqual(rc, 0, out[-2000:])
        expected = self.directory_server_ids()
        self.assertEqual(len(expected), 450)
        rc, out = self.probe("count")
        self.assertEqual((rc, out.splitlines()[1]), (0, "count=450"), out)
        rc, out = self.probe("netcount", 1)
        self.assertEqual((rc, out.splitlines()[1]), (0, "count=450"), out)
        rc, out = self.probe("servers", 460, 0, "-", "netwsrvname,legacysiteid", os.path.join(self.tmp, "all.bin"))
        self.assertEqual(rc, 0, out)
        recs = [server_fields(r) for r in self.records("all.bin", SERVER_SIZE)]
        # netwsrvid not asked for: the names show which entries came, page after page.
        names = [r["name"] for r in recs[:450]]
        want = [SERVERS[i]["name"] if i in SERVERS else "gen%d" % i for i in expected]
        self.assertEqual(names, want, "all 450 once, in id order, across three answers")
        self.assertEqual([r["site"] for r in recs[450 - len(ids):450]], [10000 + i for i in ids])
        self.assertEqual(recs[450]["name"], "", "past the last server nothing is written")
        # More than 200 locations of one server: the location list refuses with 5901.
        rc, out = self.probe("locations", 250, ids[0], "locationid", os.path.join(self.tmp, "many.bin"))
        self.assertEqual(rc, 5901, out)
        self.assertIn("LDAPSearch", dirsrv.events(self.root))

    def test_9_no_password_reaches_a_fault_text(self):
        rc, out = self.probe("servers", 1, 3, "-", "netwsrvid,smtppsswd", os.path.join(self.tmp, "pw.bin"))
        self.assertEqual(rc, 0, out)
        self.assertEqual(text(self.read("pw.bin"), 1168, 30), "EastSmtp1", "the password is read")
        self.probe("connection", 2, 3, "-", "initiatingpsswd,respondingpsswd", os.path.join(self.tmp, "pw.bin"))
        events = dirsrv.events(self.root)
        for secret in SECRETS:
            self.assertNotIn(secret, events)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
