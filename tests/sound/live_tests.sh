#!/usr/bin/env bash
# The demo host metering live input from the test session's own sound server
# (./vu starts a PulseAudio; each case loads null sinks of its own there, so
# nothing else playing meanwhile reaches its meter, and unloads them again).
#
#   live_tests.sh VUHOST WATCH follow     tones played into a sink and metered from its monitor
#                                         light the meter on the screen within the lag limit,
#                                         the mean over every tone of a few runs
#   live_tests.sh VUHOST WATCH silence    a source that sends nothing: the meter falls on the
#                                         wall clock and --seconds still ends the run
#   live_tests.sh VUHOST WATCH devices    --list-devices, the server's default source marked by
#                                         its name; --input meters it; a name that matches none;
#                                         loopback, which Wine refuses
#   live_tests.sh VUHOST WATCH lost       the source unloaded mid-run: one line, the summary,
#                                         status 1
#   live_tests.sh VUHOST WATCH interrupt  a live run goes on until SIGINT: the summary, 130
#   live_tests.sh VUHOST WATCH steady     a steady sine metered live on every meter, with and
#                                         without a latency setting: the frames heard follow
#                                         the device's clock, the run lasts what it heard,
#                                         every reading is the tone's level, no true peak over
#   live_tests.sh VUHOST WATCH bench N    input-lag-ms, the mean over N runs, and
#                                         live-clock-ratio over a minute
# WATCH is meter_watch.exe. Prints every failure; exits non-zero on any.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
vuhost=$1
watch=$2
case_name=$3
source "$here/sound_helpers.sh"
modules=()
unload_modules() {
    local m
    [ -n "${VU_SOUND_MONITOR:-}" ] && pactl set-default-source "$VU_SOUND_MONITOR" 2>/dev/null
    for m in "${modules[@]}"; do pactl unload-module "$m" 2>/dev/null; done
}
on_exit unload_modules
# The mean time from a sound reaching the sink to the meter lighting on the screen.
lag_limit_ms=30
# The host's default rate: a live input's rise is sent when it is read, not
# at the next tick, so the update period adds nothing to a rise's lag.
follow_rate=25
follow_runs=2

# A null sink of this case's own, NAME with the description NAME too; its
# monitor is the capture device "Monitor of NAME" under Wine.
add_sink() {
    local module
    module=$(pactl load-module module-null-sink sink_name="$1" norewinds=1 \
        sink_properties=device.description="$1") || { fail "cannot load a sink $1"; exit 1; }
    modules+=("$module")
    echo "$module"
}

# One run: tones into the sink VuLive, metered from its monitor, the meter's
# first segment watched on the screen; prints the probe's lags and mean.
measure_follow_run() {
    local n=$1 rec="$scratch/rec-$1.raw" log="$scratch/watch-$1.log" host
    start_recording "$rec" VuLive.monitor || { echo "recording-failed"; return; }
    # Peak ballistics at 0 dB = 0 dBFS: each quiet tone lights the first
    # segment at once and lets it go out before the next.
    wine "$watch" "$(win "$log")" "$vuhost" --input "Monitor of VuLive" --ballistics peak \
        --reference 0 --rate "$follow_rate" --seconds "$tones_seconds" >"$scratch/run-$n.txt" 2>&1 &
    host=$!
    wait_until 30 --while "$host" has_bytes "$log" 1
    paplay --device=VuLive "$scratch/tones.wav"
    wait_ended "$host" 30
    local code=$?
    kill -TERM "$recorder"; wait "$recorder"
    if [ "$code" -ne 0 ]; then
        echo "vuhost-failed $code $(tr '\n' ' ' <"$scratch/run-$n.txt")"
        return
    fi
    python3 "$here/input_probe.py" lag "$rec" "$log" 2>&1 | tr '\n' ' '
}

prepare_follow() {
    need_sound_server
    add_sink VuLive >/dev/null
    python3 "$here/input_probe.py" wav "$scratch/tones.wav"
    # The run goes on a second past the file's end.
    tones_seconds=$(python3 -c "import os; print(round(os.path.getsize('$scratch/tones.wav') / 176400 + 1, 1))")
}

