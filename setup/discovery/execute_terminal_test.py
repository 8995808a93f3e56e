#!/usr/bin/python3
"""Cancel during a program's wait, in a real terminal: setup_execute_demo runs
C:\\bin\\longrun (a shell that starts a second process and waits) under the
progress window. Cancel then Exit Setup must end both processes and answer
41930; Cancel then Resume must leave the program running to its own end."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from tmux_screen import WAIT_S, TmuxScreen, read_answer  # noqa: E402

DEMO = sys.argv[1]
BAR = " " + "#" * 21 + "50%"

LONGRUN = """#!/bin/sh
echo $$ > "$QX_ROOT/run.pid"
sleep 60 &
echo $! > "$QX_ROOT/child.pid"
i=0
while [ ! -e "$QX_ROOT/release" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
kill $! 2>/dev/null
exit 7
"""


def ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1].split()[0] == "Z"  # a zombie has ended
    except FileNotFoundError:
        return True


def read_pid(path):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                text = f.read().strip()
            if text:
                return int(text)
        time.sleep(0.05)
    raise AssertionError("no %s" % path)


def case(term, keys, release, want):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "drive_c", "bin"))
        prog = os.path.join(root, "drive_c", "bin", "longrun")
        with open(prog, "w") as f:
            f.write(LONGRUN)
        os.chmod(prog, 0o755)
        out = os.path.join(root, "answer")
        term.start("%s %s; sleep 30" % (DEMO, out), env={"QX_ROOT": root})
        try:
            term.wait_for(BAR)
            run_pid = read_pid(os.path.join(root, "run.pid"))
            child_pid = read_pid(os.path.join(root, "child.pid"))
            for group, check in keys:
                term.keys(*group)
                if check:
                    term.wait_for(check)
            if release:
                open(os.path.join(root, "release"), "w").close()
            got = read_answer(out, timeout=20)
            assert got == want, "answer %r, want %r" % (got, want)
            deadline = time.monotonic() + WAIT_S
            while time.monotonic() < deadline and not (ended(run_pid) and ended(child_pid)):
                time.sleep(0.05)
            assert ended(run_pid), "the program still runs"
            assert ended(child_pid), "the program's own child still runs"
        finally:
            term.stop()
            for name in ("run.pid", "child.pid"):
                try:
                    os.kill(read_pid(os.path.join(root, name)), 9)
                except (OSError, AssertionError):
                    pass


def main():
    cases = [
        ("Cancel, then Exit Setup: the program and its child end", [(["Enter"], "Resume"), (["Tab", "Enter"], None)],
         False, "41930 -1"),
        ("Cancel, then Resume: the program runs on to its own end", [(["Enter"], "Resume"), (["Enter"], None)],
         True, "0 7"),
    ]
    failures = 0
    term = TmuxScreen("qxexec")
    try:
        for name, keys, release, want in cases:
            try:
                case(term, keys, release, want)
                print("ok   %s" % name)
            except (AssertionError, OSError, subprocess.SubprocessError) as e:
                failures += 1
                print("FAIL %s: %s" % (name, e))
    finally:
        term.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
