# What the session's services share; sourced by each of them.
#
# A service keeps its state in the session folder VU_SESSION_DIR: the ids of
# the processes it started (NAME.pid) and what a program needs to reach it, as
# shell lines (NAME.env) that session/run reads for the programs that need it.
# So a service outlives the command that started it (a ctest fixture, say),
# and its stop, in another process, finds what to end.
: "${VU_SESSION_DIR:?name the session folder in VU_SESSION_DIR}"
: "${VU_BUILD_DIR:?name the build folder in VU_BUILD_DIR}"
SESSION_LIB="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$VU_SESSION_DIR"
# The locks ./vu holds while a session runs (descriptors 7 and 8) stay its
# own: a service, which may outlive it, holds neither.
exec 7>&- 8>&-

log() { printf 'vu: %s\n' "$*" >&2; }

# wait_for TRIES COMMAND...: polls COMMAND every 50 ms until it succeeds or
# TRIES polls have failed.
wait_for() {
    local tries=$1
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

# Whether PID is alive and still the program NAME this session started (a pid
# of an earlier session may have been given to another program since).
is_ours() {
    [ -n "$1" ] && grep -qa -- "$2" "/proc/$1/cmdline" 2>/dev/null
}

# stop_recorded NAME PROGRAM: ends the processes in NAME.pid that are still
# PROGRAM, waits for them (at most 5 s, then SIGKILL) and forgets NAME.
stop_recorded() {
    local pid pids=""
    for pid in $(cat "$VU_SESSION_DIR/$1.pid" 2>/dev/null); do
        if is_ours "$pid" "$2"; then kill "$pid" 2>/dev/null && pids="$pids $pid"; fi
    done
    for pid in $pids; do
        wait_for 100 eval "! is_ours $pid '$2'" || kill -KILL "$pid" 2>/dev/null || true
    done
    rm -f "$VU_SESSION_DIR/$1.pid" "$VU_SESSION_DIR/$1.env"
}

# launch_xvfb LOG: starts an Xvfb on a free display, detached from the caller's
# output; sets XVFB_DISPLAY and XVFB_PID. Xvfb picks the number itself
# (-displayfd), so sessions started at the same moment never race for one.
launch_xvfb() {
    local numberfile number
    numberfile="$(mktemp)"
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numberfile" >"$1" 2>&1 </dev/null &
    XVFB_PID=$!
    wait_for 200 eval "[ -s '$numberfile' ] || ! kill -0 $XVFB_PID 2>/dev/null" || true
    number="$(tr -dc 0-9 <"$numberfile")"
    rm -f "$numberfile"
    if [ -n "$number" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
        XVFB_DISPLAY=":$number"
        return 0
    fi
    kill "$XVFB_PID" 2>/dev/null || true
    return 1
}
