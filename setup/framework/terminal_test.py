#!/usr/bin/python3
"""Drives the setup dialogs in a real terminal: tmux on a private socket at a
fixed size runs setup_dialog_demo, keys go in with send-keys, the screen comes
back with capture-pane. Every wait is bounded; the server is killed at the end."""
import os
import subprocess
import sys
import tempfile
import time

DEMO = sys.argv[1]
SOCKET = "qxsetup-%d" % os.getpid()
WAIT_S = 10.0
STILL_OPEN = object()  # a check: the dialog must not have ended after this key group


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET, "-f", "/dev/null"] + list(args), check=check,
                          capture_output=True, text=True, timeout=WAIT_S)


def screen():
    return tmux("capture-pane", "-p", "-t", "demo").stdout


def wait_for(text, gone=False):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        shown = text in screen()
        if shown != gone:
            return
        time.sleep(0.05)
    raise AssertionError("%r %s the screen:\n%s" % (text, "still on" if gone else "never on", screen()))


def run(mode, keys, want, checks=()):
    """Starts the demo, waits for its window, sends each key group (a check
    after a group waits for its text), and returns once the answer is written."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "answer")
        tmux("new-session", "-d", "-s", "demo", "-x", "100", "-y", "32", "%s %s %s; sleep 30" % (DEMO, mode, out))
        try:
            if keys:
                wait_for("<")  # a button is drawn
            if mode == "progress":
                wait_for(" " + "#" * 21 + "50%" + " " * 22)  # the bar, half filled
            for i, group in enumerate(keys):
                tmux("send-keys", "-t", "demo", *group)
                if i < len(checks) and checks[i] == STILL_OPEN:
                    time.sleep(0.4)  # longer than the terminal's wait for the rest of an escape sequence
                    assert not os.path.exists(out), "%s ended after %s" % (mode, group)
                elif i < len(checks) and checks[i]:
                    wait_for(checks[i])
            # The demo creates the file before it writes the answer: wait for the text.
            deadline = time.monotonic() + WAIT_S
            got = ""
            while time.monotonic() < deadline:
                if os.path.exists(out):
                    with open(out) as f:
                        got = f.read().strip()
                    if got:
                        break
                if not keys:  # a window that must stay hidden: no frame is ever drawn
                    assert "\u2510" not in screen() and "+--" not in screen(), "a window was drawn"
                time.sleep(0.02)
            assert got == str(want), "%s %s: answer %s, want %s" % (mode, keys, got, want)
        finally:
            tmux("kill-session", "-t", "demo", check=False)


def main():
    failures = 0
    cases = [
        ("yes/no box: Yes", "yesno", [["Enter"]], 6, []),
        ("yes/no box: No", "yesno", [["Tab"], ["Enter"]], 7, []),
        ("exit setup: Resume", "exit", [["Enter"]], 41931, []),
        # Esc does nothing: the dialog is still there to take Tab and Enter.
        ("exit setup: Esc ignored, then Exit Setup", "exit", [["Escape"], ["Tab"], ["Enter"]], 41930,
         [STILL_OPEN]),
        ("action list: scrolls down and sideways, Yes", "actions",
         [["PgDn", "PgDn", "PgDn", "PgDn"], ["Home"] + ["Right"] * 17, ["Enter"]], 1,
         ["LAST-ACTION-LINE", "END-OF-LONG-LINE"]),
        ("action list: No", "actions", [["Tab"], ["Enter"]], 2, []),
        ("action list: close", "actions", [["F12"]], 0, []),
        ("report list: scrolls, OK", "report", [["End"], ["Enter"]], 1, ["LAST-REPORT-LINE"]),
        ("report list: Esc", "report", [["Escape"]], 2, []),
        ("report list: close", "report", [["F12"]], 0, []),
        ("wait: ends by its timer, no window drawn", "wait", [], 0, []),
        # Cancel only raises the flag: the window stays, the next check asks.
        ("progress: half bar, Cancel, then Exit Setup", "progress", [["Enter"], ["Tab"], ["Enter"]], 41930,
         ["Resume"]),
        ("progress: Cancel, then Resume", "progress", [["Enter"], ["Enter"]], 0, ["Resume"]),
    ]
    # Without a terminal the window is refused at once, with a clear error.
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "answer")
        r = subprocess.run([DEMO, "report", out], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=WAIT_S)
        with open(out) as f:
            got = f.read().strip()
        if got == "-1" and "no terminal" in r.stderr:
            print("ok   no terminal: refused at once")
        else:
            failures += 1
            print("FAIL no terminal: answer %s, stderr %r" % (got, r.stderr))
    try:
        # A session that outlives every case keeps the server up: without it the
        # server exits when a case's session is killed, and the next case's
        # new-session can meet the server still going down and fail.
        tmux("new-session", "-d", "-s", "keep", "-x", "100", "-y", "32", "sleep 600")
        for name, mode, keys, want, checks in cases:
            try:
                run(mode, keys, want, checks)
                print("ok   %s" % name)
            except (AssertionError, OSError, subprocess.SubprocessError) as e:
                failures += 1
                print("FAIL %s: %s" % (name, e))
    finally:
        tmux("kill-server", check=False)
        sock = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid(), SOCKET)
        if os.path.exists(sock):
            os.unlink(sock)  # the server is gone; its socket file stays behind otherwise
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
