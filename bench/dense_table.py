#!/usr/bin/env python3
"""Markdown tables of format 2.0 beside the shared peer figures.

usage: bench/dense_table.py DENSE_OUTPUT [PEERS_TSV] [MANIFEST_TSV]

DENSE_OUTPUT is what bench/dense_bench.sh prints (name, pixels, bytes,
encode and decode microseconds per pixel, peak KiB, check). Prints the
per-image table and the per-group table (groups from the manifest's group
column)."""
import sys

here = __file__.rsplit('/', 1)[0]
dense_path = sys.argv[1]
peers_path = sys.argv[2] if len(sys.argv) > 2 else here + '/../../shared/bench/peer-bytes-public.tsv'
manifest_path = sys.argv[3] if len(sys.argv) > 3 else here + '/../../shared/corpus/MANIFEST.tsv'


def rows(path):
    with open(path) as f:
        lines = [l.rstrip('\n').split('\t') for l in f if l.strip()]
    head = lines[0]
    return [dict(zip(head, l)) for l in lines[1:]]


peers = {r['file']: r for r in rows(peers_path) if r['file'] != 'TOTAL'}
groups = {r['file']: r['group'] for r in rows(manifest_path)}
dense = {}
with open(dense_path) as f:
    for line in f:
        p = line.rstrip('\n').split('\t')
        if len(p) >= 7 and p[0] != 'TOTAL':
            dense[p[0]] = dict(pixels=int(p[1]), bytes=int(p[2]), enc=float(p[3]), dec=float(p[4]),
                               peak=int(p[5]) / 1024.0)

print('| image | group | pixels | 2.0 bytes | paq8px | 1.2 | JPEG XL | 2.0 / paq8px | enc µs/px | dec µs/px | peak MiB |')
print('|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|')
sums = {}
order = []
for name in sorted(dense):
    d, p, g = dense[name], peers[name], groups[name]
    paq, f12, jxl = int(p['paq8px']), int(p['format12']), int(p['jxl_e9'])
    print(f"| {name[:-4]} | {g} | {d['pixels']:,} | {d['bytes']:,} | {paq:,} | {f12:,} | {jxl:,} | "
          f"{d['bytes'] / paq:.3f} | {d['enc']:.2f} | {d['dec']:.2f} | {d['peak']:.0f} |")
    if g not in sums:
        sums[g] = dict(bytes=0, paq=0, f12=0, jxl=0, pixels=0, enc=0.0, dec=0.0, peak=0.0)
        order.append(g)
    s = sums[g]
    s['bytes'] += d['bytes']; s['paq'] += paq; s['f12'] += f12; s['jxl'] += jxl
    s['pixels'] += d['pixels']; s['enc'] += d['enc'] * d['pixels']; s['dec'] += d['dec'] * d['pixels']
    s['peak'] = max(s['peak'], d['peak'])

print()
print('| group | 2.0 bytes | paq8px | 1.2 | JPEG XL | 2.0 / paq8px | 2.0 / 1.2 | enc µs/px | dec µs/px | peak MiB |')
print('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|')
total = dict(bytes=0, paq=0, f12=0, jxl=0, pixels=0, enc=0.0, dec=0.0, peak=0.0)
for g in order:
    s = sums[g]
    for k in ('bytes', 'paq', 'f12', 'jxl', 'pixels', 'enc', 'dec'):
        total[k] += s[k]
    total['peak'] = max(total['peak'], s['peak'])
for g, s in [(g, sums[g]) for g in order] + [('**total**', total)]:
    print(f"| {g} | {s['bytes']:,} | {s['paq']:,} | {s['f12']:,} | {s['jxl']:,} | {s['bytes'] / s['paq']:.3f} | "
          f"{s['bytes'] / s['f12']:.3f} | {s['enc'] / s['pixels']:.2f} | {s['dec'] / s['pixels']:.2f} | {s['peak']:.0f} |")
