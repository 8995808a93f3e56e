#!/usr/bin/python3
"""Seeds a runtime root for compviewer's tests: the component inventory
(db/inventory.db from data/db/inventory.sql with the server suite, its
packages and PEPs), the server product's files and release log in
C:\\Quorvane, and installed PEPs (a patch log in the root, a backup folder
under "patch" with the package library, its script and a readme).

  seed_viewer_root.py ROOT PACKAGE_LIB [--no-readme] [--readme-unreadable]
                      [--release-pep] [--undo LINE ...]

As a module: seed(root, package_lib, ...) returns the names it made. The
package library is any library of the test-package kind (setup/framework's
qx_test_package), which reads its identity from "package.script"."""
import argparse
import os
import shutil
import sqlite3
import sys
import time

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
INVENTORY_SQL = os.path.join(TOP, "data", "db", "inventory.sql")

LIB = "libqx_test_package.so"
DLL = "qx_test_package.dll"
SERVER = ("Dravik", "Quorvane Server", "05.00.41")
PEP_ID = "KW100001G001S"
PEP = ("Dravik", "PEP: " + PEP_ID, "1.0")
RELEASE_PEP_ID = "KW200002G002S"
RELEASE_PEP = ("Dravik", "PEP: " + RELEASE_PEP_ID, "2.0")
# The suite's packages: (product, installed, install failed).
PACKAGES = [("Quorvane Voice Services", 1, 0), ("Quorvane Fax Services", 0, 0),
            ("Quorvane Mail Services", 0, 1)]
STAMP = "Jan 05, 27  10:11:12"


def log_text(identity, patch_type, dll, extra=()):
    """A site history log with one finished record, as the framework writes it."""
    version = identity[2]
    header = "\ufeffLast Operation:0".ljust(48) + "\r\n"
    lines = ["Operation Begin", version, identity[0], identity[1],
             "Patch Type:%sLast Operation Time:%s" % (patch_type, STAMP), dll]
    lines += list(extra) + ["Operation End"]
    return (header + "".join(l + "\r\n" for l in lines)).encode("utf-16-le")


def write(path, data, mode="wb"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(data)


def package_folder(folder, package_lib, script):
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(package_lib, os.path.join(folder, LIB))
    write(os.path.join(folder, "package.script"), script, "w")


def inventory(root, release_pep):
    db = os.path.join(root, "db", "inventory.db")
    os.makedirs(os.path.dirname(db), exist_ok=True)
    if os.path.exists(db):
        os.unlink(db)
    con = sqlite3.connect(db)
    with open(INVENTORY_SQL, encoding="utf-8") as f:
        con.executescript(f.read())
    next_id = 2
    for n, (product, installed, failed) in enumerate(PACKAGES):
        con.execute("INSERT INTO components (id, manufacturer, product, version, subtype) VALUES (?, ?, ?, ?, 2)",
                    (next_id, "Dravik", product, "05.00.41"))
        con.execute("INSERT INTO install_info (component, installed, install_failed) VALUES (?, ?, ?)",
                    (next_id, installed, failed))
        # The suite contains each package.
        con.execute("INSERT INTO dependencies VALUES (1, ?, 14, 'Dravik', ?, '')", (n, product))
        next_id += 1
    peps = [PEP] + ([RELEASE_PEP] if release_pep else [])
    for pep in peps:
        con.execute("INSERT INTO components (id, manufacturer, product, version, subtype) VALUES (?, ?, ?, ?, 4)",
                    (next_id,) + pep)
        con.execute("INSERT INTO install_info (component, installed) VALUES (?, 1)", (next_id,))
        con.execute("INSERT INTO dependencies VALUES (?, 0, 4, ?, ?, ?)", (next_id,) + SERVER)
        next_id += 1
    con.commit()
    con.close()


def seed(root, package_lib, readme=True, readme_unreadable=False, release_pep=False, undo=()):
    """Seeds "root"; returns a dict of the Linux paths made."""
    product = os.path.join(root, "drive_c", "Quorvane")
    os.makedirs(os.path.join(root, "log"), exist_ok=True)
    os.makedirs(os.path.join(root, "run"), exist_ok=True)
    inventory(root, release_pep)
    package_folder(product, package_lib, "mif kwserver.mif\nlog kw\ninstalled 05.00.41\npatchtype N/A\n")
    write(os.path.join(product, "kwserver.mif"), b"Start Component\nEnd Component\n")
    write(os.path.join(product, "kw.ntr"), log_text(SERVER, "N/A", DLL))
    pep_folder = os.path.join(product, "patch", "kw" + PEP_ID)
    package_folder(pep_folder, package_lib, "mif pep.mif\nlog kw\npatch 1.0\npatchtype Fix\n")
    write(os.path.join(pep_folder, "pep.mif"), b"Start Component\nEnd Component\n")
    write(os.path.join(product, "kw" + PEP_ID + ".ntp"), log_text(PEP, "Fix", DLL, undo))
    readme_path = os.path.join(pep_folder, "readme.txt")
    if readme_unreadable:
        os.makedirs(readme_path)  # a folder where the file should be: it cannot be read
    elif readme:
        write(readme_path, "PEP %s\r\nRestores the voice services.\r\n" % PEP_ID, "w")
    made = {"product": product, "pep_folder": pep_folder, "pep_log": os.path.join(product, "kw" + PEP_ID + ".ntp")}
    if release_pep:
        # A PEP that only a release log records (its own ".ntr" in the root).
        write(os.path.join(product, "kwrel.ntr"), log_text(RELEASE_PEP, "Rollup", DLL))
        made["release_log"] = os.path.join(product, "kwrel.ntr")
    return made


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("root")
    p.add_argument("package_lib")
    p.add_argument("--no-readme", action="store_true")
    p.add_argument("--readme-unreadable", action="store_true")
    p.add_argument("--release-pep", action="store_true")
    p.add_argument("--undo", action="append", default=[])
    a = p.parse_args()
    seed(a.root, a.package_lib, readme=not a.no_readme, readme_unreadable=a.readme_unreadable,
         release_pep=a.release_pep, undo=a.undo)
    return 0


if __name__ == "__main__":
    sys.exit(main())
