"""Seeds for bkp_records_fuzz: specification files written with the layout of
docs/formats/backup_specification.md. Run: /usr/bin/python3 make_seeds.py"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata"))
import bspec_reader  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
seeds = {
    "python_written": bspec_reader.write_spec(),
}
full = bspec_reader.write_spec()
seeds["cut_in_root"] = full[: len(full) - 10]
seeds["no_tree"] = full[: full.rfind(struct.pack("<I", 1))] + struct.pack("<I", 0)
for name, data in seeds.items():
    with open(os.path.join(here, "seed_%s.bin" % name), "wb") as f:
        f.write(data)
