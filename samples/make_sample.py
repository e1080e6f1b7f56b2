#!/usr/bin/env python3
"""Writes samples/sample.bmp: a 96 x 64 16-colour picture (rings, a gradient
band and a checkerboard) in the BMP layout nuvolk reads."""
import math
import os
import struct

W, H = 96, 64
palette = [(int(255 * i / 15), int(255 * (15 - i) / 15), (i * 67) % 256) for i in range(16)]


def pixel(x, y):
    if y < 16:
        return (x // 6) % 16
    if x < 48:
        return int(math.hypot(x - 24, y - 40) / 3) % 16
    return 3 if (x // 4 + y // 4) % 2 else 12


stride = ((W + 1) // 2 + 3) & ~3
rows = bytearray()
for y in range(H - 1, -1, -1):
    row = bytearray(stride)
    for x in range(W):
        v = pixel(x, y)
        row[x // 2] |= v << 4 if x % 2 == 0 else v
    rows += row
table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
offset = 54 + len(table)
header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 4, 0, len(rows), 2835, 2835, 16, 0)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.bmp"), "wb") as f:
    f.write(header + info + table + rows)
