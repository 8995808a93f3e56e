#!/usr/bin/python3
"""Reads the records that "qxvaultctl --hex" dumps at the offsets clients
use, and prints their fields one per line as NAME=VALUE (records numbered).

Usage: qxvault_records.py KIND < dump     KIND: spec, device or app
"""
import struct
import sys


def text(b, off, units):
    raw = b[off:off + 2 * units]
    s = raw.decode("utf-16-le")
    end = s.find("\0")
    if end < 0:
        raise ValueError("text field at %d has no terminator" % off)
    return s[:end]


def long(b, off, fmt="<i"):
    return struct.unpack_from(fmt, b, off)[0]


def spec(b):
    assert len(b) == 1892, len(b)
    f = {
        "tcBackupApplicationID": text(b, 0, 81),
        "tcBackupApplicationName": text(b, 162, 81),
        "tcFullVersion": text(b, 324, 17),
        "nMajorVersion": long(b, 358, "<h"),
        "nMinorVersion": long(b, 360, "<h"),
        "nRevision": long(b, 362, "<h"),
        "enRevisionType": long(b, 364),
        "tcBackupSpecificationName": text(b, 368, 81),
        "tcBackupSpecificationDesc": text(b, 530, 81),
        "nTypeFlag": long(b, 692),
        "IsMasterTemplate": long(b, 696),
        "ulEstimatedSize": long(b, 700, "<I"),
        "lEstimatedTime": long(b, 704),
        "tcBackupID": text(b, 708, 81),
        "tcRestoreID": text(b, 870, 81),
        "tcBackupDeviceName": text(b, 1032, 81),
        "tcBackupStartDate": text(b, 1194, 81),
        "tcBackupEndDate": text(b, 1356, 81),
        "tcRestoreStartDate": text(b, 1518, 81),
        "tcRestoreEndDate": text(b, 1680, 81),
        "lElapsedBackupTime": long(b, 1844),
        "lElapsedRestoreTime": long(b, 1848),
        "ulActualBackupSize": long(b, 1852, "<I"),
        "ulActualRestoreSize": long(b, 1856, "<I"),
        "BackupStatus": "%d,%d,%d,%d" % struct.unpack_from("<IiIi", b, 1860),
        "RestoreStatus": "%d,%d,%d,%d" % struct.unpack_from("<IiIi", b, 1876),
    }
    return f


def device(b):
    assert len(b) == 1328, len(b)
    return {
        "tcDeviceName": text(b, 0, 81),
        "DeviceType": long(b, 164),
        "tcDevicePath": text(b, 168, 65),
        "tcUserName": text(b, 298, 257),
        "tcUserPassword": text(b, 812, 257),
        "passwordBytesZero": int(b[812:1326] == bytes(514)),
    }


def app(b):
    assert len(b) == 454, len(b)
    return {
        "tcApplicationID": text(b, 0, 81),
        "tcApplicationName": text(b, 162, 81),
        "tcPathToApplicationExecutable": text(b, 324, 65),
    }


def main():
    kind = {"spec": spec, "device": device, "app": app}[sys.argv[1]]
    for line in sys.stdin:
        parts = line.split()
        if len(parts) != 4 or parts[0] != "record":
            continue
        index, size, data = int(parts[1]), int(parts[2]), bytes.fromhex(parts[3])
        if len(data) != size:
            raise ValueError("record %d: %d bytes, %d promised" % (index, len(data), size))
        for name, value in kind(data).items():
            print("%d.%s=%s" % (index, name, value))


if __name__ == "__main__":
    main()
