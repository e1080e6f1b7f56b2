"""Output names and safe writing, as the program does them."""

from __future__ import annotations

import os
import tempfile
from pathlib import Path

_IMAGE_SUFFIXES = (".bmp", ".png", ".gif")


def output_name(src: Path, suffix: str) -> Path:
    """src with its extension replaced: pic.png -> pic.zqx, pic.zqx -> pic.bmp.

    A name without a known extension keeps its whole name, as the program
    completes such names before it derives the output.
    """
    if src.suffix.lower() in _IMAGE_SUFFIXES + (".zqx",):
        return src.with_suffix(suffix)
    return src.with_name(src.name + suffix)


def write_aside(dst: Path, data: bytes, overwrite: bool) -> None:
    """Writes data to a new temporary file in dst's directory, flushes it to
    disk and renames it to dst, so that dst is either absent (or its old
    self) or complete; never a part.

    Raises FileExistsError when dst exists and overwrite is false (checked
    again just before the rename).
    """
    directory = dst.parent
    fd, temp = tempfile.mkstemp(prefix=f"nuvolk-tmp-{os.getpid()}-", dir=directory)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temp, 0o666 & ~umask)
        if overwrite:
            os.replace(temp, dst)
        else:
            # A link fails when dst appeared meanwhile, where a rename would
            # replace it. File systems without links get the plain rename.
            try:
                os.link(temp, dst)
            except FileExistsError:
                raise FileExistsError(f"{dst} already exists") from None
            except OSError:
                if dst.exists():
                    raise FileExistsError(f"{dst} already exists") from None
                os.replace(temp, dst)
            else:
                os.unlink(temp)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    _sync_directory(directory)


def _sync_directory(directory: Path) -> None:
    try:
        fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)
