#!/usr/bin/env bash
# Builds the shipped files again in a second build folder of another name and
# compares them with this build's, byte for byte: a time stamp or a build path
# that reaches a binary or a debug file makes the two differ.
#   check_rebuild.sh BUILD_DIR SOURCE_DIR BUILD_TYPE ASSETS_DIR
set -euo pipefail
build="$1" source="$2" build_type="$3" assets="$4"
other="$(mktemp -d)"
trap 'rm -rf "$other"' EXIT
other="$other/a-second-build-folder"
cmake -S "$source" -B "$other" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE="$build_type" -DVU_ASSETS_DIR="$assets" >/dev/null
# Few jobs: the other tests run meanwhile.
cmake --build "$other" -j 4 --target release -- --no-print-directory >/dev/null
status=0
while read -r name; do
    cmp -s "$build/shipped/$name" "$other/shipped/$name" ||
        { echo "FAIL: $name differs between build folders"; status=1; }
done < <(cd "$build/shipped" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$status" -eq 0 ] && echo "the shipped files are the same from another build folder"
exit "$status"
