"""Pictures and BMP files made in code, and the program to compare with."""

from __future__ import annotations

import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest


def picture(width: int, height: int, colours: int, seed: int) -> tuple[np.ndarray, np.ndarray]:
    """Indices with the structure of real palette art (runs, repeated
    blocks, a little noise) and a palette of `colours` distinct entries."""
    rng = np.random.default_rng(seed)
    tile = rng.integers(0, colours, size=(7, 5), dtype=np.uint8)
    indices = np.tile(tile, (height // 7 + 1, width // 5 + 1))[:height, :width].copy()
    noise = rng.random((height, width)) < 0.1
    indices[noise] = rng.integers(0, colours, size=int(noise.sum()), dtype=np.uint8)
    palette = rng.choice(256 ** 3, size=colours, replace=False)
    palette = np.stack([palette >> 16, (palette >> 8) & 255, palette & 255], axis=1).astype(np.uint8)
    return indices, palette


def bmp_bytes(indices: np.ndarray, palette: np.ndarray, bits: int) -> bytes:
    """A bottom-up uncompressed BMP of 4 or 8 bits per pixel whose colour
    table holds exactly the palette's entries."""
    height, width = indices.shape
    stride = ((width * bits + 7) // 8 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        row = indices[y]
        if bits == 4:
            padded = np.append(row, np.uint8(0)) if width % 2 else row
            packed = (padded[0::2] << 4) | padded[1::2]
        else:
            packed = row
        rows += packed.tobytes().ljust(stride, b"\0")
    table = b"".join(bytes((int(b), int(g), int(r), 0)) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows), 2835, 2835, len(palette), 0)
    return header + info + table + bytes(rows)


@pytest.fixture(scope="session")
def program() -> Path:
    """The nuvolk program of this build (ctest names it)."""
    name = os.environ.get("NUVOLK_PROGRAM")
    if not name:
        pytest.skip("NUVOLK_PROGRAM not set")
    return Path(name)


def run_program(program: Path, *args: str | Path) -> subprocess.CompletedProcess:
    return subprocess.run([str(program), *map(str, args)], capture_output=True, timeout=120)
