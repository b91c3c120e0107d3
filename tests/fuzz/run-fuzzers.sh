#!/bin/sh
# Fuzzes every target of a `fuzz` build for a bounded time, two at a time, starting from the
# seed corpus and the kept regressions. Fails when a target finds a fault; the input that found
# it is left in the work folder, to be kept in regressions/<target>/ once the fault is fixed.
#
#     tests/fuzz/run-fuzzers.sh BUILD_DIR SECONDS
set -eu
build="$1"
seconds="$2"
here="$(cd "$(dirname "$0")" && pwd)"
work="$build/tests/fuzz/work"
targets="fuzz_frame_rev1 fuzz_frame_rev2 fuzz_panner fuzz_clock"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

rm -rf "$work"
run() {
    target="$1"
    mkdir -p "$work/$target/corpus" "$work/$target/findings"
    cp "$here/corpus/$target/"* "$here/regressions/$target/"* "$work/$target/corpus/" 2>/dev/null || true
    if "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/$target/findings/" "$work/$target/corpus" \
        >"$work/$target/log" 2>&1; then
        echo "$target: $(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log") runs, no finding"
    else
        echo "$target: FAULT FOUND, input in $work/$target/findings/"
        tail -n 40 "$work/$target/log"
        return 1
    fi
}

status=0
set -- $targets
while [ $# -gt 0 ]; do
    run "$1" & first=$!
    second=""
    if [ $# -gt 1 ]; then
        run "$2" & second=$!
    fi
    wait "$first" || status=1
    if [ -n "$second" ]; then
        wait "$second" || status=1
        shift
    fi
    shift
done
exit $status
