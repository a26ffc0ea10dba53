#!/usr/bin/env bash
# The demo host through the test session's own sound server (./vu starts a
# PulseAudio with two null sinks, vu_sink with the server's defaults and
# vu_tuned made with norewinds=1), and on a terminal and in a log file.
#
#   sound_tests.sh VUHOST WATCH CASE [SETUPS|RUNS], WATCH being meter_watch.exe (it reads the
#   meter from the screen), CASE one of:
#     step [SETUPS]                   at 25 updates per second the meter's pixels light with
#                                     the step as it reaches the sink, wherever the step
#                                     falls between two updates; every sample of the file
#                                     reaches it, and --seconds ends the run once that much
#                                     has reached it; in each set-up (SINK:LATENCY, all four
#                                     of the two sinks with and without PULSE_LATENCY_MSEC=200
#                                     unless told)
#     load [SETUP]                    with every core busy, every sample of the file
#                                     reaches the sink, in order, in each of 10 runs of
#                                     the host started from the shell (nothing set unless told)
#     interrupt                       SIGINT mid-run, and Ctrl-C typed on a terminal: summary,
#                                     exit status 130, the last progress line and the summary
#                                     give one time; on a terminal the summary starts a line of
#                                     its own and the echoed ^C is not left in the progress line;
#                                     the second host that one started from the shell runs
#                                     ends when the first is killed
#     output                          a terminal gets no escape sequence per character, a log
#                                     file no \r; no sound device is one line, nothing on stderr,
#                                     and --list-devices and --input give that line too, status 2
#     channels                        5.1 and 7.1 files play whole into the stereo sink: a tone
#                                     on the centre reaches both sides alike, one on a left
#                                     surround the left alone, and the meter measures what
#                                     it measures without audio
#     bench RUNS                      audio-lead-ms and audio-tail-lost-ms of each set-up,
#                                     means over RUNS
# Prints every failure; exits non-zero on any.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
vuhost=$1
watch=$2
case_name=$3
source "$here/sound_helpers.sh"
# The meter's pixels may light this much before or after the step reaches the
# sink in any run, and this much on average: the goal is 25 and 10 ms, and the
# recording places the sink's samples on the clock to within a few ms.
lead_limit_ms=30
mean_lead_limit_ms=12
tail_limit_ms=5
# Where the step falls between two updates: one onset per run, across a period.
step_onsets_ms="800 808 816 824 832"
step_rate=25
# The file of the load runs: 3 s, its tone 2.5 s of it.
load_runs=10
load_onset_ms=500
load_tone_ms=2500
# The set-ups every timing case runs in: a sink, and the latency libpulse is
# told in PULSE_LATENCY_MSEC (none: Wine's own). vu_sink has the server's
# defaults (it renders ahead and rewinds, as a desktop's sound card does);
# vu_tuned never re-renders what it passed to its monitor. Only the host's
# runs get the setting: the recording keeps its short chunks.
setups="vu_sink: vu_sink:200 vu_tuned: vu_tuned:200"
# The run of the current set-up: its sink and the host's environment.
sink=vu_sink
host_env=()
by_hand="" # the host started from the shell, not by the screen watcher
load=""

