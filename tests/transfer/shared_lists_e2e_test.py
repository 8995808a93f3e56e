#!/usr/bin/python3
"""Shared lists against qxdirsrv: 451 users loaded with ldapadd on a fresh root
and one remote user, then transfer_shared_lists_e2e routes dynamic lists whose
members the transfer utilities search for over the wire, paged by mailbox id,
and static lists (plain, self-containing, mutually nested, emptied, not
notifying) whose headers were added with ldapadd and whose entries and members
the routing reads over the wire; and it writes and reads through the wire
client itself.

Usage: shared_lists_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

BIN, SRC = sys.argv[1], sys.argv[2]
FIRST, MEMBERS = 2001, 450
RUN_TIMEOUT = 240  # seconds for the test program

sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402


def user(mailbox, kind, department):
    return ("dn: usermailboxnum=%d+locationid=1,o=quorvane\nobjectclass: quorvaneuser\nusermailboxnum: %d\n"
            "locationid: 1\ncustomerid: 1\nentrytype: %d\nsurname: S%d\ngivenname: G%d\ndepartment: %s\n\n"
            % (mailbox, mailbox, kind, mailbox, mailbox, department))


def sdl(sdlid, address, members, extra=""):
    return ("dn: sdlid=%d,o=quorvane\nobjectclass: sdlheader\nsdlid: %d\ncustomerid: 1\nlocationid: 1\n"
            "sdladdress: %s\nentryname: List %s\nsdltype: 2\n%s" % (sdlid, sdlid, address, address, extra)
            + "".join("sdlmemberid: %d\n" % m for m in members) + "\n")


def add_static_lists(root, port):
    """The static lists of transfer_shared_lists_e2e's StaticListsOnTheServer, by mailbox number:
    7600 (2003, 2001, 2002), 7601 (2004, 2005 and itself), 7602 (2006 and 7603) and
    7603 (2007 and 7602), 7604 (emptied), 7605 (2008, not notifying)."""
    db = os.path.join(root, "db", "tarn.db")
    with sqlite3.connect(db) as con:
        ids = dict(con.execute("SELECT MailboxNum, MailboxID FROM QXMBoxUser WHERE LocationID = 1"))
    box = lambda *numbers: [ids[str(n)] for n in numbers]  # noqa: E731
    ldif = (sdl(9600, "7600", box(2003, 2001, 2002)) + sdl(9601, "7601", box(2004, 2005))
            + sdl(9602, "7602", box(2006)) + sdl(9603, "7603", box(2007) + [9602])
            + sdl(9604, "7604", box(2001)) + sdl(9605, "7605", box(2008), "sdlnotifyrecipients: 0\n"))
    ldif += ("dn: sdlid=9602,o=quorvane\nchangetype: modify\nreplace: sdlmemberid\nsdlmemberid: %d\n"
             "sdlmemberid: 9603\n\n" % ids["2006"])
    p = subprocess.run(["ldapmodify", "-a", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % port]
                       + dirsrv.admin_bind(root), input=ldif, text=True, capture_output=True, timeout=RUN_TIMEOUT)
    if p.returncode != 0:
        print("ldapmodify of the lists failed: " + (p.stdout + p.stderr)[-2000:])
        return False
    # The directory refuses a list that names itself and one without members, but
    # stored lists can be so: made here in the table.
    with sqlite3.connect(db) as con:
        con.execute("INSERT INTO QXSDL (MailboxID, MemberID) VALUES (9601, 9601)")
        con.execute("DELETE FROM QXSDL WHERE MailboxID = 9604")
    return True


def main():
    tmp = tempfile.mkdtemp(prefix="qxmta-sdl-e2e-")
    root = os.path.join(tmp, "root")
    env = dict(os.environ, QX_ROOT=root, QX_BIN=BIN)
    proc = None
    try:
        dirsrv.init_root(SRC, root, env)
        # Mailbox users get their mailbox folders on a multimedia volume.
        subprocess.run([os.path.join(BIN, "qxmmfs"), "create-volume", "1"], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        # Without the message library's settling pause after each new mailbox folder.
        subprocess.run([os.path.join(BIN, "qxreg"), "set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore",
                        "MailboxSetupWaitMs", "dword", "0"], env=env, check=True, stdout=subprocess.DEVNULL,
                       timeout=60)
        # A remote user (entry type 16) in "sales": the directory checks a remote
        # mailbox against the network's prefixes on an add, so it goes in directly.
        with sqlite3.connect(os.path.join(root, "db", "tarn.db")) as con:
            con.execute("INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, LastName,"
                        " UserDepartment, MailboxID) VALUES (randomblob(16), 1, 1, ?, 16, 'Remote', 'sales', -1)",
                        (str(FIRST + MEMBERS),))
        out = open(os.path.join(tmp, "server.out"), "w+")
        proc, port = dirsrv.start(BIN, root, out, env=env)
        # The client binds as the super administrator, which may change users.
        dirsrv.point_client(BIN, root, env, port)
        ldif = "".join(user(m, 40 if m % 7 == 0 else 8, "sales") for m in range(FIRST, FIRST + MEMBERS))
        ldif += user(FIRST + MEMBERS + 1, 8, "support")
        p = subprocess.run(["ldapadd", "-x", "-P", "2", "-H", "ldap://127.0.0.1:%d" % port]
                           + dirsrv.admin_bind(root), input=ldif, text=True, capture_output=True, timeout=RUN_TIMEOUT)
        if p.returncode != 0:
            print("ldapadd failed: " + p.stderr[-2000:])
            return 1
        if not add_static_lists(root, port):
            return 1
        run = subprocess.run([os.path.join(BIN, "transfer_shared_lists_e2e")], env=env, timeout=RUN_TIMEOUT)
        return run.returncode
    finally:
        try:
            dirsrv.stop(proc)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
