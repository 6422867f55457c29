#!/usr/bin/env python3
"""Writes sunset.pcx: a 96 x 64, 256-colour PCX (version 5, RLE) whose
palette holds 8-bit components, ready for vcut."""
import struct

W, H = 96, 64

def palette():
    out = bytearray()
    for i in range(256):
        out += bytes((min(255, i * 2), (i * 3) % 256, 255 - i))
    return bytes(out)

def rle(row):
    out, i = bytearray(), 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 63 and row[i + run] == row[i]:
            run += 1
        if run > 1 or row[i] >= 0xC0:
            out += bytes((0xC0 | run, row[i]))
        else:
            out.append(row[i])
        i += run
    return bytes(out)

header = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, W - 1, H - 1, 72, 72)
header += bytes(48) + bytes((0, 1)) + struct.pack("<HH", W, 1) + bytes(58)
assert len(header) == 128
image = b"".join(rle(bytes((x + y * 2) % 256 for x in range(W))) for y in range(H))
with open("sunset.pcx", "wb") as f:
    f.write(header + image + b"\x0c" + palette())
