#!/usr/bin/python3
"""Prints LDIF of COUNT generated network locations for ldapadd -x -P 2: ids
FIRST, FIRST+1, ... on server SERVER, named "G<n>", legacy ids 5000 + n, each with
the one mailbox prefix "43" + n in three digits (n below 1000), which meets no
code or mailbox of network.ldif and the seeds.

Usage: gen_locations.py COUNT [FIRST [SERVER]]"""
import sys


def ldif(count, first=1000, server=7):
    if count > 1000:
        raise ValueError("at most 1000 locations")
    out = []
    for n in range(count):
        loc = first + n
        out.append("dn: locationid=%d,o=quorvane\nchangetype: add\nobjectclass: netwlocation\nlocationid: %d\n"
                   "locationname: G%d\nnetwsrvid: %d\ndialplan: 0\nlegacylocationid: %d\nmbxpfx: 43%03d\n" %
                   (loc, loc, n, server, 5000 + n, n))
    return "\n".join(out)


if __name__ == "__main__":
    args = [int(a) for a in sys.argv[1:]]
    if not 1 <= len(args) <= 3:
        sys.exit(__doc__)
    sys.stdout.write(ldif(*args))
