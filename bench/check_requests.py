#!/usr/bin/python3
"""Decodes the load driver's pre-encoded requests with an outside LDAP decoder
(python3-ldap3's protocol definitions on pyasn1) and checks every field.
Usage: check_requests.py LDAP_LOAD"""
import subprocess
import sys

from ldap3.protocol.rfc4511 import LDAPMessage
from pyasn1.codec.ber import decoder

BASE, SCOPE = "o=check,o=bench", 1


def decode(hex_text):
    pdu = bytes.fromhex(hex_text)
    msg, rest = decoder.decode(pdu, asn1Spec=LDAPMessage())
    assert rest == b"", f"trailing bytes after {hex_text}"
    return msg


def main():
    out = subprocess.run([sys.argv[1], "--print-requests", "--port", "1", "--search-base", BASE,
                          "--search-scope", str(SCOPE)], check=True, capture_output=True, text=True,
                         timeout=30).stdout
    pdus = dict(line.split() for line in out.splitlines())
    assert set(pdus) == {"bind", "monitor", "search", "unbind"}, pdus.keys()

    bind = decode(pdus["bind"])
    op = bind["protocolOp"]
    assert op.getName() == "bindRequest", op.getName()
    req = op["bindRequest"]
    assert int(req["version"]) == 2
    assert bytes(req["name"]) == b""
    auth = req["authentication"]
    assert auth.getName() == "simple" and bytes(auth["simple"]) == b""

    for kind, base, scope in (("monitor", "cn=monitor", 0), ("search", BASE, SCOPE)):
        msg = decode(pdus[kind])
        op = msg["protocolOp"]
        assert op.getName() == "searchRequest", (kind, op.getName())
        req = op["searchRequest"]
        assert bytes(req["baseObject"]) == base.encode(), (kind, req["baseObject"])
        assert int(req["scope"]) == scope, (kind, int(req["scope"]))
        assert int(req["derefAliases"]) == 0 and int(req["sizeLimit"]) == 0 and int(req["timeLimit"]) == 0
        assert not bool(req["typesOnly"])
        flt = req["filter"]
        assert flt.getName() == "present" and bytes(flt["present"]) == b"objectClass", flt
        assert len(req["attributes"]) == 0

    unbind = decode(pdus["unbind"])
    assert unbind["protocolOp"].getName() == "unbindRequest"
    ids = {int(decode(h)["messageID"]) for h in pdus.values()}
    assert ids == {1}, ids
    print("requests decode as intended:", ", ".join(sorted(pdus)))


if __name__ == "__main__":
    main()
