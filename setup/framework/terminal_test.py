#!/usr/bin/python3
"""Drives the setup dialogs in a real terminal: tmux on a private socket at a
fixed size runs setup_dialog_demo, keys go in with send-keys, the screen comes
back with capture-pane. Every wait is bounded; the server is killed at the end."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from tmux_screen import WAIT_S, TmuxScreen, read_answer  # noqa: E402

DEMO = sys.argv[1]
STILL_OPEN = object()  # a check: the dialog must not have ended after this key group


def run(term, mode, keys, want, checks=()):
    """Starts the demo, waits for its window, sends each key group (a check
    after a group waits for its text), and returns once the answer is written."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "answer")
        term.start("%s %s %s; sleep 30" % (DEMO, mode, out))
        try:
            if keys:
                term.wait_for("<")  # a button is drawn
            if mode == "progress":
                term.wait_for(" " + "#" * 21 + "50%" + " " * 22)  # the bar, half filled
            for i, group in enumerate(keys):
                term.keys(*group)
                if i < len(checks) and checks[i] == STILL_OPEN:
                    time.sleep(0.4)  # longer than the terminal's wait for the rest of an escape sequence
                    assert not os.path.exists(out), "%s ended after %s" % (mode, group)
                elif i < len(checks) and checks[i]:
                    term.wait_for(checks[i])

            def no_window():  # a window that must stay hidden: no frame is ever drawn
                if not keys:
                    shown = term.screen()
                    assert "\u2510" not in shown and "+--" not in shown, "a window was drawn"

            got = read_answer(out, while_waiting=no_window)
            assert got == str(want), "%s %s: answer %s, want %s" % (mode, keys, got, want)
        finally:
            term.stop()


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
    term = TmuxScreen("qxsetup")
    try:
        for name, mode, keys, want, checks in cases:
            try:
                run(term, mode, keys, want, checks)
                print("ok   %s" % name)
            except (AssertionError, OSError, subprocess.SubprocessError) as e:
                failures += 1
                print("FAIL %s: %s" % (name, e))
    finally:
        term.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
