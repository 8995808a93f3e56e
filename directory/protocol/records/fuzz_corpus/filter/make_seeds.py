#!/usr/bin/python3
"""Writes the seed corpus of the search filter fuzzer. Each file is one octet
that picks the framing (0: LDAP version 2, 1: the 3.0 framing with its extra
constructed level) followed by one encoded Filter. Run once; libFuzzer grows
the folder from here."""
import os


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        body = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(body)]) + body
    return bytes([tag]) + length + content


def s(text, tag=0x04):
    return tlv(tag, text.encode())


def ava(tag, attr, value):
    return tlv(tag, s(attr) + s(value))


V2 = [
    s("Mail", 0x87),
    ava(0xA3, "CN", "abc"),
    ava(0xA5, "uid", "100"),
    ava(0xA6, "uid", "9"),
    ava(0xA8, "sn", "smyth"),
    tlv(0xA0, b""),
    tlv(0xA0, ava(0xA3, "cn", "a") + s("sn", 0x87)),
    tlv(0xA1, tlv(0xA0, ava(0xA3, "o", "x") + s("mail", 0x87)) + tlv(0xA2, s("cn", 0x87))),
    tlv(0xA4, s("CN") + tlv(0x30, s("ab", 0x80) + s("c", 0x81) + s("d", 0x82))),
    tlv(0xA2, tlv(0xA2, tlv(0xA2, s("cn", 0x87)))),
    ava(0xA9, "cn", "x"),
]

V30 = [
    tlv(0xA7, s("Mail")),
    tlv(0xA3, tlv(0x30, s("CN") + s("abc"))),
    tlv(0xA0, tlv(0x31, tlv(0xA7, s("sn")) + tlv(0xA3, tlv(0x30, s("o") + s("x"))))),
    tlv(0xA4, tlv(0x30, s("CN") + tlv(0x30, tlv(0xA0, s("ab")) + tlv(0xA1, s("c"))))),
    tlv(0xA2, tlv(0xA7, s("cn"))),
]

here = os.path.dirname(os.path.abspath(__file__))
for i, seed in enumerate(V2):
    with open(os.path.join(here, "v2_%02d.bin" % i), "wb") as f:
        f.write(b"\x00" + seed)
for i, seed in enumerate(V30):
    with open(os.path.join(here, "v30_%02d.bin" % i), "wb") as f:
        f.write(b"\x01" + seed)
