#!/usr/bin/python3
"""Writes the seed corpus of the controls fuzz target into this folder.

Each seed is one octet that picks the input's kind (see ldap_control_fuzz.cpp:
0 the controls field after a request, 1 to 9 the value of a control of that
type, 10 a sort-key string, 11 a whole LDAPMessage); with its high bit set,
a second octet tells after how many allocations the decoding runs out of
memory. followed by the bytes. Values come from the pyasn1
cross-check script and from hand-made encodings, including broken ones.
Run with /usr/bin/python3 from anywhere; existing seed_*.bin files are replaced.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folders clean
sys.path.insert(0, os.path.join(HERE, "..", "testdata"))

import controls_crosscheck as cc  # noqa: E402
from pyasn1.codec.der import encoder as der_encoder  # noqa: E402


def tlv(tag, contents):
    n = len(contents)
    if n < 0x80:
        length = bytes([n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + length + contents


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def integer(v, tag=0x02):
    return tlv(tag, v.to_bytes(4, "big", signed=True).lstrip(b"\x00") or b"\x00")


def string(text, tag=0x04):
    return tlv(tag, text.encode() if isinstance(text, str) else text)


def control(oid, critical=False, value=None):
    body = string(oid)
    if critical:
        body += tlv(0x01, b"\xff")
    if value is not None:
        body += string(value)
    return seq(body)


TYPE_BY_CASE = {"sort_req": 3, "sort_resp": 4, "vlv_req": 5, "vlv_resp": 6}


def seeds():
    out = []
    # Values from the cross-check, in both length forms.
    for name, value in cc.CASES:
        kind = TYPE_BY_CASE["_".join(name.split("_")[:2])]
        der = der_encoder.encode(value)
        out.append((name + "_der", kind, der))
        out.append((name + "_ber", kind, cc.to_long_lengths(der)))
    # Hand-made values of the other types.
    out += [
        ("pwd_expiring", 1, seq(integer(3600))),
        ("pwd_expired", 2, b""),
        ("pwd_expired_with_value", 2, seq()),
        ("context_full", 7, seq(integer(1), string("ctx", 0x81), integer(7, 0x83), string("2.1", 0x84),
                                string("127.0.0.1", 0x82))),
        ("context_out_of_order", 7, seq(integer(1), string("ctx", 0x81), string("a", 0x82), integer(3, 0x83))),
        ("context_resp", 8, seq(string("ctx"), string("5.1", 0x85), string("user", 0x86))),
        ("app_lock", 9, seq(integer(1), integer(5), integer(7))),
        ("vlv_bad_choice", 5, seq(integer(1), integer(1), string("x", 0x82))),
        ("sort_key_without_type", 3, seq(seq(), seq(string("cn")))),
        ("sort_long_announced", 3, bytes.fromhex("3084ffffffff3003040163")),
        ("context_huge_id", 7, seq(integer(1)) + bytes.fromhex("8184ffffffff41")),
    ]
    # Controls fields after a request.
    sort_value = der_encoder.encode(cc.sort_request([("cn", None, False)]))
    vlv_value = der_encoder.encode(cc.vlv_by_offset(0, 9, 1, 0))
    out += [
        ("field_search", 0, tlv(0xA0, control("1.2.840.113556.1.4.473", True, sort_value)
                                + control("2.16.840.1.113730.3.4.9", True, vlv_value))),
        ("field_unknown_critical", 0, tlv(0xA0, control("1.3.6.1.4.1.42.2.27.8.5.1", True))),
        ("field_empty", 0, tlv(0xA0, b"")),
        ("field_extra_element", 0, tlv(0xA0, seq(string("1.1"), string("v"), string("junk")) + control("2.2"))),
        ("field_truncated", 0, bytes.fromhex("a01030030401")),
        ("field_not_controls", 0, seq(integer(1))),
    ]
    # Whole messages: a search request as ldapsearch sends it with sort and VLV
    # controls, and one whose controls field is cut short.
    search = bytes.fromhex(
        "3081950201026324040464633d780a01020a0100020100020100010100870b6f626a656374436c6173733000a06a3038"
        "0416312e322e3834302e3131333535362e312e342e3437330101ff041b301930040402636e30110402736e8008322e35"
        "2e31332e338101ff302e0417322e31362e3834302e312e3131333733302e332e342e390101ff0410300e020101020105"
        "a00602010a020100")
    out += [
        ("message_search_sort_vlv", 11, search),
        ("message_cut_controls", 11, search[:-20]),
        ("message_without_controls", 11, seq(integer(3), tlv(0x42, b""))),
    ]
    # Sort-key strings.
    out += [
        ("keys_two", 10, b"cn -sn:2.5.13.3"),
        ("keys_minus_blank", 10, b"- cn"),
        ("keys_colon", 10, b"cn:"),
    ]
    return out


# Seeds repeated with an allocation failure: (seed name, allocations that succeed).
OUT_OF_MEMORY = [
    ("field_search", 3),
    ("message_search_sort_vlv", 5),
    ("sort_req_two_keys_der", 1),
    ("context_full", 0),
    ("keys_two", 2),
]


def main():
    for name in os.listdir(HERE):
        if name.startswith("seed_") and name.endswith(".bin"):
            os.remove(os.path.join(HERE, name))
    all_seeds = seeds()
    for name, kind, data in all_seeds:
        with open(os.path.join(HERE, "seed_%s.bin" % name), "wb") as f:
            f.write(bytes([kind]) + data)
    by_name = {name: (kind, data) for name, kind, data in all_seeds}
    for name, succeed in OUT_OF_MEMORY:
        kind, data = by_name[name]
        with open(os.path.join(HERE, "seed_%s_oom%d.bin" % (name, succeed)), "wb") as f:
            f.write(bytes([0x80 | kind, succeed]) + data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