case_follow() {
    prepare_follow
    local n result lags=""
    for n in $(seq "$follow_runs"); do
        result=$(measure_follow_run "$n")
        echo "run $n: $result"
        if ! grep -q "mean-ms" <<<"$result"; then fail "run $n: $result"; continue; fi
        lags+=" $(sed -n 's/.*lags-ms \([-0-9. ]*\) mean-ms.*/\1/p' <<<"$result")"
    done
    [ -n "${lags// /}" ] || return
    local mean
    mean=$(echo "$lags" | awk '{ s = 0; for (i = 1; i <= NF; i++) s += $i; printf "%.1f", s / NF }')
    awk -v l="$mean" -v m="$lag_limit_ms" 'BEGIN { exit !(l <= m) }' ||
        fail "the meter lit $mean ms after the tones reached the sink on average (limit $lag_limit_ms)"
}

case_bench() {
    prepare_follow
    local runs=$1 n result means=""
    for n in $(seq "$runs"); do
        result=$(measure_follow_run "$n")
        mean=$(sed -n 's/.*mean-ms \([-0-9.]*\).*/\1/p' <<<"$result")
        if [ -z "$mean" ]; then fail "run $n: $result"; continue; fi
        means+=" $mean"
    done
    echo "$means" | awk -v r="$follow_rate" '{ s = 0; for (i = 1; i <= NF; i++) s += $i; printf "input-lag-ms %.1f   (mean of %d runs of 6 tones, %d updates per second: from the sink to the screen)\n", NF ? s / NF : 0, NF, r }'
    # The live clock over a minute, as the server sends it and with 200 ms bursts.
    start_steady_tone
    local latency ratio
    for latency in "" 200; do
        result=$(steady_run 60 peak ${latency:+PULSE_LATENCY_MSEC=$latency})
        read -r _ ratio _ wall _ heard _ <<<"$result"
        if [ -z "${heard:-}" ]; then fail "live clock${latency:+ PULSE_LATENCY_MSEC=$latency}: $result"; continue; fi
        echo "live-clock-ratio $ratio   (${latency:+PULSE_LATENCY_MSEC=$latency; }frames heard against the wall clock over a minute: $heard s heard in $wall s)"
    done
}

# The steady tone: its peak level, on a scale whose 0 dB is 0 dBFS. Every
# meter reads a steady sine at its peak; its true peak is no higher.
steady_dbfs=-1.5
steady_tolerance_db=0.5
# The frames heard are never further ahead of the wall clock than this
# share of it, nor further behind than that and the time audio may wait
# before it is shown: with PULSE_LATENCY_MSEC=200 the server sends it 200 ms
# at a time, each some 250 ms after its start. A few seconds of such bursts
# do not give the pace itself to 1 %: ./vu bench measures it over a minute.
clock_tolerance=0.01
packet_delay_s=0.5
steady_seconds=5
steady_settle_s=1

# Plays the steady tone into the sink VuTone without a break until the case
# ends; sets steady_rate to its monitor's frames per second.
start_steady_tone() {
    need_sound_server
    add_sink VuTone >/dev/null
    python3 "$here/input_probe.py" sine "$steady_dbfs" |
        pacat --device=VuTone --format=s16le --rate=44100 --channels=2 --raw &
    tone=$!
    on_exit 'kill "$tone" 2>/dev/null'
    steady_rate=$(pactl list short sources | awk '$2 == "VuTone.monitor" { sub(/Hz$/, "", $6); print $6 }')
    [ -n "$steady_rate" ] || { fail "no monitor of VuTone"; exit 1; }
}

# One live run of the tone for SECONDS with BALLISTICS and the environment
# ENV...; prints the probe's line, then the host's summary of peaks.
steady_run() {
    local seconds=$1 ballistics=$2 log="$scratch/steady.log" out="$scratch/steady.txt"
    shift 2
    env "$@" wine "$vuhost" --input "Monitor of VuTone" --ballistics "$ballistics" --reference 0 \
        --seconds "$seconds" --meter-log "$(win "$log")" >"$out" 2>&1 ||
        { echo "vuhost-failed $(tr '\n' ' ' <"$out")"; return; }
    python3 "$here/input_probe.py" steady "$log" "$steady_rate" "$steady_settle_s" | tr '\n' ' '
    grep "true peak" "$out"
}

