#!/bin/sh
# Builds the benchmarks as the shipped 32-bit SSE2 code (Linux i386) and natively (x86-64, and
# an AVX2 variant where the processor has AVX2), runs each binary pinned to one core with
# repetitions, then the host against direct drive (native), and prints the tables of medians
# and ratios that docs/performance.md holds; last, qxhost play live through a JACK server of its
# own (scripts/play-bench.sh).
#
# Environment: QX_BENCH_REPETITIONS (default 9), QX_BENCH_MIN_TIME in seconds per repetition
# (default 0.1), QX_BENCH_CPU, the core to pin to (default the last one), QX_BENCH_FILTER (a
# Google Benchmark filter, default all).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench

repetitions="${QX_BENCH_REPETITIONS:-9}"
min_time="${QX_BENCH_MIN_TIME:-0.1}"
cpu="${QX_BENCH_CPU:-$(($(nproc) - 1))}"
filter="${QX_BENCH_FILTER:-.}"
results=build/bench-results
mkdir -p "$results"

cmake --preset bench-32 -DQX_WERROR=ON >/dev/null
cmake --build --preset bench-32 -j 2
cmake --preset bench-native -DQX_WERROR=ON >/dev/null
cmake --build --preset bench-native -j 2

binaries="sse2-i386:build/bench-32/bench/qx_bench x86-64:build/bench-native/bench/qx_bench"
if grep -qw avx2 /proc/cpuinfo && [ -x build/bench-native/bench/qx_bench_avx2 ]; then
    binaries="$binaries x86-64-v3:build/bench-native/bench/qx_bench_avx2"
fi

echo "load before: $(uptime)"
for entry in $binaries; do
    name="${entry%%:*}"
    binary="${entry#*:}"
    echo "== $name ($binary, core $cpu)"
    taskset -c "$cpu" "$binary" --benchmark_filter="$filter" \
        --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" \
        --benchmark_report_aggregates_only=true \
        --benchmark_out="$results/$name.json" --benchmark_out_format=json >/dev/null
done
# The host against direct drive: paired rounds of their own, no repetitions, each case in a
# process of its own. In one process a case is built on a heap the cases before it have cut up,
# so its instances lie spread out as they would not in a program that runs only the patch, and
# the host, which touches more memory per block, pays more for it (1000 checked panners at
# blocks of 64: 3.4 to 3.7 times direct drive after the other cases in three runs, 3.0 to 3.6
# alone in seven).
echo "== host (build/bench-native/bench/qx_patch_bench, core $cpu)"
rm -f "$results"/patch-*.json
patch_case=0
for name in $(build/bench-native/bench/qx_patch_bench --benchmark_list_tests \
    --benchmark_filter="$filter"); do
    patch_case=$((patch_case + 1))
    taskset -c "$cpu" build/bench-native/bench/qx_patch_bench --benchmark_filter="^$name\$" \
        --benchmark_out="$results/patch-$(printf %02d $patch_case).json" \
        --benchmark_out_format=json >/dev/null 2>&1
done
echo "load after: $(uptime)"

for entry in $binaries; do
    set -- "$@" "$results/${entry%%:*}.json"
done
python3 bench/report.py "$@"
python3 bench/report.py --patch "$results"/patch-*.json

# Live through JACK: the most panners one core plays in real time (about 5 minutes).
echo "== play"
scripts/play-bench.sh
