#!/bin/sh
# vuhost given a Unix FIFO as its WAV file: nobody writes to it, so reading
# it would wait for ever. It must be refused in one line, status 2, at once.
# Usage: host_fifo.sh VUHOST.EXE (run by ctest inside ./vu test's session)
: "${WINEPREFIX:?run the tests through ./vu test}"
host="$1"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
mkfifo "$folder/fifo.wav"
fifo="$(winepath -w "$folder/fifo.wav" 2>/dev/null)"
status=0
# timeout only ends a hang; the host answers within a second or two.
timeout 60 wine "$host" --wav "$fifo" --no-audio --seconds 1 >"$folder/output" 2>&1 </dev/null ||
    status=$?
cat "$folder/output"
if [ "$status" -ne 2 ]; then
    echo "FAIL: exit status $status, not 2"
    exit 1
fi
if [ "$(grep -c . "$folder/output")" -ne 1 ] ||
    ! grep -qF "$fifo: not a file on disk" "$folder/output"; then
    echo "FAIL: not the one line that names the FIFO and says it is no file"
    exit 1
fi
echo "ok: the FIFO is refused"
