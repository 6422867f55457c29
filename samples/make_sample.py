#!/usr/bin/env python3
"""Writes sunset.pcx: a 96 x 64, 256-colour PCX (version 5, RLE) whose
palette holds 8-bit components, ready for vcut."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests"))
import pcx_support  # noqa: E402

W, H = 96, 64


def palette():
    out = bytearray()
    for i in range(256):
        out += bytes((min(255, i * 2), (i * 3) % 256, 255 - i))
    return bytes(out)


with open("sunset.pcx", "wb") as f:
    f.write(pcx_support.pcx(width=W, height=H, trailer=palette(), pixel=lambda x, y, _: (x + y * 2) % 256))
