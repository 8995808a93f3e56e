"""An independent reader and writer of backup specification files, written
from docs/formats/backup_specification.md with struct only.

    bspec_reader.py IN OUT   prints a summary of IN, writes a small file OUT
"""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u32(self):
        (v,) = struct.unpack_from("<I", self.data, self.pos)
        self.pos += 4
        return v

    def u64(self):
        (v,) = struct.unpack_from("<Q", self.data, self.pos)
        self.pos += 8
        return v

    def raw(self, n):
        b = self.data[self.pos:self.pos + n]
        if len(b) != n:
            raise ValueError("short")
        self.pos += n
        return b

    def string(self):
        n = self.u32()
        return self.raw(2 * n).decode("utf-16-le")


def read_result(r):
    status = r.u32()
    if status == 0:
        return (0, 0)
    error, _etype, _ecode = r.u32(), r.u32(), r.u32()
    return (status, error)


def read_records(r):
    for _ in range(2):  # backup and restore dates: end, start
        r.u64(); r.u64()
    for _ in range(2):  # durations: actual, estimated
        r.u64(); r.u64()
    for _ in range(2):  # sizes: estimated, actual
        r.u32(); r.u32()


def read_node(r, out):
    desc = r.string()
    tag = r.raw(r.u32())
    r.u32(); r.u32(); r.u32(); r.u32(); r.u32()  # hooks, backup node, checked, atomic
    ptype, path, _filt, _rec = r.u32(), r.string(), r.string(), r.u32()
    read_records(r)
    r.u32(); r.u32(); r.u64(); r.u32(); r.u32()  # location
    read_result(r); read_result(r)
    n = r.u32()
    out.append("node type=%d path=%s children=%d tag=%s" % (ptype, path, n, tag.hex()))
    for _ in range(n):
        read_node(r, out)
    return desc


def read_spec(data):
    r = Reader(data)
    app_id, _app_name = r.string(), r.string()
    vtext, vmaj, vmin, vrev, vlet = r.string(), r.u32(), r.u32(), r.u32(), r.u32()
    r.u32()  # master template
    _dev, name, _desc, _bid, _rid = r.string(), r.string(), r.string(), r.string(), r.string()
    r.u32(); r.string()  # backup-spec flag, system version
    read_records(r)
    bres = read_result(r)
    read_result(r)
    has_tree = r.u32()
    lines = ["app=%s name=%s version=%s/%d/%d/%d/%d result=%d/%d tree=%d"
             % (app_id, name, vtext, vmaj, vmin, vrev, vlet, bres[0], bres[1], has_tree)]
    if has_tree:
        read_node(r, lines)
    return lines


def w_u32(v):
    return struct.pack("<I", v)


def w_str(s):
    b = s.encode("utf-16-le")
    return w_u32(len(b) // 2) + b


def records():
    return b"\0" * (8 * 8 + 4 * 4)


def write_spec():
    out = w_str("App") + w_str("") + w_str("1.0") + w_u32(1) + w_u32(0) + w_u32(0) + w_u32(0)
    out += w_u32(0) + w_str("") + w_str("From Python") + w_str("") + w_str("") + w_str("")
    out += w_u32(0) + w_str("")
    out += records() + w_u32(0) + w_u32(0) + w_u32(1)
    node = w_str("") + w_u32(0) + w_u32(0) + w_u32(0) + w_u32(0) + w_u32(1) + w_u32(4)
    node += w_u32(1) + w_str("C:\\x") + w_str("") + w_u32(0) + records()
    node += w_u32(0) + w_u32(0) + struct.pack("<Q", 0) + w_u32(0) + w_u32(0)
    node += w_u32(0) + w_u32(1) + w_u32(0) + w_u32(1) + w_u32(0)  # backup none; restore success
    node += w_u32(0)
    return out + node


def main():
    with open(sys.argv[1], "rb") as f:
        print("\n".join(read_spec(f.read())))
    with open(sys.argv[2], "wb") as f:
        f.write(write_spec())


if __name__ == "__main__":
    main()
