#!/usr/bin/python3
"""Independent encodings of LDAP messages for the BER codec cross-check.

  ber_crosscheck.py encode        prints "<name> <hex>" for every case
  ber_crosscheck.py verify FILE   decodes each "<name> <hex>" line of FILE with
                                  pyasn1 and checks it against the same case

The messages are modelled with pyasn1 and encoded with its DER encoder. Cases in
the plain framing compare with our DER mode directly. Cases in the 3.0 framing
(and any BER-mode case) use the same DER encoding with every constructed
element's length rewritten as 0x84 and four octets, which is how our encoder
writes sequences outside DER mode. SET OF members are listed in DER order so
that DER's sorting leaves them where our encoder puts them.

Run with /usr/bin/python3 (Debian's interpreter, which sees python3-pyasn1).
"""
import sys

from pyasn1.codec.ber import decoder as ber_decoder
from pyasn1.codec.der import encoder as der_encoder
from pyasn1.type import namedtype, tag, univ


def app(n, constructed=True):
    fmt = tag.tagFormatConstructed if constructed else tag.tagFormatSimple
    return tag.Tag(tag.tagClassApplication, fmt, n)


def ctx(n, constructed=False):
    fmt = tag.tagFormatConstructed if constructed else tag.tagFormatSimple
    return tag.Tag(tag.tagClassContext, fmt, n)


def implicit(base, t):
    return base.subtype(implicitTag=t)


# ---- Filters: a fixed two-level shape is enough for the cases ----

class AttributeValueAssertion(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("attributeDesc", univ.OctetString()),
        namedtype.NamedType("assertionValue", univ.OctetString()),
    )


class SubstringChoice(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("initial", implicit(univ.OctetString(), ctx(0))),
        namedtype.NamedType("any", implicit(univ.OctetString(), ctx(1))),
        namedtype.NamedType("final", implicit(univ.OctetString(), ctx(2))),
    )


class Substrings(univ.SequenceOf):
    componentType = SubstringChoice()


class SubstringFilter(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("type", univ.OctetString()),
        namedtype.NamedType("substrings", Substrings()),
    )


def leaf_filter_types():
    return [
        namedtype.NamedType("equalityMatch", implicit(AttributeValueAssertion(), ctx(3, True))),
        namedtype.NamedType("substrings", implicit(SubstringFilter(), ctx(4, True))),
        namedtype.NamedType("present", implicit(univ.OctetString(), ctx(7))),
    ]


class LeafFilter(univ.Choice):
    componentType = namedtype.NamedTypes(*leaf_filter_types())


class LeafSet(univ.SetOf):
    componentType = LeafFilter()


class NotFilter(univ.Choice):  # a tagged CHOICE: explicit
    componentType = namedtype.NamedTypes(*leaf_filter_types())


class InnerFilter(univ.Choice):
    componentType = namedtype.NamedTypes(
        *leaf_filter_types(),
        namedtype.NamedType("or", implicit(LeafSet(), ctx(1, True))),
        namedtype.NamedType("not", NotFilter().subtype(explicitTag=ctx(2, True))),
    )


class InnerSet(univ.SetOf):
    componentType = InnerFilter()


class TopFilter(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("and", implicit(InnerSet(), ctx(0, True))),
    )


# ---- Protocol operations ----

class AttributeList(univ.SequenceOf):
    componentType = univ.OctetString()


class SearchRequest(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(app(3))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("baseObject", univ.OctetString()),
        namedtype.NamedType("scope", univ.Enumerated()),
        namedtype.NamedType("derefAliases", univ.Enumerated()),
        namedtype.NamedType("sizeLimit", univ.Integer()),
        namedtype.NamedType("timeLimit", univ.Integer()),
        namedtype.NamedType("typesOnly", univ.Boolean()),
        namedtype.NamedType("filter", TopFilter()),
        namedtype.NamedType("attributes", AttributeList()),
    )


class Control(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("controlType", univ.OctetString()),
        namedtype.OptionalNamedType("criticality", univ.Boolean()),
        namedtype.OptionalNamedType("controlValue", univ.OctetString()),
    )


class Controls(univ.SequenceOf):
    componentType = Control()


class SearchRequestMessage(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("messageID", univ.Integer()),
        namedtype.NamedType("protocolOp", SearchRequest()),
        namedtype.OptionalNamedType("controls", implicit(Controls(), ctx(0, True))),
    )


class Values(univ.SetOf):
    componentType = univ.OctetString()


class PartialAttribute(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("type", univ.OctetString()),
        namedtype.NamedType("vals", Values()),
    )


