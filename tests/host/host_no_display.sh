#!/bin/sh
# vuhost with no X display to open: it must say so and end with status 2,
# not run a meter that nobody can see. The display is taken away where Wine
# reads it, in the Unix environment of the program it starts.
#
# It runs in a Wine session of its own: the first program of a session
# starts Wine's desktop, and one started without a display would leave every
# other test of the session without one. The prefix is a copy of the test
# prefix by hard links, with registry files of its own (the only files a
# running Wine rewrites; it replaces them rather than writing into them).
# Usage: host_no_display.sh VUHOST.EXE (run by ctest inside ./vu test's session)
: "${WINEPREFIX:?run the tests through ./vu test}"
host="$1"
prefix="$WINEPREFIX-nodisplay"
# A copy whose mark is not the test prefix's own (one of an earlier build, or
# of another Wine) is made again.
if ! cmp -s "$WINEPREFIX/.vu-prefix" "$prefix/.vu-prefix"; then
    rm -rf "$prefix"
    cp -al "$WINEPREFIX" "$prefix"
    for registry in "$WINEPREFIX"/*.reg; do
        rm -f "$prefix/${registry##*/}"
        cp "$registry" "$prefix/"
    done
fi
export WINEPREFIX="$prefix"
output="$(mktemp)"
wav="$(mktemp --suffix=.wav)"
trap 'rm -f "$output" "$wav"; wineserver -k 2>/dev/null' EXIT
status=0
env -u DISPLAY wine "$host" --no-audio --seconds 1 >"$output" 2>&1 </dev/null || status=$?
cat "$output"
if [ "$status" -ne 2 ]; then
    echo "FAIL: exit status $status, not 2"
    exit 1
fi
lines=$(grep -c . "$output")
if [ "$lines" -ne 1 ] || ! grep -q "there is no display" "$output"; then
    echo "FAIL: not the one line that says there is no display"
    exit 1
fi
echo "ok: no display, status 2"

# A scan shows no meter: it needs no display. A second of a 1 kHz tone.
python3 - "$wav" <<'PYTHON'
import math, struct, sys
rate, frames = 48000, 48000
data = b"".join(struct.pack("<hh", *(2 * [round(8000 * math.sin(2 * math.pi * 1000 * i / rate))]))
                for i in range(frames))
fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PYTHON
status=0
env -u DISPLAY wine "$host" --scan "$(winepath -w "$wav")" >"$output" 2>&1 </dev/null || status=$?
cat "$output"
if [ "$status" -ne 0 ] || ! grep -q "^vuhost: loudness: integrated -[0-9.]* LUFS" "$output"; then
    echo "FAIL: a scan without a display did not measure its file (status $status)"
    exit 1
fi
echo "ok: a scan needs no display"
