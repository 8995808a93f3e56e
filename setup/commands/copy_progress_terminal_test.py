#!/usr/bin/python3
"""Shows the copy progress window in a real terminal (tmux at a fixed size) and
reads the two gauges back from the screen: the rows of "##" in the left and
the right column, counted from the bottom. Every wait is bounded; the server
is killed at the end."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from tmux_screen import TmuxScreen, read_answer  # noqa: E402

DEMO = sys.argv[1]


def gauges(screen):
    """The lit rows of the left and the right gauge, read at their columns: the
    file gauge two cells into the window, the disk gauge fourteen (8 and 56
    dialog units)."""
    lines = screen.splitlines()
    frame = next((l.find(c) for l in lines for c in ("\u250c", "+-") if c in l), -1)
    if frame < 0:
        return None
    count = lambda col: sum(1 for l in lines if l.startswith("##", col))
    return count(frame + 3), count(frame + 15)


def main():
    failures = 0
    cases = [
        # file steps, disk value, lit rows (file, disk), file repaints
        ("full file gauge, disk at 3", "12", "3", (8, 3), 1),
        ("file gauge back to 2, the same value twice is painted once", "5,5,2,2", "0", (2, 0), 2),
        ("file gauge empty after -3, disk full", "4,-3", "9", (0, 8), 2),
    ]
    term = TmuxScreen("qx-copy-progress", 100, 32)
    try:
        for name, steps, disk, want, repaints in cases:
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "answer")
                term.start("%s %s %s %s; sleep 30" % (DEMO, steps, disk, out))
                try:
                    got = read_answer(out)
                    assert got == "shown %d" % repaints, "%s: answer %r" % (name, got)
                    screen = ""
                    for _ in range(100):  # the paint may trail the answer a little
                        screen = term.screen()
                        if gauges(screen) == want:
                            break
                        time.sleep(0.05)
                    assert gauges(screen) == want, "%s: gauges %s, want %s\n%s" % (
                        name, gauges(screen), want, screen)
                    print("ok   %s" % name)
                except AssertionError as e:
                    failures += 1
                    print("FAIL %s: %s" % (name, e))
                finally:
                    term.stop()
    finally:
        term.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
