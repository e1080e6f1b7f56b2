#!/usr/bin/env bash
# Whole-process processor time (user + system seconds) of format 2.0
# compression (nuvolk --format=2.0 -v, no verification pass), its
# decompression, and cjxl -d 0 -e 9 on one thread, image after image in one
# run, and the totals with the ratios to cjxl.
#
# usage: bench/dense_vs_jxl.sh BUILD_DIR [CORPUS_DIR]
set -uo pipefail
build=$(cd "${1:?build dir}" && pwd)
corpus=$(cd "${2:-$(dirname "$0")/../../shared/corpus}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%U %S'
seconds() { { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{print $1 + $2}'; }
printf 'image\tcompress_s\tdecompress_s\tcjxl_s\n'
tc=0 td=0 tj=0
for f in "$corpus"/*.bmp; do
    n=$(basename "$f" .bmp)
    cp "$f" "$work/$n.bmp"
    convert "$f" "png:$work/$n.png" 2>/dev/null
    c=$(cd "$work" && seconds "$build/nuvolk" --format=2.0 -v -f "$n.bmp")
    rm -f "$work/$n.bmp"
    d=$(cd "$work" && seconds "$build/nuvolk" -d -f "$n")
    j=$(seconds cjxl -d 0 -e 9 --num_threads=1 "$work/$n.png" "$work/$n.jxl")
    printf '%s\t%s\t%s\t%s\n' "$n" "$c" "$d" "$j"
    tc=$(echo "$tc + $c" | bc -l) td=$(echo "$td + $d" | bc -l) tj=$(echo "$tj + $j" | bc -l)
    rm -f "$work/$n".*
done
printf 'TOTAL\t%s\t%s\t%s\n' "$tc" "$td" "$tj"
printf 'ratio to cjxl: compress %.2f, decompress %.2f\n' "$(echo "$tc / $tj" | bc -l)" "$(echo "$td / $tj" | bc -l)"