# Takes the set-up SINK:LATENCY for the runs that follow.
use_setup() {
    sink=${1%%:*}
    local latency=${1#*:}
    host_env=()
    [ -n "$latency" ] && host_env=(PULSE_LATENCY_MSEC="$latency")
}

# The set-up's name in a line: the sink, and the latency setting if any.
setup_name() {
    echo "$sink${host_env[*]:+ ${host_env[*]}}"
}

# One run of a step file (step-ONSET.wav) through the sink, the meter watched
# from the screen, with any further vuhost arguments; prints the probe's
# measures.
measure_step_run() {
    local n=$1 wav="$scratch/step-$2.wav" rec="$scratch/rec-$1.raw" log="$scratch/meter-$1.log"
    local screen="$scratch/screen-$1.log"
    shift 2
    # Run by hand, from the shell as a user runs it, the meter is not watched
    # from the screen (a watcher would start it as a Windows program): the
    # meter log's updates stand in for the screen's changes.
    local host=(wine "$watch" "$(win "$screen")" "$(win "$vuhost")")
    [ -n "$by_hand" ] && { host=(wine "$vuhost"); screen=$log; }
    start_recording "$rec" "$sink.monitor" || { echo "recording-failed"; return; }
    if ! env PULSE_SINK="$sink" "${host_env[@]}" "${host[@]}" --wav "$(win "$wav")" \
        --ballistics peak --rate "$step_rate" --meter-log "$(win "$log")" "$@" \
        >"$scratch/run-$n.txt" 2>&1; then
        kill -TERM "$recorder"; wait "$recorder"
        echo "vuhost-failed"; cat "$scratch/run-$n.txt"
        return
    fi
    stop_recording "$rec"
    # A probe that broke says why in the result, which a failure prints.
    python3 "$here/step_probe.py" measure "$rec" "$wav" "$screen" "$log" 2>&1 | tr '\n' ' '
}

# Fails the run named $1 unless the sink got every sample of the file's tone, in order.
check_every_sample() {
    local n=$1 lost=$2 wrong=$3 silence=$4
    awk -v t="$lost" -v m="$tail_limit_ms" 'BEGIN { exit !(t <= m) }' ||
        fail "$n: the last $lost ms of the file never reached the sink"
    [ "$wrong" -eq 0 ] || fail "$n: $wrong samples of the tone reached the sink changed, out of order" \
        "or not at all ($silence ms of silence inside the tone: the host's stream ran dry)"
}

# The steps of one set-up; every limit holds in each set-up on its own.
step_setup() {
    local onset result lead lost wrong tone silence leads="" name
    name=$(setup_name)
    for onset in $step_onsets_ms; do
        result=$(measure_step_run "$onset" "$onset")
        read -r _ lead _ lost _ wrong _ _ _ silence _ <<<"$result"
        if [ -z "${wrong:-}" ]; then fail "$name, step at $onset ms: $result"; continue; fi
        echo "$name, step at $onset ms: $result"
        leads+=" $lead"
        awk -v l="$lead" -v m="$lead_limit_ms" 'BEGIN { exit !(l <= m && l >= -m) }' ||
            fail "$name, step at $onset ms: the meter lit $lead ms before the step reached the sink (limit ±$lead_limit_ms)"
        check_every_sample "$name, step at $onset ms" "$lost" "$wrong" "$silence"
    done
    echo "$leads" | awk -v m="$mean_lead_limit_ms" -v n="$name" '{ s = 0; for (i = 1; i <= NF; i++) s += $i
        if (NF) printf "%s: mean lead %.1f ms over %d steps\n", n, s / NF, NF
        exit !(NF && s / NF <= m && s / NF >= -m) }' ||
        fail "$name: on average the meter lit further from the step than ±$mean_lead_limit_ms ms"
    # The file's tone starts 0.8 s in: a run of one second ends 0.2 s into it.
    result=$(measure_step_run seconds 800 --seconds 1)
    read -r _ _ _ _ _ _ _ tone _ <<<"$result"
    echo "$name, --seconds 1: $result"
    awk -v t="${tone:-0}" -v m="$lead_limit_ms" 'BEGIN { exit !(t >= 200 - m && t <= 200 + m) }' ||
        fail "$name: --seconds 1 let ${tone:-no} ms of the tone reach the sink, not 200 ± $lead_limit_ms"
}

case_step() {
    need_sound_server
    local onset setup
    for onset in $step_onsets_ms 800; do
        python3 "$here/step_probe.py" wav "$scratch/step-$onset.wav" "$onset"
    done
    for setup in ${1:-$setups}; do
        use_setup "$setup"
        step_setup
    done
}

# The file played 10 times beside a load on every core, as a user runs it:
# from the shell into the sink with the server's defaults, nothing set in the
# environment (Wine's own 30 ms at the server runs dry on such a machine; the
# host enlarges it itself). The load is bounded in time so that a test killed
# midway leaves none behind for long.
case_load() {
    need_sound_server
    command -v stress-ng >/dev/null || { fail "stress-ng is not installed"; return; }
    use_setup "${1:-vu_sink:}"
    by_hand=1
    python3 "$here/step_probe.py" wav "$scratch/step-$load_onset_ms.wav" "$load_onset_ms" "$load_tone_ms"
    stress-ng --cpu "$(nproc)" --timeout 240s --quiet >/dev/null 2>&1 &
    load=$!
    on_exit 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null'
    local n result lead lost wrong silence name
    name=$(setup_name)
    for n in $(seq "$load_runs"); do
        result=$(measure_step_run "$n" "$load_onset_ms")
        read -r _ lead _ lost _ wrong _ _ _ silence _ <<<"$result"
        if [ -z "${wrong:-}" ]; then fail "$name, run $n under load: $result"; continue; fi
        echo "$name, run $n under load: $result"
        check_every_sample "$name, run $n under load" "$lost" "$wrong" "$silence"
    done
}

