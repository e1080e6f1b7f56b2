#!/usr/bin/env python3
"""Expands a 4- or 8-bit palette BMP into a binary PPM (for comparison runs)."""
import struct
import sys


def main(src, dst):
    data = open(src, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    info = struct.unpack_from("<I", data, 14)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    entries = (offset - 14 - info) // 4
    table = [data[14 + info + 4 * i: 14 + info + 4 * i + 3] for i in range(entries)]
    stride = ((width * bits + 7) // 8 + 3) & ~3
    out = bytearray()
    for y in range(height - 1, -1, -1):
        row = data[offset + y * stride: offset + (y + 1) * stride]
        for x in range(width):
            v = row[x] if bits == 8 else (row[x // 2] >> 4 if x % 2 == 0 else row[x // 2] & 15)
            b, g, r = table[v] if v < len(table) else (0, 0, 0)
            out += bytes((r, g, b))
    with open(dst, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
