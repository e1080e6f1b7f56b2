#!/usr/bin/env python3
"""Writes a synthetic palette BMP for memory and speed trials (not committed):
    make_image.py OUT.bmp WIDTH HEIGHT COLOURS KIND [SEED]
COLOURS is 16 or 256; KIND is "noise" (uniform random indices), "tiled" (one
61 x 47 tile of random indices repeated over the image) or "flat" (every
pixel index 1)."""
import random
import struct
import sys


def main(out, width, height, colours, kind, seed=1):
    rng = random.Random(seed)
    bits = 4 if colours == 16 else 8
    stride = ((width * bits + 7) // 8 + 3) & ~3
    rows = bytearray(stride * height)
    tile = [rng.choices(range(colours), k=61) for _ in range(47)]
    for y in range(height):
        base = (height - 1 - y) * stride
        if kind == "flat":
            values = [1] * width
        elif kind == "tiled":
            line = tile[y % 47]
            values = (line * (width // 61 + 1))[:width]
        else:
            values = rng.choices(range(colours), k=width)
        if bits == 8:
            rows[base:base + width] = bytes(values)
        else:
            for x in range(0, width, 2):
                hi = values[x]
                lo = values[x + 1] if x + 1 < width else 0
                rows[base + x // 2] = (hi << 4) | lo
    table = b"".join(struct.pack("<BBBB", (i * 37) % 256, (i * 91) % 256, (i * 13) % 256, 0)
                     for i in range(colours))
    offset = 54 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows), 2835, 2835, colours, 0)
    with open(out, "wb") as f:
        f.write(header + info + table + rows)


if __name__ == "__main__":
    a = sys.argv
    main(a[1], int(a[2]), int(a[3]), int(a[4]), a[5], int(a[6]) if len(a) > 6 else 1)
