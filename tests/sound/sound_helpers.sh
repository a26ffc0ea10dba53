# What the sound test scripts share, besides what every test script does;
# sourced, after `set -uo pipefail`.
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_helpers.sh"
sound_probes=$(dirname "${BASH_SOURCE[0]}")

need_sound_server() {
    if [ -z "${VU_SOUND_MONITOR:-}" ] || ! pactl info >/dev/null 2>&1; then
        echo "FAIL: no sound server of the test session (run through ./vu test)"
        exit 1
    fi
}

# The recordings of a sink's monitor (step_probe.py record): 44.1 kHz, two
# channels of 16 bits.
recorded_bytes_per_second=176400

# Records the monitor $2 into $1 and returns once the recording's first audio
# is in the file, so that it runs before whatever plays next; the recorder
# is process $recorder. False, the recorder ended, if it never begins.
start_recording() {
    python3 "$sound_probes/step_probe.py" record "$1" "$2" &
    recorder=$!
    wait_until 30 --while "$recorder" has_bytes "$1" 1 && return
    kill -TERM "$recorder" 2>/dev/null; wait "$recorder"
    return 1
}

# Ends the recording $1 once it holds 0.3 s more of the sink's audio than
# now: whatever a host that has just ended still had on its way has reached
# the sink by then, by the sink's own clock.
stop_recording() {
    local size
    size=$(stat -c %s "$1")
    wait_until 30 --while "$recorder" has_bytes "$1" $((size + recorded_bytes_per_second * 3 / 10))
    kill -TERM "$recorder" 2>/dev/null
    wait "$recorder"
}

# Waits up to 20 s, while process $2 runs, until its meter log $1 shows a
# second of the signal heard.
heard_a_second() { awk '$3 >= 44100 { found = 1 } END { exit !found }' "$1" 2>/dev/null; }
wait_heard() { wait_until 20 --while "$2" heard_a_second "$1"; }
