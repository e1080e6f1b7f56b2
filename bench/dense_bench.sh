#!/usr/bin/env bash
# Runs dense_bench on every BMP of a folder, four images at a time, and
# prints one line per image (name, pixels, bytes, encode and decode
# microseconds per pixel, peak KiB, check) and the total bytes.
#
# usage: bench/dense_bench.sh BUILD_DIR [CORPUS_DIR] [dense_bench options]
set -uo pipefail
build=${1:?build dir}
corpus=${2:-$(dirname "$0")/../../shared/corpus}
shift 2 2>/dev/null || shift $#
ls "$corpus"/*.bmp | xargs -P 4 -I{} "$build/bench/dense_bench" "$@" {} | sort >/tmp/dense_bench.$$
cat /tmp/dense_bench.$$
awk -F'\t' '{b += $3} END {print "TOTAL\t" b}' /tmp/dense_bench.$$
rm -f /tmp/dense_bench.$$
