#!/usr/bin/env bash
# Checks the committed skin against its source: rebuilds the skin painter with
# the build machine's g++, repaints into a scratch directory, and requires the
# committed assets/ and docs/skin.png to match the fresh output exactly. Then
# reads the files independently of the painter (tools/check_skin_files.py), so
# a painter mistake cannot pass just because both sides reproduce it.
# Prints every difference; exits non-zero on any.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

g++ -std=c++17 -O1 -Wall -Wextra -Werror -I "$root" -o "$scratch/skin-painter" "$root/tools/skin_painter.cpp"
"$scratch/skin-painter" "$scratch/assets" "$scratch/sheet.ppm"

# Same set of names on both sides (each scale's folder too), then the same
# bytes in each file.
names() { (cd "$1" && find . -type f | sort); }
if ! diff <(names "$root/assets") <(names "$scratch/assets") >"$scratch/names.diff"; then
    echo "FAIL: committed assets/ (<) and painted files (>) differ in names:"
    cat "$scratch/names.diff"
    status=1
fi
while read -r name; do
    name=${name#./}
    painted="$scratch/assets/$name"
    if [[ -f "$root/assets/$name" ]] && ! cmp "$root/assets/$name" "$painted"; then
        echo "FAIL: assets/$name differs from a fresh paint (regenerate the skin)"
        status=1
    fi
done < <(names "$scratch/assets")

# The preview must show what the painter paints; compare decoded pixels, since
# PNG bytes depend on the encoder.
if command -v convert >/dev/null; then
    convert "$scratch/sheet.ppm" rgb:"$scratch/sheet.rgb"
    convert "$root/docs/skin.png" -depth 8 rgb:"$scratch/committed.rgb"
    if ! cmp -s "$scratch/sheet.rgb" "$scratch/committed.rgb" ||
        [[ $(identify -format '%wx%h' "$root/docs/skin.png") != \
            $(identify -format '%wx%h' "$scratch/sheet.ppm") ]]; then
        echo "FAIL: docs/skin.png does not show the freshly painted contact sheet"
        status=1
    fi
else
    echo "FAIL: ImageMagick's convert is needed to compare docs/skin.png"
    status=1
fi

python3 "$root/tools/check_skin_files.py" "$root/assets" "$scratch/sheet.ppm" || status=1

if [[ $status -eq 0 ]]; then
    echo "skin check passed: the 32 files of each scale match the painter, and the 100 % ones their independent reading"
fi
exit $status
