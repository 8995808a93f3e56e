#!/usr/bin/python3
"""Checks the two events the fax log test writes, read back with `qxmmfs dump`.

usage: check_fax_log.py QXMMFS LOGFILE
Each event is 60 bytes, little-endian: loggedAt u32, eventTime i32, faxTime
u32, eventType u32, messageNumber u16, text 21 UTF-16 units.
"""
import struct
import subprocess
import sys

EVENT = struct.Struct("<IiIIH42s")


def main():
    qxmmfs, log = sys.argv[1], sys.argv[2]
    # Record 1 is the service's own; the log is the second record (subtype 3).
    raw = subprocess.run([qxmmfs, "dump", log, "2"], check=True, capture_output=True).stdout
    assert EVENT.size == 60
    assert len(raw) == 120, len(raw)
    want = [
        (1234567890, -3, 99, 4, 1000, "printed at desk"),
        (1234567890, 70000, 5, 2, 9999, ""),
    ]
    for i, expected in enumerate(want):
        logged, when, fax, kind, number, text = EVENT.unpack_from(raw, 60 * i)
        text = text.decode("utf-16-le").split("\0", 1)[0]
        got = (logged, when, fax, kind, number, text)
        assert got == expected, (i, got, expected)
    print("fax log events ok")


if __name__ == "__main__":
    main()
