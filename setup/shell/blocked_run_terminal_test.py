#!/usr/bin/python3
"""The blocked program run in a real terminal: blocked_run_demo runs
C:\\bin\\waiter of a temporary root with the keyboard blocked, then asks a
Yes/No question. Keys typed while the program runs must be swallowed, so the
question is still open afterwards to take Tab and Enter (No)."""
import os
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from tmux_screen import WAIT_S, TmuxScreen, read_answer  # noqa: E402

DEMO = sys.argv[1]

WAITER = """#!/bin/sh
touch "$QX_ROOT/started"
i=0
while [ ! -e "$QX_ROOT/go" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done
exit 7
"""


def wait_file(path):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return
        time.sleep(0.02)
    raise AssertionError("%s never appeared" % path)


def main():
    tmux = TmuxScreen("qxblocked")
    try:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "drive_c", "bin"))
            os.makedirs(os.path.join(root, "log"))
            waiter = os.path.join(root, "drive_c", "bin", "waiter")
            with open(waiter, "w") as f:
                f.write(WAITER)
            os.chmod(waiter, stat.S_IRWXU)
            out = os.path.join(root, "answer")
            tmux.start("%s %s; sleep 30" % (DEMO, out), env={"QX_ROOT": root})
            try:
                wait_file(os.path.join(root, "started"))
                # Typed while blocked: each would answer the question at once.
                tmux.keys("y", "Enter", "Tab", "Enter")
                open(os.path.join(root, "go"), "w").close()
                tmux.wait_for("AFTER-THE-BLOCKED-RUN")
                time.sleep(0.4)  # longer than the terminal's wait for the rest of an escape sequence
                assert not os.path.exists(out), "the question was answered by keys typed while blocked"
                tmux.keys("Tab")
                tmux.keys("Enter")
                got = read_answer(out)
                assert got == "7 7", "answer %r, want '7 7' (the program's status 7, then No)" % got
            finally:
                tmux.stop()
        print("ok   keys typed while blocked are swallowed; the run ends with the program's status")
        return 0
    except (AssertionError, OSError) as e:
        print("FAIL blocked run: %s" % e)
        return 1
    finally:
        tmux.close()


if __name__ == "__main__":
    sys.exit(main())
