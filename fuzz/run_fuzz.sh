#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them side by side, as many at
# a time as there are processors.
#
# usage: fuzz/run_fuzz.sh [SECONDS] [WORKERS]
#   SECONDS  how long each target runs (default 600); 0 runs until Ctrl-C
#   WORKERS  fuzzing processes per target (default 1)
#
# The seed corpora are written fresh into build-fuzz/seeds/<target>; what a
# run learns is kept in build-fuzz/corpus/<target> for the next run. An input
# that crashes a target is saved in build-fuzz/artifacts/<target>/ and makes
# the script exit with status 1; reproduce it with
#   build-fuzz/fuzz/fuzz_<target> build-fuzz/artifacts/<target>/crash-...
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
workers=${2:-1}
build=build-fuzz
targets=(decode bmp roundtrip png gif bmp_variants decode_dense)

CXX=${CXX:-clang++} cmake -S . -B "$build" -G Ninja -DNUVOLK_FUZZ=ON -DNUVOLK_TESTS=OFF -DNUVOLK_BENCH=OFF >/dev/null &&
    cmake --build "$build" -j"$(nproc)" || exit 1
rm -rf "$build/seeds"
"$build/fuzz/make_fuzz_seeds" "$build/seeds" || exit 1

options=(-max_total_time="$seconds" -rss_limit_mb=4096 -timeout=60 -print_final_stats=1)
[ "$workers" -gt 1 ] && options+=(-fork="$workers")

# At most one target per processor at a time: on a small machine the
# targets run in waves, each still for SECONDS of its own.
slots=$(nproc)
[ "$slots" -lt 1 ] && slots=1

# Ctrl-C reaches the targets too; each then stops and prints its figures.
trap ':' INT
status=0

# Waits for the target and reports it; 1 when it found a defect.
finish() {
    local target=$1 pid=$2 code
    while true; do
        wait "$pid"
        code=$?
        # A wait cut short by the interrupt returns above 128 while the
        # target is still finishing.
        kill -0 "$pid" 2>/dev/null || break
    done
    local log="$build/fuzz_$target.log"
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$')
    if [ "$code" -ne 0 ] && ! grep -q 'run interrupted' "$log"; then
        echo "fuzz_$target: FAILED after ${runs:-?} runs (exit $code), see $log:"
        grep -m 5 -E 'ERROR|SUMMARY|defect|failed' "$log"
        return 1
    fi
    echo "fuzz_$target: ${runs:-?} runs, no defect"
}

for ((first = 0; first < ${#targets[@]}; first += slots)); do
    wave=("${targets[@]:first:slots}")
    pids=()
    for target in "${wave[@]}"; do
        mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
        "$build/fuzz/fuzz_$target" "${options[@]}" -artifact_prefix="$build/artifacts/$target/" \
            "$build/corpus/$target" "$build/seeds/$target" >"$build/fuzz_$target.log" 2>&1 &
        pids+=($!)
    done
    for i in "${!wave[@]}"; do
        finish "${wave[$i]}" "${pids[$i]}" || status=1
    done
done
exit $status
