"""A private tmux server at a fixed size, for tests that drive terminal programs:
keys go in with send-keys, the screen comes back with capture-pane. Every wait is
bounded; close() kills the server and removes its socket file."""
import os
import subprocess
import time

WAIT_S = 10.0


class TmuxScreen:
    def __init__(self, name, width=100, height=32):
        self.socket = "%s-%d" % (name, os.getpid())
        self.width, self.height = width, height
        # A session that outlives every case keeps the server up: without it the
        # server exits when a case's session is killed, and the next case's
        # new-session can meet the server still going down and fail.
        self.tmux("new-session", "-d", "-s", "keep", "-x", str(width), "-y", str(height), "sleep 600")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args), check=check,
                              capture_output=True, text=True, timeout=WAIT_S)

    def start(self, command, session="demo", env=None):
        """Starts command in a new session; env adds variables to its environment."""
        prefix = "".join("%s='%s' " % (k, v) for k, v in (env or {}).items())
        self.tmux("new-session", "-d", "-s", session, "-x", str(self.width), "-y", str(self.height),
                  prefix + command)

    def stop(self, session="demo"):
        self.tmux("kill-session", "-t", session, check=False)

    def keys(self, *keys, session="demo"):
        self.tmux("send-keys", "-t", session, *keys)

    def screen(self, session="demo"):
        return self.tmux("capture-pane", "-p", "-t", session).stdout

    def wait_for(self, text, gone=False, session="demo", timeout=WAIT_S):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if (text in self.screen(session)) != gone:
                return
            time.sleep(0.05)
        raise AssertionError("%r %s the screen:\n%s" % (text, "still on" if gone else "never on",
                                                          self.screen(session)))

    def close(self):
        self.tmux("kill-server", check=False)
        sock = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid(), self.socket)
        if os.path.exists(sock):
            os.unlink(sock)  # the server is gone; its socket file stays behind otherwise


def read_answer(path, timeout=WAIT_S, while_waiting=None):
    """The text a demo wrote to path (it creates the file before it writes), or ""."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                got = f.read().strip()
            if got:
                return got
        if while_waiting:
            while_waiting()
        time.sleep(0.02)
    return ""
