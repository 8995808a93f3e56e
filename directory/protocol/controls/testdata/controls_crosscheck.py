#!/usr/bin/python3
"""Independent encodings of LDAP control values for the controls cross-check.

Encodes a fixed set of named control values with pyasn1 and prints one line per
case: "<name> <der-hex> <ber-hex>". The DER form is pyasn1's own; the BER form is
the same encoding with every constructed element's length written as 0x84 and
four octets, which is how our encoder writes sequences outside DER mode. The C++
test encodes the same values with our controls and compares the bytes, then
decodes these bytes with our decoders.

Run with /usr/bin/python3 (Debian's interpreter, which sees python3-pyasn1).
"""
import sys

from pyasn1.codec.der import encoder as der_encoder
from pyasn1.type import namedtype, tag, univ


def ctx(n, constructed=False):
    fmt = tag.tagFormatConstructed if constructed else tag.tagFormatSimple
    return tag.Tag(tag.tagClassContext, fmt, n)


class SortKey(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("attributeType", univ.OctetString()),
        namedtype.OptionalNamedType("orderingRule", univ.OctetString().subtype(implicitTag=ctx(0))),
        namedtype.DefaultedNamedType("reverseOrder", univ.Boolean(False).subtype(implicitTag=ctx(1))),
    )


class SortKeyList(univ.SequenceOf):
    componentType = SortKey()


class SortResult(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("sortResult", univ.Enumerated()),
        namedtype.OptionalNamedType("attributeType", univ.OctetString().subtype(implicitTag=ctx(0))),
    )


class ByOffset(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(ctx(0, constructed=True))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("offset", univ.Integer()),
        namedtype.NamedType("contentCount", univ.Integer()),
    )


class VlvTarget(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("byOffset", ByOffset()),
        namedtype.NamedType("greaterThanOrEqual", univ.OctetString().subtype(implicitTag=ctx(1))),
    )


class VlvRequest(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("beforeCount", univ.Integer()),
        namedtype.NamedType("afterCount", univ.Integer()),
        namedtype.NamedType("target", VlvTarget()),
    )


class VlvResponse(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("targetPosition", univ.Integer()),
        namedtype.NamedType("contentCount", univ.Integer()),
        namedtype.NamedType("virtualListViewResult", univ.Enumerated()),
    )


class Control(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("controlType", univ.OctetString()),
        namedtype.DefaultedNamedType("criticality", univ.Boolean(False)),
        namedtype.OptionalNamedType("controlValue", univ.OctetString()),
    )


class Controls(univ.SequenceOf):
    tagSet = univ.SequenceOf.tagSet.tagImplicitly(ctx(0, constructed=True))
    componentType = Control()


def sort_request(keys):
    value = SortKeyList()
    for i, (attr, rule, reverse) in enumerate(keys):
        key = SortKey()
        key["attributeType"] = attr
        if rule is not None:
            key["orderingRule"] = rule
        if reverse:
            key["reverseOrder"] = True
        value[i] = key
    return value


def sort_response(result, attr=None):
    value = SortResult()
    value["sortResult"] = result
    if attr is not None:
        value["attributeType"] = attr
    return value


def vlv_by_offset(before, after, offset, count):
    value = VlvRequest()
    value["beforeCount"] = before
    value["afterCount"] = after
    target = ByOffset()
    target["offset"] = offset
    target["contentCount"] = count
    value["target"]["byOffset"] = target
    return value


def vlv_by_value(before, after, assertion):
    value = VlvRequest()
    value["beforeCount"] = before
    value["afterCount"] = after
    value["target"]["greaterThanOrEqual"] = assertion
    return value


def vlv_response(position, count, result):
    value = VlvResponse()
    value["targetPosition"] = position
    value["contentCount"] = count
    value["virtualListViewResult"] = result
    return value


def controls_field():
    # A sort response (critical) and a VLV response (not critical), as a result
    # carries them.
    value = Controls()
    first = Control()
    first["controlType"] = "1.2.840.113556.1.4.474"
    first["criticality"] = True
    first["controlValue"] = der_encoder.encode(sort_response(0))
    value[0] = first
    second = Control()
    second["controlType"] = "2.16.840.1.113730.3.4.10"
    second["controlValue"] = der_encoder.encode(vlv_response(1, 2, 0))
    value[1] = second
    return value


CASES = [
    ("sort_req_two_keys", sort_request([("cn", None, False), ("sn", "2.5.13.3", True)])),
    ("sort_req_reverse_only", sort_request([("givenName", None, True)])),
    ("sort_req_rule_only", sort_request([("mail", "caseIgnoreOrderingMatch", False)])),
    ("sort_resp_success", sort_response(0)),
    ("sort_resp_with_attr", sort_response(16, "telephoneNumber")),
    ("vlv_req_offset", vlv_by_offset(1, 5, 10, 0)),
    ("vlv_req_offset_wide", vlv_by_offset(128, -1, 0x7FFFFFFF, -129)),
    ("vlv_req_value", vlv_by_value(0, 19, "Smith")),
    ("vlv_resp_success", vlv_response(42, 1000, 0)),
    ("vlv_resp_offset_range", vlv_response(0, 0, 61)),
]


def parse_tlv(data, pos):
    """Returns (identifier octets, contents, next position) of the TLV at pos."""
    start = pos
    pos += 1
    if data[start] & 0x1F == 0x1F:
        while data[pos] & 0x80:
            pos += 1
        pos += 1
    ident = data[start:pos]
    first = data[pos]
    pos += 1
    if first & 0x80:
        count = first & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    else:
        length = first
    return ident, data[pos:pos + length], pos + length


def to_long_lengths(data):
    """Re-encodes DER with 0x84 + four length octets on every constructed element."""
    out = bytearray()
    pos = 0
    while pos < len(data):
        ident, contents, pos = parse_tlv(data, pos)
        if ident[0] & 0x20:
            inner = to_long_lengths(contents)
            out += ident + bytes([0x84]) + len(inner).to_bytes(4, "big") + inner
        else:
            length = len(contents)
            if length < 0x80:
                out += ident + bytes([length]) + contents
            else:
                octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
                out += ident + bytes([0x80 | len(octets)]) + octets + contents
    return bytes(out)


def main():
    cases = CASES + [("controls_field", controls_field())]
    for name, value in cases:
        der = der_encoder.encode(value)
        ber = to_long_lengths(der)
        sys.stdout.write("%s %s %s\n" % (name, der.hex(), ber.hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
