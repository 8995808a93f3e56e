#!/usr/bin/python3
"""Wizard pages under tmux through qxinstall in mode 4: a test package asks a
list page (Back disabled) and then three get-path pages. Shown: the page at 80
x 25 cells with its four buttons on the bottom row, Back greyed, Esc changing
nothing, Exit then Resume returning with the picks intact, Next recording the
answer, Back giving 41929 and its record, Exit then Exit Setup giving 41930.

usage: wizard_terminal_test.py SOURCE_TOP BIN_DIR TEST_PACKAGE_SO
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

GET_PATH = 'phase1 DrawGetPathDialog "Destination" "Where shall it go?" "Second paragraph." "Third." ' \
           'C:\\Apps\\Wiz 40 Wiz 1\n'
SCRIPT = ("mif pep.mif\nlog kwwiz\npatch 5.1\ntype 1\nbackup 1\n"
          'phase1 DrawListDialog alpha|beta|gamma 2 0 1 "Pick Parts" "Parts:" "Choose the parts." 0\n' +
          GET_PATH * 3)

def media(root):
    base = os.path.join(root, "drive_c", "wizmedia")
    d = os.path.join(base, "wiz")
    os.makedirs(d)
    shutil.copy(PACKAGE, os.path.join(d, "libqx_test_package.so"))
    with open(os.path.join(d, "package.script"), "w") as f:
        f.write(SCRIPT)
    with open(os.path.join(d, "pep.mif"), "w") as f:
        f.write(pep_mif("PEP: Wizard", "5.1"))
    with open(os.path.join(base, "catalog.vrq"), "wb") as f:
        f.write("wiz\\qx_test_package.dll\r\n".encode("utf-16-le"))
    return "C:\\wizmedia", os.path.join(d, "package.trace")


def page_box(screen, title):
    """The frame of the window whose top line carries "title": (top row, rows, columns)."""
    lines = screen.split("\n")
    for i, line in enumerate(lines):
        if title in line and "┌" in line:
            left, right = line.find("┌"), line.rfind("┐")
            for j in range(i + 1, len(lines)):
                if len(lines[j]) > left and lines[j][left] == "└":
                    return i, j - i + 1, right - left + 1
    return None


def run(base):
    root = os.path.join(base, "root")
    subprocess.run([os.path.join(TOP, "scripts/init-root"), root], env=dict(os.environ, QX_BIN=BIN), check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    folder, trace = media(root)
    status = os.path.join(base, "status")
    t = TmuxScreen("wizard", 100, 32)
    try:
        t.start("QX_ROOT='%s' '%s' peps --mode 4 '%s'; echo $? > '%s'; sleep 30" % (root, QXINSTALL, folder, status))
        t.wait_for("Based on your request")
        t.keys("Enter")  # Yes: go on with the plan
        t.wait_for("Choose the parts.")
        screen = t.screen()
        box = page_box(screen, "Pick Parts")
        check(box is not None and box[1] == 25 and box[2] == 80, "the page is not 80 x 25: %r\n%s" % (box, screen))
        rows = screen.split("\n")
        bottom = [r for r in rows if "Next" in r]
        check(len(bottom) == 1 and all(b in bottom[0] for b in ("<Help>", "<< Back>", "<Next >>", "<Exit>")),
              "the four buttons are not on one row:\n" + screen)
        if box:
            check(rows.index(bottom[0]) == box[0] + 23, "the buttons are not on the bottom row:\n" + screen)
        # Back greyed: drawn in other colours than Next.
        coloured = t.tmux("capture-pane", "-p", "-e", "-t", "demo").stdout
        line = [r for r in coloured.split("\n") if "Next" in r][0]
        sgr_before = lambda text: re.findall(r"\x1b\[[0-9;]*m", line[:line.find(text)])[-1]
        # Help and Exit (enabled, not focused) look alike; Back does not.
        check(sgr_before("<Help>") == sgr_before("<Exit>") and sgr_before("<< Back>") != sgr_before("<Exit>"),
              "Back is not greyed: %r" % line)
        # Esc changes nothing.
        t.keys("Escape")
        time.sleep(0.8)  # the screen library waits half a second for the rest of an escape sequence
        check("Choose the parts." in t.screen() and "Exit Setup" not in t.screen(), "Esc changed the page")
        # Pick beta (Tab twice from Next to the list, Down, Space), then Exit
        # (F12, the close command) and Resume.
        t.keys("Tab")
        t.keys("Tab")
        t.keys("Down")
        t.keys("Space")
        t.keys("F12")
        t.wait_for("Resume")
        t.keys("Enter")  # Resume is the default
        t.wait_for("Resume", gone=True)
        t.wait_for("Choose the parts.")
        # Next: Tab from the list to Help, then to Next (Back takes no focus).
        t.keys("Tab")
        t.keys("Tab")
        t.keys("Enter")
        # First get-path page: Back.
        t.wait_for("Where shall it go?")
        screen = t.screen()
        check("C:\\Apps\\Wiz" in screen and "<Browse...>" in screen, "get-path page:\n" + screen)
        t.keys("BTab")  # from Next back to Back
        t.keys("Enter")
        # Second: Next at once (the default button has the focus).
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(trace) and "DrawGetPathDialog -> 41929" in open(trace).read():
                break
            time.sleep(0.05)
        t.wait_for("Where shall it go?")
        t.keys("Enter")
        # Third: Exit, then Exit Setup.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if "DrawGetPathDialog -> 0" in open(trace).read():
                break
            time.sleep(0.05)
        t.wait_for("Where shall it go?")
        t.keys("F12")
        t.wait_for("Exit Setup")
        t.keys("Tab")
        t.keys("Enter")
        deadline = time.monotonic() + 20
        got = ""
        while time.monotonic() < deadline and not got:
            if os.path.exists(status):
                got = open(status).read().strip()
            time.sleep(0.05)
        check(got != "", "qxinstall did not end:\n" + t.screen())
    finally:
        t.close()
    with open(trace) as f:
        lines = [l.strip() for l in f]
    want = ["phase1 DrawListDialog -> 0 items=beta",
            "phase1 DrawGetPathDialog -> 41929 folder=C:\\Apps\\Wiz",
            "phase1 DrawGetPathDialog -> 0 folder=C:\\Apps\\Wiz",
            "phase1 DrawGetPathDialog -> 41930 folder=C:\\Apps\\Wiz"]
    got = [l for l in lines if "Draw" in l]
    check(got == want, "trace: %r" % got)
    with open(os.path.join(root, "drive_c", "Quorvane", "kwwiz5.1.ntp"), "rb") as f:
        record = f.read().decode("utf-16-le")
    check("DrawListDialog(2,0,1,alpha\tbeta\tgamma,Pick Parts,Parts:,Choose the parts.,0,,beta)\r\n" in record,
          "list record:\n" + record)
    check("DrawGetPathDialog>BACK\r\n" in record, "Back record:\n" + record)
    check("DrawGetPathDialog(Destination,Where shall it go?,Second paragraph.,Third.,0,,Wiz,40,C:\\Apps\\Wiz)\r\n"
          in record, "get-path record:\n" + record)


def main():
    base = tempfile.mkdtemp(prefix="wizard.")
    try:
        run(base)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return result()


if __name__ == "__main__":
    sys.exit(main())
