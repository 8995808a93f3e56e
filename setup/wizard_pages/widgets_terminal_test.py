#!/usr/bin/python3
"""Drives the folder browser and the component selection page in a real
terminal: tmux on a private socket runs wizard_widgets_demo in a runtime root of
the test's own, keys go in with send-keys, the screen comes back with
capture-pane. Every wait is bounded; the server is killed at the end."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from tmux_screen import TmuxScreen, read_answer  # noqa: E402

DEMO = sys.argv[1]


def make_root(root):
    """Folders on drive C and two list files whose second lines hold their sizes."""
    c = os.path.join(root, "drive_c")
    for d in ("WINNT/system32/drivers", "WINNT/fonts", "Quorvane", "lists", "TEMP"):
        os.makedirs(os.path.join(c, d), exist_ok=True)
    for d in ("log", "run"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for name, size in (("a1", 1200), ("b1", 34)):
        with open(os.path.join(c, "lists", name), "wb") as f:
            f.write(("[Files]\r\n%d\r\n" % size).encode("utf-16-le"))


def run(term, root, mode, steps, want):
    """Starts the demo; each step is (keys, then: text the screen must show, a
    pause in seconds, or None); returns once the answer is written and matches."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "answer")
        term.start("%s %s %s; sleep 30" % (DEMO, mode, out), env={"QX_ROOT": root})
        try:
            term.wait_for("<")  # a button is drawn
            for keys, text in steps:
                term.keys(*keys)
                if isinstance(text, float):
                    time.sleep(text)
                elif text:
                    term.wait_for(text)
            got = read_answer(out)
            assert got == want, "answer %r, want %r\n%s" % (got, want, term.screen())
        finally:
            term.stop()


def main():
    failures = 0
    cases = [
        ("browser: OK takes the path edit", "browse", [([], "[+] drivers"), (["Enter"], None)],
         "1|C:\\WINNT\\system32"),
        ("browser: Enter on a path row shortens the path", "browse",
         [(["Tab", "Tab", "Tab"], None), (["Down", "Enter"], "[+] fonts"), (["Tab", "Tab", "Enter"], None)],
         "1|C:\\WINNT"),
        ("component page: Enter turns rows over, Next records both", "comp",
         [(["Tab", "Tab"], None), (["Enter"], "[x] Voice"), (["Down", "Enter"], "[x] Fax"),
          (["Tab"] * 6, None), (["Enter"], None)],
         "0|C:\\Quorvane|C:\\lists\\a1\tC:\\lists\\b1"),
        ("component page: Esc changes nothing, Exit then Exit Setup", "comp",
         # The pause outlasts the terminal's wait for the rest of an escape sequence.
         [(["Escape"], 0.5), (["Tab"], 0.5), (["Enter"], "Resume"), (["Tab", "Enter"], None)],
         "41930|C:\\Quorvane|C:\\lists\\a1\t\tC:\\lists\\b1"),
        ("query page: the second button, then Next", "query",
         [([], "Documents"), (["Tab", "Tab", "Tab", "Space"], "(*) Fax"), (["Tab", "Tab", "Tab", "Enter"], None)],
         "0|Fax"),
        ("query page: Next keeps the initial choice", "query", [([], "(*) Voice"), (["Enter"], None)], "0|Voice"),
        ("text page: the validator's message for an empty entry, then a name", "text",
         [([], "Site name:"), (["Enter"], "Enter a name first."), (["Enter"], "Site name:"),
          (["Tab", "Tab"], None), (["h", "e", "l", "l", "o"], "hello"), (["Tab", "Tab", "Tab", "Enter"], None)],
         "0|hello"),
        ("message page: one line per piece, then Next", "msg",
         [([], "third line"), (["Enter"], None)], "0"),
    ]
    term = TmuxScreen("qxwidgets")
    try:
        for name, mode, steps, want in cases:
            with tempfile.TemporaryDirectory() as root:
                make_root(root)
                try:
                    run(term, root, mode, steps, want)
                    print("ok   %s" % name)
                except (AssertionError, OSError) as e:
                    failures += 1
                    print("FAIL %s: %s" % (name, e))
    finally:
        term.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