# The surround files: a layout, its channel count and speakers, and the tone's
# channel with the side(s) it must reach (both: the centre; left: a left
# surround, the back one of 5.1 and the side one of 7.1).
surround_cases="5.1:6:0x3F:2:both 5.1:6:0x3F:4:left 7.1:8:0x63F:2:both 7.1:8:0x63F:6:left"
# The sink gets the tone folded into its two channels: a centre at -3 dB on
# each side before the fold is scaled down, below it after (the server's
# fold takes 0.31, the host's own 0.29 for 5.1 and 0.23 for 7.1).
centre_lowest_db=-16
centre_highest_db=-3
# What a side that must stay silent may hold of the tone against the other.
silent_side_db=40

case_channels() {
    need_sound_server
    local entry layout channels mask tone sides wav rec out quiet result
    local left right heard gaps name
    for entry in $surround_cases; do
        IFS=: read -r layout channels mask tone sides <<<"$entry"
        name="$layout, tone on channel $tone"
        wav="$scratch/surround-$layout-$tone.wav" rec="$scratch/surround-$layout-$tone.raw"
        out="$scratch/surround-$layout-$tone.txt" quiet="$scratch/surround-$layout-$tone-quiet.txt"
        python3 "$here/channel_probe.py" wav "$wav" "$channels" "$mask" "$tone"
        start_recording "$rec" "vu_sink.monitor" || { fail "$name: the recording never began"; continue; }
        env PULSE_SINK=vu_sink wine "$vuhost" --wav "$(win "$wav")" >"$out" 2>&1 ||
            fail "$name: vuhost failed: $(tail -3 "$out")"
        stop_recording "$rec"
        ! grep -q "audio off" "$out" || fail "$name: $(grep "audio off" "$out")"
        grep -q "^vuhost: the signal ended" "$out" || fail "$name: the file did not play to its end: $(tail -3 "$out")"
        result=$(python3 "$here/channel_probe.py" measure "$rec" 2>&1)
        echo "$name: $result"
        read -r _ left _ right _ heard _ gaps <<<"$result"
        if [ -z "${gaps:-}" ]; then fail "$name: $result"; continue; fi
        # The tone lasts 1.5 s: a 10 ms window either way is how it falls.
        [ "$heard" -ge 1480 ] && [ "$heard" -le 1530 ] && [ "$gaps" -eq 0 ] ||
            fail "$name: the sink heard the tone for $heard ms with $gaps silent 10 ms windows, not 1500 ms whole"
        if [ "$sides" = both ]; then
            awk -v l="$left" -v r="$right" -v lo="$centre_lowest_db" -v hi="$centre_highest_db" \
                'BEGIN { d = l - r; exit !(d < 0.5 && d > -0.5 && l >= lo && l <= hi) }' ||
                fail "$name: the centre reached the sink at $left dB left, $right dB right (both $centre_lowest_db to $centre_highest_db dB alike)"
        else
            awk -v l="$left" -v r="$right" -v s="$silent_side_db" 'BEGIN { exit !(l > -40 && r < l - s) }' ||
                fail "$name: a left surround reached the sink at $left dB left, $right dB right (the left alone)"
        fi
        # The meter measures the file's own channels, played or not.
        wine "$vuhost" --wav "$(win "$wav")" --no-audio >"$quiet" 2>&1 || fail "$name: vuhost --no-audio failed"
        [ "$(grep "highest sample\|loudness:" "$out")" = "$(grep "highest sample\|loudness:" "$quiet")" ] &&
            grep -q "loudness:" "$out" ||
            fail "$name: played, the meter measured $(grep "loudness:" "$out"); silent, $(grep "loudness:" "$quiet")"
    done
}

