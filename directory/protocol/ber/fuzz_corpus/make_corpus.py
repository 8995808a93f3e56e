#!/usr/bin/python3
"""Writes the seed corpus of the BER codec's fuzz targets: valid LDAP PDUs
(and a few edge forms) built octet by octet, independent of our encoder.

Run once from anywhere: /usr/bin/python3 directory/protocol/ber/fuzz_corpus/make_corpus.py
The files land beside this script as seed_*.bin; libFuzzer adds its own finds.
"""
import os


def length(n, long_form=False):
    if long_form:
        return b"\x84" + n.to_bytes(4, "big")
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, contents, long_form=False):
    return bytes([tag]) + length(len(contents), long_form) + contents


def seq(*parts, tag=0x30, long_form=False):
    return tlv(tag, b"".join(parts), long_form)


def integer(v, tag=0x02):
    body = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big", signed=True)
    return tlv(tag, body)


def octets(s, tag=0x04):
    return tlv(tag, s.encode() if isinstance(s, str) else s)


def boolean(v):
    return tlv(0x01, b"\xff" if v else b"\x00")


def msg(mid, op, controls=b"", long_form=False):
    return seq(integer(mid), op, controls, long_form=long_form)


def control(oid, crit=None, value=None):
    parts = [octets(oid)]
    if crit is not None:
        parts.append(boolean(crit))
    if value is not None:
        parts.append(octets(value))
    return seq(*parts)


def eq(t, v, tag=0xA3):
    return seq(octets(t), octets(v), tag=tag)


SORT = control("1.2.840.113556.1.4.473", True, seq(seq(octets("cn"))))
VLV = control("2.16.840.1.113730.3.4.9", None, seq(integer(0), integer(9), seq(integer(1), tag=0xA0)))
FILTER = seq(octets("mail", 0x87),
             seq(eq("cn", "bob"), eq("cn", "rob"), tag=0xA1),
             seq(eq("ou", "x"), tag=0xA2),
             eq("sn", "smith"),
             seq(octets("cn"), seq(octets("a", 0x80), octets("b", 0x81), octets("c", 0x82)), tag=0xA4),
             eq("age", "30", tag=0xA5), eq("age", "40", tag=0xA6), eq("cn", "bo", tag=0xA8),
             tag=0xA0)


def search(base="o=example", filt=FILTER, attrs=("cn", "mail")):
    return seq(octets(base), integer(2, 0x0A), integer(0, 0x0A), integer(10), integer(30), boolean(False),
               filt, seq(*[octets(a) for a in attrs]), tag=0x63)


def entry(dn, attrs, long_form=False):
    return seq(octets(dn),
               seq(*[seq(octets(t), seq(*[octets(v) for v in vals], tag=0x31, long_form=long_form),
                         long_form=long_form) for t, vals in attrs], long_form=long_form),
               tag=0x64, long_form=long_form)


def result(tag, code=0, matched="", text="", extra=b""):
    return seq(integer(code, 0x0A), octets(matched), octets(text), extra, tag=tag)


CASES = {
    "bind_v2": msg(1, seq(integer(2), octets("cn=admin,o=example"), octets("secret", 0x80), tag=0x60)),
    "bind_anonymous": msg(1, seq(integer(2), octets(""), octets("", 0x80), tag=0x60)),
    "bind_v30": msg(1, seq(seq(integer(2), octets("cn=admin,o=example"),
                               seq(octets("secret"), tag=0xA0, long_form=True), long_form=True),
                           tag=0x60, long_form=True), long_form=True),
    "bind_v3_rejected": msg(2, seq(integer(3), octets("mailboxid=1234+o=x"), octets("pw", 0x80), tag=0x60)),
    "search_controls": msg(5, search(), seq(SORT, VLV, tag=0xA0)),
    "search_monitor": msg(6, seq(octets("cn=monitor"), integer(0, 0x0A), integer(0, 0x0A), integer(0),
                                 integer(0), boolean(False), octets("objectclass", 0x87), seq(), tag=0x63)),
    "search_deep_not": msg(7, search(filt=seq(seq(seq(seq(eq("cn", "x"), tag=0xA2), tag=0xA2), tag=0xA2),
                                              tag=0xA2))),
    "modify": msg(8, seq(octets("cn=bob,o=example"),
                         seq(seq(integer(0, 0x0A), seq(octets("mail"), seq(octets("a@b"), tag=0x31))),
                             seq(integer(1, 0x0A), seq(octets("phone"), seq(tag=0x31))),
                             seq(integer(2, 0x0A), seq(octets("sn"), seq(octets("x"), octets("y"), tag=0x31)))),
                         tag=0x66)),
    "add": msg(9, seq(octets("cn=a+sn=b,o=x"),
                      seq(seq(octets("objectclass"), seq(octets("top"), octets("person"), tag=0x31))),
                      tag=0x68)),
    "delete": msg(10, octets("cn=bob,o=example", 0x4A)),
    "delete_constructed": msg(10, seq(octets("cn=bob,o=example"), tag=0x6A)),
    "compare": msg(11, seq(octets("cn=bob,o=example"), seq(octets("cn"), octets("bob")), tag=0x6E)),
    "modrdn": msg(12, seq(octets("cn=bob,o=example"), octets("cn=rob"), boolean(True), tag=0x6C)),
    "abandon": msg(13, integer(5, 0x50)),
    "unbind": msg(14, tlv(0x42, b"")),
    "unbind_constructed": msg(14, seq(tag=0x62)),
    "bind_response": msg(1, result(0x61)),
    "bind_response_v30": msg(1, seq(result(0x30), tag=0x61, long_form=True), long_form=True),
    "search_done_referral": msg(6, result(0x65, 10, "", "see referral",
                                          seq(octets("ldap://other.example/o=example"), tag=0xA3))),
    "search_entry": msg(5, entry("cn=bob,o=example", [("cn", ["bob"]), ("mail", ["b@x", "bob@example.com"]),
                                                       ("objectclass", ["top", "person"])])),
    "search_entry_ber": msg(5, entry("cn=bob,o=example", [("cn", ["bob"]), ("jpegphoto", [bytes(range(256))])],
                                     long_form=True), long_form=True),
    "result_with_controls": msg(3, result(0x67, 0, "", "", b""), seq(control("1.2.3", False, b"\x00"), tag=0xA0)),
    "high_tag": msg(4, tlv(0x5F, b"\x21\x00")[:1] + b"\x21\x03" + integer(5)),
    "indefinite_length": b"\x30\x80\x02\x01\x01\x42\x00\x00\x00",
    "two_pdus": msg(20, tlv(0x42, b"")) + msg(21, octets("o=x", 0x4A)),
    "bitstring_and_null": msg(22, seq(tlv(0x03, b"\x06\xa5\xc0"), tlv(0x05, b""), integer(-129),
                                      integer(0x7FFFFFFF), tag=0x70)),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, data in CASES.items():
        with open(os.path.join(here, "seed_%s.bin" % name), "wb") as f:
            f.write(data)
    print("wrote", len(CASES), "seeds")


if __name__ == "__main__":
    main()
