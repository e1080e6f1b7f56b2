#!/usr/bin/env bash
# Builds nuvolk and its benchmark, measures every stage in process on a folder
# of BMP files (default ../shared/corpus), then times whole-process nuvolk and
# the lossless JPEG XL tools (cjxl -d 0 -e 9 / djxl) on the same images in the
# same run and prints the ratios. Installs libjxl-tools when it is missing.
# usage: bench/run_bench.sh [DIR]   (results in build-bench/results/)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath "${1:-../shared/corpus}")
out=build-bench/results
if ! command -v cjxl >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq libjxl-tools >/dev/null
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVOLK_TESTS=OFF >/dev/null
cmake --build build-bench >/dev/null
mkdir -p "$out/work"
bin=$(realpath build-bench/nuvolk)

echo "== stages, in process"
build-bench/bench/nuvolk_bench --tsv "$out/stages.tsv" "$dir" 2>/dev/null | tee "$out/stages.txt"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
printf 'image\tpixels\tbmp_bytes\tzqx_bytes\tjxl_bytes\tnuvolk_c_s\tnuvolk_d_s\tcjxl_s\tdjxl_s\n' > "$out/whole.tsv"
tc=0; td=0; tj=0; tk=0; bz=0; bj=0
for f in "$dir"/*.bmp; do
  name=$(basename "$f" .bmp)
  w="$out/work/$name"
  cp "$f" "$w.bmp"
  python3 bench/bmp_to_ppm.py "$f" "$w.ppm"
  t0=$(now); "$bin" -f "$w.bmp" 2>/dev/null; t1=$(now)
  rm -f "$w.bmp"; "$bin" -d -f "$w.zqx" 2>/dev/null; t2=$(now)
  t3=$(now); cjxl -d 0 -e 9 "$w.ppm" "$w.jxl" >/dev/null 2>&1; t4=$(now)
  djxl "$w.jxl" "$w.out.ppm" >/dev/null 2>&1; t5=$(now)
  px=$(head -c 40 "$w.ppm" | sed -n 2p | awk '{print $1*$2}')
  zb=$(stat -c %s "$w.zqx"); jb=$(stat -c %s "$w.jxl")
  c=$(calc "$t1 - $t0"); d=$(calc "$t2 - $t1"); j=$(calc "$t4 - $t3"); k=$(calc "$t5 - $t4")
  printf '%s\t%s\t%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%.3f\n' "$name" "$px" "$(stat -c %s "$f")" "$zb" "$jb" "$c" "$d" "$j" "$k" >> "$out/whole.tsv"
  tc=$(calc "$tc + $c"); td=$(calc "$td + $d"); tj=$(calc "$tj + $j"); tk=$(calc "$tk + $k")
  bz=$((bz + zb)); bj=$((bj + jb))
done
echo
echo "== whole process, same images, same run"
column -t "$out/whole.tsv"
printf '\nnuvolk: compress %.2f s, decompress %.2f s, %d bytes\n' "$tc" "$td" "$bz"
printf 'cjxl -d 0 -e 9: %.2f s, djxl %.2f s, %d bytes\n' "$tj" "$tk" "$bj"
printf 'compression time nuvolk / cjxl = %.3f (target at most 0.25); size nuvolk / jxl = %.3f\n' \
  "$(calc "$tc / $tj")" "$(calc "$bz / $bj")"
