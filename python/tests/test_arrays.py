"""compress / decompress / info through numpy arrays."""

from __future__ import annotations

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import nuvolk
from conftest import picture


@pytest.mark.parametrize("width, height, colours, format", [
    (1, 1, 2, "1.2"),
    (33, 17, 16, "1.2"),
    (47, 20, 5, "1.0"),
    (31, 29, 16, "1.1"),
    (65, 23, 256, "1.2"),
    (41, 9, 200, "1.0"),
    (3, 40, 256, "1.2"),  # narrow: stored as 1.1
    (33, 17, 5, "2.0"),
    (70, 31, 256, "2.0"),
])
def test_round_trip(width, height, colours, format):
    indices, palette = picture(width, height, colours, seed=width * height)
    data = nuvolk.compress(indices, palette, format=format)
    back, back_palette = nuvolk.decompress(data)
    assert back.dtype == np.uint8 and back.shape == (height, width)
    np.testing.assert_array_equal(back, indices)
    # The 1.x formats store 16 or 256 entries, 2.0 the palette as it is.
    stored = colours if format == "2.0" else 16 if colours <= 16 else 256
    assert back_palette.shape == (stored, 3)
    np.testing.assert_array_equal(back_palette[:colours], palette)
    assert not back_palette[colours:].any()  # padded with black
    expected_format = "1.1" if format == "1.2" and width <= 4 else format
    assert nuvolk.info(data) == nuvolk.Info(width, height, stored, expected_format)


def test_alpha_round_trips_in_the_dense_format():
    indices, palette = picture(40, 20, 12, seed=6)
    rgba = np.concatenate([palette, np.arange(0, 240, 20, dtype=np.uint8)[:, None]], axis=1)
    back, back_palette = nuvolk.decompress(nuvolk.compress(indices, rgba, format="2.0"))
    np.testing.assert_array_equal(back, indices)
    np.testing.assert_array_equal(back_palette, rgba)


def test_views_and_opaque_rgba_give_the_same_file():
    indices, palette = picture(60, 30, 16, seed=1)
    data = nuvolk.compress(indices, palette, level=9)
    # A strided view, a Fortran-ordered copy and an opaque RGBA palette hold
    # the same picture.
    wide = np.zeros((30, 120), np.uint8)
    wide[:, ::2] = indices
    rgba = np.concatenate([palette, np.full((16, 1), 255, np.uint8)], axis=1)
    assert nuvolk.compress(wide[:, ::2], palette, level=9) == data
    assert nuvolk.compress(np.asfortranarray(indices), rgba, level=9) == data


def test_options_reach_the_library():
    indices, palette = picture(50, 40, 256, seed=2)
    files = {
        "default": nuvolk.compress(indices, palette),
        "level 1": nuvolk.compress(indices, palette, level=1),
        "no acceleration": nuvolk.compress(indices, palette, acceleration=False),
        "1.0": nuvolk.compress(indices, palette, format="1.0"),
    }
    assert len(set(files.values())) == len(files)
    assert files["default"] == nuvolk.compress(indices, palette, level=0, verify=False)
    assert nuvolk.info(files["1.0"]).format == "1.0"


def test_progress_reports_phases_in_order():
    indices, palette = picture(40, 30, 16, seed=3)
    seen = []
    nuvolk.compress(indices, palette, progress=lambda phase, done, total: seen.append(phase))
    phases = list(dict.fromkeys(seen))
    assert phases[0] == "statistics" and "encoding" in phases and set(phases) <= set(nuvolk.PHASES)


def test_progress_can_stop_the_work():
    indices, palette = picture(40, 30, 16, seed=4)
    with pytest.raises(nuvolk.CancelledError) as caught:
        nuvolk.compress(indices, palette, progress=lambda phase, done, total: True)
    assert caught.value.code == -13

    def fails(phase, done, total):
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        nuvolk.compress(indices, palette, progress=fails)


GOOD_INDICES, GOOD_PALETTE = picture(20, 10, 16, seed=5)
ALPHA_PALETTE = np.concatenate([GOOD_PALETTE, np.full((16, 1), 128, np.uint8)], axis=1)

