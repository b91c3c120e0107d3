#!/bin/sh
# qxhost play under load: N panners fed by one clock, every Pan streaming a ramp
# (scripts/chain-patch.py --fan), played live through a JACK server of the script's own (dummy
# driver, 48 kHz, 64-frame periods, no realtime scheduling) for QX_PLAY_SECONDS each (default
# 30), qxhost pinned to one core. One row per N: the server's xruns and DSP load, qxhost's
# processor time per period, and the periods in which it exceeded the period, unpreempted ("over")
# and preempted (a busy virtual machine charges the time its host runs others to the thread).
# Then the largest N that plays without an unpreempted period over budget: from 1000 doubling or
# halving, then halving the gap to an eighth. The first row, one panner, shows the xruns the
# server counts without any load of ours.
#
#     scripts/play-bench.sh           builds build/bench-native's qxhost and plug-ins first
#     scripts/play-bench.sh BUILD     uses a build folder as it is (build/native, ...)
#
# Environment: QX_PLAY_SECONDS, QX_BENCH_CPU (the core, default the last one).
set -eu
cd "$(dirname "$0")/.."

seconds="${QX_PLAY_SECONDS:-30}"
cpu="${QX_BENCH_CPU:-$(($(nproc) - 1))}"
build="${1:-build/bench-native}"
if [ $# -eq 0 ]; then
    cmake --preset bench-native -DQX_WERROR=ON >/dev/null
    cmake --build "$build" -j 2 --target qxhost panner_plugin clock_plugin
fi
build=$(cd "$build" && pwd) # the patch names the plug-ins from its own folder
qxhost="$build/tools/qxhost/qxhost"
panner="$build/panner/plugin/Module.so"
clock="$build/clock/plugin/Module.so"

scratch=$(mktemp -d)
server="qx-play-bench-$$"
export JACK_DEFAULT_SERVER="$server"
jackd -n "$server" --no-realtime -d dummy -r 48000 -p 64 >"$scratch/jackd.log" 2>&1 &
jackd_pid=$!
trap 'kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
tries=0
until jack_lsp >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "jackd did not answer within 10 s" >&2
        exit 1
    fi
    sleep 0.1
done

# Plays N panners; prints the row and leaves the periods over budget in $over.
play() {
    python3 scripts/chain-patch.py "$1" "$panner" "$clock" --fan >"$scratch/fan.json"
    taskset -c "$cpu" "$qxhost" play "$scratch/fan.json" --seconds "$seconds" --json \
        </dev/null >"$scratch/summary.json"
    row=$(python3 - "$1" "$scratch/summary.json" <<'EOF'
import json
import sys

s = json.load(open(sys.argv[2]))
print(f"{sys.argv[1]:>7} {s['periods_over_budget']:>6} "
      f"{s['preempted_periods_over_budget']:>9} {s['xruns']:>8} "
      f"{s['dsp_load_average']:>7.1f}% {s['dsp_load_max']:>7.1f}% "
      f"{s['cost_us_average']:>9.1f} {s['cost_us_max']:>9.1f} {s['period_us']:>8.1f}")
EOF
)
    echo "$row"
    over=$(echo "$row" | awk '{ print $2 }')
}

echo "load before: $(uptime)"
echo "panners   over preempted    xruns   DSP avg  DSP max  cost avg  cost max   period" \
    "(us; $seconds s each, core $cpu)"
play 1
play 100
# From 1000: doubling while it holds, or halving until it does; then halving the gap.
good=0
bad=0
count=1000
play "$count"
if [ "$over" -eq 0 ]; then
    while [ "$over" -eq 0 ] && [ "$count" -lt 64000 ]; do
        good=$count
        count=$((count * 2))
        play "$count"
    done
    bad=$count
else
    while [ "$over" -ne 0 ] && [ "$count" -gt 125 ]; do
        bad=$count
        count=$((count / 2))
        play "$count"
    done
    [ "$over" -eq 0 ] && good=$count
fi
while [ "$good" -gt 0 ] && [ $((bad - good)) -gt $((good / 8)) ]; do
    count=$(((good + bad) / 2))
    play "$count"
    if [ "$over" -eq 0 ]; then good=$count; else bad=$count; fi
done
echo "load after: $(uptime)"
echo "largest count without a period over budget: $good panners (one over budget at $bad)"
