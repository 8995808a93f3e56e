"""Admin journal records as qxdirsrv spools them under run/spool/om of a root
(one KWom_Peg call of peg 136 per record, docs/formats/service_spool.md), oldest
first, and their fields as the independent reader
directory/backend/notify/journal_reader.py prints them."""
import glob
import os
import subprocess

RECORD_BYTES = 882


def pegs(root):
    """The raw journal records spooled so far under ROOT, oldest first."""
    found = []
    head = b"\nrecord %d\n" % RECORD_BYTES
    for name in sorted(glob.glob(os.path.join(root, "run", "spool", "om", "*.call"))):
        with open(name, "rb") as f:
            call = f.read()
        at = call.find(head)
        if call.startswith(b"KWom_Peg\n") and b"\npeg 3\n136\n" in call and at >= 0:
            found.append(call[at + len(head):at + len(head) + RECORD_BYTES])
    return found


def fields(src, record, tmp):
    """RECORD's fields (a dict of the reader's lines); TMP is a folder for its file."""
    path = os.path.join(tmp, "journal-record")
    with open(path, "wb") as f:
        f.write(record)
    reader = os.path.join(src, "directory", "backend", "notify", "journal_reader.py")
    out = subprocess.run(["/usr/bin/python3", reader, path], capture_output=True, text=True, timeout=30,
                         check=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines())