# (what is wrong, arguments, keywords, the exception, its library code or None)
COMPRESS_ERRORS = [
    ("indices of int64", (GOOD_INDICES.astype(np.int64), GOOD_PALETTE), {}, TypeError, None),
    ("indices as a list", (GOOD_INDICES.tolist(), GOOD_PALETTE), {}, TypeError, None),
    ("palette of float", (GOOD_INDICES, GOOD_PALETTE.astype(float)), {}, TypeError, None),
    ("1-D indices", (GOOD_INDICES.ravel(), GOOD_PALETTE), {}, ValueError, None),
    ("3-D indices", (GOOD_INDICES[None], GOOD_PALETTE), {}, ValueError, None),
    ("palette of 2 channels", (GOOD_INDICES, GOOD_PALETTE[:, :2]), {}, ValueError, None),
    ("empty palette", (GOOD_INDICES, GOOD_PALETTE[:0]), {}, ValueError, None),
    ("257 entries", (GOOD_INDICES, np.zeros((257, 3), np.uint8)), {}, ValueError, None),
    ("index beyond the palette", (GOOD_INDICES, GOOD_PALETTE[:int(GOOD_INDICES.max())]), {}, ValueError, None),
    ("unknown format", (GOOD_INDICES, GOOD_PALETTE), {"format": "1.3"}, ValueError, None),
    ("format as a number", (GOOD_INDICES, GOOD_PALETTE), {"format": 2}, TypeError, None),
    ("unknown keyword", (GOOD_INDICES, GOOD_PALETTE), {"quality": 3}, TypeError, None),
    ("threshold 0", (GOOD_INDICES, GOOD_PALETTE), {"threshold": 0.0}, nuvolk.ArgumentError, -1),
    ("level 10", (GOOD_INDICES, GOOD_PALETTE), {"level": 10}, nuvolk.ArgumentError, -1),
    ("loop limit 0", (GOOD_INDICES, GOOD_PALETTE), {"loop_limit": 0}, nuvolk.ArgumentError, -1),
    ("4096 wide", (np.zeros((1, 4096), np.uint8), GOOD_PALETTE), {}, nuvolk.UnsupportedError, -9),
    ("alpha in 1.2", (GOOD_INDICES, ALPHA_PALETTE), {}, nuvolk.UnsupportedError, -9),
]


@pytest.mark.parametrize("args, keywords, error, code",
                         [case[1:] for case in COMPRESS_ERRORS], ids=[case[0] for case in COMPRESS_ERRORS])
def test_compress_errors(args, keywords, error, code):
    calls = []
    with pytest.raises(error) as caught:
        nuvolk.compress(*args, progress=lambda *report: calls.append(report), **keywords)
    if code is None:
        assert calls == []  # refused before the library saw it
        assert not isinstance(caught.value, nuvolk.Error)
    else:
        assert caught.value.code == code and caught.value.message


GOOD_FILE = nuvolk.compress(GOOD_INDICES, GOOD_PALETTE)

DATA_ERRORS = [
    ("empty", b"", nuvolk.NotNuvolkError),
    ("a BMP", b"BM" + bytes(100), nuvolk.NotNuvolkError),
    ("the magic only", GOOD_FILE[:2], nuvolk.TruncatedError),
    ("cut in the pixels", GOOD_FILE[:-10], nuvolk.TruncatedError),
]


@pytest.mark.parametrize("data, error", [case[1:] for case in DATA_ERRORS], ids=[case[0] for case in DATA_ERRORS])
def test_decompress_errors(data, error):
    with pytest.raises(error) as caught:
        nuvolk.decompress(data)
    assert isinstance(caught.value, nuvolk.Error) and caught.value.code < 0


def test_data_must_be_bytes_like():
    with pytest.raises(TypeError):
        nuvolk.decompress("Zq")
    with pytest.raises(TypeError):
        nuvolk.info(12)
    # Any contiguous buffer will do.
    assert nuvolk.info(bytearray(GOOD_FILE)) == nuvolk.info(memoryview(GOOD_FILE))


def test_four_threads_give_the_serial_bytes():
    pictures = [picture(90, 70, 16 if n % 2 else 256, seed=100 + n) for n in range(8)]
    serial = [nuvolk.compress(i, p, level=7) for i, p in pictures]
    with ThreadPoolExecutor(4) as pool:
        parallel = list(pool.map(lambda ip: nuvolk.compress(*ip, level=7), pictures))
        restored = list(pool.map(nuvolk.decompress, parallel))
    assert parallel == serial
    for (indices, _), (back, _) in zip(pictures, restored):
        np.testing.assert_array_equal(back, indices)


def test_help_documents_everything():
    for name in nuvolk.__all__:
        value = getattr(nuvolk, name)
        if callable(value):
            assert value.__doc__, name
    assert nuvolk.compress.__annotations__["return"] in (bytes, "bytes")
    assert nuvolk.__version__.count(".") == 2
