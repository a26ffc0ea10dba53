#!/usr/bin/env bash
# Reads the plug-in's sources with clang for 32-bit Windows, against the same
# mingw-w64 headers and C++ library the build uses, with the build's strict
# warnings as errors. clang's -Wconversion also covers sign changes, which
# gcc's leaves out, so this catches what the build alone would not.
#
#   check_clang.sh [-Iinclude...] -- source...
set -euo pipefail
includes=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do includes+=("$1"); shift; done
[ "${1:-}" = -- ] && shift
[ $# -gt 0 ] || { echo "usage: check_clang.sh [-Idir...] -- source..." >&2; exit 2; }

# clang doesn't find the "-posix" flavour of the mingw g++ C++ headers by
# itself: take g++'s own search list.
system=()
while read -r dir; do system+=(-isystem "$dir"); done < <(
    echo | i686-w64-mingw32-g++-posix -xc++ -E -v - 2>&1 |
        sed -n '/#include <...> search starts here:/,/End of search list./p' | sed '1d;$d')

status=0
for source in "$@"; do
    clang++ --target=i686-w64-mingw32 -std=c++17 -fsyntax-only -nostdinc++ "${system[@]}" \
        -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 "${includes[@]}" \
        -Wall -Wextra -Wshadow -Wconversion -Wold-style-cast -Werror "$source" || status=1
done
exit $status
