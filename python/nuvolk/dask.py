"""Compressing and restoring whole trees of image files on a Dask cluster.

Each file is one task. Workers read the file, run the codec and write the
result to a temporary file in the destination directory, flushed to disk and
then renamed into place, so an interrupted or failing task never leaves a
partial output. A failing file gives a failed report and never stops the
others. Every worker must see the source and destination trees under the same
paths (one machine, or a shared file system) and have this package installed.

From Python::

    from distributed import Client
    import nuvolk.dask
    with Client("tcp://scheduler:8786") as client:
        reports = nuvolk.dask.compress_tree(client, "sprites", "archive", level=9)
    failed = [r for r in reports if r.status != "ok"]

From the shell (no --scheduler: a LocalCluster on this machine)::

    python3 -m nuvolk.dask --scheduler tcp://scheduler:8786 sprites archive

Progress shows on the cluster's dashboard (tasks named ``nuvolk-compress``
and ``nuvolk-decompress``) and, with ``progress=True`` or on the command line,
as Dask's progress bar.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import os
import sys
import time
import uuid
from pathlib import Path
from typing import Any, Iterable, Optional, Sequence

import nuvolk
from nuvolk import _nuvolk
from nuvolk._files import output_name, write_aside

__all__ = ["FileReport", "compress_tree", "decompress_tree", "main"]

_IMAGE_SUFFIXES = (".bmp", ".png", ".gif")


@dataclasses.dataclass
class FileReport:
    """The outcome of one file.

    Attributes:
        src, dst: the input and output paths.
        bytes_in, bytes_out: sizes of the input and of the output written
            (bytes_out 0 when nothing was written).
        seconds: time of the task on its worker, reading to renaming.
        status: "ok" or "failed".
        error: for a failed file, the exception's type and message.
        code: for a failure the library reported, its status code.
    """

    src: str
    dst: str
    bytes_in: int = 0
    bytes_out: int = 0
    seconds: float = 0.0
    status: str = "ok"
    error: Optional[str] = None
    code: Optional[int] = None


def _run_one(action: str, src: str, dst: str, overwrite: bool, options: dict, kind: int) -> FileReport:
    start = time.perf_counter()
    report = FileReport(src, dst)
    try:
        data = Path(src).read_bytes()
        report.bytes_in = len(data)
        target = Path(dst)
        if action == "compress":
            if not overwrite and target.exists():
                raise FileExistsError(f"{dst} already exists")
            out = _nuvolk.compress_image_file(data, nuvolk._kind_number(None, Path(src)), options)
        else:
            out, written = _nuvolk.decompress_image_file(data, kind, options)
            if kind == 0:
                # Named for the kind the file records.
                target = target.with_suffix(nuvolk._EXTENSIONS[written])
                report.dst = str(target)
            if not overwrite and target.exists():
                raise FileExistsError(f"{target} already exists")
        target.parent.mkdir(parents=True, exist_ok=True)
        write_aside(target, out, overwrite)
        report.bytes_out = len(out)
    except Exception as error:  # every failure becomes the file's report
        report.status = "failed"
        report.error = f"{type(error).__name__}: {error}"
        report.code = error.code if isinstance(error, nuvolk.Error) else None
    report.seconds = time.perf_counter() - start
    return report


def _plan(src_dir: Path, dst_dir: Path, suffixes: Sequence[str], new_suffix: str) -> list[tuple[str, str]]:
    """Input files below src_dir (sorted) with their outputs below dst_dir;
    anything already below dst_dir is left out."""
    src_dir, dst_dir = src_dir.resolve(), dst_dir.resolve()
    if not src_dir.is_dir():
        raise NotADirectoryError(f"{src_dir} is not a directory")
    pairs = []
    for root, dirs, files in os.walk(src_dir):
        here = Path(root)
        dirs[:] = sorted(d for d in dirs if (here / d).resolve() != dst_dir)
        for name in sorted(files):
            path = here / name
            if path.suffix.lower() in suffixes and not name.startswith("."):
                pairs.append((str(path), str(dst_dir / output_name(path.relative_to(src_dir), new_suffix))))
    return sorted(pairs)


def _submit(client: Any, action: str, pairs: list[tuple[str, str]], overwrite: bool, options: dict, kind: int,
            progress: bool, timeout: Optional[float]) -> list[FileReport]:
    from distributed import wait
    from distributed.diagnostics.progressbar import progress as progress_bar
    from dask.base import tokenize

    if not pairs:
        return []
    # Keys of their own for every run: a rerun must do the work again, never
    # pick up a result of the last run the scheduler still holds.
    run = uuid.uuid4().hex
    keys = [f"nuvolk-{action}-{tokenize(run, src, dst)}" for src, dst in pairs]
    futures = client.map(_run_one, [action] * len(pairs), [s for s, _ in pairs], [d for _, d in pairs],
                         [overwrite] * len(pairs), [options] * len(pairs), [kind] * len(pairs),
                         key=keys, pure=False)
    try:
        if progress:
            progress_bar(futures)
        wait(futures, timeout=timeout)
        reports = []
        for future, (src, dst) in zip(futures, pairs):
            if future.status == "finished":
                reports.append(future.result())
            else:
                # The task itself never raises: this is a lost worker or a
                # cancelled task.
                error = future.exception() if future.status == "error" else future.status
                reports.append(FileReport(src, dst, status="failed", error=f"{type(error).__name__}: {error}"))
        return reports
    finally:
        client.cancel([f for f in futures if not f.done()])


def compress_tree(client: Any, src_dir: "nuvolk.PathLike", dst_dir: "nuvolk.PathLike", *, overwrite: bool = False,
                  progress: bool = False, timeout: Optional[float] = None, **options: Any) -> list[FileReport]:
    """Compresses every image file (.bmp, .png, .gif, any case) below
    src_dir into the same place below dst_dir, ``.zqx`` for the extension.

    Args:
        client: a ``distributed.Client``.
        src_dir, dst_dir: the trees; dst_dir may lie inside src_dir.
        overwrite: replace existing outputs (else such a file fails).
        progress: show Dask's progress bar while waiting.
        timeout: seconds to wait for the whole tree (None: no limit).
        **options: the keywords of :func:`nuvolk.compress` but progress;
            checked here before any task starts.

    Returns:
        One FileReport per file, in sorted path order. The outputs are the
        bytes ``nuvolk`` writes for each file with the same options.
    """
    if "progress_callback" in options or "progress" in options:
        raise TypeError("compress_tree has no per-file progress callback")
    library_options = nuvolk._options(**{**nuvolk._COMPRESS_DEFAULTS, **options})
    pairs = _plan(Path(src_dir), Path(dst_dir), _IMAGE_SUFFIXES, ".zqx")
    return _submit(client, "compress", pairs, overwrite, library_options, 0, progress, timeout)


def decompress_tree(client: Any, src_dir: "nuvolk.PathLike", dst_dir: "nuvolk.PathLike", *, to: Optional[str] = None,
                    overwrite: bool = False, progress: bool = False, timeout: Optional[float] = None,
                    memory_budget: int = 0) -> list[FileReport]:
    """Restores every ``.zqx`` file below src_dir into the same place below
    dst_dir, as a "bmp", "png" or "gif" file (``to``; by default the kind
    each file records, else BMP), named for the kind.

    Returns:
        One FileReport per file, in sorted path order.
    """
    kind = nuvolk._kind_number(to, None)
    suffix = "." + (to.lower() if to else "bmp")
    pairs = _plan(Path(src_dir), Path(dst_dir), (".zqx",), suffix)
    return _submit(client, "decompress", pairs, overwrite, {"memory_budget": memory_budget}, kind, progress,
                   timeout)


def _summary(reports: Iterable[FileReport], seconds: float) -> str:
    reports = list(reports)
    failed = sum(r.status != "ok" for r in reports)
    bytes_in = sum(r.bytes_in for r in reports if r.status == "ok")
    bytes_out = sum(r.bytes_out for r in reports if r.status == "ok")
    return (f"{len(reports)} files, {failed} failed, {bytes_in} -> {bytes_out} bytes, "
            f"{seconds:.2f} s")


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line: ``python3 -m nuvolk.dask [options] SRC DST``."""
    parser = argparse.ArgumentParser(
        prog="python3 -m nuvolk.dask",
        description="Compress (or restore) every image file below SRC into DST on a Dask cluster.")
    parser.add_argument("src", metavar="SRC", help="the tree of input files")
    parser.add_argument("dst", metavar="DST", help="where the outputs go, in the same layout")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler, e.g. tcp://host:8786 (default: a LocalCluster on this machine)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the LocalCluster (default: one per core)")
    parser.add_argument("--dashboard", default="127.0.0.1:8787", metavar="HOST:PORT",
                        help="dashboard address of the LocalCluster (default 127.0.0.1:8787)")
    parser.add_argument("-d", "--decompress", action="store_true", help="restore .zqx files instead")
    parser.add_argument("--to", choices=("bmp", "png", "gif"), help="kind of image file to restore")
    parser.add_argument("--format", choices=nuvolk.FORMATS,
                        help="default: as the program chooses (2.0 for PNG, GIF, transparency; else 1.2)")
    parser.add_argument("--level", type=int, default=6, metavar="1..9")
    parser.add_argument("--threshold", type=float)
    parser.add_argument("--loop-limit", type=int)
    parser.add_argument("--check-interval", type=int)
    parser.add_argument("--no-acceleration", action="store_true")
    parser.add_argument("--plain-palette", action="store_true")
    parser.add_argument("--no-verify", action="store_true")
    parser.add_argument("--memory-budget", type=int, default=0, metavar="BYTES")
    parser.add_argument("-f", "--overwrite", action="store_true", help="replace existing outputs")
    parser.add_argument("--report", metavar="FILE", help="write the per-file reports there as JSON")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler, timeout=60)
    else:
        cluster = LocalCluster(n_workers=args.workers or len(os.sched_getaffinity(0)), threads_per_worker=1,
                               processes=True, host="127.0.0.1", dashboard_address=args.dashboard)
        client = Client(cluster)
    try:
        print(f"dashboard: {client.dashboard_link}", file=sys.stderr)
        start = time.perf_counter()
        if args.decompress:
            reports = decompress_tree(client, args.src, args.dst, to=args.to, overwrite=args.overwrite,
                                      progress=not args.no_progress, memory_budget=args.memory_budget)
        else:
            reports = compress_tree(client, args.src, args.dst, overwrite=args.overwrite,
                                    progress=not args.no_progress, format=args.format, level=args.level,
                                    threshold=args.threshold, loop_limit=args.loop_limit,
                                    check_interval=args.check_interval, acceleration=not args.no_acceleration,
                                    palette_coding=not args.plain_palette, verify=not args.no_verify,
                                    memory_budget=args.memory_budget)
        seconds = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for report in reports:
        if report.status != "ok":
            print(f"{report.src}: {report.error}", file=sys.stderr)
    print(_summary(reports, seconds), file=sys.stderr)
    if args.report:
        Path(args.report).write_text(json.dumps([dataclasses.asdict(r) for r in reports], indent=1) + "\n")
    return 0 if all(r.status == "ok" for r in reports) else 1


if __name__ == "__main__":
    # Run as a module the functions live in __main__; the tasks must name
    # them by the package's module so that workers import them.
    from nuvolk import dask as _module

    sys.exit(_module.main())
