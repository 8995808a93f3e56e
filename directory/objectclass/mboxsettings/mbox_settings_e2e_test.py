#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root, driven with the LDAP version 2
clients of ldap-utils as the seeded user made an administrator, the rows read with the
sqlite3 shell: classes of service (the hidden class -1 is never listed nor deleted,
the default classes stay, the longest message is held to the storage limit, the
database's refusals name the class attribute), user templates (a search returns no
user, the default user id, entry types, the default templates stay, a user's id names
no template), shared list headers (own row, member order), the outcalling and
security profiles (add and delete answer 53; a pair given by halves changes no row)
and restriction lists (code counts, both sets of codes replaced, a list in use stays).

Usage: mbox_settings_e2e_test.py BIN_DIR SOURCE_DIR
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

DIVISOR = 2409.4117647058824


class MboxSettings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = road.make_root()
        cls.pwd_file = os.path.join(cls.root, "etc", "seed-user.pwd")
        cls.db = os.path.join(cls.root, "db", "tarn.db")
        cls.sql("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000';"
                "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID)"
                " VALUES (randomblob(16), 1, 1, '1001', 8, 1, 1001), (randomblob(16), 1, 1, '1002', 8, 1, 1002);")
        # A volume with one recording to copy: record 2 of file "_F1\rec\name".
        cls.recording = bytes(range(256)) * 12
        source = os.path.join(cls.tmp, "name.bin")
        with open(source, "wb") as f:
            f.write(cls.recording)
        for args in (["create-volume", "1"], ["mkcab", "_F1\\rec"], ["import", "_F1\\rec\\name", source]):
            cls.mmfs(*args)
        cls.server = road.Server(cls.root)
        cls.server.wait_ready()
        cls.url = "ldap://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def mmfs(cls, *args):
        p = subprocess.run([os.path.join(BIN, "qxmmfs")] + list(args), capture_output=True, timeout=30,
                           env=dict(os.environ, QX_ROOT=cls.root), check=True)
        return p.stdout

    def volume_use(self):
        """The used bytes of the volume (its free space is the host's) and customer 1's system files."""
        fields = dict(f.split("=") for f in self.mmfs("volumes").decode().split()[1:])
        return fields["used"], self.mmfs("entries", "_F1\\system\\cust1")

    @classmethod
    def sql(cls, statement):
        p = subprocess.run(["sqlite3", cls.db, statement], capture_output=True, text=True, timeout=30, check=True)
        return p.stdout.split("\n")[:-1]

    def ldap(self, tool, *args, ldif=None):
        extra = ["-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", self.url, "-D", "MLId=1000+1,o=quorvane", "-y",
                            self.pwd_file] + extra + list(args), input=ldif, capture_output=True, text=True,
                           timeout=30)
        return p.returncode, p.stdout + p.stderr

    def values(self, out, name):
        return [line.split(": ", 1)[1] for line in out.splitlines() if line.lower().startswith(name + ": ")]

    def refused(self, result, *codes):
        rc, out = result
        self.assertNotEqual(rc, 0, out)
        for code in codes:
            self.assertIn(str(code), out)
        return out

    def add(self, dn, cls, attrs):
        ldif = "dn: %s,o=quorvane\nobjectclass: %s\n" % (dn, cls)
        ldif += "".join("%s: %s\n" % (k, v) for k, vs in attrs for v in (vs if isinstance(vs, list) else [vs]))
        return self.ldap("ldapadd", ldif=ldif)

    def modify(self, dn, changes):
        ldif = "dn: %s,o=quorvane\nchangetype: modify\n" % dn
        parts = []
        for name, vs in changes:
            vs = vs if isinstance(vs, list) else [vs]
            parts.append("replace: %s\n" % name + "".join("%s: %s\n" % (name, v) for v in vs))
        return self.ldap("ldapmodify", ldif=ldif + "-\n".join(parts))

    # ---- classes of service

    def test_classes_of_service_hide_minus_one_and_keep_the_defaults(self):
        rc, out = self.ldap("ldapsearch", "(objectclass=classofservice)", "cosid")
        self.assertEqual(rc, 0, out)
        self.assertEqual(sorted(int(v) for v in self.values(out, "cosid")), [1, 2, 3, 4, 5, 6])
        rc, out = self.ldap("ldapsearch", "(&(objectclass=classofservice)(cosid=-1))", "cosid")
        self.assertEqual((rc, self.values(out, "cosid")), (0, []), out)
        self.refused(self.ldap("ldapdelete", "cosid=-1,o=quorvane"))
        self.refused(self.ldap("ldapdelete", "cosid=6,o=quorvane"), 60698)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXCOS WHERE CosID IN (-1, 6)"), ["2"])

    def test_the_longest_message_is_held_to_the_storage_limit(self):
        base = [("cosid", "40"), ("coscustid", "1"), ("cosname", "Bounded")]
        limit = int(61.0 * DIVISOR + 1)
        self.refused(self.add("cosid=40", "classofservice", base + [("cosstoragelimit", int(60.0002 * DIVISOR)),
                                                                     ("cosmaxinmsglen", "61")]), 60638)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXCOS WHERE CosID = 40"), ["0"])
        rc, out = self.add("cosid=40", "classofservice", base + [("cosstoragelimit", limit), ("cosmaxinmsglen", "61")])
        self.assertEqual(rc, 0, out)
        # Only the length: held against the stored limit; only the limit: the stored length against it.
        self.refused(self.modify("cosid=40", [("cosmaxinmsglen", "62")]), 60638)
        self.refused(self.modify("cosid=40", [("cosstoragelimit", "0")]), 60638)
        self.assertEqual(self.modify("cosid=40", [("cosstoragelimit", int(80 * DIVISOR))])[0], 0)
        self.assertEqual(self.modify("cosid=40", [("cosmaxinmsglen", "80")])[0], 0)
        self.assertEqual(self.sql("SELECT StorageLimit || '|' || MaxInMsgLen FROM QXCOS WHERE CosID = 40"),
                         ["%d|80" % int(80 * DIVISOR)])
        self.refused(self.modify("cosid=40", [("cosrnpinterminator", "0")]), 60606)
        self.assertEqual(self.modify("cosid=40", [("cosrnpinterminator", ["0", "1"])])[0], 0)
        self.assertEqual(self.ldap("ldapdelete", "cosid=40,o=quorvane")[0], 0)

    def test_the_databases_refusals_name_the_class_attribute(self):
        rc, out = self.add("cosid=41", "classofservice", [("cosid", "41"), ("coscustid", "1"), ("cosname", "Guest"),
                                                          ("cosstoragelimit", "0"), ("cosmaxinmsglen", "60")])
        out = self.refused((rc, out), 60601)
        self.assertIn("cosname", out)
        # The same settings as class 4 under another name.
        out = self.refused(self.add("cosid=42", "classofservice", [("cosid", "42"), ("coscustid", "1"),
                                                                   ("cosname", "Twin"), ("cosstoragelimit", "50000"),
                                                                   ("cosmaxinmsglen", "20")]), 60802)
        out = self.refused(self.modify("cosid=2", [("cosextdialingrpl", "999")]), 60602)
        self.assertIn("cosextdialingrpl", out)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXCOS WHERE CosID IN (41, 42)"), ["0"])
        self.assertEqual(self.sql("SELECT IFNULL(ExtDialingRPL, 'none') FROM QXCOS WHERE CosID = 2"), ["none"])

    # ---- user templates

    def test_templates_are_never_users_and_take_their_defaults(self):
        rc, out = self.ldap("ldapsearch", "(objectclass=usertemplate)", "templateid")
        self.assertEqual(rc, 0, out)
        self.assertEqual(sorted(int(v) for v in self.values(out, "templateid")), [1, 2, 4, 5, 6])
        rc, out = self.ldap("ldapsearch", "(&(objectclass=usertemplate)(templateid=1000))", "templateid")
        self.assertEqual((rc, self.values(out, "templateid")), (0, []), "the seeded user is no template")
        # The class's name through the join with QXCOS.
        rc, out = self.ldap("ldapsearch", "(&(objectclass=usertemplate)(templateid=5))", "templateid", "cosname")
        self.assertEqual(self.values(out, "cosname"), ["Executive"], out)

        common = [("templateid", "20"), ("customerid", "1"), ("locationid", "1"), ("usermailboxnum", "T20")]
        self.refused(self.add("templateid=20", "usertemplate", common), 60605)
        out = self.refused(self.add("templateid=20", "usertemplate", common + [("entrytype", "8")]), 60606)
        self.assertIn("(19)", out, "60690 is a constraint violation")
        rc, out = self.add("templateid=20", "usertemplate", common + [("entrytype", "2")])
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT hex(UserID) || '|' || UserType FROM QXMBoxUser WHERE MailboxID = 20"),
                         ["F" * 32 + "|2"])
        self.assertEqual(self.modify("templateid=20", [("templatename", "Renamed")])[0], 0)
        self.refused(self.modify("templateid=20", [("entrytype", "3")]), 60606, "(19)")
        self.refused(self.ldap("ldapdelete", "templateid=5,o=quorvane"), 60699)
        # A user's mailbox id names no template: neither changed nor deleted.
        self.refused(self.modify("templateid=1000", [("templatename", "Hijacked")]))
        self.refused(self.ldap("ldapdelete", "templateid=1000,o=quorvane"))
        self.assertEqual(self.sql("SELECT LastName FROM QXMBoxUser WHERE MailboxID = 1000"), ["User"])
        self.assertEqual(self.ldap("ldapdelete", "templateid=20,o=quorvane")[0], 0)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXMBoxUser WHERE MailboxID IN (5, 20)"), ["1"])

    def test_wireless_indication_needs_a_class_that_allows_it(self):
        self.sql("UPDATE QXCOS SET WirelessEMailMWICap = 1 WHERE CosID = 3")
        self.refused(self.modify("templateid=4", [("userwirelessemailmwienable", "1")]), 60606)
        self.assertEqual(self.modify("templateid=5", [("userwirelessemailmwienable", "1")])[0], 0)
        self.assertEqual(self.sql("SELECT WirelessEmailMWIEnable FROM QXMBoxUser WHERE MailboxID = 5"), ["1"])

    # ---- shared list headers

    def test_a_list_header_is_its_own_row_with_its_members_in_order(self):
        rc, out = self.add("sdlid=300", "sdlheader", [("sdlid", "300"), ("customerid", "1"), ("locationid", "1"),
                                                      ("sdladdress", "7300"), ("entryname", "Team"),
                                                      ("sdlmemberid", ["1002", "1000", "1001"]),
                                                      ("sdlaccessmemberid", ["1001"]), ("sdltype", "2")])
        self.assertEqual(rc, 0, out)
        # The list's own settings are a row of QXDSDL written with the header; members are side rows.
        self.assertEqual(self.sql("SELECT SDLType FROM QXDSDL WHERE MailboxID = 300"), ["2"])
        self.assertEqual(self.sql("SELECT SDLEntry FROM QXSDLAccess WHERE MailboxID = 300"), ["1001"])
        self.assertEqual(self.sql("SELECT FirstName || '|' || LastName || '|' || UserType FROM QXMBoxUser"
                                  " WHERE MailboxID = 300"), ["SDL|Team|256"])
        rc, out = self.ldap("ldapsearch", "(&(objectclass=sdlheader)(sdlid=300))", "sdlmemberid", "entryname")
        self.assertEqual(self.values(out, "sdlmemberid"), ["1002", "1000", "1001"], out)
        self.assertEqual(self.modify("sdlid=300", [("sdlmemberid", ["1001", "1002"]), ("entryname", "Crew")])[0], 0)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=sdlheader)(sdlid=300))", "sdlmemberid", "entryname")
        self.assertEqual(self.values(out, "sdlmemberid"), ["1001", "1002"], out)
        self.assertEqual(self.values(out, "entryname"), ["Crew"], out)
        # A header of customer -1 is never listed; a user's id names no list.
        self.sql("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, MailboxID)"
                 " VALUES (randomblob(16), -1, 1, '7301', 256, 301)")
        rc, out = self.ldap("ldapsearch", "(objectclass=sdlheader)", "sdlid")
        self.assertEqual(self.values(out, "sdlid"), ["300"], out)
        self.refused(self.modify("sdlid=1000", [("entryname", "Hijacked")]))
        self.assertEqual(self.ldap("ldapdelete", "sdlid=1000,o=quorvane")[0], 32)
        self.assertEqual(self.sql("SELECT LastName FROM QXMBoxUser WHERE MailboxID = 1000"), ["User"])
        self.assertEqual(self.ldap("ldapdelete", "sdlid=300,o=quorvane")[0], 0)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXMBoxUser WHERE MailboxID = 300"), ["0"])

    def test_a_list_headers_spoken_name_is_copied_and_dropped_with_a_failed_add(self):
        header = [("customerid", "1"), ("locationid", "1"), ("entryname", "Voiced"), ("sdltype", "2"),
                  ("sdlmemberid", ["1000"]), ("spokennamepath", "_F1\\rec\\name")]
        rc, out = self.add("sdlid=310", "sdlheader", [("sdlid", "310"), ("sdladdress", "7310")] + header)
        self.assertEqual(rc, 0, out)
        fid = self.sql("SELECT SpokenNamePath FROM QXMBoxUser WHERE MailboxID = 310")[0]
        self.assertTrue(fid.startswith("_F1."), fid)
        records = [line.split("\t") for line in self.mmfs("records", fid).decode().splitlines()]
        copied = [r[0] for r in records if "length=%d" % len(self.recording) in r]
        self.assertEqual(len(copied), 1, records)
        self.assertEqual(self.mmfs("dump", fid, copied[0]), self.recording)
        volume = self.volume_use()
        self.assertIn(fid.encode(), volume[1], "the new file is one of the system files")
        # The same number again: the validator refuses it before anything is copied.
        self.refused(self.add("sdlid=311", "sdlheader", [("sdlid", "311"), ("sdladdress", "7310")] + header), 60619)
        self.assertEqual(self.volume_use(), volume, "nothing copied for a refused add")
        # The same id again under another number and name: the row is refused by the database
        # after the copy, which goes with it.
        other = [("entryname", "Other") if k == "entryname" else (k, v) for k, v in header]
        rc, out = self.add("sdlid=310", "sdlheader", [("sdlid", "310"), ("sdladdress", "7311")] + other)
        self.assertNotEqual(rc, 0, out)
        self.assertEqual(self.volume_use(), volume, "the aborted copy leaves no file behind")
        self.assertEqual(self.ldap("ldapdelete", "sdlid=310,o=quorvane")[0], 0)

    # ---- outcalling and security profiles

    def test_outcalling_and_security_profiles_are_modified_only(self):
        self.refused(self.add("outcallingid=2", "outcalling", [("outcallingid", "2")]), 53)
        self.refused(self.ldap("ldapdelete", "outcallingid=1,o=quorvane"), 53)
        self.refused(self.add("securityprofid=2", "securityprof", [("securityprofid", "2")]), 53)
        self.refused(self.ldap("ldapdelete", "securityprofid=1,o=quorvane"), 53)
        rc, out = self.modify("outcallingid=1", [("dttbusdaystarttime", "480")])
        self.assertEqual(rc, 0, out)
        rc, out = self.modify("securityprofid=1", [("mbxs", "1000")])
        self.assertEqual(rc, 0, out)

    def test_outcalling_reads_its_three_tables_joined_by_customer(self):
        # Rows of another customer in two of the tables: without the joins each would make an entry.
        self.sql("INSERT INTO QXFaxDelivery (CustID, DTFStaleTime) VALUES (2, 5);"
                 "INSERT INTO QXPrefixes (CustID, Prefix1) VALUES (2, '66');")
        rc, out = self.modify("outcallingid=1", [("dttdialcode1", "9"), ("dttpfx1", "47"), ("dtfstaletime", "900")])
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT Prefix1 FROM QXPrefixes WHERE CustID = 1"), ["47"])
        self.assertEqual(self.sql("SELECT DTFStaleTime FROM QXFaxDelivery WHERE CustID = 1"), ["900"])
        rc, out = self.ldap("ldapsearch", "(objectclass=outcalling)", "outcallingid", "dttdialcode1", "dttpfx1",
                            "dtfstaletime")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.values(out, "outcallingid"), ["1"], out)
        self.assertEqual(self.values(out, "dttpfx1"), ["47"], out)
        self.assertEqual(self.values(out, "dtfstaletime"), ["900"], out)
        rc, out = self.ldap("ldapsearch", "(objectclass=outcalling)", "dttdialcode1")
        self.assertEqual(self.values(out, "dttdialcode1"), ["9"], out)
        # The database's pair rules on the prefix table, named by the validator.
        self.refused(self.modify("outcallingid=1", [("dttdialcode2", "8"), ("dttpfx2", "47")]), 60741)
        self.assertEqual(self.sql("SELECT IFNULL(Prefix2, 'none') FROM QXPrefixes WHERE CustID = 1"), ["none"])

    def test_security_values_and_pairs(self):
        rc, out = self.modify("securityprofid=1", [("intclids", ["100", "101"]), ("adns", "5550"),
                                                   ("usermonactvalue", ["u1", "u2"]),
                                                   ("usermonactstatus", ["1", "0"])])
        self.assertEqual(rc, 0, out)
        rows = ("SELECT Kind || '|' || Value || '|' || IFNULL(Status, '') FROM QXSecProfValues WHERE Kind <> 4"
                " ORDER BY rowid")
        want = ["1|100|", "1|101|", "3|5550|", "5|u1|1", "5|u2|0"]
        self.assertEqual(self.sql(rows), want)
        # Half a pair, or pairs of different lengths: refused before any row changes.
        for pair in ([("ipadrmonactvalue", "10.0.0.1")],
                     [("fqdnmonactvalue", ["a.example", "b.example"]), ("fqdnmonactstatus", "1")]):
            out = self.refused(self.modify("securityprofid=1", [("intclids", "999")] + pair), 60640)
            self.assertEqual(self.sql(rows), want, out)
        rc, out = self.ldap("ldapsearch", "(&(objectclass=securityprof)(securityprofid=1))", "intclids", "usermonactvalue")
        self.assertEqual(self.values(out, "intclids"), ["100", "101"], out)

    # ---- restriction lists

    def test_restriction_lists_count_their_codes(self):
        rc, out = self.add("rplid=5", "restrictionpermission", [("rplid", "5"), ("rplname", "Five"),
                                                                ("customerid", "1"), ("permcode", ["91", "", "92"])])
        self.assertEqual(rc, 0, out)
        counts = "SELECT NumPermCodes || '|' || NumRestrCodes FROM QXRPList WHERE RPLId = 5"
        self.assertEqual(self.sql(counts), ["2|0"])
        rc, out = self.add("rplid=6", "restrictionpermission", [("rplid", "6"), ("rplname", "Six"),
                                                                ("customerid", "1")])
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.sql("SELECT NumPermCodes || '|' || NumRestrCodes FROM QXRPList WHERE RPLId = 6"),
                         ["0|0"])
        codes = "SELECT CodeType || ':' || Code FROM QXRPCodes WHERE RPLId = 5 AND Code <> '' ORDER BY CodeType, Code"
        self.assertEqual(self.modify("rplid=5", [("restrcode", ["1900", "1976"])])[0], 0)
        self.assertEqual(self.sql(counts), ["2|2"])
        self.assertEqual(self.sql(codes), ["0:91", "0:92", "1:1900", "1:1976"])
        self.assertEqual(self.modify("rplid=5", [("permcode", "93"), ("restrcode", "1901")])[0], 0)
        self.assertEqual(self.sql(counts), ["1|1"])
        self.assertEqual(self.sql(codes), ["0:93", "1:1901"])
        # A list that a class of service uses stays: the database names the use.
        self.sql("UPDATE QXCOS SET ExtDialingRPL = 5 WHERE CosID = 2")
        out = self.refused(self.ldap("ldapdelete", "rplid=5,o=quorvane"))
        self.assertIn("99006", out)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM QXRPList WHERE RPLId = 5"), ["1"])
        self.sql("UPDATE QXCOS SET ExtDialingRPL = NULL WHERE CosID = 2")
        self.assertEqual(self.ldap("ldapdelete", "rplid=6,o=quorvane")[0], 0)


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(MboxSettings)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
