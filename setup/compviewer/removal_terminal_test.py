#!/usr/bin/python3
"""compviewer's Remove in a real terminal under tmux, on roots seeded with the
inventory, the server suite and an installed PEP: the action list with one
numbered line, Yes, the replay (the PEP's registry value put back, its file
gone, its log moved to ".ntb"), the report list with the summary, the reboot
question (OK: one restart request; Cancel: the reboot-later text once), the
PEP records rebuilt through the inventory (read back with sqlite3), and the
installer stand-in getting each word of its command as an argument of its
own. Also Remove with no PEP chosen, which only says that nothing is to do."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, HERE)
from seed_viewer_root import PEP_ID, SERVER, seed  # noqa: E402
from tmux_screen import WAIT_S, TmuxScreen, read_answer  # noqa: E402

VIEWER, QXREG, PACKAGE_LIB = sys.argv[1:4]
SUITES = "Root component 'Quorvane Server'"
CODE = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"
KEPT_PEP = ("Dravik", "PEP: KW300003G003S", "3.0")  # installed, stays
EXISTING = r"HKLM\SOFTWARE\Dravik\Existing"
# The PEP's record: a registry value it changed ("old" as UTF-16 with its
# terminator), a file it installed, and the restart it asks for.
UNDO = [r"RegDBReSetKeyValue(2147483650,SOFTWARE\Dravik\Existing,Changed,1,8,6F006C0064000000)",
        r"CopyFile(C:\Quorvane\bin\kwvoice.dll,1)",
        "UnInstShutDown()"]


def reg(root, *args):
    subprocess.run([QXREG, "--root", root] + list(args), check=True, stdout=subprocess.DEVNULL)


def sql(db, query):
    return subprocess.run(["sqlite3", "-batch", db, query], check=True, capture_output=True,
                          text=True).stdout


def script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o700)


def arrange(root):
    made = seed(root, PACKAGE_LIB, undo=UNDO)
    product = made["product"]
    os.makedirs(os.path.join(product, "bin"))
    for name in ("kwvoice.dll", "kw1.0_1kwvoice.dll"):  # the file and its backup
        with open(os.path.join(product, "bin", name), "w") as f:
            f.write(name)
    reg(root, "set", EXISTING, "Changed", "sz", "new")
    reg(root, "set", r"HKLM\SOFTWARE\Dravik\Setup\QVServer\PEPVersion", "Stale", "sz", "0.9")
    reg(root, "set", r"HKLM\SOFTWARE\Dravik\Setup\QVServer\PEPProductCode" + "\\" + PEP_ID, PEP_ID, "sz", CODE)
    # The installer and the restart: stand-ins that write down what they got.
    msi = os.path.join(root, "msiexec.sh")
    script(msi, 'for a in "$@"; do printf "%s\\n" "$a"; done > "$QX_ROOT/msi_args.txt"\n')
    reg(root, "set", r"HKLM\SOFTWARE\Dravik\Setup\Programs", "MsiExec.exe", "sz", msi)
    restart = os.path.join(root, "restart.sh")
    script(restart, 'echo restart >> "$QX_ROOT/restarts.txt"\n')
    reg(root, "set", r"HKLM\SOFTWARE\Dravik\Setup\System", "RestartCommand", "sz", restart)
    # A second PEP of the server that stays installed: the rebuilt record lists it.
    db = os.path.join(root, "db", "inventory.db")
    sql(db, "INSERT INTO components (manufacturer, product, version, subtype) VALUES ('%s', '%s', '%s', 4);"
            "INSERT INTO install_info (component, installed) VALUES (last_insert_rowid(), 1);"
            "INSERT INTO dependencies VALUES ((SELECT id FROM components WHERE product = '%s'), 0, 4, "
            "'%s', '%s', '%s');" % (KEPT_PEP + (KEPT_PEP[1],) + SERVER))
    return made


def run(term, root):
    """Starts the viewer from a folder of drive C (its own folder is the
    installer's working folder, which must be a Windows path); the libraries it
    loads by name stay those of the build."""
    tools = os.path.join(root, "drive_c", "tools")
    os.makedirs(tools, exist_ok=True)
    program = os.path.join(tools, "compviewer")
    try:
        os.link(VIEWER, program)
    except OSError:
        shutil.copy2(VIEWER, program)
    status = os.path.join(root, "status")
    libs = os.path.join(os.path.dirname(os.path.abspath(VIEWER)), "..", "lib")
    term.start("%s; echo $? > %s; sleep 30" % (program, status), env={"QX_ROOT": root, "QX_LIB_DIR": libs})
    return status


def exit_status(path):
    got = read_answer(path)
    assert got != "", "the program did not end"
    return int(got)


def pep_version_values(root):
    """The values of PEPVersion as the registry store holds them."""
    out = sql(os.path.join(root, "registry.db"),
              "SELECT v.name || '=' || hex(v.data) FROM reg_values v JOIN reg_keys k ON k.id = v.key_id "
              "WHERE k.name = 'PEPVersion' ORDER BY v.name;")
    values = {}
    for line in out.split():
        name, data = line.split("=")
        values[name] = bytes.fromhex(data).decode("utf-16-le").rstrip("\0")
    return values


def choose_pep_and_remove(term):
    # Show PEPs (focused at start), to the list, pick the PEP, to Remove.
    term.keys("Enter")
    term.wait_for("List of all PEPs")
    term.wait_for("[R] PEP: " + PEP_ID)
    term.keys("Tab", "Tab", "Tab", "Tab", "Space")
    term.keys("Tab", "Tab", "Tab", "Tab", "Enter")


def remove_one(term, answer):
    with tempfile.TemporaryDirectory() as root:
        made = arrange(root)
        status = run(term, root)
        try:
            term.wait_for(SUITES)
            choose_pep_and_remove(term)
            term.wait_for('1: Uninstall of "PEP: %s" version "1.0"' % PEP_ID)
            screen = term.screen()
            assert "Do you want setup to continue?" in screen and "2:" not in screen, screen
            term.keys("Enter")  # Yes
            term.wait_for("Setup has finished PEP uninstall operation and here is the summary:")
            term.wait_for('1: Application "PEP: %s 1.0" has been successfully uninstalled' % PEP_ID)
            term.keys("Enter")
            term.wait_for("Setup is about to reboot the system after uninstall")
            if answer == "ok":
                term.keys("Enter")
                restarts = os.path.join(root, "restarts.txt")
                assert read_answer(restarts) == "restart"
            else:
                term.keys("Tab", "Enter")
                term.wait_for("For all changes to become effective")
                term.keys("Enter")
                term.wait_for("For all changes to become effective", gone=True)
            term.wait_for("[R] PEP: " + PEP_ID, gone=True)  # the view refreshed: the PEP is gone
            screen = term.screen()
            assert "unable to shut down" not in screen and "Error in saving" not in screen, screen
            term.keys("Escape")
            assert exit_status(status) == 0
        finally:
            term.stop()
        product = made["product"]
        # The replay: the value back, the file gone, the log moved aside.
        got = subprocess.run([QXREG, "--root", root, "get", EXISTING, "Changed"], check=True,
                             capture_output=True, text=True).stdout.strip()
        assert got == "old", got
        assert not os.path.exists(os.path.join(product, "bin", "kwvoice.dll"))
        assert os.path.exists(os.path.join(product, "kw%s.ntb" % PEP_ID))
        assert not os.path.exists(os.path.join(product, "kw%s.ntp" % PEP_ID))
        assert not os.path.exists(made["pep_folder"])
        # The PEP records: rebuilt from the inventory, the removed PEP gone.
        assert pep_version_values(root) == {"KW300003G003S": "3.0"}, pep_version_values(root)
        installed = sql(os.path.join(root, "db", "inventory.db"),
                        "SELECT i.installed FROM components c JOIN install_info i ON i.component = c.id "
                        "WHERE c.product = 'PEP: %s';" % PEP_ID).strip()
        assert installed == "0", installed
        # The installer stand-in: one argument per word.
        with open(os.path.join(root, "msi_args.txt")) as f:
            args = f.read().splitlines()
        assert args == ["/x", CODE, "/norestart", "/qn", "/log", "C:\\Quorvane\\%s_uninst.log" % PEP_ID,
                        "REMOVE=ALL"], args
        restarts = os.path.join(root, "restarts.txt")
        count = len(open(restarts).read().splitlines()) if os.path.exists(restarts) else 0
        assert count == (1 if answer == "ok" else 0), count


def nothing_chosen(term):
    with tempfile.TemporaryDirectory() as root:
        arrange(root)
        status = run(term, root)
        try:
            term.wait_for(SUITES)
            # Remove with the PEP listed but not picked: the inventory plans nothing.
            term.keys("Tab", "Tab", "Tab", "Enter")
            term.wait_for("Setup concludes that no actions needs to be taken. Please")
            term.keys("Enter")
            term.wait_for("no actions needs to be taken", gone=True)
            screen = term.screen()
            assert "Based on your request" not in screen and "summary" not in screen, screen
            term.keys("Escape")
            assert exit_status(status) == 0
        finally:
            term.stop()
        assert not os.path.exists(os.path.join(root, "msi_args.txt"))
        assert os.path.exists(os.path.join(root, "drive_c", "Quorvane", "kw%s.ntp" % PEP_ID))
        assert "Stale" in pep_version_values(root)


def main():
    term = TmuxScreen("compviewer-removal", height=36)
    try:
        remove_one(term, "ok")
        remove_one(term, "cancel")
        nothing_chosen(term)
    finally:
        term.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
