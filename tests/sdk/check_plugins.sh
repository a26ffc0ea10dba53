#!/usr/bin/env bash
# Plug-ins of other authors, made as the SDK tells them to: the template,
# built with the one mingw-w64 command the guide gives, and a second plug-in
# written from the guide (bar_plugin.c), built the same way. Both are built
# from a copy of the SDK folder as the release zip holds it, as C89 with
# -pedantic and every warning an error, and checked with vucheck as their
# authors would: at the default level three runs in a row, the template at
# level 3 as well.
#
#   check_plugins.sh VUCHECK.EXE SDK_DIR CASE      CASE: template or bar
# Run by ctest inside ./vu test's session.
set -uo pipefail
: "${WINEPREFIX:?run the tests through ./vu test}"
vucheck="$1" sdk="$2" case="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The SDK as an author unpacks it.
cp -r "$sdk/include" "$sdk/template" "$sdk/GUIDE.md" "$work/"
# The guide's mingw-w64 command, as written.
command="$(grep -E '^ +i686-w64-mingw32-gcc .*template_plugin\.c' "$work/GUIDE.md" | sed 's/^ *//')"
[ -n "$command" ] || { echo "FAIL: the guide gives no mingw-w64 command for the template"; exit 1; }
strict=(-std=c89 -pedantic -Werror)
# The template's own comment and the zip's README give the same commands.
msvc="$(grep -E '^ +cl /nologo .*template_plugin\.c' "$work/GUIDE.md" | sed 's/^ *//')"
[ -n "$msvc" ] || fail "the guide gives no MSVC command for the template"
for place in "$work/template/template_plugin.c" "$sdk/../release/README.txt.in"; do
    grep -qF -- "$command" "$place" || fail "${place##*/} gives another mingw-w64 command than the guide"
    grep -qF -- "$msvc" "$place" || fail "${place##*/} gives another MSVC command than the guide"
done

# Builds NAME.c in the template's folder with the guide's command (as
# written, then held to C89 with every warning an error).
build() {
    local name="$1" line
    line="${command//template_plugin/$name}"
    # shellcheck disable=SC2086 # the guide's command, split as a shell splits it
    (cd "$work/template" && $line) >"$work/build.log" 2>&1 ||
        { cat "$work/build.log"; fail "the guide's command does not build $name.c: $line"; return 1; }
    # shellcheck disable=SC2086
    (cd "$work/template" && $line "${strict[@]}") >"$work/build.log" 2>&1 ||
        { cat "$work/build.log"; fail "$name.c does not build as C89 with -pedantic -Werror"; return 1; }
}

# Runs vucheck on the plug-in; fails unless every check of the run passed.
check() {
    local dll="$1" label="$2"
    shift 2
    local status=0
    timeout 600 wine "$vucheck" "$dll" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    tr -d '\r' <"$work/out" >"$work/lines"
    if [ "$status" -ne 0 ] || grep -Eq '^(FAIL|CRASH|TIMEOUT|SKIP) ' "$work/lines" ||
        ! grep -Eq '^[0-9]+ passed, 0 failed$' "$work/lines"; then
        cat "$work/lines" "$work/err"
        fail "$label: vucheck exit status $status, or a check that did not pass"
    fi
    head -1 "$work/lines"
    tail -1 "$work/lines"
}

case "$case" in
template)
    build template_plugin || exit 1
    dll="$work/template/template_plugin.dll"
    ;;
bar)
    cp "$here/bar_plugin.c" "$work/template/"
    build bar_plugin || exit 1
    dll="$work/template/bar_plugin.dll"
    ;;
*)
    echo "no such case: $case" >&2
    exit 2
    ;;
esac

# A new seed each run, as an author's runs have: the same verdict every time.
for run in 1 2 3; do
    check "$dll" "default level, run $run"
done
[ "$case" = template ] && check "$dll" "level 3" --level 3

[ $failures -eq 0 ] || exit 1
echo "$case: built as the guide says and passed vucheck"
