# What the test scripts share; sourced by bash after `set -uo pipefail`:
#   source "$(dirname "$0")/../support/script_helpers.sh"
# A scratch folder removed on exit, the script's status and its failures,
# Wine's names for paths, and waits on conditions. Every wait polls what it
# waits for and has a bound far beyond what a busy machine takes, so that
# only a hang reaches it.

status=0
fail() { echo "FAIL: $*"; status=1; }
win() { winepath -w "$1" 2>/dev/null; }

scratch=$(mktemp -d)
# Commands run on exit, the last one added first; the scratch folder goes last.
exit_commands=('rm -rf "$scratch"')
on_exit() { exit_commands=("$1" "${exit_commands[@]}"); }
run_exit_commands() {
    local command
    for command in "${exit_commands[@]}"; do eval "$command"; done
}
trap run_exit_commands EXIT

# wait_until SECONDS [--while PID] COMMAND...: runs COMMAND every 50 ms until
# it succeeds; false once SECONDS have passed, or once process PID has ended.
wait_until() {
    local bound=$1 start=$SECONDS pid=""
    shift
    if [ "$1" = --while ]; then pid=$2; shift 2; fi
    until "$@"; do
        [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && return 1
        [ $((SECONDS - start)) -ge "$bound" ] && return 1
        sleep 0.05
    done
}

ended() { ! kill -0 "$1" 2>/dev/null; }
has_lines() { [ "$(wc -l 2>/dev/null <"$1" || echo 0)" -ge "$2" ]; }
has_bytes() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge "$2" ]; }

# Waits up to $2 seconds for process $1, a child of this shell, to end and
# returns its status; kills it and returns 99 if it does not end.
wait_ended() {
    if ! wait_until "$2" ended "$1"; then
        kill -KILL "$1"; wait "$1" 2>/dev/null
        return 99
    fi
    wait "$1"
}

# Waits up to 60 s, while process $3 runs, for file $1 to hold $2 lines.
wait_lines() { wait_until 60 --while "$3" has_lines "$1" "$2"; }

# Copies each line of $1 into $2 as it comes, stamped with when it came
# (seconds since 1970, as the meter log's own times): from a FIFO until its
# writer closes it; from a file as it grows, until a SIGTERM, and then the
# rest. Start it before the writer, so that no line waits for the reader to
# start. Runs in the background, as process $stamper.
stamp_lines() {
    python3 -c '
import os, signal, stat, sys, time
stop = []
signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
source, out = sys.argv[1], sys.argv[2]
fifo = stat.S_ISFIFO(os.stat(source).st_mode)
with open(source) as lines, open(out, "w") as stamped:
    part = ""
    while True:
        part += lines.readline()
        if part.endswith("\n"):
            stamped.write("%.6f %s" % (time.time(), part))
            stamped.flush()
            part = ""
        elif fifo or stop:
            break
        else:
            time.sleep(0.02)
    if part:
        stamped.write("%.6f %s\n" % (time.time(), part))
' "$@" &
    stamper=$!
}

# The most any line of the stamped copy $1 (stamp_lines) came after its own
# time, in seconds; nothing when it holds no line.
latest_arrival() {
    awk '{ late = $1 - $2; if (NR == 1 || late > worst) worst = late }
         END { if (NR) printf "%.2f\n", worst }' "$1"
}
