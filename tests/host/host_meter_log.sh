#!/usr/bin/env bash
# vuhost's meter log as the run goes: a FIFO's reader gets each line within
# about a second of its update, a host killed mid-run leaves every line but
# the last second's in the file, a day-long run at 1000 updates a second
# starts (nothing is set aside for it in memory), and a write that fails is
# named while the run goes on, which then ends with status 1.
# Usage: host_meter_log.sh VUHOST.EXE (run by ctest inside ./vu test's session)
set -uo pipefail
: "${WINEPREFIX:?run the tests through ./vu test}"
host="$1"
source "$(dirname "$0")/../support/script_helpers.sh"

# Fails unless every line of the stamped copy $1 came within 1.5 s of its
# update, to reader $2; prints how late the latest came.
check_arrivals() {
    local worst
    worst=$(latest_arrival "$1")
    echo "$2 got each line at most ${worst:-?} s after its update"
    awk -v w="${worst:-99}" 'BEGIN { exit !(w < 1.5) }' || fail "$2 waited too long for a line"
}

# A FIFO: its reader stamps each line as it comes; the host is still running
# when the first lines come, and each came within a second or so of its update.
mkfifo "$scratch/log.fifo"
stamp_lines "$scratch/log.fifo" "$scratch/fifo-read.txt"
reader=$stamper
wine "$host" --no-audio --seconds 4 --meter-log "$(win "$scratch/log.fifo")" >"$scratch/fifo-run.txt" 2>&1 &
run=$!
touch "$scratch/fifo-read.txt"
wait_lines "$scratch/fifo-read.txt" 5 "$run" || fail "a FIFO's reader got no line while the host ran"
wait_ended "$run" 60 || fail "the run into a FIFO ended with $?: $(cat "$scratch/fifo-run.txt")"
wait_ended "$reader" 10
sent=$(sed -n 's/^vuhost: updates sent: \([0-9]*\).*/\1/p' "$scratch/fifo-run.txt")
[ "$(wc -l <"$scratch/fifo-read.txt")" -eq "${sent:-x}" ] ||
    fail "the FIFO's reader got $(wc -l <"$scratch/fifo-read.txt") lines for ${sent:-no} updates sent"
check_arrivals "$scratch/fifo-read.txt" "a FIFO's reader"

# Killed mid-run, as a crash ends it: what the file holds reaches to within
# about a second of the end. The file: two minutes of 8-bit silence.
python3 -c '
import sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(1); w.setframerate(8000)
    w.writeframes(bytes([128]) * 8000 * 120)
' "$scratch/long.wav"
# The file is read as it grows, each line stamped with when it reached it,
# and the host is killed once four seconds of lines have: every line reached
# the file within a second or so of its update, so a kill at any moment
# loses no more.
log="$scratch/killed.log"
touch "$log"
stamp_lines "$log" "$scratch/killed-read.txt"
wine "$host" --wav "$(win "$scratch/long.wav")" --no-audio --meter-log "$(win "$log")" >"$scratch/killed-run.txt" 2>&1 &
run=$!
if wait_lines "$scratch/killed-read.txt" 100 "$run"; then
    killed=$(date +%s.%N)
    kill -KILL "$run"
    wait "$run" 2>/dev/null
    kill -TERM "$stamper"
    wait_ended "$stamper" 10
    last=$(tail -1 "$log" | awk '{ print $1 }')
    awk -v k="$killed" -v l="${last:-0}" 'BEGIN { printf "killed: the log reaches %.2f s before the kill\n", k - l
        exit !(k - l < 1.5) }' || fail "a host killed mid-run lost more than its last second of the meter log"
    check_arrivals "$scratch/killed-read.txt" "the log file of a host killed mid-run"
else
    fail "the meter log got no lines while the host ran: $(cat "$scratch/killed-run.txt")"
    kill -KILL "$run" 2>/dev/null
    kill -TERM "$stamper"
fi

# A day at 1000 updates a second: the run starts, logs, and Ctrl-C ends it.
log="$scratch/day.log"
wine "$host" --no-audio --seconds 86400 --rate 1000 --meter-log "$(win "$log")" >"$scratch/day-run.txt" 2>&1 &
run=$!
touch "$log"
if wait_lines "$log" 50 "$run"; then
    kill -INT "$run"
    wait_ended "$run" 30
    code=$?
    [ "$code" -eq 130 ] || fail "a day-long run ended with $code after SIGINT, not 130: $(cat "$scratch/day-run.txt")"
else
    fail "a day-long run at 1000 updates a second logged nothing: $(cat "$scratch/day-run.txt")"
    kill -KILL "$run" 2>/dev/null
fi

# A write that fails (a full disk): named at once, before the run's end;
# the run goes on to its end and says why it ended; status 1.
wine "$host" --no-audio --seconds 2 --meter-log 'Z:\dev\full' >"$scratch/full.txt" 2>&1
code=$?
[ "$code" -eq 1 ] || fail "a meter log that could not be written ended with $code, not 1"
failed=$(grep -n "^vuhost: cannot write the meter log Z:\\\\dev\\\\full (.*)" "$scratch/full.txt" | cut -d: -f1)
ended=$(grep -n "^vuhost: the time was up after" "$scratch/full.txt" | cut -d: -f1)
[ -n "$failed" ] && [ -n "$ended" ] && [ "$failed" -lt "$ended" ] ||
    fail "the failed write was not named during the run: $(cat "$scratch/full.txt")"
[ "$status" -eq 0 ] || cat "$scratch"/*.txt
exit "$status"
