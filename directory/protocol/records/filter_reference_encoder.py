#!/usr/bin/python3
"""Encodes LDAP filter texts with an independent client library (python3-ldap3
and pyasn1), one hexadecimal line per argument, so the filter decoder can be
checked against what a real client sends. Exit status 0 when every filter
encoded; 1 otherwise (the message goes to stderr)."""
import sys

from ldap3.operation.search import compile_filter, parse_filter
from pyasn1.codec.ber import encoder


def encode(text):
    node = parse_filter(text, None, True, True, None, False)
    return encoder.encode(compile_filter(node.elements[0])).hex()


def main(argv):
    try:
        for text in argv[1:]:
            print(encode(text))
    except Exception as exc:  # any failure to encode is a failed check
        print("cannot encode: %s" % exc, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
