#!/usr/bin/env bash
# ./vu as a newcomer first meets it, in the build folder just tested:
# - a mistyped command is named, with the usage, and ends with status 2;
# - `./vu demo` on a built tree prints only the host's own lines, no build
#   progress, for --help and for a refused option alike;
# - every Wine prefix ./vu makes in the build folder is 32-bit and shares its
#   files with the one template by hard links, so together they take one prefix's room.
# Usage: check_vu.sh VU BUILD_DIR VUHOST.EXE (run by ctest inside ./vu test's session)
set -uo pipefail
: "${WINEPREFIX:?run the tests through ./vu test}"
vu=$1
build=$2
vuhost=$3
source "$(dirname "$0")/../support/script_helpers.sh"

code=0
"$vu" dmeo >"$scratch/dmeo.out" 2>"$scratch/dmeo.err" || code=$?
[ "$code" -eq 2 ] || fail "./vu dmeo ended with status $code, not 2"
grep -q "dmeo is no command" "$scratch/dmeo.err" || fail "./vu dmeo does not say dmeo is no command: $(head -2 "$scratch/dmeo.err")"
grep -q "./vu demo" "$scratch/dmeo.err" || fail "./vu dmeo prints no usage"

# The demo runs on the session's display, which has no window manager: no
# snapshots, and its own prefix beside the tests'.
for args in "--help" "--rat 50"; do
    expected=0
    # shellcheck disable=SC2086 # the arguments are split on purpose
    wine "$vuhost" $args >"$scratch/host.txt" 2>&1 || expected=$?
    code=0
    # shellcheck disable=SC2086
    VU_BUILD_DIR="$build" "$vu" demo $args >"$scratch/demo.txt" 2>&1 </dev/null || code=$?
    ! grep -q "wine client error" "$scratch/host.txt" ||
        fail "wine vuhost.exe $args lost its server connection on the way out: $(grep "wine client error" "$scratch/host.txt")"
    [ "$code" -eq "$expected" ] || fail "./vu demo $args ended with status $code, the host alone with $expected"
    if ! cmp -s "$scratch/host.txt" "$scratch/demo.txt"; then
        fail "./vu demo $args prints other lines than the host's own (- the host alone, + the demo):"
        diff -u --label "wine vuhost.exe $args" --label "./vu demo $args" \
            "$scratch/host.txt" "$scratch/demo.txt" | head -40
    fi
done

template="$build/wineprefix-template"
shared=$(stat -c %i "$template/drive_c/windows/system32/kernel32.dll" 2>/dev/null)
[ -n "$shared" ] || fail "no prefix template in $build"
# The prefixes ./vu makes, by name: the template, the tests' three and the
# demo's. Others in the folder (a user's own) are not ./vu's to judge.
for name in template "" desktop dpi demo; do
    prefix="$build/wineprefix${name:+-$name}"
    grep -qx '#arch=win32' "$prefix/system.reg" 2>/dev/null || fail "${prefix##*/} is missing or no 32-bit prefix"
    [ "$(stat -c %i "$prefix/drive_c/windows/system32/kernel32.dll" 2>/dev/null)" = "$shared" ] ||
        fail "${prefix##*/} holds copies of its own of Wine's DLLs, not the template's"
done

[ "$status" -eq 0 ] && echo "ok: ./vu names a wrong command, the demo prints only the host's lines, its five prefixes share one template"
exit "$status"
