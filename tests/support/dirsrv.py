"""qxdirsrv for end-to-end tests: a root made by scripts/init-root, passwords set
with qxpwdtool, the server started on a loopback port below the ephemeral range
(ports.py) and waited for until it accepts connections, and stopped again
(terminate, then kill when it does not end in time)."""
import glob
import os
import socket
import subprocess
import tempfile
import time

from ports import free_port

INIT_TIMEOUT = 60     # seconds for scripts/init-root
LISTEN_TIMEOUT = 30   # seconds for a started server to accept connections
STOP_TIMEOUT = 20     # seconds for a terminated server to end before it is killed


def init_root(src, root, env):
    """Makes ROOT with SRC/scripts/init-root; ENV carries QX_ROOT, QX_BIN and any seed settings."""
    subprocess.run([os.path.join(src, "scripts/init-root"), root], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=INIT_TIMEOUT)


# The super administrator that init-root seeds (QX_ADMIN_MAILBOX at the prime location 2):
# the account of tests that write. Its password is in ROOT/etc/admin.pwd (QX_ADMIN_PASSWORD
# in init_root's ENV chooses it).
ADMIN_DN = "MLId=9999+2,o=quorvane"
# The seeded user (QX_SEED_MAILBOX at location 1), password in ROOT/etc/seed-user.pwd.
SEED_USER_DN = "MLId=1000+1,o=quorvane"


def events(root):
    """The root's event log (log/events.log) as text; empty before the first event."""
    path = os.path.join(root, "log", "events.log")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def journal_records(root):
    """The admin journal records (882 bytes each) that ROOT's server spooled as KWom_Peg
    calls under run/spool/om, oldest first (docs/formats/admin_journal.md)."""
    found = []
    for name in sorted(glob.glob(os.path.join(root, "run", "spool", "om", "*.call"))):
        with open(name, "rb") as f:
            call = f.read()
        head = b"\nrecord 882\n"
        at = call.find(head)
        if call.startswith(b"KWom_Peg\n") and b"\npeg 3\n136\n" in call and at >= 0:
            found.append(call[at + len(head):at + len(head) + 882])
    return found


def admin_bind(root):
    """The ldap tools' bind options of the super administrator of ROOT."""
    return ["-D", ADMIN_DN, "-y", os.path.join(root, "etc", "admin.pwd")]


def set_password(bin_dir, env, mailbox, password, location="1"):
    """Gives MAILBOX of LOCATION the login PASSWORD (qxpwdtool reads it from stdin)."""
    subprocess.run([os.path.join(bin_dir, "qxpwdtool"), "set-password", mailbox, location], input=password + "\n",
                   text=True, env=env, check=True, timeout=30)


# The directory client's settings key (Port, BindDN); its password is in ROOT/etc/ldapclient.pwd.
CLIENT_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient"


def point_client(bin_dir, root, env, port, bind_dn=ADMIN_DN, password=None):
    """Points ROOT's directory client (the libraries' LDAP client) at the server on PORT,
    bound as BIND_DN with PASSWORD (default: the super administrator's, from etc/admin.pwd);
    the password file is made anew with mode 0600."""
    for name, value in (("Port", str(port)), ("BindDN", bind_dn)):
        subprocess.run([os.path.join(bin_dir, "qxreg"), "set", CLIENT_KEY, name, "sz", value], env=env,
                       check=True, stdout=subprocess.DEVNULL, timeout=30)
    if password is None:
        with open(os.path.join(root, "etc", "admin.pwd")) as f:
            password = f.read().rstrip("\n")
    path = os.path.join(root, "etc", "ldapclient.pwd")
    if os.path.exists(path):
        os.remove(path)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("Password=" + password + "\n")


def wait_listening(proc, ports, timeout=LISTEN_TIMEOUT, describe=None):
    """Waits until PROC accepts connections on every port of PORTS; raises AssertionError when
    it ends or the time runs out, with DESCRIBE() (e.g. the server's output) appended."""
    deadline = time.time() + timeout
    for port in ports:
        while True:
            if proc.poll() is not None or time.time() > deadline:
                what = "server ended with %d" % proc.returncode if proc.returncode is not None else \
                    "server did not listen"
                raise AssertionError(what + (": " + describe() if describe else ""))
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)


def start(bin_dir, root, out, env=None, program="qxdirsrv", port=None, extra_ports=(), describe=None,
          timeout=LISTEN_TIMEOUT, wrapper=()):
    """Starts PROGRAM -d 2 -p PORT (default: a free port), output to the open file OUT, under
    ENV (default: this environment with QX_ROOT=ROOT), behind the command words of WRAPPER
    when given (e.g. uts_wrapper's). Returns (process, port) once it accepts connections on
    PORT and on EXTRA_PORTS; a server that does not is stopped first."""
    port = port if port is not None else free_port()
    proc = subprocess.Popen(list(wrapper) + [os.path.join(bin_dir, program), "-d", "2", "-p", str(port)],
                            env=env if env is not None else dict(os.environ, QX_ROOT=root),
                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        wait_listening(proc, (port,) + tuple(extra_ports), timeout, describe)
    except AssertionError:
        stop(proc)
        raise
    return proc, port


def stop(proc, timeout=STOP_TIMEOUT):
    """Ends PROC: terminate, and kill when it has not ended after TIMEOUT seconds. A server that
    was still running must end in order, with status 0 (a sanitized build ends otherwise when it
    finds an error or a leak at the stop); AssertionError when it does not."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)
        raise AssertionError("the server did not end within %d s of SIGTERM" % timeout)
    if proc.returncode != 0:
        raise AssertionError("the server ended with %d on SIGTERM (see its output)" % proc.returncode)


def uts_wrapper(host_name):
    """Command words that run a program in a UTS namespace of its own whose host name is
    HOST_NAME (as root, else in a user namespace mapped to root), or None with the reason
    when this machine allows neither."""
    script = 'hostname "$0" && exec "$@"'
    reasons = []
    for words in (["unshare", "--uts"], ["unshare", "--user", "--map-root-user", "--uts"]):
        try:
            p = subprocess.run(words + ["sh", "-c", script, host_name, "hostname"], capture_output=True,
                               text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired) as e:
            reasons.append(str(e))
            continue
        if p.returncode == 0 and p.stdout.strip() == host_name:
            return words + ["sh", "-c", script, host_name], None
        reasons.append((p.stderr or p.stdout).strip())
    return None, "; ".join(reasons)



def memory_temp_dir(prefix):
    """A new temporary folder for a root whose free space must not be the host disk's:
    in /dev/shm when it can be written, else in the usual place. (The mailbox volume
    choice skips a file system with 2 percent or less free, which a nearly full test
    machine reaches.)"""
    base = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    return tempfile.mkdtemp(prefix=prefix, dir=base)
