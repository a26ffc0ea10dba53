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
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
win() { winepath -w "$1" 2>/dev/null; }

# Waits up to $2 tenths of a second for process $1 to end; kills it if it does not.
wait_ended() {
    local waited=0
    while kill -0 "$1" 2>/dev/null && [ $waited -lt "$2" ]; do sleep 0.1; waited=$((waited + 1)); done
    if kill -0 "$1" 2>/dev/null; then
        kill -KILL "$1"; wait "$1" 2>/dev/null
        return 99
    fi
    wait "$1"
}

# Waits up to 60 s for file $1 to hold $2 lines, while process $3 runs.
wait_lines() {
    local tries=0
    until [ "$(wc -l <"$1" 2>/dev/null || echo 0)" -ge "$2" ]; do
        kill -0 "$3" 2>/dev/null || return 1
        [ $tries -ge 600 ] && return 1
        sleep 0.1; tries=$((tries + 1))
    done
}

# A FIFO: its reader stamps each line as it comes; the host is still running
# when the first lines come, and each came within a second or so of its update.
mkfifo "$folder/log.fifo"
python3 -c '
import sys, time
with open(sys.argv[1]) as fifo, open(sys.argv[2], "w") as out:
    for line in fifo:
        out.write("%.6f %s" % (time.time(), line))
        out.flush()
' "$folder/log.fifo" "$folder/fifo-read.txt" &
reader=$!
wine "$host" --no-audio --seconds 4 --meter-log "$(win "$folder/log.fifo")" >"$folder/fifo-run.txt" 2>&1 &
run=$!
touch "$folder/fifo-read.txt"
wait_lines "$folder/fifo-read.txt" 5 "$run" || fail "a FIFO's reader got no line while the host ran"
wait_ended "$run" 600 || fail "the run into a FIFO ended with $?: $(cat "$folder/fifo-run.txt")"
wait_ended "$reader" 100
sent=$(sed -n 's/^vuhost: updates sent: \([0-9]*\).*/\1/p' "$folder/fifo-run.txt")
[ "$(wc -l <"$folder/fifo-read.txt")" -eq "${sent:-x}" ] ||
    fail "the FIFO's reader got $(wc -l <"$folder/fifo-read.txt") lines for ${sent:-no} updates sent"
awk '{ late = $1 - $2; if (late > worst) worst = late }
     END { printf "a FIFO'"'"'s reader got each line at most %.2f s after its update\n", worst
           exit !(NR > 0 && worst < 1.5) }' "$folder/fifo-read.txt" ||
    fail "a FIFO's reader waited too long for a line"

# Killed mid-run, as a crash ends it: what the file holds reaches to within
# about a second of the end. The file: two minutes of 8-bit silence.
python3 -c '
import sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(1); w.setframerate(8000)
    w.writeframes(bytes([128]) * 8000 * 120)
' "$folder/long.wav"
log="$folder/killed.log"
wine "$host" --wav "$(win "$folder/long.wav")" --no-audio --meter-log "$(win "$log")" >"$folder/killed-run.txt" 2>&1 &
run=$!
touch "$log"
if wait_lines "$log" 75 "$run"; then
    sleep 1
    killed=$(date +%s.%N)
    kill -KILL "$run"
    wait "$run" 2>/dev/null
    last=$(tail -1 "$log" | awk '{ print $1 }')
    awk -v k="$killed" -v l="${last:-0}" 'BEGIN { printf "killed: the log reaches %.2f s before the kill\n", k - l
        exit !(k - l < 1.5) }' || fail "a host killed mid-run lost more than its last second of the meter log"
else
    fail "the meter log got no lines while the host ran: $(cat "$folder/killed-run.txt")"
    kill -KILL "$run" 2>/dev/null
fi

# A day at 1000 updates a second: the run starts, logs, and Ctrl-C ends it.
log="$folder/day.log"
wine "$host" --no-audio --seconds 86400 --rate 1000 --meter-log "$(win "$log")" >"$folder/day-run.txt" 2>&1 &
run=$!
touch "$log"
if wait_lines "$log" 50 "$run"; then
    kill -INT "$run"
    wait_ended "$run" 300
    code=$?
    [ "$code" -eq 130 ] || fail "a day-long run ended with $code after SIGINT, not 130: $(cat "$folder/day-run.txt")"
else
    fail "a day-long run at 1000 updates a second logged nothing: $(cat "$folder/day-run.txt")"
    kill -KILL "$run" 2>/dev/null
fi

# A write that fails (a full disk): named at once, before the run's end;
# the run goes on to its end and says why it ended; status 1.
wine "$host" --no-audio --seconds 2 --meter-log 'Z:\dev\full' >"$folder/full.txt" 2>&1
code=$?
[ "$code" -eq 1 ] || fail "a meter log that could not be written ended with $code, not 1"
failed=$(grep -n "^vuhost: cannot write the meter log Z:\\\\dev\\\\full (.*)" "$folder/full.txt" | cut -d: -f1)
ended=$(grep -n "^vuhost: the time was up after" "$folder/full.txt" | cut -d: -f1)
[ -n "$failed" ] && [ -n "$ended" ] && [ "$failed" -lt "$ended" ] ||
    fail "the failed write was not named during the run: $(cat "$folder/full.txt")"
[ "$status" -eq 0 ] || cat "$folder"/*.txt
exit "$status"
