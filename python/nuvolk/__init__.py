"""Lossless compression of palette images.

A palette image is a 2-D ``numpy.uint8`` array of indices (height, width)
and a palette, an (n, 3) or (n, 4) ``uint8`` array of RGB or RGBA entries.
:func:`compress` turns one into the bytes of a ``.zqx`` file and
:func:`decompress` gives it back exactly::

    import numpy as np, nuvolk
    indices = np.zeros((48, 48), np.uint8)
    palette = np.array([[0, 0, 0], [255, 255, 255]], np.uint8)
    data = nuvolk.compress(indices, palette, level=9)
    back, colours = nuvolk.decompress(data)

:func:`compress_file` and :func:`decompress_file` work on the image files the
``nuvolk`` program reads and writes, with the same output bytes. Every
function releases the GIL while the codec works, so threads compress side by
side. Failures of the library raise subclasses of :class:`Error`; arrays of
the wrong type or shape raise ``TypeError`` or ``ValueError`` before any work.
``nuvolk.dask`` compresses whole trees of files on a Dask cluster.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Callable, NamedTuple, Optional, Union

import numpy as np

from . import _nuvolk
from ._files import output_name, write_aside
from . import errors
from .errors import *  # noqa: F401,F403 (Error and its subclasses)

__version__: str = _nuvolk.version()

__all__ = [
    "__version__",
    "compress",
    "decompress",
    "info",
    "Info",
    "compress_file",
    "decompress_file",
    "read_image",
    "write_image",
    "FORMATS",
    "PHASES",
] + [name for name in errors.__all__ if name != "error_for"]

#: The formats by name, in the library's numbering.
FORMATS: tuple[str, ...] = ("1.0", "1.1", "1.2", "2.0")
#: The phases a progress callback is told, by the library's numbering.
PHASES: tuple[str, ...] = ("statistics", "weights", "encoding", "verifying", "decoding")
#: The kinds of image file, by the library's numbering (0: the default).
_KINDS: dict[str, int] = {"bmp": 1, "png": 2, "gif": 3}
_EXTENSIONS: dict[int, str] = {number: "." + name for name, number in _KINDS.items()}
#: The library's "format as the file asks" (image-file functions only).
_FORMAT_BY_FILE = -1

PathLike = Union[str, "os.PathLike[str]"]
#: progress(phase, done, total): phase is one of PHASES; done and total count
#: pixel rows (both 0 as a phase begins). A true return value stops the work
#: with CancelledError; an exception it raises stops it and is raised again.
ProgressCallback = Callable[[str, int, int], Optional[bool]]


class Info(NamedTuple):
    """What a compressed file holds, from its header."""

    width: int
    height: int
    colours: int  #: palette entries stored (16 or 256 in the 1.x formats)
    format: str  #: one of FORMATS


def _check_image(indices: np.ndarray, palette: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    if not isinstance(indices, np.ndarray) or indices.dtype != np.uint8:
        raise TypeError(f"indices must be a numpy.uint8 array, not {_describe(indices)}")
    if not isinstance(palette, np.ndarray) or palette.dtype != np.uint8:
        raise TypeError(f"palette must be a numpy.uint8 array, not {_describe(palette)}")
    if indices.ndim != 2:
        raise ValueError(f"indices must be 2-D (height, width), not of shape {indices.shape}")
    if palette.ndim != 2 or palette.shape[1] not in (3, 4) or not 1 <= palette.shape[0] <= 256:
        raise ValueError(f"palette must have shape (n, 3) or (n, 4) with n from 1 to 256, not {palette.shape}")
    if indices.size and int(indices.max()) >= palette.shape[0]:
        raise ValueError(
            f"index {int(indices.max())} is beyond the palette of {palette.shape[0]} entries")
    return np.ascontiguousarray(indices), np.ascontiguousarray(palette)


def _describe(value: object) -> str:
    if isinstance(value, np.ndarray):
        return f"an array of {value.dtype}"
    return type(value).__name__


def _format_number(format: Optional[str]) -> int:
    if format is None:
        return _FORMAT_BY_FILE
    if not isinstance(format, str):
        raise TypeError(f"format must be a string such as '1.2', not {type(format).__name__}")
    try:
        return FORMATS.index(format)
    except ValueError:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}") from None


def _progress_bridge(progress: Optional[ProgressCallback]) -> Optional[Callable[[int, int, int], bool]]:
    if progress is None:
        return None
    if not callable(progress):
        raise TypeError("progress must be callable")
    return lambda phase, done, total: bool(progress(PHASES[phase], done, total))


def _options(format: str, level: int, threshold: Optional[float], loop_limit: Optional[int],
             check_interval: Optional[int], acceleration: bool, palette_coding: bool, verify: bool,
             memory_budget: int, low_memory_dir: Optional[PathLike],
             progress: Optional[ProgressCallback]) -> dict:
    return {
        "format": _format_number(format),
        "level": level,
        "threshold": threshold,
        "loop_limit": loop_limit,
        "check_interval": check_interval,
        "acceleration": acceleration,
        "palette_coding": palette_coding,
        "verify": verify,
        "memory_budget": memory_budget,
        "low_memory_dir": None if low_memory_dir is None else os.fspath(low_memory_dir),
        "progress": _progress_bridge(progress),
    }


def _palette_out(palette: np.ndarray) -> np.ndarray:
    # Opaque palettes come back as RGB, the way most callers hold them.
    return palette[:, :3] if bool((palette[:, 3] == 255).all()) else palette


def compress(indices: np.ndarray, palette: np.ndarray, *, format: str = "1.2", level: int = 6,
             threshold: Optional[float] = None, loop_limit: Optional[int] = None,
             check_interval: Optional[int] = None, acceleration: bool = True, palette_coding: bool = True,
             verify: bool = True, memory_budget: int = 0, low_memory_dir: Optional[PathLike] = None,
             progress: Optional[ProgressCallback] = None) -> bytes:
    """Compresses a palette image into the bytes of a compressed file.

    Args:
        indices: 2-D ``uint8`` array (height, width), each value below the
            palette's length.
        palette: (n, 3) RGB or (n, 4) RGBA ``uint8`` array, 1 to 256 entries.
            The 1.x formats hold opaque entries only.
        format: "1.0", "1.1", "1.2" or "2.0". Images 4 pixels wide or less
            are stored as 1.1 when 1.2 is asked for.
        level: preset 1 (fastest) to 9 (densest); 6 is the default settings,
            0 no preset. A preset sets threshold or loop_limit over the value
            given here.
        threshold: the weight fitting stops when an iteration gains fewer
            bytes than this (> 0; None: 2.0).
        loop_limit: most iterations of the weight fitting (>= 1; None: no
            limit).
        check_interval: iterations between size checks (>= 1; None: 5).
        acceleration: extrapolate the weight fitting.
        palette_coding: code the palette adaptively (else store it plain).
        verify: decode the result again and compare before returning.
        memory_budget: bytes the call may use for its models; 0: no limit.
        low_memory_dir: keep the statistics in a temporary file in this
            directory instead of in memory.
        progress: see ``ProgressCallback``; called from the working thread
            with the GIL taken.

    Returns:
        The whole compressed file, the bytes the ``nuvolk`` program writes for
        the same image and options.

    Raises:
        TypeError: indices or palette not a ``uint8`` array.
        ValueError: a bad shape, an index beyond the palette, an unknown
            format.
        Error: a subclass for each failure of the library (ArgumentError for
            an option out of range, UnsupportedError for an image the format
            cannot hold, ...).
    """
    indices, palette = _check_image(indices, palette)
    options = _options(format, level, threshold, loop_limit, check_interval, acceleration, palette_coding,
                       verify, memory_budget, low_memory_dir, progress)
    return _nuvolk.compress(indices, palette, options)


def decompress(data: bytes, *, memory_budget: int = 0,
               progress: Optional[ProgressCallback] = None) -> tuple[np.ndarray, np.ndarray]:
    """Decompresses the bytes of a compressed file.

    Args:
        data: a bytes-like object holding the whole file.
        memory_budget: bytes the call may use; 0: no limit.
        progress: see ``ProgressCallback``.

    Returns:
        ``(indices, palette)``: indices a (height, width) ``uint8`` array,
        palette an (n, 3) ``uint8`` array, or (n, 4) when some entry is not
        opaque. The 1.x formats store 16 or 256 entries, so the palette may
        be longer than the one compressed (padded with black); the indices
        are the same.

    Raises:
        NotNuvolkError, TruncatedError, CorruptError, UnsupportedError, ...:
            the library's failures.
    """
    indices, palette, _ = _nuvolk.decompress(data, {"memory_budget": memory_budget,
                                                    "progress": _progress_bridge(progress)})
    return indices, _palette_out(palette)


def info(data: bytes) -> Info:
    """Reads the header of a compressed file without decoding the pixels.

    Raises:
        NotNuvolkError, TruncatedError, CorruptError, UnsupportedError.
    """
    width, height, colours, format = _nuvolk.info(data)
    return Info(width, height, colours, FORMATS[format])


def _kind_number(to: Optional[str], name: Optional[Path]) -> int:
    if to is None and name is not None:
        to = name.suffix[1:].lower() if name.suffix.lower() in (".bmp", ".png", ".gif") else None
    if to is None:
        return 0
    if not isinstance(to, str) or to.lower() not in _KINDS:
        raise ValueError(f"to must be one of {', '.join(_KINDS)}, not {to!r}")
    return _KINDS[to.lower()]


def read_image(src: PathLike) -> tuple[np.ndarray, np.ndarray]:
    """Reads an image file the program reads (BMP, PNG, GIF; the kind its
    extension names, else the kind its first bytes show) into arrays.

    Returns:
        ``(indices, palette)`` as :func:`decompress` gives them.

    Raises:
        OSError: the file cannot be read.
        UnsupportedError, CorruptError: not an image file this library
            reads, or a damaged one.
    """
    src = Path(src)
    indices, palette, _ = _nuvolk.read_image_file(src.read_bytes(), _kind_number(None, src))
    return indices, _palette_out(palette)


def write_image(dst: PathLike, indices: np.ndarray, palette: np.ndarray, *, to: Optional[str] = None,
                overwrite: bool = False) -> Path:
    """Writes arrays as an image file ("bmp", "png" or "gif"; by default the
    kind the name's extension says, else BMP), written aside and renamed
    into place.

    Raises:
        FileExistsError: dst exists and overwrite is false.
        TypeError, ValueError: as for :func:`compress`.
    """
    dst = Path(dst)
    indices, palette = _check_image(indices, palette)
    data = _nuvolk.write_image_file(indices, palette, _kind_number(to, dst))
    write_aside(dst, data, overwrite)
    return dst


def compress_file(src: PathLike, dst: Optional[PathLike] = None, *, overwrite: bool = False,
                  **options) -> Path:
    """Compresses an image file (BMP, PNG, GIF) into a compressed file.

    The output holds the same bytes the ``nuvolk`` program writes for this
    file with the same options. It is written to a temporary file beside it,
    flushed to disk and renamed into place, so a failure never leaves a part
    of it.

    Args:
        src: the image file.
        dst: the compressed file; by default src with its extension replaced
            by ``.zqx``.
        overwrite: replace an existing dst (else FileExistsError).
        **options: the keywords of :func:`compress`; ``format`` defaults to
            None, the program's choice without a format: 2.0 for PNG and GIF
            files, transparency and sides over 4095 (2.0 records the file's
            kind, so that decompression restores it), else 1.2.

    Returns:
        The path written.
    """
    src = Path(src)
    dst = output_name(src, ".zqx") if dst is None else Path(dst)
    if not overwrite and dst.exists():
        raise FileExistsError(f"{dst} already exists")
    data = _nuvolk.compress_image_file(src.read_bytes(), _kind_number(None, src),
                                       _options(**{**_COMPRESS_DEFAULTS, **options}))
    write_aside(dst, data, overwrite)
    return dst


def decompress_file(src: PathLike, dst: Optional[PathLike] = None, to: Optional[str] = None, *,
                    overwrite: bool = False, memory_budget: int = 0,
                    progress: Optional[ProgressCallback] = None) -> Path:
    """Restores the image file of a compressed file.

    Args:
        src: the compressed file.
        dst: the image file; by default src with the extension of the kind
            written for ``.zqx``.
        to: "bmp", "png" or "gif"; by default the kind dst's extension names,
            else the kind the compressed file records (format 2.0), else BMP.
        overwrite: replace an existing dst (else FileExistsError).

    Returns:
        The path written (written aside and renamed into place).
    """
    src = Path(src)
    kind = _kind_number(to, None if dst is None else Path(dst))
    data, written = _nuvolk.decompress_image_file(src.read_bytes(), kind,
                                                  {"memory_budget": memory_budget,
                                                   "progress": _progress_bridge(progress)})
    dst = output_name(src, _EXTENSIONS[written]) if dst is None else Path(dst)
    write_aside(dst, data, overwrite)
    return dst


# The keywords of compress, as the file functions take them.
_COMPRESS_DEFAULTS: dict = {
    "format": None, "level": 6, "threshold": None, "loop_limit": None, "check_interval": None,
    "acceleration": True, "palette_coding": True, "verify": True, "memory_budget": 0,
    "low_memory_dir": None, "progress": None,
}