# The lead and the tail lost of each set-up, means over RUNS steps.
case_bench() {
    need_sound_server
    local runs=$1 n onset result lead lost leads losts setup name
    for setup in $setups; do
        use_setup "$setup"
        name=$(setup_name)
        leads="" losts=""
        for n in $(seq "$runs"); do
            # The steps fall at even steps across an update period of 40 ms.
            onset=$((800 + (n - 1) * 40 / runs))
            python3 "$here/step_probe.py" wav "$scratch/step-$onset.wav" "$onset"
            result=$(measure_step_run "$n" "$onset")
            read -r _ lead _ lost _ <<<"$result"
            if [ -z "${lost:-}" ]; then fail "$name, run $n: $result"; continue; fi
            leads+=" $lead"; losts+=" $lost"
        done
        echo "$leads" | awk -v n="$name" '{ s = 0; lo = hi = $1; for (i = 1; i <= NF; i++) { s += $i; lo = $i < lo ? $i : lo; hi = $i > hi ? $i : hi }
            printf "audio-lead-ms %.1f   (%s; from the screen at 25 updates per second, mean of %d steps, %.1f to %.1f; positive: the meter is early)\n", NF ? s / NF : 0, n, NF, lo, hi }'
        echo "$losts" | awk -v n="$name" '{ s = 0; hi = $1; for (i = 1; i <= NF; i++) { s += $i; hi = $i > hi ? $i : hi }
            printf "audio-tail-lost-ms %.1f   (%s; mean of %d runs, at most %.1f: the end of the file that never reached the sink)\n", NF ? s / NF : 0, n, NF, hi }'
    done
}

case_interrupt() {
    local out="$scratch/interrupt.txt" meter="$scratch/interrupt-meter.log" host tries
    # A background job of a script starts with SIGINT ignored; Wine takes it anyway,
    # as from a terminal's Ctrl-C.
    wine "$vuhost" --seconds 60 --meter-log "$(win "$meter")" >"$out" 2>&1 &
    host=$!
    # Well into the run: the playback starts only once the sinks render.
    wait_heard "$meter" "$host"
    kill -INT "$host"
    local code
    wait_ended "$host" 15
    code=$?
    [ "$code" -ne 99 ] || fail "vuhost did not end within 15 s of SIGINT"
    [ "$code" -eq 130 ] || fail "vuhost ended with status $code after SIGINT, not 130"
    grep -q "^vuhost: interrupted (Ctrl-C) after [0-9.]* s$" "$out" || fail "no summary line of the interrupt"
    grep -q "^vuhost: updates sent: [1-9]" "$out" || fail "no count of the updates sent"
    same_time_in_progress_and_summary "$out" "in a log file"
    [ "$code" -eq 130 ] && [ "$status" -eq 0 ] || cat "$out"

    # Started from the shell, the host plays through a second one it starts
    # with a larger buffer at the sound server, and waits for it: the first
    # killed, the second goes too.
    rm -f "$meter"
    wine "$vuhost" --seconds 60 --meter-log "$(win "$meter")" >"$out" 2>&1 &
    host=$!
    wait_heard "$meter" "$host"
    local second="" child
    for child in $(pgrep -P "$host"); do
        grep -qz '^VUHOST_FIRST_HOST=' "/proc/$child/environ" 2>/dev/null && second=$child
    done
    if [ -z "$second" ]; then
        fail "the host started from the shell runs no second host: $(cat "$out")"
    else
        grep -qzx 'PULSE_LATENCY_MSEC=200' "/proc/$second/environ" ||
            fail "the second host has no PULSE_LATENCY_MSEC=200 in its environment"
    fi
    kill -KILL "$host"
    wait "$host" 2>/dev/null
    if [ -n "$second" ] && ! wait_until 15 ended "$second"; then
        fail "the second host still ran 15 s after the first was killed"
        kill -KILL "$second"
    fi

    # On a terminal, Ctrl-C typed as a user types it: the terminal echoes ^C
    # where the cursor is, in the progress line that is redrawn in place. The
    # host ends that line, without the ^C, before the summary.
    local tty="$scratch/interrupt-tty.txt" keys="$scratch/keys" script_pid
    mkfifo "$keys"
    exec 7<>"$keys"
    rm -f "$meter"
    script -qec "wine '$vuhost' --seconds 60 --meter-log '$(win "$meter")'" "$tty" <"$keys" >/dev/null 2>&1 &
    script_pid=$!
    wait_heard "$meter" "$script_pid" # a second of redraws of the line
    printf '\003' >&7
    if ! wait_until 15 ended "$script_pid"; then
        fail "vuhost on a terminal did not end within 15 s of Ctrl-C"
        host=$(descendant_named "$script_pid" vuhost.exe)
        [ -n "$host" ] && kill -KILL "$host"
    fi
    wait "$script_pid"
    exec 7>&-
    local screen="$scratch/interrupt-screen.txt"
    python3 "$here/terminal_screen.py" "$tty" >"$screen"
    grep -q "^vuhost: interrupted (Ctrl-C) after" "$screen" ||
        fail "on a terminal the interrupt's summary does not start a line: $(tail -4 "$screen")"
    ! grep -q "segments\? lit." "$screen" ||
        fail "on a terminal the progress line holds more than the progress: $(grep "segments\? lit" "$screen" | tail -1)"
    same_time_in_progress_and_summary "$screen" "on a terminal"
}

