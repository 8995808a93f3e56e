#!/usr/bin/python3
"""Assembles one PEP folder, as the installer reads it from the medium:

  catalog.vrq   UTF-16LE (with its byte-order mark), one line naming the
                package's action library ("NAME.dll", loaded as libNAME.so)
  libNAME.so    the action library
  MIF           the component's description (product "PEP: ID", VERSION,
                a subtype-4 component that patches the server product)
  readme.txt    the package's notes
  payload       every file of the package's file table under its table name

usage: pep_folder.py --out DIR --library FILE --name NAME --id ID --version V
                     --readme FILE [--mif NAME] [--patches VERSION]
                     [--file TABLE_NAME=SOURCE]...
A SOURCE of "-" gives a small placeholder file (a file of the table that this
tree does not build). The folder is rebuilt from nothing each time, so a file
dropped from the table does not linger.
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from pep_mif import pep_mif  # noqa: E402  the one MIF text of PEP folders


def plain_name(name):
    """A bare file name: no folder part, nothing hidden, nothing odd."""
    return bool(name) and name[0] != "." and all(c.isalnum() or c in "._-" for c in name)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--library", required=True)
    p.add_argument("--name", required=True)
    p.add_argument("--id", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--readme", required=True)
    p.add_argument("--mif", default="qvs.mif")
    p.add_argument("--patches", default="05.00.41")
    p.add_argument("--file", action="append", default=[])
    a = p.parse_args()
    names = [a.name + ".dll", a.mif, "readme.txt", "catalog.vrq"]
    payload = []
    for item in a.file:
        table_name, sep, source = item.partition("=")
        if not sep or not plain_name(table_name) or not source:
            sys.exit("pep_folder: bad --file %r (TABLE_NAME=SOURCE)" % item)
        payload.append((table_name, source))
    for name in names[:2] + [n for n, _ in payload]:
        if not plain_name(name):
            sys.exit("pep_folder: %r is not a plain file name" % name)
    lowered = [n.lower() for n, _ in payload]
    if len(set(lowered)) != len(lowered):
        sys.exit("pep_folder: a payload name is given twice")

    out = a.out
    tmp = out + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    with open(os.path.join(tmp, "catalog.vrq"), "wb") as f:
        f.write(("\ufeff" + a.name + ".dll\r\n").encode("utf-16-le"))
    shutil.copy2(a.library, os.path.join(tmp, "lib" + a.name + ".so"))
    with open(os.path.join(tmp, a.mif), "w", encoding="utf-8") as f:
        f.write(pep_mif("PEP: " + a.id, a.version, a.patches))
    shutil.copy2(a.readme, os.path.join(tmp, "readme.txt"))
    for table_name, source in payload:
        target = os.path.join(tmp, table_name)
        if source == "-":
            with open(target, "w") as f:
                f.write("%s of PEP %s %s (placeholder: not built here)\n" % (table_name, a.id, a.version))
        else:
            shutil.copy2(source, target)
    shutil.rmtree(out, ignore_errors=True)
    os.rename(tmp, out)


if __name__ == "__main__":
    main()
