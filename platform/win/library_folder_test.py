#!/usr/bin/python3
"""Libraries loaded by name from a library that a foreign program loaded (python3 with
ctypes, as a TAPI host loads the provider): without QX_LIB_DIR the name is found beside
the loading library, wherever that lies; QX_LIB_DIR still comes first when set.

Usage: library_folder_test.py PROBE_LIBRARY TARGET_LIBRARY
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROBE, TARGET = sys.argv[1], sys.argv[2]

CHILD = r"""
import ctypes, sys
probe = ctypes.CDLL(sys.argv[1])
probe.qx_probe_folder.restype = ctypes.c_char_p
print(probe.qx_probe_folder().decode())
print(probe.qx_probe_load(b"qxlibtarget.dll"))
"""


class LibraryFolder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qxlibdir-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # The probe and its companion in a folder of their own, far from any program's ../lib.
        self.folder = os.path.join(self.tmp, "provider")
        os.mkdir(self.folder)
        self.probe = os.path.join(self.folder, "libqxlibprobe.so")
        shutil.copy(PROBE, self.probe)
        shutil.copy(TARGET, os.path.join(self.folder, "libqxlibtarget.so"))
        self.empty = os.path.join(self.tmp, "empty")
        os.mkdir(self.empty)

    def run_child(self, env_dir):
        env = {k: v for k, v in os.environ.items() if k != "QX_LIB_DIR"}
        if env_dir is not None:
            env["QX_LIB_DIR"] = env_dir
        p = subprocess.run(["/usr/bin/python3", "-c", CHILD, self.probe], capture_output=True, text=True,
                           env=env, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        folder, rc = p.stdout.split()
        return folder, int(rc)

    def test_names_resolve_beside_the_loading_library_unless_qx_lib_dir_says_otherwise(self):
        cases = [
            # QX_LIB_DIR, folder asked, load result (0 loaded, 126 not found)
            (None, self.folder, 0),
            ("", self.folder, 0),
            (self.empty, self.empty, 126),
            (self.folder, self.folder, 0),
        ]
        for env_dir, want_folder, want_rc in cases:
            with self.subTest(qx_lib_dir=env_dir):
                folder, rc = self.run_child(env_dir)
                self.assertEqual(os.path.realpath(folder), os.path.realpath(want_folder))
                self.assertEqual(rc, want_rc)

    def test_a_library_reached_through_a_link_uses_its_real_folder(self):
        link = os.path.join(self.empty, "libqxlibprobe.so")
        os.symlink(self.probe, link)
        self.probe = link
        folder, rc = self.run_child(None)
        self.assertEqual(os.path.realpath(folder), os.path.realpath(self.folder))
        self.assertEqual(rc, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