# The last progress line of the output file $1 and the summary give one time.
same_time_in_progress_and_summary() {
    local progress summary
    progress=$(grep "segments\? lit" "$1" | tail -1 | awk '{ print $1 }')
    summary=$(sed -n 's/^vuhost: interrupted (Ctrl-C) after \([0-9.]*\) s$/\1/p' "$1")
    [ -n "$progress" ] && [ "$progress" = "$summary" ] ||
        fail "$2 the last progress line says ${progress:-nothing} s, the summary ${summary:-nothing} s"
}

# The first process under $1 (children, grandchildren...) named $2.
descendant_named() {
    local pid child name
    for child in $(ps -o pid= --ppid "$1"); do
        name=$(ps -o comm= -p "$child")
        if [ "$name" = "$2" ]; then echo "$child"; return; fi
        pid=$(descendant_named "$child" "$2")
        if [ -n "$pid" ]; then echo "$pid"; return; fi
    done
}

case_output() {
    # On a terminal (script(1) gives the host one): Wine's console wraps each
    # write in a cursor hide/show pair, so per-character writes show as far more
    # pairs than there are lines and progress redraws.
    local tty="$scratch/tty.txt"
    script -qec "wine '$vuhost' --seconds 1 --no-audio" "$tty" >/dev/null 2>&1 ||
        fail "vuhost on a terminal failed"
    local pairs lines
    pairs=$(grep -o $'\e\\[?25l' "$tty" | wc -l)
    lines=$(tr '\r' '\n' <"$tty" | grep -c .)
    [ "$pairs" -le "$lines" ] || fail "$pairs cursor hide sequences for $lines lines on a terminal"
    grep -q "segments\? lit" "$tty" || fail "no progress line on a terminal"

    # In a log file: lines end in \n alone, no escape sequence, no redrawn line.
    local log="$scratch/log.txt"
    wine "$vuhost" --seconds 1 --no-audio >"$log" 2>&1 || fail "vuhost into a log file failed"
    ! grep -q $'\r' "$log" || fail "a log file holds \\r"
    ! grep -q $'\e' "$log" || fail "a log file holds escape sequences"
    [ "$(grep -c "segments\? lit" "$log")" -eq 1 ] || fail "a log file holds not one progress line"

    # No audio system at all: one line says so and why; nothing on stderr
    # (the audio drivers are what print the noise).
    local quiet="$scratch/quiet.txt"
    WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winealsa.drv,winepulse.drv,wineoss.drv=d" \
        wine "$vuhost" --seconds 0.5 >"$quiet" 2>"$scratch/quiet.err" || fail "vuhost without audio failed"
    [ "$(grep -c "audio off (no sound server or sound card)" "$quiet")" -eq 1 ] ||
        fail "no one line saying audio is off and why"
    [ ! -s "$scratch/quiet.err" ] || fail "vuhost without audio printed: $(head -3 "$scratch/quiet.err")"
    # The paths that need a device give the same answer, in one line, status 2.
    local args code
    for args in --list-devices --input; do
        WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winealsa.drv,winepulse.drv,wineoss.drv=d" \
            wine "$vuhost" $args --seconds 0.5 >"$quiet" 2>&1
        code=$?
        [ "$code" -eq 2 ] || fail "$args without audio ended with $code, not 2"
        [ "$(grep -c . "$quiet")" -eq 1 ] && grep -q "^vuhost: audio off (no sound server or sound card): " "$quiet" ||
            fail "$args without audio did not say so in the one line: $(cat "$quiet")"
    done
    [ "$status" -eq 0 ] || { cat -v "$log"; cat "$quiet"; }
}

case "$case_name" in
    step) case_step "${4:-}" ;;
    load) case_load "${4:-}" ;;
    interrupt) case_interrupt ;;
    output) case_output ;;
    channels) case_channels ;;
    bench) case_bench "${4:-5}" ;;
    *) echo "unknown case $case_name"; exit 2 ;;
esac
exit "$status"
