#!/usr/bin/python3
# Independent reader of an admin journal record (882 bytes): prints its fields,
# one per line, so a test can compare them with what it built.
import struct
import sys

data = open(sys.argv[1], "rb").read()
assert len(data) == 882, len(data)


def text(off, size):
    raw = data[off:off + size]
    assert raw[size - 2:size] == b"\0\0", "field not terminated"
    return raw.decode("utf-16-le").split("\0", 1)[0]


print("id=" + data[0:16].hex().upper())
print("given=" + text(16, 130))
print("middle=" + text(146, 130))
print("surname=" + text(276, 130))
print("object=%d" % struct.unpack_from("<I", data, 406))
print("address=" + text(410, 66))
print("data=" + text(476, 130))
print("operation=%d" % struct.unpack_from("<I", data, 606))
print("action=%d" % struct.unpack_from("<I", data, 610))
print("name=" + text(614, 130))
print("second=" + text(744, 138))
