#!/usr/bin/python3
"""The blocked program run in a real terminal: tmux on a private socket runs
blocked_run_demo in a temporary root; keys typed while the program runs must
be swallowed, so the question that follows is still open to take Tab and Enter.
Every wait is bounded; the server is killed at the end."""
import os
import stat
import subprocess
import sys
import tempfile
import time

DEMO = sys.argv[1]
SOCKET = "qxblocked-%d" % os.getpid()
WAIT_S = 10.0


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET, "-f", "/dev/null"] + list(args), check=check,
                          capture_output=True, text=True, timeout=WAIT_S)


def screen():
    return tmux("capture-pane", "-p", "-t", "demo").stdout


def wait_until(what, test):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if test():
            return
        time.sleep(0.05)
    raise AssertionError("%s never happened; screen:\n%s" % (what, screen()))


def main():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "drive_c", "bin"))
        os.makedirs(os.path.join(root, "log"))
        started, go = os.path.join(root, "started"), os.path.join(root, "go")
        waiter = os.path.join(root, "drive_c", "bin", "waiter")
        with open(waiter, "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\ni=0\nwhile [ ! -e '%s' ] && [ $i -lt 1000 ]; do sleep 0.01; "
                    "i=$((i+1)); done\nexit 7\n" % (started, go))
        os.chmod(waiter, stat.S_IRWXU)
        out = os.path.join(root, "answer")
        try:
            tmux("new-session", "-d", "-s", "demo", "-x", "100", "-y", "32",
                 "QX_ROOT='%s' %s %s; sleep 30" % (root, DEMO, out))
            wait_until("the program's start", lambda: os.path.exists(started))
            # Typed while blocked: each would answer the question below at once.
            tmux("send-keys", "-t", "demo", "y", "Enter", "Tab", "Enter")
            open(go, "w").close()
            wait_until("the question", lambda: "AFTER-THE-BLOCKED-RUN" in screen())
            time.sleep(0.4)  # longer than the terminal's wait for the rest of an escape sequence
            assert not os.path.exists(out), "the question was answered by keys typed while blocked"
            tmux("send-keys", "-t", "demo", "Tab")
            tmux("send-keys", "-t", "demo", "Enter")
            got = ""

            def answered():
                nonlocal got
                if os.path.exists(out):
                    with open(out) as f:
                        got = f.read().strip()
                return bool(got)
            wait_until("the answer", answered)
            assert got == "7 7", "answer %r, want '7 7' (run result 7, No)" % got
            print("ok   keys typed while blocked are swallowed; the run ends with the program's status")
            return 0
        except (AssertionError, OSError, subprocess.SubprocessError) as e:
            print("FAIL blocked run: %s" % e)
            return 1
        finally:
            tmux("kill-server", check=False)
            sock = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid(), SOCKET)
            if os.path.exists(sock):
                os.unlink(sock)


if __name__ == "__main__":
    sys.exit(main())
