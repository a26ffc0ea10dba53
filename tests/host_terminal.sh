#!/usr/bin/env bash
# vuhost on a terminal as a user sees it: run in a tmux of its own, whose
# screen is read back as the terminal shows it.
#
#   host_terminal.sh VUHOST width   in a 50-column terminal the progress line is
#                                   redrawn in one row that fits, segment count
#                                   included, while the run goes and at its end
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

case "$case_name" in
    width) case_width ;;
    *) echo "unknown case $case_name"; exit 2 ;;
esac
exit "$status"
