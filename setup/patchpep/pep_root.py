"""Seeded roots, PEP folders and installer runs for the end-to-end tests of
patch packages: a root from scripts/init-root (which seeds what the packages
check: the platform series, the configuration wizard's key, the setup log
setting, the registration tools and the platform's services as stand-ins), the
platform services started and stopped through the root's service library, a
PEP folder copied from the build with small dummy payloads, qxinstall runs and
the logs they leave.

Run as a program it is the service helper the tests start (so that the service
library runs with the root's QX_ROOT and never in the test's own process):
  pep_root.py service start|stop NAME LIBKW
"""
import ctypes
import os
import shutil
import subprocess
import sys

TIMEOUT = 60
SERVICES = ("kwsm", "kwsm_dae", "KTRZSNT")
# The file table of patchact: file name and target folder, in table order.
TABLE = (
    ("qxdirsrv.exe", "Dravik\\KTRZ\\bin\\"),
    ("qxdirlocal.dll", "Dravik\\KTRZ\\bin\\"),
    ("qxvaultsrv.dll", "Dravik\\bin\\"),
    ("qxmailbridge.dll", "Dravik\\KTRZ\\bin\\"),
    ("statwatch.exe", "Dravik\\bin\\"),
    ("qxmsgstore.dll", "Dravik\\KTRZ\\bin\\"),
    ("qxrelayutl.dll", "Dravik\\KTRZ\\bin\\"),
    ("qxplan.dll", "Dravik\\KTRZ\\bin\\"),
    ("kwtl.tsp", "winnt\\system32\\"),
    ("qxlocator.dll", "Dravik\\KTRZ\\bin\\"),
    ("qxinet.dll", "Dravik\\KTRZ\\bin\\"),
)
SERVICES_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\"


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def service_main(args):
    action, name, libkw = args
    lib = ctypes.CDLL(libkw)
    if action == "start":
        fn = lib.KWsop_StartUpIndividualService
        fn.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_char_p]
        rc = fn(utf16z(name), 30, 0, None)
    else:
        fn = lib.KWsop_ShutDownIndividualService
        fn.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int, ctypes.c_char_p]
        rc = fn(utf16z(name), 30, 0, 0, None)
    print(rc)
    return 0


def alive(pid):
    """The process runs (a zombie has ended: only its parent has not looked)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


class Root:
    def __init__(self, base, top, bin_dir, name="root"):
        self.top, self.bin = top, bin_dir
        self.path = os.path.join(base, name)
        subprocess.run([os.path.join(top, "scripts/init-root"), self.path], env=dict(os.environ, QX_BIN=bin_dir),
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        self.env = dict(os.environ, QX_ROOT=self.path)
        # The installer's own tool check looks at every process of the machine:
        # this root's table names a tool that nothing runs, so that other tests
        # (a component viewer, a stand-in tool) never stop its runs.
        with open(os.path.join(self.path, "etc", "setup", "maintenance_tools"), "w") as f:
            f.write("# Test root: a tool that never runs.\nqxpep_absent_tool.exe\tAbsent Tool\n")
        self.quorvane = os.path.join(self.path, "drive_c", "Quorvane")
        self.system32 = os.path.join(self.path, "drive_c", "WINNT", "system32")
        self.libkw = os.path.join(bin_dir, "..", "lib", "libkw.so")

    # ---- paths ----
    def installed(self, name, folder):
        """The Linux path of a table file's installed copy."""
        if folder.lower().startswith("winnt\\system32\\"):
            rest = folder[len("winnt\\system32\\"):]
            return os.path.join(self.system32, *[p for p in rest.split("\\") if p], name)
        return os.path.join(self.path, *[p for p in folder.split("\\") if p], name)

    def backup(self, version, occurrence, name):
        return os.path.join(self.path, "pepbkp", "qx", "%s_%d%s" % (version, occurrence, name))

    # ---- registry ----
    def reg(self, *args, check_ok=True):
        r = subprocess.run([os.path.join(self.bin, "qxreg"), *args], env=self.env, capture_output=True, text=True,
                           timeout=TIMEOUT)
        if check_ok and r.returncode != 0:
            raise RuntimeError("qxreg %s: %s" % (args, r.stderr))
        return r

    def reg_value(self, key, name):
        r = self.reg("get", key, name, check_ok=False)
        return r.stdout.strip() if r.returncode == 0 else None

    # ---- services ----
    def service(self, action, name):
        # The service calls load libkw.so in a Python process of their own: QX_PYTHON_HOST is the
        # command that can (a sanitized build's libraries need the sanitizer runtime preloaded).
        host = os.environ.get("QX_PYTHON_HOST", "").split() or [sys.executable]
        r = subprocess.run(host + [os.path.abspath(__file__), "service", action, name, self.libkw],
                           env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
        if r.returncode != 0:
            raise RuntimeError("service %s %s: %s" % (action, name, r.stderr))
        return int(r.stdout.strip())

    def service_pid(self, name):
        try:
            with open(os.path.join(self.path, "run", name + ".pid")) as f:
                return int(f.read().split()[0])
        except (FileNotFoundError, ValueError, IndexError):
            return 0

    def start_services(self):
        """Starts the platform's services; returns their pids (each running)."""
        pids = {}
        for name in SERVICES:
            rc = self.service("start", name)
            if rc not in (0, 38503):
                raise RuntimeError("start %s: %d" % (name, rc))
            pids[name] = self.service_pid(name)
        return pids

    def stop_services(self):
        for name in SERVICES:
            self.service("stop", name)

    # ---- the installer ----
    def install(self, folder, mode=2, env=None, extra=()):
        run_env = dict(self.env, **(env or {}))
        return subprocess.run([os.path.join(self.bin, "qxinstall"), "peps", "--mode", str(mode), *extra, folder],
                              env=run_env, capture_output=True, text=True, timeout=TIMEOUT)

    def utf16_file(self, name):
        path = os.path.join(self.quorvane, name)
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            data = f.read()
        if data.startswith(b"\xff\xfe"):
            data = data[2:]
        return data.decode("utf-16-le", errors="replace")

    def setupcore_log(self):
        return self.utf16_file("setupcore.log")

    def setup_log(self):
        path = os.path.join(self.quorvane, "setup.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def truncate_logs(self):
        """Empties the run logs, so that each case reads its own lines."""
        for name in ("setupcore.log", "setup.log"):
            path = os.path.join(self.quorvane, name)
            if os.path.exists(path):
                open(path, "wb").close()


def copy_pep_folder(built, dest, payload=None):
    """Copies the built PEP folder "built" to "dest", its payload replaced by
    small files (payload: name -> bytes; default a distinct text per name).
    Returns the payload written."""
    shutil.copytree(built, dest, ignore=shutil.ignore_patterns(*[n for n, _ in TABLE]))
    written = {}
    for name, _ in TABLE:
        if os.path.exists(os.path.join(built, name)) or payload is not None:
            data = (payload or {}).get(name, ("new %s\n" % name).encode())
            with open(os.path.join(dest, name), "wb") as f:
                f.write(data)
            written[name] = data
    return written


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "service":
        sys.exit(service_main(sys.argv[2:]))
    sys.exit("usage: pep_root.py service start|stop NAME LIBKW")
