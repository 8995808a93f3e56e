#!/usr/bin/python3
"""Known answers of the password-encryption forms, computed apart from the C++ code.

RC4 is a few lines here; AES-256-CBC comes from the openssl command; the key
derivation of the Windows providers is written out again from its description.
  --write FILE  writes the table that crypt_cipher_test.cpp reads
  --check FILE  recomputes every line of FILE and fails on any difference
Line format: name kind version keybits material_hex input_hex salt_hex expected_hex
("-" stands for an empty field; kind "enc" or "hash").
"""
import hashlib
import subprocess
import sys


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def rc4_key(material, bits):
    h = hashlib.md5(material).digest()
    return h[:5] + bytes(11) if bits == 40 else h[:16]


def aes_key(material):
    h = hashlib.sha1(material).digest()
    ipad = bytes(b ^ 0x36 for b in h) + bytes([0x36] * (64 - len(h)))
    opad = bytes(b ^ 0x5C for b in h) + bytes([0x5C] * (64 - len(h)))
    return (hashlib.sha1(ipad).digest() + hashlib.sha1(opad).digest())[:32]


def aes_cbc(key, data):
    r = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", key.hex(), "-iv", "00" * 16],
                       input=data, capture_output=True, check=True, timeout=20)
    return r.stdout


def openssl_rc4(key, data):
    """RC4 of the openssl command's legacy provider, or None where it is missing."""
    if not data:
        return b""
    try:
        r = subprocess.run(["openssl", "enc", "-rc4", "-provider", "legacy", "-provider", "default",
                            "-K", key.hex(), "-nosalt"], input=data, capture_output=True, timeout=20)
    except OSError:
        return None
    return r.stdout if r.returncode == 0 else None


def compute(kind, version, bits, material, data, salt):
    if kind == "enc":
        return rc4(rc4_key(material, bits), data) if version == 1 else aes_cbc(aes_key(material), data)
    digest = hashlib.sha1(data + salt).digest()
    return aes_cbc(aes_key(material), digest)


PASS = b"Tk7#pQ2wZ9a"
MATERIAL = bytes.fromhex("00112233445566778899") + bytes(15)  # the key of aes_master_key_bytes
CASES = [
    ("rc4_40_pass_marker", "enc", 1, 40, PASS, b"QXLEVEL128-K", b""),
    ("rc4_128_pass_marker", "enc", 1, 128, PASS, b"QXLEVEL128-K", b""),
    ("rc4_40_master_utf16", "enc", 1, 40, MATERIAL, "Secret1!".encode("utf-16-le"), b""),
    ("rc4_128_master_utf16", "enc", 1, 128, MATERIAL, "Secret1!".encode("utf-16-le"), b""),
    ("rc4_128_empty", "enc", 1, 128, MATERIAL, b"", b""),
    ("aes_empty", "enc", 2, 128, MATERIAL, b"", b""),
    ("aes_one_block_exact", "enc", 2, 128, MATERIAL, bytes(range(16)), b""),
    ("aes_master_key_bytes", "enc", 2, 40, PASS, bytes.fromhex("00112233445566778899"), b""),
    ("aes_utf16", "enc", 2, 128, MATERIAL, "p\u00e4ssw\u00f6rd".encode("utf-16-le"), b""),
    ("aes_318_bytes", "enc", 2, 128, MATERIAL, bytes((i * 7) & 0xFF for i in range(318)), b""),
    ("hash_mode0", "hash", 2, 128, MATERIAL, b"Secret1!", bytes.fromhex("0102030405060708")),
    ("hash_empty_text", "hash", 2, 128, MATERIAL, b"", bytes.fromhex("a0a1a2a3a4a5a6a7")),
]


def field(b):
    return b.hex() if b else "-"


def unfield(s):
    return b"" if s == "-" else bytes.fromhex(s)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("--write", "--check"):
        print(__doc__, file=sys.stderr)
        return 2
    if sys.argv[1] == "--write":
        with open(sys.argv[2], "w") as f:
            f.write("# Known answers of the password-encryption forms (crypt_kat.py --write).\n")
            for name, kind, ver, bits, mat, data, salt in CASES:
                out = compute(kind, ver, bits, mat, data, salt)
                f.write(f"{name} {kind} {ver} {bits} {field(mat)} {field(data)} {field(salt)} {field(out)}\n")
        return 0
    bad = 0
    count = 0
    with open(sys.argv[2]) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            name, kind, ver, bits, mat, data, salt, want = line.split()
            got = compute(kind, int(ver), int(bits), unfield(mat), unfield(data), unfield(salt))
            count += 1
            if kind == "enc" and ver == "1":
                other = openssl_rc4(rc4_key(unfield(mat), int(bits)), unfield(data))
                if other is not None and other != got:
                    print(f"{name}: openssl rc4 gives {field(other)}", file=sys.stderr)
                    bad += 1
            if got != unfield(want):
                print(f"{name}: got {field(got)} want {want}", file=sys.stderr)
                bad += 1
    print(f"{count - bad} passed, {bad} failed")
    return 1 if bad or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
