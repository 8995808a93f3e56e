#!/usr/bin/python3
"""One outgoing message on the real neighbours of the transfer utilities: a fresh
root with the transfer network (tests/fixtures/transfer_network.ldif) added
through qxdirsrv with ldapadd, a multimedia volume with the server boxes and the
agent's folder; transfer_notify_e2e expands a message, marks its outcome and
reads back its notice; then qxreg and the sqlite3 shell show the message's
registry keys with the class "Dravik".

Usage: notify_e2e_test.py BIN_DIR SOURCE_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

BIN, SRC = sys.argv[1], sys.argv[2]
MTA_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMTA"
FIXTURE = os.path.join(SRC, "tests", "fixtures", "transfer_network.ldif")
RUN_TIMEOUT = 240  # seconds for one program run

sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import dirsrv  # noqa: E402


def tool(env, name, *args):
    p = subprocess.run([os.path.join(BIN, name)] + list(args), env=env, capture_output=True, text=True,
                       timeout=RUN_TIMEOUT)
    if p.returncode != 0:
        raise AssertionError("%s %s: %s" % (name, args, p.stderr))
    return p.stdout


def main():
    tmp = tempfile.mkdtemp(prefix="qxmta-notify-e2e-")
    root = os.path.join(tmp, "root")
    env = dict(os.environ, QX_ROOT=root, QX_BIN=BIN)
    proc = None
    failures = []
    try:
        dirsrv.init_root(SRC, root, env)
        tool(env, "qxmmfs", "create-volume", "1")
        tool(env, "qxreg", "set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore", "MailboxSetupWaitMs",
             "dword", "0")
        tool(env, "qxmsgtool", "boxes", "1")
        tool(env, "qxreg", "set", MTA_KEY, "ArchiveDestination", "sz", "archive@vault.example")
        tool(env, "qxmmfs", "mkcab", "_F1\\agent")
        out = open(os.path.join(tmp, "server.out"), "w+")
        proc, port = dirsrv.start(BIN, root, out, env=env)
        dirsrv.point_client(BIN, root, env, port)
        with open(FIXTURE) as f:
            p = subprocess.run(["ldapadd", "-x", "-P", "2", "-c", "-H", "ldap://127.0.0.1:%d" % port]
                               + dirsrv.admin_bind(root), stdin=f, text=True, capture_output=True,
                               timeout=RUN_TIMEOUT)
        if p.returncode != 0:
            print("ldapadd of the network failed: " + (p.stdout + p.stderr)[-2000:])
            return 1
        run = subprocess.run([os.path.join(BIN, "transfer_notify_e2e")], env=env, capture_output=True, text=True,
                             timeout=RUN_TIMEOUT)
        sys.stdout.write(run.stdout[-6000:] + run.stderr[-2000:])
        if run.returncode != 0:
            return run.returncode
        names = [line.split("=", 1)[1] for line in run.stdout.splitlines() if line.startswith("message=")]
        if not names:
            failures.append("the program named no message")
        # The per-message keys: the agent's key text directly followed by the folder
        # path with "." for "\\", then "\\" and the message name; their class "Dravik".
        listing = tool(env, "qxreg", "list", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ")
        if 'QXMTA_F1.agent\\ class="Dravik"' not in listing.splitlines():
            failures.append("qxreg list shows no folder key QXMTA_F1.agent of class Dravik: " + listing)
        keys = tool(env, "qxreg", "list", MTA_KEY + "_F1.agent")
        with sqlite3.connect(os.path.join(root, "registry.db")) as con:
            classes = dict(con.execute("SELECT k.name, c.class FROM reg_keys k JOIN reg_classes c"
                                       " ON c.key_id = k.id"))
        for name in names:
            if '%s\\ class="Dravik"' % name not in keys.splitlines():
                failures.append("qxreg list shows no key of message %s of class Dravik: %s" % (name, keys))
            if classes.get(name) != "Dravik" or classes.get("QXMTA_F1.agent") != "Dravik":
                failures.append("registry.db holds no class Dravik for %s: %s" % (name, classes))
            # The local attempt's status key (class 2) reads 43 once the notice went out.
            export = tool(env, "qxreg", "export", MTA_KEY + "_F1.agent\\" + name)
            block = export.split("[%s_F1.agent\\%s\\2]" % (MTA_KEY, name))
            if len(block) != 2 or '""=dword:0x0000002b' not in block[1].split("\n[")[0]:
                failures.append("the attempt of %s is not marked 43: %s" % (name, export))
    finally:
        try:
            dirsrv.stop(proc)
        finally:
            if not os.environ.get("QX_KEEP"):
                shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
