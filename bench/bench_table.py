#!/usr/bin/env python3
"""Prints the Markdown table of BENCHMARKS.md from the results of run_bench.sh:
    bench_table.py [build-bench/results]"""
import csv
import sys


def main(folder):
    stages = list(csv.DictReader(open(folder + "/stages.tsv"), delimiter="\t"))
    whole = {r["image"]: r for r in csv.DictReader(open(folder + "/whole.tsv"), delimiter="\t")}
    print("| image | pixels | colours | statistics s | estimation s (steps of set 7) | encoding s | verification s "
          "| decompression s | estimation share | decompression / statistics | peak MiB | .zqx bytes "
          "| nuvolk -f s | nuvolk -d s | cjxl -d 0 -e 9 s | djxl s | .jxl bytes |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    total = dict.fromkeys(["statistics_s", "estimation_s", "encoding_s", "verify_s", "decompress_s",
                           "compress_total_s", "nuvolk_c_s", "nuvolk_d_s", "cjxl_s", "djxl_s"], 0.0)
    zqx = jxl = 0
    for s in stages:
        name = s["image"][:-4] if s["image"].endswith(".bmp") else s["image"]
        w = whole.get(name, {})
        for key in total:
            total[key] += float(s.get(key) or w.get(key) or 0)
        zqx += int(s["bytes"])
        jxl += int(w.get("jxl_bytes") or 0)
        print(f"| {name} | {s['pixels']} | {s['colours']} | {float(s['statistics_s']):.3f} "
              f"| {float(s['estimation_s']):.3f} ({s['steps_0_7'].split(',')[7]}) | {float(s['encoding_s']):.3f} "
              f"| {float(s['verify_s']):.3f} | {float(s['decompress_s']):.3f} "
              f"| {100 * float(s['estimation_share']):.0f} % | {float(s['decompress_over_statistics']):.2f} "
              f"| {s['peak_mb']} | {s['bytes']} | {w.get('nuvolk_c_s', '')} | {w.get('nuvolk_d_s', '')} "
              f"| {w.get('cjxl_s', '')} | {w.get('djxl_s', '')} | {w.get('jxl_bytes', '')} |")
    t = total
    print(f"| **all** | | | {t['statistics_s']:.2f} | {t['estimation_s']:.2f} | {t['encoding_s']:.2f} "
          f"| {t['verify_s']:.2f} | {t['decompress_s']:.2f} "
          f"| {100 * t['estimation_s'] / t['compress_total_s']:.0f} % | {t['decompress_s'] / t['statistics_s']:.2f} "
          f"| | {zqx} | {t['nuvolk_c_s']:.2f} | {t['nuvolk_d_s']:.2f} | {t['cjxl_s']:.2f} | {t['djxl_s']:.2f} "
          f"| {jxl} |")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build-bench/results")
