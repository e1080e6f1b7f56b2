"""A tree of files on a LocalCluster of two worker processes (loopback only),
checked byte for byte against the program."""

from __future__ import annotations

import faulthandler
import json
import logging
import subprocess
import sys
from pathlib import Path

import pytest

import nuvolk
import nuvolk.dask
from conftest import bmp_bytes, picture, run_program

distributed = pytest.importorskip("distributed")

# Whatever hangs, the run ends: the cluster test has this many seconds.
DEADLINE = 240


@pytest.fixture(scope="module")
def client():
    faulthandler.dump_traceback_later(DEADLINE, exit=True)
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                distributed.Client(cluster, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            addresses = [client.scheduler.address, *client.scheduler_info()["workers"]]
            assert all(a.startswith("tcp://127.0.0.1:") for a in addresses), addresses
            yield client
    finally:
        faulthandler.cancel_dump_traceback_later()


def make_tree(root, count=20):
    """`count` image files in three folders, BMP but for every fifth (PNG),
    the seventh one cut short."""
    names = []
    for n in range(count):
        colours = 16 if n % 3 else 256
        indices, palette = picture(17 + 3 * n, 12 + n, colours, seed=n)
        folder = root / ("icons", "sprites/large", "")[n % 3]
        folder.mkdir(parents=True, exist_ok=True)
        if n % 5 == 4:
            names.append(nuvolk.write_image(folder / f"pic{n:02}.png", indices, palette))
            continue
        data = bmp_bytes(indices, palette, 4 if colours == 16 else 8)
        path = folder / f"pic{n:02}.bmp"
        path.write_bytes(data[: len(data) // 2] if n == 7 else data)
        names.append(path)
    return names


def test_tree_matches_the_program(tmp_path, client, program):
    src = tmp_path / "src"
    files = make_tree(src)
    damaged = files[7]
    dst = tmp_path / "out"

    reports = nuvolk.dask.compress_tree(client, src, dst, timeout=DEADLINE / 2)

    assert [r.src for r in reports] == sorted(str(f) for f in files)
    by_name = {r.src: r for r in reports}
    bad = by_name.pop(str(damaged))
    assert bad.status == "failed" and bad.code is not None and bad.bytes_out == 0
    assert not (dst / damaged.relative_to(src)).with_suffix(".zqx").exists()

    # The program's outputs, file by file, compressed and restored again.
    theirs = tmp_path / "program"
    expected_restored = {}
    for n, (name, report) in enumerate(by_name.items()):
        assert report.status == "ok", report
        out = theirs / str(n)
        out.mkdir(parents=True)
        assert run_program(program, "-o", out, name).returncode == 0
        (zqx,) = out.iterdir()
        assert Path(report.dst).read_bytes() == zqx.read_bytes(), name
        assert report.bytes_in == Path(name).stat().st_size and report.bytes_out == zqx.stat().st_size
        assert run_program(program, "-d", "-o", out, zqx).returncode == 0
        (image,) = (p for p in out.iterdir() if p != zqx)  # BMP, or the PNG that 2.0 records
        expected_restored[Path(name).relative_to(src).with_suffix(image.suffix)] = image.read_bytes()
    assert run_program(program, "-o", theirs, damaged).returncode == 9

    written = sorted(p.relative_to(dst) for p in dst.rglob("*") if p.is_file())
    assert written == sorted(f.relative_to(src).with_suffix(".zqx") for f in files if f != damaged)

    back = tmp_path / "back"
    restored = nuvolk.dask.decompress_tree(client, dst, back, timeout=DEADLINE / 2)
    assert [r.status for r in restored] == ["ok"] * len(expected_restored)
    assert sorted(Path(r.dst).relative_to(back) for r in restored) == sorted(expected_restored)
    for name, data in expected_restored.items():
        assert (back / name).read_bytes() == data, name


def test_command_line_reports_the_damaged_file(tmp_path, client):
    src = tmp_path / "src"
    files = make_tree(src, count=8)
    report = tmp_path / "report.json"
    result = subprocess.run(
        [sys.executable, "-m", "nuvolk.dask", "--scheduler", client.scheduler.address, "--no-progress",
         "--report", str(report), str(src), str(tmp_path / "out")],
        capture_output=True, text=True, timeout=DEADLINE / 2)
    assert result.returncode == 1, result.stderr
    assert "8 files, 1 failed" in result.stderr and str(files[7]) in result.stderr
    entries = json.loads(report.read_text())
    assert [e["src"] for e in entries if e["status"] == "failed"] == [str(files[7])]
