#!/usr/bin/python3
"""Reads a file of comparison rows the way another library does: 1028 bytes a
row, four NUL-terminated 256-byte texts (UTF-8) at offsets 0, 256, 512 and 768
and a little-endian 32-bit severity at 1024. Prints one line a row: the four
texts and the severity separated by tabs; exits 1 when a text is not valid
UTF-8 or lacks its terminator.

Usage: rows_layout.py FILE
"""
import struct
import sys

ROW = struct.Struct("<256s256s256s256sI")


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) % ROW.size != 0:
        sys.exit("size %d is no multiple of %d" % (len(data), ROW.size))
    for (group, label, local, partner, severity) in ROW.iter_unpack(data):
        texts = []
        for field in (group, label, local, partner):
            if b"\0" not in field:
                sys.exit("a text without its terminator")
            texts.append(field.split(b"\0", 1)[0].decode("utf-8"))  # raises on a split character
        print("\t".join(texts + [str(severity)]))


if __name__ == "__main__":
    main()
