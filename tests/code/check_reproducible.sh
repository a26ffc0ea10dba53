#!/usr/bin/env bash
# Runs ./vu dist twice from this checkout, in two fresh build folders of
# different names and lengths, and compares what each wrote into dist/: the
# same commit must give the same zip and debug files, byte for byte.
#   tests/code/check_reproducible.sh     (a few minutes: two full builds and test runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for build in a build-of-another-name; do
    VU_BUILD_DIR="$work/$build" "$root/vu" dist
    cp -r "$root/dist" "$work/dist-$build"
done
if diff -r "$work/dist-a" "$work/dist-build-of-another-name"; then
    (cd "$work/dist-a" && sha256sum ./*)
    echo "reproducible: both runs wrote the same files"
else
    echo "FAIL: the two runs differ" >&2
    exit 1
fi
