#!/usr/bin/python3
"""compviewer in a real terminal under tmux, on roots seeded with the inventory,
the server suite and an installed PEP: the single instance (a second start says
so and ends; a start after the first was killed with SIGKILL works), the
start-up failures (no temporary directory, no caption text), the suites view
first, the details following the cursor, the dependents view, Show PEPs, Read
and the exit status."""
import os
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, HERE)
from seed_viewer_root import PEP_ID, STAMP, seed  # noqa: E402
from tmux_screen import WAIT_S, TmuxScreen, read_answer  # noqa: E402

VIEWER, TEST_BUILD, PACKAGE_LIB = sys.argv[1:4]
SUITES = "Root component 'Quorvane Server'"
SECOND = "Cannot run COMPVIEWER because another system operation or"


def run(term, root, program=VIEWER, args="", session="demo"):
    """Starts the program in "session"; its pid goes to ROOT/SESSION.pid, its
    exit status to ROOT/SESSION.status."""
    pid = os.path.join(root, session + ".pid")
    status = os.path.join(root, session + ".status")
    term.start("sh -c 'echo $$ > %s; exec %s %s'; echo $? > %s; sleep 30" % (pid, program, args, status),
               session=session, env={"QX_ROOT": root})
    return pid, status


def read_pid(path):
    got = read_answer(path)
    assert got, "no pid in %s" % path
    return int(got)


def exit_status(path):
    got = read_answer(path)
    assert got != "", "the program did not end"
    return int(got)


def single_instance(term):
    with tempfile.TemporaryDirectory() as root:
        seed(root, PACKAGE_LIB)
        first_pid, _ = run(term, root, session="first")
        try:
            term.wait_for(SUITES, session="first")
            _, status = run(term, root, session="second")
            term.wait_for(SECOND, session="second")
            screen = term.screen(session="second")
            assert "Selbo System Operations" in screen and "COMPVIEWER instance is already running." in screen, screen
            assert "DMI Viewer" not in screen, screen
            term.keys("Enter", session="second")
            assert exit_status(status) == 1
            term.stop(session="second")
            # A crashed first instance leaves the mutex abandoned: the next start works.
            os.kill(read_pid(first_pid), signal.SIGKILL)
            _, status = run(term, root, session="third")
            term.wait_for(SUITES, session="third")
            term.keys("Escape", session="third")
            assert exit_status(status) == 0
        finally:
            for s in ("first", "second", "third"):
                term.stop(session=s)


def start_failure(term, arrange, args, program, want, caption):
    with tempfile.TemporaryDirectory() as root:
        seed(root, PACKAGE_LIB)
        arrange(root)
        _, status = run(term, root, program=program, args=args)
        try:
            term.wait_for(want)
            screen = term.screen()
            assert caption in screen, screen
            assert "DMI Viewer" not in screen, screen
            term.keys("Enter")
            assert exit_status(status) == 1
        finally:
            term.stop()


def no_temp_dir(root):
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    with open(os.path.join(root, "etc", "drives.conf"), "w") as f:
        f.write("drive C drive_c fixed System\ndrive D . fixed Data\nwindows C:\\WINNT\n"
                "system C:\\WINNT\\system32\ntemp C:\\%s\n" % ("t" * 40000))


def views(term):
    with tempfile.TemporaryDirectory() as root:
        seed(root, PACKAGE_LIB, release_pep=True)
        _, status = run(term, root)
        try:
            # The suites first, the first row's details shown.
            term.wait_for(SUITES)
            term.wait_for("[P] PEP: " + PEP_ID)
            term.wait_for(STAMP)
            screen = term.screen()
            assert "Quorvane Fax Services" not in screen, screen  # uninstalled cleanly
            assert "[c] Quorvane Mail Services" in screen, screen
            # The cursor on the list: the details follow it.
            term.keys("Tab", "Tab", "Tab", "Tab")
            term.keys("Down", "Down")
            term.wait_for("This component fails in install")
            # Enter on the row: its dependents, the server shown as the release it is.
            term.keys("Enter")
            term.wait_for("Root component 'Quorvane Mail Services'")
            term.wait_for("Selbo Inc.")
            term.wait_for("05.01")
            assert "05.00.41" not in term.screen(), term.screen()
            # Show PEPs: only the removable PEP, as a root.
            term.keys("Tab")
            term.keys("Enter")
            term.wait_for("List of all PEPs")
            term.wait_for("[R] PEP: " + PEP_ID)
            term.wait_for("This component is the root")
            assert "KW200002G002S" not in term.screen(), term.screen()
            # Read: the readme in a window of its own, closed with OK.
            term.keys("Tab", "Tab")
            term.keys("Enter")
            term.wait_for("Restores the voice services.")
            term.wait_for("readme.txt")
            term.keys("Enter")
            term.wait_for("Restores the voice services.", gone=True)
            term.wait_for("List of all PEPs")
            # Show Suites again, then Esc ends the program.
            term.keys("BTab", "Enter")
            term.wait_for(SUITES)
            term.keys("Escape")
            assert exit_status(status) == 0
        finally:
            term.stop()


def title_on_an_80_by_25_screen():
    """A full page on a screen of exactly its size: the frame's top row, with
    the title, is the screen's first row, and the bottom row is the last."""
    term = TmuxScreen("compviewer-80x25", width=80, height=25)
    try:
        with tempfile.TemporaryDirectory() as root:
            seed(root, PACKAGE_LIB)
            run(term, root)
            term.wait_for(SUITES)
            rows = term.screen().split("\n")
            assert "DMI Viewer" in rows[0], "the title row is off the screen:\n" + "\n".join(rows)
            assert rows[0].startswith("\u250c") and rows[24].startswith("\u2514"), "\n".join(rows)
            term.stop()
    finally:
        term.close()


def command_line():
    """--help, and the refusals without a root or a terminal, outside tmux."""
    env = {k: v for k, v in os.environ.items() if k != "QX_ROOT"}
    got = subprocess.run([VIEWER, "--help"], capture_output=True, text=True, env=env, timeout=WAIT_S)
    assert got.returncode == 0 and got.stdout.startswith("usage: compviewer"), got
    got = subprocess.run([VIEWER, "--bogus"], capture_output=True, text=True, env=env, timeout=WAIT_S)
    assert got.returncode == 2 and "usage:" in got.stderr, got
    got = subprocess.run([VIEWER], capture_output=True, text=True, env=env, timeout=WAIT_S)
    assert got.returncode == 2 and "QX_ROOT" in got.stderr, got
    with tempfile.TemporaryDirectory() as root:
        seed(root, PACKAGE_LIB)
        got = subprocess.run([VIEWER], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             env=dict(env, QX_ROOT=root), timeout=WAIT_S)
        assert got.returncode == 2 and "compviewer: no terminal" in got.stderr, got


def main():
    command_line()
    title_on_an_80_by_25_screen()
    term = TmuxScreen("compviewer")
    try:
        single_instance(term)
        start_failure(term, no_temp_dir, "", VIEWER, "Setup is not able to find temporary directory",
                      "Selbo System Operations")
        start_failure(term, lambda root: None, "--without-string 1332", TEST_BUILD,
                      "Setup has encountered an internal error", "Selbo")
        views(term)
    finally:
        term.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