class PartialAttributeList(univ.SequenceOf):
    componentType = PartialAttribute()


class SearchResultEntry(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(app(4))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("objectName", univ.OctetString()),
        namedtype.NamedType("attributes", PartialAttributeList()),
    )


class SearchResultEntryMessage(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("messageID", univ.Integer()),
        namedtype.NamedType("protocolOp", SearchResultEntry()),
    )


class Referral(univ.SequenceOf):
    componentType = univ.OctetString()


def ldap_result_types():
    return [
        namedtype.NamedType("resultCode", univ.Enumerated()),
        namedtype.NamedType("matchedDN", univ.OctetString()),
        namedtype.NamedType("errorMessage", univ.OctetString()),
    ]


class SearchResultDone(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(app(5))
    componentType = namedtype.NamedTypes(
        *ldap_result_types(),
        namedtype.OptionalNamedType("referral", implicit(Referral(), ctx(3, True))),
    )


class SearchResultDoneMessage(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("messageID", univ.Integer()),
        namedtype.NamedType("protocolOp", SearchResultDone()),
    )


class BindResponse(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(app(1))
    componentType = namedtype.NamedTypes(*ldap_result_types())


class BindResponseMessage(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("messageID", univ.Integer()),
        namedtype.NamedType("protocolOp", BindResponse()),
    )


class LdapResultBody(univ.Sequence):
    componentType = namedtype.NamedTypes(*ldap_result_types())


class BindResponse30(univ.Sequence):  # 3.0 framing: one more SEQUENCE inside
    tagSet = univ.Sequence.tagSet.tagImplicitly(app(1))
    componentType = namedtype.NamedTypes(namedtype.NamedType("body", LdapResultBody()))


class BindResponse30Message(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("messageID", univ.Integer()),
        namedtype.NamedType("protocolOp", BindResponse30()),
    )


class BindRequest(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(app(0))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("version", univ.Integer()),
        namedtype.NamedType("name", univ.OctetString()),
        namedtype.NamedType("simple", implicit(univ.OctetString(), ctx(0))),
    )


class BindRequestMessage(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("messageID", univ.Integer()),
        namedtype.NamedType("protocolOp", BindRequest()),
    )


class Credentials30(univ.Sequence):  # [0] constructed holding the OCTET STRING
    tagSet = univ.Sequence.tagSet.tagImplicitly(ctx(0, True))
    componentType = namedtype.NamedTypes(namedtype.NamedType("password", univ.OctetString()))


class BindBody30(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("version", univ.Integer()),
        namedtype.NamedType("name", univ.OctetString()),
        namedtype.NamedType("authentication", Credentials30()),
    )


class BindRequest30(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(app(0))
    componentType = namedtype.NamedTypes(namedtype.NamedType("body", BindBody30()))


class BindRequest30Message(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("messageID", univ.Integer()),
        namedtype.NamedType("protocolOp", BindRequest30()),
    )


# ---- The cases ----

def set_fields(obj, **fields):
    for k, v in fields.items():
        obj[k] = v
    return obj


def fill_leaf(f, kind, a, b=None):
    if kind == "eq":
        ava = f["equalityMatch"]
        ava["attributeDesc"] = a
        ava["assertionValue"] = b
    elif kind == "present":
        f["present"] = a
    elif kind == "sub":
        s = f["substrings"]
        s["type"] = a
        for i, (which, text) in enumerate(b):
            s["substrings"][i][which] = text
    return f


def search_request():
    # (&(mail=*)(|(cn=bob)(cn=rob))(!(ou=x))(sn=smith)(cn=a*b*c)): members in DER order.
    m = SearchRequestMessage()
    m["messageID"] = 5
    op = m["protocolOp"]
    set_fields(op, baseObject="o=example", scope=2, derefAliases=0, sizeLimit=10, timeLimit=30, typesOnly=False)
    terms = op["filter"]["and"]
    fill_leaf(terms[0], "present", "mail")
    fill_leaf(terms[1]["or"][0], "eq", "cn", "bob")
    fill_leaf(terms[1]["or"][1], "eq", "cn", "rob")
    fill_leaf(terms[2]["not"], "eq", "ou", "x")
    fill_leaf(terms[3], "eq", "sn", "smith")
    fill_leaf(terms[4], "sub", "cn", [("initial", "a"), ("any", "b"), ("final", "c")])
    op["attributes"][0] = "cn"
    op["attributes"][1] = "mail"
    ctrls = m["controls"]
    set_fields(ctrls[0], controlType="1.2.840.113556.1.4.473", criticality=True,
               controlValue=bytes.fromhex("3006300404026e63"))
    set_fields(ctrls[1], controlType="2.16.840.1.113730.3.4.9",
               controlValue=bytes.fromhex("300b020100020109a004020101"))
    return m


def search_entry():
    m = SearchResultEntryMessage()
    m["messageID"] = 5
    op = m["protocolOp"]
    op["objectName"] = "cn=bob,o=example"
    for i, (t, vals) in enumerate([("cn", ["bob"]), ("mail", ["b@x", "bob@example.com"]),
                                   ("objectclass", ["top", "person"])]):
        a = op["attributes"][i]
        a["type"] = t
        for j, v in enumerate(vals):
            a["vals"][j] = v
    return m


def result_referral():
    m = SearchResultDoneMessage()
    m["messageID"] = 6
    op = m["protocolOp"]
    set_fields(op, resultCode=10, matchedDN="", errorMessage="see referral")
    op["referral"][0] = "ldap://other.example/o=example"
    return m


def bind_response_v2():
    m = BindResponseMessage()
    m["messageID"] = 1
    set_fields(m["protocolOp"], resultCode=0, matchedDN="", errorMessage="")
    return m


def bind_response_v30():
    m = BindResponse30Message()
    m["messageID"] = 1
    set_fields(m["protocolOp"]["body"], resultCode=0, matchedDN="", errorMessage="")
    return m


def bind_v2():
    m = BindRequestMessage()
    m["messageID"] = 1
    set_fields(m["protocolOp"], version=2, name="cn=admin,o=example", simple="secret")
    return m


def bind_v30():
    m = BindRequest30Message()
    m["messageID"] = 1
    body = m["protocolOp"]["body"]
    set_fields(body, version=2, name="cn=admin,o=example")
    body["authentication"]["password"] = "secret"
    return m


# name -> (builder, spec class, BER mode: every constructed length as 84 xx xx xx xx)
CASES = {
    "search_request": (search_request, SearchRequestMessage, False),
    "search_entry": (search_entry, SearchResultEntryMessage, False),
    "result_referral": (result_referral, SearchResultDoneMessage, False),
    "bind_response_v2": (bind_response_v2, BindResponseMessage, False),
    "bind_v2": (bind_v2, BindRequestMessage, False),
    "bind_v30": (bind_v30, BindRequest30Message, True),
    "bind_response_v30": (bind_response_v30, BindResponse30Message, True),
    "search_entry_ber": (search_entry, SearchResultEntryMessage, True),
}


def to_long_lengths(der):
    """Rewrites every constructed element of a DER encoding with a 5-octet length."""
    out = bytearray()
    i = 0
    while i < len(der):
        t0 = der[i]
        j = i + 1
        if t0 & 0x1F == 0x1F:
            while der[j] & 0x80:
                j += 1
            j += 1
        tag_octets = der[i:j]
        n = der[j]
        if n & 0x80:
            k = n & 0x7F
            length = int.from_bytes(der[j + 1:j + 1 + k], "big")
            j += 1 + k
        else:
            length = n
            j += 1
        contents = der[j:j + length]
        if t0 & 0x20:
            inner = to_long_lengths(contents)
            out += tag_octets + b"\x84" + len(inner).to_bytes(4, "big") + inner
        else:
            out += der[i:j] + contents
        i = j + length
    return bytes(out)


def encoding(name):
    build, _, ber_mode = CASES[name]
    der = der_encoder.encode(build())
    return to_long_lengths(der) if ber_mode else der


def encode():
    for name in CASES:
        print(name, encoding(name).hex())
    return 0


def verify(path):
    failures = 0
    seen = 0
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            name, hexed = line.split()
            build, spec, _ = CASES[name]
            ours = bytes.fromhex(hexed)
            try:
                decoded, rest = ber_decoder.decode(ours, asn1Spec=spec())
            except Exception as e:  # a decoding failure is a finding, not a crash
                print("FAIL", name, "does not decode:", e)
                failures += 1
                continue
            if rest:
                print("FAIL", name, "trailing octets", rest.hex())
                failures += 1
            elif der_encoder.encode(decoded) != der_encoder.encode(build()):
                print("FAIL", name, "decodes to other values:", decoded.prettyPrint())
                failures += 1
            seen += 1
    print("verified", seen, "failures", failures)
    return 1 if failures or seen == 0 else 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "encode":
        sys.exit(encode())
    if len(sys.argv) == 3 and sys.argv[1] == "verify":
        sys.exit(verify(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
