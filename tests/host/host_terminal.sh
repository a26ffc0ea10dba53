#!/usr/bin/env bash
# vuhost on a terminal as a user sees it: run in a tmux of its own, whose
# screen is read back as the terminal shows it.
#
#   host_terminal.sh VUHOST width      in a 50-column terminal the progress line is
#                                      redrawn in one row that fits, segment count
#                                      included, while the run goes and at its end
#   host_terminal.sh VUHOST interrupt  the host says at once that it starts, also while
#                                      its start-up still waits (on a plug-in that hangs in
#                                      InitQLXDLL); Ctrl-C then, and at moments from then on
#                                      into the run: status 130 and one line that says so,
#                                      or the summary. A run's own first line is drawn over
#                                      the starting line
# Prints every failure; exits non-zero on any.
set -uo pipefail
: "${WINEPREFIX:?run the tests through ./vu test}"
vuhost=$1
case_name=$2
scratch=$(mktemp -d)
socket="$scratch/tmux"
cleanup() {
    tmux -S "$socket" kill-server 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Starts COMMAND in a terminal of $1 columns; the screen is read with `screen`.
start_terminal() {
    local columns=$1
    shift
    tmux -S "$socket" -f /dev/null new-session -d -x "$columns" -y 40 "$*; echo \"status=\$?\"; sleep 600"
}
screen() { tmux -S "$socket" capture-pane -p -t 0; }

# Waits up to 60 s for the screen to show a line matching $1.
wait_screen() {
    local tries=0
    until screen | grep -q "$1"; do
        [ $tries -ge 600 ] && return 1
        sleep 0.1; tries=$((tries + 1))
    done
}

# The rows from the first that starts as a progress line does (the time
# heard) to the summary: one, unless the line wraps or runs down the screen.
progress_rows() {
    screen | awk '/^ +[0-9]+\.[0-9]+ s/ && !seen { on = seen = 1 }
                  /^vuhost: the time was up/ { on = 0 }
                  on && NF { rows = rows $0 "\n" } END { printf "%s", rows }'
}

case_width() {
    local columns=50
    start_terminal "$columns" "wine '$vuhost' --no-audio --seconds 4"
    wait_screen ' segments\? lit' || { fail "no progress line with the segment count during the run: $(screen)"; return; }
    local during
    during=$(progress_rows)
    wait_screen '^status=' || { fail "the run did not end: $(screen)"; return; }
    local after
    after=$(progress_rows)
    local when rows
    for when in during after; do
        rows=${!when}
        [ "$(grep -c . <<<"$rows")" -eq 1 ] ||
            fail "$when the run the progress line took $(grep -c . <<<"$rows") rows of a $columns-column terminal: $rows"
        grep -q '^ *[0-9.]* s  .*[0-9] segments\? lit$' <<<"$rows" ||
            fail "$when the run the progress line lacks the time or the segment count: $rows"
        [ "$(head -1 <<<"$rows" | wc -L)" -lt "$columns" ] ||
            fail "$when the run the progress line reaches the terminal's last column: $rows"
    done
    grep -q "^status=0$" <<<"$(screen)" || fail "the run ended with $(screen | grep status=)"
    [ "$status" -eq 0 ] || screen
}

# Ctrl-C typed as a user types it, $1 seconds after the host said it starts;
# prints the whole screen, so that a failure shows all the host said.
interrupt_after() {
    start_terminal 100 "trap : INT; wine '$vuhost' --no-audio --seconds 30 $2"
    wait_screen '^vuhost: starting' || { echo "no starting line: $(screen)"; return; }
    sleep "$1"
    tmux -S "$socket" send-keys -t 0 C-c
    wait_screen '^status=' || echo "no end within 60 s of Ctrl-C"
    screen | grep .
    tmux -S "$socket" kill-server 2>/dev/null
}

# The rows of an interrupted run's screen that tell what came of it.
outcome() { grep -E 'vuhost: interrupted|^status=|^vuhost: the ' <<<"$1" | tr '\n' ' '; }

case_interrupt() {
    local result delay hang
    # A plug-in whose InitQLXDLL hangs: the starting line shows meanwhile,
    # and Ctrl-C ends the host at once, before the guard's time limit would.
    hang="$(winepath -w "$(dirname "$vuhost")/broken_hang_init.dll" 2>/dev/null)"
    result=$(interrupt_after 1 "--plugin '$hang'")
    echo "a plug-in hanging in InitQLXDLL: $(outcome "$result")"
    grep -qx 'status=130' <<<"$result" && [ "$(grep -c 'interrupted' <<<"$result")" -eq 1 ] &&
        grep -q 'vuhost: interrupted (Ctrl-C) before the run began$' <<<"$result" ||
        fail "Ctrl-C while a plug-in hung in InitQLXDLL: $result"
    for delay in 0 0.05 0.1 0.2 0.4 0.8 1.5; do
        result=$(interrupt_after "$delay" "")
        echo "Ctrl-C $delay s after the starting line: $(outcome "$result")"
        grep -qx 'status=130' <<<"$result" || fail "Ctrl-C $delay s after the starting line: not status 130: $result"
        [ "$(grep -c 'vuhost: interrupted (Ctrl-C) \(before the run began\|after [0-9.]* s\)$' <<<"$result")" -eq 1 ] ||
            fail "Ctrl-C $delay s after the starting line: not one line that says so: $result"
        ! grep -q '^vuhost: the time was up' <<<"$result" || fail "Ctrl-C $delay s after the starting line: the run went on"
    done
    # The starting line holds no row of its own once the run's lines come.
    start_terminal 100 "wine '$vuhost' --no-audio --seconds 0.5"
    wait_screen '^status=' || fail "a short run did not end: $(screen)"
    screen | grep -q 'starting' && fail "the starting line stayed on the screen: $(screen)"
    screen | head -1 | grep -q '^vuhost: plug-in ' || fail "the run's first row is not its plug-in line: $(screen)"
}

case_scan() {
    # Twenty seconds of a 1 kHz tone at -23 dBFS, scanned thirty times over.
    local wav="$scratch/tone.wav" json="$scratch/scan.json" files="" i
    python3 - "$wav" <<'PYTHON'
import math, struct, sys
rate = 48000
one = [round(2326 * math.sin(2 * math.pi * 1000 * i / rate)) for i in range(rate // 1000 * 1000)]
data = struct.pack("<%dh" % (2 * len(one)), *[v for v in one for _ in (0, 1)]) * 20
fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PYTHON
    for i in $(seq 30); do files="$files '$(winepath -w "$wav")'"; done
    start_terminal 200 "trap : INT; wine '$vuhost' --scan $files --json '$(winepath -w "$json")'"
    wait_screen '^vuhost: loudness: ' || { fail "no file was scanned: $(screen)"; return; }
    tmux -S "$socket" send-keys -t 0 C-c
    wait_screen '^status=' || { fail "the scan did not end within 60 s of Ctrl-C: $(screen)"; return; }
    local result measured
    result=$(screen)
    # A line the ^C echo landed in front of still counts.
    measured=$(grep -c '^\(\^C\)\?vuhost: loudness: integrated -23.0 LUFS' <<<"$result")
    echo "Ctrl-C during a scan: $measured files measured; $(grep -E 'interrupted|^status=' <<<"$result" | tr '\n' ' ')"
    grep -qx 'status=130' <<<"$result" || fail "Ctrl-C during a scan: not status 130: $result"
    # (Wine's console draws no line over the ^C the terminal echoed.)
    grep -q 'vuhost: interrupted (Ctrl-C) \(while\|before\) scanning ' <<<"$result" ||
        fail "Ctrl-C during a scan: no line that says so: $result"
    [ "$measured" -ge 1 ] && [ "$measured" -lt 30 ] || fail "Ctrl-C during a scan: $measured files measured"
    [ "$(grep -c '"integratedLufs": -2[23]' "$json")" -eq "$measured" ] ||
        fail "the JSON does not hold the $measured files measured: $(cat "$json")"
}

case "$case_name" in
    width) case_width ;;
    interrupt) case_interrupt ;;
    scan) case_scan ;;
    *) echo "unknown case $case_name"; exit 2 ;;
esac
exit "$status"
