#!/usr/bin/python3
"""Checks a site history log from its bytes: usage LOG OFFSET PATCH_TYPE.
The byte-order mark, "Last Operation:OFFSET" padded to 48 characters and CR LF
fill the first 100 bytes; the last record begins at OFFSET (at byte 100 in a
new log); its patch-type line names PATCH_TYPE and a time stamp of today as
`LC_ALL=C date` writes it. Exit status 0 when every check holds."""
import datetime
import os
import subprocess
import sys


def fail(why):
    print("site_log_check: " + why)
    sys.exit(1)


def main():
    path, offset, patch_type = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    data = open(path, "rb").read()
    if data[:2] != b"\xff\xfe":
        fail("no UTF-16LE byte-order mark")
    header = data[:100].decode("utf-16-le")
    want = ("\ufeffLast Operation:%d" % offset).ljust(48) + "\r\n"
    if header != want:
        fail("header %r, want %r" % (header, want))
    start = 100 if offset == 0 else offset
    record = data[start:].decode("utf-16-le")
    if not record.startswith("Operation Begin\r\n"):
        fail("no record at byte %d: %r" % (start, record[:40]))
    lines = record.split("\r\n")
    type_line = lines[4]
    prefix = "Patch Type:" + patch_type + "Last Operation Time:"
    if not type_line.startswith(prefix):
        fail("patch type line %r, want it to begin %r" % (type_line, prefix))
    stamp = type_line[len(prefix):]
    env = dict(os.environ, LC_ALL="C")
    date = subprocess.run(["date", "+%b %d, %y"], env=env, capture_output=True, text=True,
                          timeout=10).stdout.rstrip("\n")
    if stamp[:12] != date[:10].ljust(12):
        fail("date %r, want %r" % (stamp[:12], date[:10].ljust(12)))
    clock = datetime.datetime.strptime(stamp[12:], "%H:%M:%S")
    now = datetime.datetime.now()
    delta = abs((now - now.replace(hour=clock.hour, minute=clock.minute, second=clock.second)).total_seconds())
    if delta > 300:
        fail("time %r is not now" % stamp[12:])
    print("site_log_check: ok")


if __name__ == "__main__":
    main()
