#!/bin/sh
# The panner's and the clock's LV2 bundles in the LV2 world's own tools, none of ours:
#
#     lv2-test.sh CHECK QXHOST PANNER_FILE CLOCK_FILE
#
# with LV2_PATH naming the folders that hold qx-panner.lv2 and qx-clock.lv2, and PANNER_FILE and
# CLOCK_FILE the same modules built for qxhost. CHECK is one of
#   turtle   sord_validate passes both bundles' Turtle against the LV2 schemas
#   ports    lv2info lists every port with the expected type, symbol, range, default and entries
#   panner   lv2apply renders the panner for each pan law at three pan settings; each result
#            equals `qxhost render` of the same module and settings, sample for sample
#   clock    the same for the clock's outputs: running, in BPM, and stopped (asleep between resets)
#   jalv     both plug-ins run in jalv for a few seconds under a dummy jackd of their own, patched
#            together, with control changes from jalv's console, and exit without an error
set -eu
check=$1
qxhost=$2
panner=$3
clock=$4
panner_uri=urn:qx-modules:panner
clock_uri=urn:qx-modules:clock

work=$(mktemp -d)
jackd_pid=
jalv_pids=
cleanup() {
    for pid in $jalv_pids $jackd_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The bundle folder of a plug-in URI, as lilv finds it on LV2_PATH.
bundle_of() {
    lv2info "$1" | sed -n 's|^[[:space:]]*Bundle:[[:space:]]*file://||p'
}

# lv2info's port listing as sorted "port key value" lines.
port_facts() {
    lv2info "$1" | awk '
        /^\tPort [0-9]+:/ { port = $2; sub(":", "", port); key = ""; next }
        port == "" { next }
        /^\t\tScale Points:/ { key = "scale"; next }
        key == "scale" && /=/ {
            value = $1; label = $0; sub(/^[^"]*"/, "", label); sub(/"$/, "", label)
            print port, "scale", value, label; next }
        /^\t\t[A-Z][a-z]+:/ {
            key = tolower($1); sub(":", "", key); $1 = ""; sub(/^ +/, "")
        }
        key == "" || key == "scale" || /^[[:space:]]*$/ { next }
        { sub(/^[[:space:]]+/, ""); sub(/.*#/, ""); print port, key, $0 }' | sort
}

expect_ports() {
    port_facts "$1" >"$work/actual"
    sort >"$work/expected"
    diff "$work/expected" "$work/actual" || fail "lv2info $1: the ports above differ"
}

# compare LABEL LV2_WAV QX_WAV: equal sample for sample.
compare() {
    sndfile-cmp "$2" "$3" >"$work/cmp" 2>&1 || fail "$1: $(cat "$work/cmp")"
    echo "ok: $1"
}

case $check in
turtle)
    sord_validate /usr/lib/lv2/*.lv2/*.ttl "$(bundle_of $panner_uri)"/*.ttl \
        "$(bundle_of $clock_uri)"/*.ttl
    ;;

ports)
    expect_ports $panner_uri <<'EOF'
0 type AudioPort
0 type InputPort
0 symbol Audio_In
0 name Audio_In
1 type ControlPort
1 type InputPort
1 symbol Volume
1 name Volume +/-10
1 minimum -10.000000
1 maximum 10.000000
1 default 10.000000
2 type ControlPort
2 type InputPort
2 symbol Pan
2 name Pan +/-5
2 minimum -5.000000
2 maximum 5.000000
2 default 0.000000
3 type AudioPort
3 type OutputPort
3 symbol Left
3 name Left
4 type AudioPort
4 type OutputPort
4 symbol Right
4 name Right
5 type ControlPort
5 type InputPort
5 symbol Mode
5 name Mode
5 minimum 0.000000
5 maximum 2.000000
5 default 0.000000
5 properties enumeration
5 properties integer
5 scale 0.0 Balanced
5 scale 1.0 Peak
5 scale 2.0 Analogue
EOF
    expect_ports $clock_uri <<'EOF'
0 type ControlPort
0 type InputPort
0 symbol Freq
0 name Freq
0 minimum -10.000000
0 maximum 10.000000
0 default 0.000000
1 type AudioPort
1 type InputPort
1 symbol Reset
1 name Reset
2 type ControlPort
2 type InputPort
2 symbol Cycles
2 name Cycles
2 minimum 1.000000
2 maximum 32.000000
2 default 16.000000
3 type AudioPort
3 type OutputPort
3 symbol Clock
3 name Clock
4 type AudioPort
4 type OutputPort
4 symbol Impulse
4 name Impulse
5 type ControlPort
5 type InputPort
5 symbol Mode
5 name Mode
5 minimum 0.000000
5 maximum 1.000000
5 default 0.000000
5 properties enumeration
5 properties integer
5 scale 0.0 Hz
5 scale 1.0 BPM
EOF
    echo "ok: every port of both plug-ins"
    ;;

panner)
    # Control ports are in volts, qxhost's values in the module's scale (1.0 is 10 V).
    frames=11025
    sox -R -r 44100 -n -e floating-point -b 32 "$work/in.wav" synth "${frames}s" whitenoise \
        vol 0.5
    while read -r mode law pan_volts pan volume_volts volume; do
        name="$law pan $pan_volts V volume $volume_volts V"
        lv2apply -i "$work/in.wav" -o "$work/lv2.wav" -c Mode "$mode" -c Pan "$pan_volts" \
            -c Volume "$volume_volts" $panner_uri
        "$qxhost" render "$panner" --frames $frames --stream Audio_In=wav:"$work/in.wav" \
            --set Mode="$law" --set Pan="$pan" --set Volume="$volume" -o "$work/qx.wav" \
            >/dev/null
        compare "$name" "$work/lv2.wav" "$work/qx.wav"
        cp "$work/lv2.wav" "$work/$law$pan_volts.wav"
    done <<'EOF'
0 Balanced -5 -0.5 10 1
0 Balanced 0 0 10 1
0 Balanced 2.5 0.25 5 0.5
1 Peak -5 -0.5 10 1
1 Peak 0 0 10 1
1 Peak 2.5 0.25 5 0.5
2 Analogue -5 -0.5 10 1
2 Analogue 0 0 10 1
2 Analogue 2.5 0.25 5 0.5
EOF
    # The laws differ off the sides, so the controls did reach the module.
    ! sndfile-cmp "$work/Balanced2.5.wav" "$work/Peak2.5.wav" >/dev/null 2>&1 ||
        fail "Balanced and Peak gave the same output"
    ! sndfile-cmp "$work/Peak2.5.wav" "$work/Analogue2.5.wav" >/dev/null 2>&1 ||
        fail "Peak and Analogue gave the same output"
    ;;

clock)
    # Reset is an audio input. A 3 Hz square between -0.5 and 0.5 rises every third of a
    # second, which restarts the cycle and fires the impulse; qxhost gets the same steps as
    # value changes at their samples, read back from the file.
    frames=44100
    sox -r 44100 -n -e floating-point -b 32 "$work/reset.wav" synth "${frames}s" square 3 vol 0.5
    sndfile-convert -float32 "$work/reset.wav" "$work/reset.raw"
    steps=$(od -An -v -f -w4 "$work/reset.raw" |
        awk '{ if (NR == 1 || $1 != last) printf " --set Reset=%s@%d", $1, NR - 1; last = $1 }')
    [ "$(echo "$steps" | wc -w)" -eq 12 ] || fail "the reset square has unexpected steps: $steps"
    while read -r name freq_volts freq cycles_volts cycles mode mode_name; do
        lv2apply -i "$work/reset.wav" -o "$work/lv2.wav" -c Freq "$freq_volts" \
            -c Cycles "$cycles_volts" -c Mode "$mode" $clock_uri
        # shellcheck disable=SC2086 # one argument per word
        "$qxhost" render "$clock" --frames $frames $steps --set Freq="$freq" \
            --set Cycles="$cycles" --set Mode="$mode_name" -o "$work/qx.wav" >/dev/null
        compare "clock $name" "$work/lv2.wav" "$work/qx.wav"
    done <<'EOF'
running-5Hz-every-4 5 0.5 4 0.4 0 Hz
bpm-every-2 10 1 2 0.2 1 BPM
stopped-asleep-between-resets 0 0 16 1.6 0 Hz
EOF
    ;;

jalv)
    server=qx-lv2-jalv-$$
    export JACK_DEFAULT_SERVER=$server
    jackd --no-realtime -n "$server" -d dummy -r 48000 -p 64 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    tries=0
    until jack_lsp >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || fail "jackd did not answer: $(cat "$work/jackd.log")"
        sleep 0.1
    done
    # jalv reads commands from its standard input and quits at its end: each gets a pipe that
    # stays open until its plug-in's ports are patched and the commands are sent.
    mkfifo "$work/clock.in" "$work/panner.in"
    jalv -x -n qx-clock -c Freq=5 $clock_uri <"$work/clock.in" >"$work/clock.log" 2>&1 &
    clock_pid=$!
    jalv -x -n qx-panner $panner_uri <"$work/panner.in" >"$work/panner.log" 2>&1 &
    panner_pid=$!
    jalv_pids="$clock_pid $panner_pid"
    exec 3>"$work/clock.in" 4>"$work/panner.in"
    tries=0
    until jack_lsp | grep -q qx-clock:Clock && jack_lsp | grep -q qx-panner:Audio_In; do
        tries=$((tries + 1))
        kill -0 $clock_pid 2>/dev/null && kill -0 $panner_pid 2>/dev/null ||
            fail "jalv quit early: $(cat "$work/clock.log" "$work/panner.log")"
        [ $tries -lt 300 ] || fail "the plug-ins' ports did not appear: $(jack_lsp)"
        sleep 0.1
    done
    jack_connect qx-clock:Clock qx-panner:Audio_In
    sleep 1
    echo "Freq = 2" >&3
    echo "Mode = 2" >&4
    sleep 1
    echo "Cycles = 2" >&3
    echo "Pan = -2.5" >&4
    sleep 1
    exec 3>&- 4>&-
    status=0
    wait $clock_pid || status=$?
    wait $panner_pid || status=$?
    jalv_pids=
    cat "$work/clock.log" "$work/panner.log"
    [ $status -eq 0 ] || fail "jalv exited with status $status"
    ! grep -qi error "$work/clock.log" "$work/panner.log" || fail "jalv reported an error"
    grep -q "Pan = -2.5" "$work/panner.log" || fail "the panner's console took no command"
    grep -q "Cycles = 2" "$work/clock.log" || fail "the clock's console took no command"
    echo "ok: both plug-ins ran under jalv"
    ;;

*)
    fail "unknown check: $check"
    ;;
esac