case_steady() {
    start_steady_tone
    local latency ballistics result ratio wall lowest highest peak clips name
    for latency in "" 200; do
        for ballistics in vu ppm1 ppm2 peak true-peak; do
            name="$ballistics${latency:+ PULSE_LATENCY_MSEC=$latency}"
            result=$(steady_run "$steady_seconds" "$ballistics" ${latency:+PULSE_LATENCY_MSEC=$latency})
            echo "$name: $result"
            read -r _ ratio _ wall _ heard _ ahead _ behind _ lowest _ highest _ <<<"$result"
            if [ -z "${highest:-}" ]; then fail "$name: $result"; continue; fi
            awk -v a="$ahead" -v b="$behind" -v w="$wall" -v t="$clock_tolerance" -v d="$packet_delay_s" \
                'BEGIN { exit !(a <= w * t && b <= w * t + d) }' ||
                fail "$name: the frames heard ran up to $ahead s ahead of the wall clock and $behind s behind it ($heard s heard in $wall s)"
            awk -v lo="$lowest" -v hi="$highest" -v l="$steady_dbfs" -v t="$steady_tolerance_db" \
                'BEGIN { exit !(lo >= l - t && hi <= l + t) }' ||
                fail "$name: a steady tone of $steady_dbfs dB read $lowest to $highest dB"
            peak=$(sed -n 's/.*true peak \([-0-9.]*\) dBTP.*/\1/p' <<<"$result")
            awk -v p="${peak:-99}" -v l="$steady_dbfs" -v t="$steady_tolerance_db" 'BEGIN { exit !(p <= l + t) }' ||
                fail "$name: a sine of $steady_dbfs dBFS read a true peak of ${peak:-no} dBTP"
            clips=$(sed -n 's/.*dBTP, \([0-9]*\) samples.*/\1/p' <<<"$result")
            [ "${clips:-1}" -eq 0 ] || fail "$name: ${clips:-no count of} samples over on a tone of $steady_dbfs dBFS"
        done
    done
}

# Whether the meter log $1 shows $2 segments lit or more.
lit() { awk -v n="$2" '$2 >= n { found = 1 } END { exit !found }' "$1" 2>/dev/null; }

case_silence() {
    need_sound_server
    add_sink VuQuiet >/dev/null
    # The tone (from 0.8 s in) plays on past the suspension below.
    python3 "$here/step_probe.py" wav "$scratch/step.wav" 800 20000
    local log="$scratch/meter.log" host player
    wine "$vuhost" --input "Monitor of VuQuiet" --ballistics peak --seconds 8 \
        --meter-log "$(win "$log")" >"$scratch/run.txt" 2>&1 &
    host=$!
    paplay --device=VuQuiet "$scratch/step.wav" &
    player=$!
    # Once the meter shows the tone, the sink is suspended: its monitor sends nothing more.
    wait_until 30 --while "$host" lit "$log" 7
    pactl suspend-sink VuQuiet 1
    local suspended
    suspended=$(date +%s.%N)
    wait_ended "$host" 30
    local code=$?
    kill "$player" 2>/dev/null; wait "$player" 2>/dev/null
    if [ "$code" -ne 0 ]; then
        fail "a source that sends nothing: vuhost ended with $code, not 0 (--seconds 8 must end it)"
        cat "$scratch/run.txt"; return
    fi
    # The peak reading falls 20 dB in 1.5 s: from the tone (+12 dB on the
    # scale) below the first segment (-50 dB) within 5 s, one segment at a time.
    awk -v s="$suspended" '
        $1 < s { before = $2 }
        $1 >= s + 4.7 { last = $2; late = 1 }
        END {
            if (before < 7) { print "the tone lit " before + 0 " segments, not 7"; exit 1 }
            if (!late) { print "the run ended before the reading could fall"; exit 1 }
            if (last != 0) { print "the meter still showed " last " segments 4.7 s after its source fell silent"; exit 1 }
        }' "$log" || fail "a source that sends nothing: $(awk -v s="$suspended" '$1 >= s' "$log" | awk 'NR % 25 == 1 { printf "%s ", $2 }')"
}

