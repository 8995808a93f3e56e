#!/usr/bin/python3
"""Writes the seed corpus of the DN normalisation fuzzer: one DN per file,
covering each state of the normaliser (types, spaces, separators, escapes,
quoted values). Run once; libFuzzer grows the folder from here."""
import os

SEEDS = [
    b" cn = x y , o = z ",
    b"cn=a;o=b",
    b"cn=a + sn=b,o=x",
    b"cn=x\\,y,o=z",
    b"cn=x\\y",
    b"cn=\"a,b;c\"  ;o=x",
    b"cn=\"a\\\"b\",o=x",
    b"cn=a\"b,o=x",
    b"=x",
    b"mailboxid=1234+o=quorvane",
    b"cn=\xc3\xa9t\xc3\xa9,o=x\n",
    b"",
]

here = os.path.dirname(os.path.abspath(__file__))
for i, seed in enumerate(SEEDS):
    with open(os.path.join(here, "seed_%02d.txt" % i), "wb") as f:
        f.write(seed)
