#!/usr/bin/python3
"""Writes the hand-made seeds of the version section fuzz target: tiny ELF
files (64- and 32-bit) with a section name table and a ".qxver" section."""
import struct
import sys

def elf(wide, section):
    names = b"\0.shstrtab\0.qxver\0"
    data_off = 64 if wide else 52
    names_off = data_off
    ver_off = names_off + len(names)
    sh_off = ver_off + len(section)
    sh_off += (-sh_off) % 8
    if wide:
        head = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
        head += struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, 0, sh_off, 0, 64, 0, 0, 64, 3, 1)
        def sh(name, typ, off, size):
            return struct.pack("<IIQQQQIIQQ", name, typ, 0, 0, off, size, 0, 0, 1, 0)
    else:
        head = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
        head += struct.pack("<HHIIIIIHHHHHH", 3, 3, 1, 0, 0, sh_off, 0, 52, 0, 0, 40, 3, 1)
        def sh(name, typ, off, size):
            return struct.pack("<IIIIIIIIII", name, typ, 0, 0, off, size, 0, 0, 1, 0)
    body = head + names + section
    body += bytes(sh_off - len(body))
    body += sh(0, 0, 0, 0) + sh(1, 3, names_off, len(names)) + sh(11, 1, ver_off, len(section))
    return body

good = b"Translation\0" + b"040904B0\0" + b"040904B0\\FileVersion\0" + b"5.10\0"
two = b"Translation\0" + b"040904B004070000\0" + b"040904B0\\FileVersion\0" + b"5.9\0"
out = sys.argv[1]
for name, data in [("elf64_5_10", elf(True, good)), ("elf32_5_10", elf(False, good)),
                   ("elf64_two_translations", elf(True, two)), ("elf64_empty_section", elf(True, b""))]:
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
