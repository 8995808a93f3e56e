#!/usr/bin/python3
"""qxdirsrv in service mode on a fresh root made by scripts/init-root: the
registry-backed settings entry searched and modified with the ldap-utils
clients, the registry read back with qxreg, the listeners switched by a modify
followed by control code 173 (qxsvcctl).

Usage: registry_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BIN, SRC = sys.argv[1], sys.argv[2]
PASSWORD = "Reg1strySecret"
SERVER_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\QXDIRSRV"
CONF_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\QXLDAPCONF"
INFO_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\RegistryInfo"
SETTINGS = "ldapserversettingsid=1,o=quorvane"


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import dirsrv  # noqa: E402  qxdirsrv started and stopped for the tests
from ports import free_port  # noqa: E402  ports below the ephemeral range


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class RegistryClasses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qxreg-e2e-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.env = dict(os.environ, QX_ROOT=cls.root, QX_BIN=BIN, QX_SEED_PASSWORD=PASSWORD)
        subprocess.run([os.path.join(SRC, "scripts/init-root"), cls.root], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["sqlite3", os.path.join(cls.root, "db", "tarn.db"),
                        "UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'"],
                       check=True, timeout=30)
        cls.port, cls.ssl_port = free_port(), free_port()
        cls.reg("set", SERVER_KEY, "LdapPort", "sz", str(cls.port))
        cls.reg("set", SERVER_KEY, "SSLPort", "sz", str(cls.ssl_port))
        cls.reg("set", CONF_KEY, "SslEnabled", "sz", "yes")
        cls.out = open(os.path.join(cls.tmp, "server.out"), "w+")
        # No argument: service mode, which takes control codes from its socket.
        cls.proc = subprocess.Popen([os.path.join(BIN, "qxdirsrv")], env=dict(os.environ, QX_ROOT=cls.root),
                                    stdin=subprocess.DEVNULL, stdout=cls.out, stderr=subprocess.STDOUT)
        dirsrv.wait_listening(cls.proc, (cls.port, cls.ssl_port), describe=cls.output)

    @classmethod
    def tearDownClass(cls):
        dirsrv.stop(cls.proc)
        cls.out.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def reg(cls, *args):
        p = subprocess.run([os.path.join(BIN, "qxreg")] + list(args), env=cls.env, timeout=30,
                           capture_output=True, text=True)
        return p.stdout.strip() if p.returncode == 0 else None

    @classmethod
    def output(cls):
        cls.out.flush()
        cls.out.seek(0)
        return cls.out.read()

    def ldap(self, tool, *args, ldif=None, ssl=False, suffix="o=quorvane"):
        url = "ldaps://localhost:%d" % self.ssl_port if ssl else "ldap://127.0.0.1:%d" % self.port
        env = dict(os.environ, LDAPTLS_CACERT=os.path.join(self.root, "etc", "certs", "ca.crt"))
        creds = ["-D", "MLId=1000+1," + suffix, "-w", PASSWORD]
        extra = ["-LLL", "-o", "ldif-wrap=no"] if tool == "ldapsearch" else []
        p = subprocess.run([tool, "-x", "-P", "2", "-H", url] + creds + extra + list(args), input=ldif,
                           capture_output=True, text=True, timeout=30, env=env)
        return p.returncode, p.stdout + p.stderr

    def search(self, flt, *attrs, base="o=quorvane", ssl=False):
        return self.ldap("ldapsearch", "-b", base, "-s", "sub", flt, *attrs, ssl=ssl, suffix=base)

    def modify(self, dn, *pairs):
        ldif = "dn: %s\nchangetype: modify\n" % dn
        for name, value in pairs:
            ldif += "replace: %s\n%s: %s\n-\n" % (name, name, value)
        return self.ldap("ldapmodify", ldif=ldif)

    def test_1_filters_on_the_naming_attribute(self):
        cases = [
            ("(&(objectclass=ldapserversettings)(ldapserversettingsid=1))", 0, True),
            ("(&(objectclass=ldapserversettings)(ldapserversettingsid=*))", 0, True),
            ("(objectclass=ldapserversettings)", 0, True),
            ("(&(objectclass=ldapserversettings)(ldapserversettingsid=2))", 0, False),
            ("(&(objectclass=ldapserversettings)(idletimeout=600))", 87, False),
            ("(&(objectclass=ldapserversettings)(|(ldapserversettingsid=1)(ldapserversettingsid=2)))", 87, False),
        ]
        for flt, want_rc, found in cases:
            with self.subTest(flt):
                rc, out = self.search(flt)
                self.assertEqual(rc, want_rc, out)
                self.assertEqual("dn: " + SETTINGS in out, found, out)
        rc, out = self.search("(objectclass=ldapserversettings)", "idletimeout", "ldapplainon", "ldapsuffix")
        self.assertIn("idletimeout: 600", out)
        self.assertIn("ldapplainon: yes", out)
        self.assertIn("ldapsuffix: o=quorvane", out)

    def test_2_a_long_value_and_a_multi_string_read_back(self):
        long_value = "v" * 300
        self.assertIsNotNone(self.reg("set", INFO_KEY, "Version", "sz", long_value))
        self.assertIsNotNone(self.reg("set", INFO_KEY, "VolumeNum", "multi_sz", "1", "2"))
        rc, out = self.search("(objectclass=registryinfo)", "registryinfoversion", "volumenum")
        self.assertEqual(rc, 0, out)
        self.assertIn("registryinfoversion: " + long_value, out)
        self.assertIn("volumenum: 1\nvolumenum: 2", out)
        rc, out = self.modify("registryinfoid=1,o=quorvane", ("registryinfoversion", "2"))
        self.assertEqual(rc, 53, out)

    def test_3_refused_modifies_change_nothing(self):
        rc, out = self.modify("ldapserversettingsid=2,o=quorvane", ("idletimeout", "900"))
        self.assertEqual(rc, 32, out)
        rc, out = self.modify(SETTINGS, ("idletimeout", "900"), ("ldapplainon", "no"), ("ldapsslon", "no"))
        self.assertEqual(rc, 1, out)
        self.assertIn("60851", out)
        rc, out = self.modify(SETTINGS, ("idletimeout", "900"), ("ldapsuffix", "o=a,,=b"))
        self.assertEqual(rc, 1, out)
        self.assertIn("60606,0,ldapsuffix", out)
        self.assertEqual(self.reg("get", SERVER_KEY, "Idle Timeout"), "600")
        self.assertEqual(self.reg("get", CONF_KEY, "LdapEnabled"), "yes")
        self.assertEqual(self.reg("get", CONF_KEY, "Suffix"), "o=quorvane")

    def test_4_a_new_suffix_is_stored_normalised_and_carried_by_the_next_dns(self):
        rc, out = self.modify(SETTINGS, ("ldapsuffix", "O = Moved"))
        self.assertEqual(rc, 0, out)
        stored = self.reg("get", CONF_KEY, "Suffix")
        self.assertNotIn(" ", stored)
        rc, out = self.search("(objectclass=ldapserversettings)", "ldapsuffix", base=stored)
        self.assertEqual(rc, 0, out)
        self.assertIn("dn: ldapserversettingsid=1," + stored, out)
        self.assertIn("ldapsuffix: " + stored, out)
        # Back to the suffix the seeded user's DN names.
        ldif = "dn: ldapserversettingsid=1,%s\nchangetype: modify\nreplace: ldapsuffix\nldapsuffix: o=quorvane\n" % stored
        rc, out = self.ldap("ldapmodify", ldif=ldif, suffix=stored)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.reg("get", CONF_KEY, "Suffix"), "o=quorvane")

    def test_5_plain_off_and_reload_close_the_plain_port_only(self):
        rc, out = self.modify(SETTINGS, ("ldapplainon", "no"))
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.reg("get", CONF_KEY, "LdapEnabled"), "no")
        p = subprocess.run([os.path.join(BIN, "qxsvcctl"), "--timeout", "20", "QXDirSrv", "173"], env=self.env,
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        deadline = time.time() + 10
        while listening(self.port) and time.time() < deadline:
            time.sleep(0.1)
        self.assertFalse(listening(self.port), self.output())
        rc, out = self.search("(objectclass=ldapserversettings)", "ldapplainon", ssl=True)
        self.assertEqual(rc, 0, out)
        self.assertIn("ldapplainon: no", out)


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(RegistryClasses)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
