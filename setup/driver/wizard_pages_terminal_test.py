#!/usr/bin/python3
"""Three wizard pages under tmux through qxinstall in mode 4, asked by a test
package: the switch page (the IP address field: "." at the end of a field moves
to the next, a refused key changes nothing, the typed address read back), the
scheduler page (Up steps the day over the month and year, Left and Right move
between the fields, digits set the selected field, a refused digit rings the
terminal bell, the seconds wrap), and the
user page (Next greyed until both fields hold more than blanks). Each answer is
checked in the package's trace and in the record of the site log.

usage: wizard_pages_terminal_test.py SOURCE_TOP BIN_DIR TEST_PACKAGE_SO
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TOP, BIN, PACKAGE = sys.argv[1:4]
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from pep_mif import pep_mif  # noqa: E402
from tmux_screen import TmuxScreen  # noqa: E402
from checks import check, result  # noqa: E402

QXINSTALL = os.path.join(BIN, "qxinstall")
WAIT_S = 10.0

SCRIPT = ("mif pep.mif\nlog kwwiz\npatch 5.1\ntype 1\nbackup 1\n"
          'phase1 DrawSwitchDialog "Switch" "Connect the switch." "Switch name" "IP address" "Switch type" '
          '"Customer number" sw0 "" CAS 5 QSIG|CAS|ISDN 1\n'
          'phase1 DrawTimeDialog 2036 12 31 23 59 59 "Schedule" 1 "When shall it run?" 1\n'
          'phase1 DrawUserDialog Ann "" 20 20 0\n')

def media(root):
    base = os.path.join(root, "drive_c", "pagemedia")
    d = os.path.join(base, "wiz")
    os.makedirs(d)
    shutil.copy(PACKAGE, os.path.join(d, "libqx_test_package.so"))
    with open(os.path.join(d, "package.script"), "w") as f:
        f.write(SCRIPT)
    with open(os.path.join(d, "pep.mif"), "w") as f:
        f.write(pep_mif("PEP: Pages", "5.1"))
    with open(os.path.join(base, "catalog.vrq"), "wb") as f:
        f.write("wiz\\qx_test_package.dll\r\n".encode("utf-16-le"))
    return "C:\\pagemedia", os.path.join(d, "package.trace")


def cursor(t):
    x, y = t.tmux("display-message", "-p", "-t", "demo", "#{cursor_x} #{cursor_y}").stdout.split()
    return int(x), int(y)


def find(t, text):
    """(row, column) of the first "text" on the screen."""
    for row, line in enumerate(t.screen().split("\n")):
        col = line.find(text)
        if col >= 0:
            return row, col
    raise AssertionError("%r not on the screen:\n%s" % (text, t.screen()))


def wait_cursor(t, want):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if cursor(t) == want:
            return True
        time.sleep(0.05)
    return False


def tab_to(t, row, col_lo, col_hi):
    """Tabs until the cursor stands in row "row" between the two columns."""
    for _ in range(16):
        x, y = cursor(t)
        if y == row and col_lo <= x <= col_hi:
            return
        t.keys("Tab")
        deadline = time.monotonic() + WAIT_S
        while cursor(t) == (x, y) and time.monotonic() < deadline:
            time.sleep(0.05)
    raise AssertionError("no Tab reaches row %d, columns %d-%d:\n%s" % (row, col_lo, col_hi, t.screen()))


def greyed(t, button, greyed_twin):
    """True when "button" is drawn in the colours of the greyed "greyed_twin"."""
    line = [r for r in t.tmux("capture-pane", "-p", "-e", "-t", "demo").stdout.split("\n") if button in r][0]
    sgr = lambda text: re.findall(r"\x1b\[[0-9;]*m", line[:line.find(text)])[-1]
    return sgr(button) == sgr(greyed_twin)


def wait_trace(trace, text):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if os.path.exists(trace) and text in open(trace).read():
            return True
        time.sleep(0.05)
    return False


def switch_page(t, trace):
    t.wait_for("Connect the switch.")
    screen = t.screen()
    check(all(x in screen for x in ("QSIG", "CAS", "ISDN")), "type buttons:\n" + screen)
    row, col = find(t, "IP address")
    tab_to(t, row + 1, col, col + 24)  # the address edit is under its label
    t.keys("1", "0")
    t.wait_for("10 .  .  .")
    t.keys(".")  # the end of the first field: the caret goes to the second
    check(wait_cursor(t, (col + 4, row + 1)), "\".\" did not move the caret: %r\n%s" % (cursor(t), t.screen()))
    t.keys("a")  # refused: nothing changes, no message
    t.keys("1", ".", "0", ".", "1")
    t.wait_for("10 .1 .0 .1")
    check("not a valid" not in t.screen(), "a refused key showed a message:\n" + t.screen())
    t.keys("Enter")  # Enter in the edit presses Next
    check(wait_trace(trace, "DrawSwitchDialog -> 0"), "the switch page did not end")


def time_page(t, trace, bell):
    t.wait_for("When shall it run?")
    row, col = find(t, "31/12/2036")
    tab_to(t, row, col, col + 10)
    t.keys("Up")  # the day over the month's and the year's end
    t.wait_for("1 /1 /2037")
    t.keys("Right", "Up")  # the month
    t.wait_for("1 /2 /2037")
    t.keys("Left", "1", "5")  # back to the day, two digits
    t.wait_for("15/2 /2037")
    check(not os.path.exists(bell), "a bell before any refused digit")
    t.keys("Right", "Right", "9")  # a typed year is never valid: the terminal bell
    deadline = time.monotonic() + WAIT_S
    while not os.path.exists(bell) and time.monotonic() < deadline:
        time.sleep(0.05)
    check(os.path.exists(bell), "no bell for a refused digit")
    check("15/2 /2037" in t.screen(), "a refused digit changed the date:\n" + t.screen())
    trow, tcol = find(t, "23:59:59")
    tab_to(t, trow, tcol, tcol + 8)
    t.keys("Right", "Right", "Up")  # the seconds wrap, carrying as far as the hour
    t.wait_for("0:00:00")
    t.keys("Enter")
    check(wait_trace(trace, "DrawTimeDialog -> 0"), "the scheduler page did not end")


def user_page(t, trace):
    t.wait_for("Ann")
    row, col = find(t, "Ann")
    check(greyed(t, "<Next >>", "<< Back>"), "Next is not greyed with an empty company")
    tab_to(t, row + 4, col, col + 50)  # the company edit
    t.keys("Space", "Space")
    check(wait_cursor(t, (col + 2, row + 4)), "the blanks were not typed:\n" + t.screen())
    check(greyed(t, "<Next >>", "<< Back>"), "Next is not greyed with blanks in the company")
    t.keys("A", "c", "m", "e")
    t.wait_for("Acme")
    deadline = time.monotonic() + WAIT_S
    while greyed(t, "<Next >>", "<< Back>") and time.monotonic() < deadline:
        time.sleep(0.05)
    check(not greyed(t, "<Next >>", "<< Back>"), "Next stays greyed with both fields filled")
    tab_to(t, row, col, col + 50)
    t.keys("BSpace", "BSpace", "BSpace")
    check(wait_cursor(t, (col, row)), "the name was not taken back:\n" + t.screen())
    check(greyed(t, "<Next >>", "<< Back>"), "Next is not greyed with an empty name")
    t.keys("B", "o")
    t.wait_for("Bo")
    t.keys("Enter")
    check(wait_trace(trace, "DrawUserDialog -> 0"), "the user page did not end")


def run(base):
    root = os.path.join(base, "root")
    subprocess.run([os.path.join(TOP, "scripts/init-root"), root], env=dict(os.environ, QX_BIN=BIN), check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    folder, trace = media(root)
    status = os.path.join(base, "status")
    t = TmuxScreen("pages", 100, 32)
    bell = os.path.join(base, "bell")
    try:
        # A bell in the program's window leaves a mark file.
        t.tmux("set-option", "-g", "bell-action", "any")
        t.tmux("set-hook", "-g", "alert-bell", "run-shell \"touch '%s'\"" % bell)
        t.start("QX_ROOT='%s' '%s' peps --mode 4 '%s'; echo $? > '%s'; sleep 30" % (root, QXINSTALL, folder, status))
        t.wait_for("Based on your request")
        t.keys("Enter")  # Yes: go on with the plan
        switch_page(t, trace)
        time_page(t, trace, bell)
        user_page(t, trace)
        deadline = time.monotonic() + 30
        got = ""
        while time.monotonic() < deadline and not got:
            if os.path.exists(status):
                got = open(status).read().strip()
            else:
                time.sleep(0.05)
        check(got != "", "qxinstall did not end:\n" + t.screen())
    finally:
        t.close()
    with open(trace) as f:
        got = [l.strip() for l in f if "Draw" in l]
    want = ["phase1 DrawSwitchDialog -> 0 name=sw0 address=10.1.0.1 type=CAS number=5",
            "phase1 DrawTimeDialog -> 0 time=2037,2,15,0,0,0",
            "phase1 DrawUserDialog -> 0 name=Bo company=Acme"]
    check(got == want, "trace: %r" % got)
    with open(os.path.join(root, "drive_c", "Quorvane", "kwwiz5.1.ntp"), "rb") as f:
        record = f.read().decode("utf-16-le")
    for line in ("DrawSwitchDialog(Switch,Connect the switch.,Switch name,IP address,Switch type,Customer number,"
                 "sw0,,CAS,5,QSIG\tCAS\tISDN,0,,sw0,10.1.0.1,1,5)\r\n",
                 "DrawTimeDialog(1,0,,2037,2,15,0,0,0)\r\n",
                 "DrawUserDialog(Ann,,20,20,0,,Bo,Acme)\r\n"):
        check(line in record, "no record %r in:\n%s" % (line, record))


def main():
    base = tempfile.mkdtemp(prefix="pages.")
    try:
        run(base)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return result()


if __name__ == "__main__":
    sys.exit(main())
