"""compress_file / decompress_file against the program's own output."""

from __future__ import annotations

import numpy as np
import pytest

import nuvolk
from conftest import bmp_bytes, picture, run_program

# (name, width, height, colours, bits, options, the program's options)
CASES = [
    ("wide16.bmp", 37, 21, 16, 4, {}, []),
    ("short_table.bmp", 20, 30, 5, 4, {"format": "1.0"}, ["-c", "0"]),
    ("narrow.bmp", 3, 25, 256, 8, {}, []),
    ("odd256.BMP", 51, 19, 256, 8, {"level": 9, "palette_coding": False}, ["-9", "-p"]),
    ("few256.bmp", 24, 24, 40, 8, {"format": "1.1", "acceleration": False}, ["-c", "1", "-a"]),
]


@pytest.mark.parametrize("name, width, height, colours, bits, options, flags", CASES, ids=[c[0] for c in CASES])
def test_files_match_the_program(tmp_path, program, name, width, height, colours, bits, options, flags):
    indices, palette = picture(width, height, colours, seed=width)
    src = tmp_path / name
    src.write_bytes(bmp_bytes(indices, palette, bits))
    theirs = tmp_path / "program"
    theirs.mkdir()
    assert run_program(program, *flags, "-o", theirs, src).returncode == 0

    ours = nuvolk.compress_file(src, **options)
    assert ours == src.with_suffix(".zqx")
    assert ours.read_bytes() == (theirs / ours.name).read_bytes()

    assert run_program(program, "-d", "-o", theirs, theirs / ours.name).returncode == 0
    restored = nuvolk.decompress_file(ours, tmp_path / "restored.bmp")
    assert restored.read_bytes() == (theirs / src.with_suffix(".bmp").name).read_bytes()
    back, back_palette = nuvolk.read_image(restored)
    np.testing.assert_array_equal(back, indices)
    np.testing.assert_array_equal(back_palette[:colours], palette)


@pytest.mark.parametrize("kind", ["png", "gif"])
def test_png_and_gif_match_the_program(tmp_path, program, kind):
    indices, palette = picture(45, 22, 6, seed=11)
    src = nuvolk.write_image(tmp_path / f"art.{kind}", indices, palette)
    original = src.read_bytes()
    theirs = tmp_path / "program"
    theirs.mkdir()
    # Without a format both take 2.0, which records the kind of file.
    assert run_program(program, "-o", theirs, src).returncode == 0
    ours = nuvolk.compress_file(src)
    assert ours.read_bytes() == (theirs / "art.zqx").read_bytes()
    assert nuvolk.info(ours.read_bytes()).format == "2.0"
    assert nuvolk.compress_file(src, tmp_path / "classic.zqx", format="1.2").read_bytes() != ours.read_bytes()

    # Restored by default as the recorded kind, as a BMP when asked.
    assert run_program(program, "-d", "-o", theirs, theirs / "art.zqx").returncode == 0
    assert run_program(program, "-d", "--to=bmp", "-o", theirs, theirs / "art.zqx").returncode == 0
    restored = nuvolk.decompress_file(ours, overwrite=True)
    assert restored == src
    assert restored.read_bytes() == (theirs / f"art.{kind}").read_bytes() == original
    as_bmp = nuvolk.decompress_file(ours, to="bmp")
    assert as_bmp == tmp_path / "art.bmp"
    assert as_bmp.read_bytes() == (theirs / "art.bmp").read_bytes()
    back, back_palette = nuvolk.read_image(as_bmp)
    np.testing.assert_array_equal(back, indices)
    np.testing.assert_array_equal(back_palette[:6], palette)


def test_arrays_and_files_agree(tmp_path):
    indices, palette = picture(30, 20, 16, seed=7)
    path = nuvolk.write_image(tmp_path / "a.bmp", indices, palette)
    assert nuvolk.compress_file(path, tmp_path / "a.zqx").read_bytes() == nuvolk.compress(indices, palette)


def test_failures_leave_nothing_behind(tmp_path):
    indices, palette = picture(30, 20, 16, seed=8)
    whole = bmp_bytes(indices, palette, 4)
    bad = tmp_path / "cut.bmp"
    bad.write_bytes(whole[: len(whole) - 40])
    with pytest.raises(nuvolk.Error):
        nuvolk.compress_file(bad)
    not_image = tmp_path / "text.bmp"
    not_image.write_bytes(b"hello, world\n" * 10)
    with pytest.raises(nuvolk.Error):
        nuvolk.compress_file(not_image)
    with pytest.raises(nuvolk.NotNuvolkError):
        nuvolk.decompress_file(not_image, tmp_path / "x.bmp")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cut.bmp", "text.bmp"]


def test_existing_outputs_are_kept_unless_overwrite(tmp_path):
    indices, palette = picture(30, 20, 16, seed=9)
    src = nuvolk.write_image(tmp_path / "a.bmp", indices, palette)
    dst = tmp_path / "a.zqx"
    dst.write_bytes(b"old")
    with pytest.raises(FileExistsError):
        nuvolk.compress_file(src)
    assert dst.read_bytes() == b"old"
    nuvolk.compress_file(src, overwrite=True)
    assert dst.read_bytes() == nuvolk.compress(indices, palette)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.bmp", "a.zqx"]
