#!/usr/bin/python3
"""qxdirsrv on a fresh root made by scripts/init-root: the switch channels (ATSPTN),
the resource parameters (RESPARAMETER) and the local languages (LOCALLANGUAGE)
that the GR settings comparison reads, with the ldap-utils clients. cn=schema lists
the three classes, the seeded entries are found by filter, the super administrator
adds, modifies and deletes, and an ordinary bound user can neither read nor write.

Usage: settings_classes_e2e_test.py BIN_DIR SOURCE_DIR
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
import dirsrv  # noqa: E402  the administrator's bind


class SettingsClasses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.root = road.make_root()
        cls.server = road.Server(cls.root)
        cls.server.wait_ready()
        cls.url = "ldap://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def ldap(self, tool, *args, ldif=None, bind="admin"):
        creds = []
        if bind == "admin":
            creds = dirsrv.admin_bind(self.root)
        elif bind == "user":
            creds = ["-D", dirsrv.SEED_USER_DN, "-y", os.path.join(self.root, "etc", "seed-user.pwd")]
        p = subprocess.run([tool, "-x", "-P", "2", "-H", self.url] + creds + list(args), input=ldif,
                           capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout + p.stderr

    def search(self, flt, *attrs, bind="admin"):
        return self.ldap("ldapsearch", "-LLL", "-o", "ldif-wrap=no", "-b", "o=quorvane", "-s", "sub", flt,
                         *attrs, bind=bind)

    def test_schema_lists_the_three_classes(self):
        rc, out = self.ldap("ldapsearch", "-LLL", "-o", "ldif-wrap=no", "-b", "cn=schema", "-s", "base", bind=None)
        self.assertEqual(rc, 0, out)
        values = [line.split(": ", 1)[1] for line in out.strip().splitlines()[1:] if ": " in line]
        for name in ("ATSPTN", "RESPARAMETER", "LOCALLANGUAGE"):
            self.assertIn(name, values)
        for slot in ("RESERVED013", "RESERVED052", "RESERVED075"):
            self.assertNotIn(slot, values)

    def test_seeded_entries_are_found_by_filter(self):
        cases = [
            ("every demo channel", "(objectclass=ATSPTN)", "atsptnid", ["1", "2", "3", "4"]),
            ("one channel", "(&(objectclass=ATSPTN)(atsptnid=3))", "atsptnid", ["3"]),
            ("voice channels", "(&(objectclass=RESPARAMETER)(paramid=413))", "currentvalue", ["4"]),
            ("fax channels", "(&(objectclass=RESPARAMETER)(paramid=414))", "currentvalue", ["0"]),
            ("seeded parameters", "(objectclass=RESPARAMETER)", "paramid",
             ["401", "409", "412", "413", "414", "460", "472"]),
            ("a parameter that is not seeded", "(&(objectclass=RESPARAMETER)(paramid=415))", "paramid", []),
            ("the language by id", "(&(objectclass=LOCALLANGUAGE)(locallangid=1))", "locallangname",
             ["English"]),
            ("the language by customer", "(&(objectclass=LOCALLANGUAGE)(customerid=1))", "locallangid", ["1"]),
        ]
        for name, flt, attr, want in cases:
            with self.subTest(name):
                rc, out = self.search(flt, attr)
                self.assertEqual(rc, 0, out)
                got = sorted((l.split(": ", 1)[1] for l in out.splitlines() if l.startswith(attr + ": ")),
                             key=lambda v: (len(v), v))
                self.assertEqual(got, want, out)

    def test_administrator_writes_each_class(self):
        cases = [
            ("atsptnid=9,o=quorvane", "ATSPTN", "atsptnid: 9\natspswitchid: 1\n", "atspswitchid", "2",
             "(&(objectclass=ATSPTN)(atsptnid=9))"),
            ("paramid=415,o=quorvane", "RESPARAMETER", "paramid: 415\ncurrentvalue: 7\nlimit: 8\n", "currentvalue",
             "6", "(&(objectclass=RESPARAMETER)(paramid=415))"),
            ("locallangid=3,o=quorvane", "LOCALLANGUAGE", "locallangid: 3\nlocallangname: Deutsch\ncustomerid: 1\n",
             "locallangname", "Francais", "(&(objectclass=LOCALLANGUAGE)(locallangid=3))"),
        ]
        for dn, cls, body, attr, new, flt in cases:
            with self.subTest(cls):
                rc, out = self.ldap("ldapadd", ldif="dn: %s\nobjectclass: %s\n%s" % (dn, cls, body))
                self.assertEqual(rc, 0, out)
                rc, out = self.ldap("ldapmodify", ldif="dn: %s\nchangetype: modify\nreplace: %s\n%s: %s\n" %
                                    (dn, attr, attr, new))
                self.assertEqual(rc, 0, out)
                rc, out = self.search(flt, attr)
                self.assertEqual(rc, 0, out)
                self.assertIn("%s: %s" % (attr, new), out)
                rc, out = self.ldap("ldapdelete", dn)
                self.assertEqual(rc, 0, out)
                rc, out = self.search(flt, attr)
                self.assertEqual(rc, 0, out)
                self.assertNotIn("dn:", out)

    def test_an_ordinary_user_is_refused(self):
        rc, out = self.ldap("ldapadd", ldif="dn: atsptnid=20,o=quorvane\nobjectclass: ATSPTN\natsptnid: 20\n",
                            bind="user")
        self.assertEqual(rc, 50, out)
        rc, out = self.ldap("ldapmodify", ldif="dn: paramid=413,o=quorvane\nchangetype: modify\n"
                            "replace: currentvalue\ncurrentvalue: 99\n", bind="user")
        self.assertEqual(rc, 50, out)
        rc, out = self.search("(objectclass=RESPARAMETER)", "paramid", bind="user")
        self.assertEqual(rc, 50, out)
        rc, out = self.search("(objectclass=LOCALLANGUAGE)", "locallangname", bind=None)
        self.assertEqual(rc, 50, out)
        rc, out = self.search("(&(objectclass=RESPARAMETER)(paramid=413))", "currentvalue")
        self.assertIn("currentvalue: 4", out)
        rc, out = self.search("(&(objectclass=ATSPTN)(atsptnid=20))", "atsptnid")
        self.assertNotIn("dn:", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