case_devices() {
    need_sound_server
    add_sink VuListed >/dev/null
    local out="$scratch/list.txt" code
    wine "$vuhost" --list-devices >"$out" 2>&1
    code=$?
    [ "$code" -eq 0 ] || fail "--list-devices ended with $code, not 0"
    grep -qx "capture  Monitor of VuListed" "$out" || fail "--list-devices does not list the monitor of a sink"
    grep -qx "render   VuListed" "$out" || fail "--list-devices does not list the sink"
    [ "$(grep -c '^capture  .*  (default)$' "$out")" -eq 1 ] || fail "--list-devices marks not one capture device the default"
    [ "$(grep -c '^render   .*  (default)$' "$out")" -eq 1 ] || fail "--list-devices marks not one render device the default"
    ! grep -qv '^\(capture\|render \)  ' "$out" || fail "--list-devices prints more than the devices"
    [ "$status" -eq 0 ] || cat "$out"

    # The server's default source, marked by its own name, and metered by it;
    # Wine's stand-in for the default ("PulseAudio") is not listed beside it.
    pactl set-default-source VuListed.monitor
    wine "$vuhost" --list-devices >"$out" 2>&1
    grep -qx "capture  Monitor of VuListed  (default)" "$out" ||
        fail "--list-devices does not mark the server's default source by its name: $(grep default "$out")"
    ! grep -q "PulseAudio" "$out" || fail "--list-devices lists Wine's stand-in for the default: $(cat "$out")"
    wine "$vuhost" --input --seconds 0.5 >"$out" 2>&1 || fail "--input did not run: $(cat "$out")"
    grep -q "^vuhost: metering the capture device 'Monitor of VuListed'" "$out" ||
        fail "--input does not name the server's default source: $(grep metering "$out")"
    pactl set-default-source "$VU_SOUND_MONITOR"

    # Each refusal: status 2 and one line saying it.
    local -a args=(
        '--input no-such-device' "no capture device's name contains 'no-such-device'; the capture devices are .*'Monitor of VuListed'"
        '--loopback'             "loopback capture .*(AUDCLNT_E_WRONG_ENDPOINT_TYPE.*\"Monitor of \.\.\.\" sources are capture devices.*--input \"Monitor of\"$"
    )
    local i
    for ((i = 0; i < ${#args[@]}; i += 2)); do
        # shellcheck disable=SC2086
        wine "$vuhost" ${args[i]} --seconds 5 >"$out" 2>&1
        code=$?
        [ "$code" -eq 2 ] || fail "${args[i]} ended with $code, not 2"
        [ "$(grep -c . "$out")" -eq 1 ] && grep -q "^vuhost: ${args[i + 1]}" "$out" ||
            fail "${args[i]} did not say in one line why: $(cat "$out")"
    done
    # A name is matched in any case.
    wine "$vuhost" --input "MONITOR OF vulisted" --seconds 0.5 >"$out" 2>&1 ||
        fail "--input in other case did not run: $(cat "$out")"
    grep -q "metering the capture device 'Monitor of VuListed'" "$out" ||
        fail "--input in other case metered no 'Monitor of VuListed': $(cat "$out")"
}

case_lost() {
    need_sound_server
    local module out="$scratch/lost.txt" log="$scratch/lost.log" host
    module=$(add_sink VuGone)
    wine "$vuhost" --input "Monitor of VuGone" --seconds 60 --meter-log "$(win "$log")" >"$out" 2>&1 &
    host=$!
    wait_heard "$log" "$host" # well into the run
    pactl unload-module "$module"
    wait_ended "$host" 15
    local code=$?
    [ "$code" -eq 1 ] || fail "a device lost mid-run ended with $code, not 1"
    grep -qx "vuhost: the input device went away mid-run (AUDCLNT_E_DEVICE_INVALIDATED)" "$out" ||
        fail "no one line of the device lost"
    grep -q "^vuhost: the input device was lost after [0-9.]* s$" "$out" || fail "no summary of the run"
    grep -q "^vuhost: updates sent: [1-9]" "$out" || fail "no count of the updates sent"
    [ "$status" -eq 0 ] || cat "$out"
}

# A live run without --seconds goes on until Ctrl-C: the summary, status 130.
case_interrupt() {
    need_sound_server
    add_sink VuStop >/dev/null
    local out="$scratch/interrupt.txt" log="$scratch/interrupt.log" host
    wine "$vuhost" --input "Monitor of VuStop" --meter-log "$(win "$log")" >"$out" 2>&1 &
    host=$!
    wait_heard "$log" "$host" # well into the run
    kill -0 "$host" 2>/dev/null || fail "a live run ended by itself: $(cat "$out")"
    kill -INT "$host"
    wait_ended "$host" 15
    local code=$?
    [ "$code" -eq 130 ] || fail "a live run ended with $code after SIGINT, not 130"
    grep -q "^vuhost: interrupted (Ctrl-C) after [0-9.]* s$" "$out" || fail "no summary line of the interrupt"
    grep -q "^vuhost: updates sent: [1-9]" "$out" || fail "no count of the updates sent"
    [ "$status" -eq 0 ] || cat "$out"
}

case "$case_name" in
    follow) case_follow ;;
    silence) case_silence ;;
    devices) case_devices ;;
    lost) case_lost ;;
    interrupt) case_interrupt ;;
    steady) case_steady ;;
    bench) case_bench "${4:-5}" ;;
    *) echo "unknown case $case_name"; exit 2 ;;
esac
exit "$status"
