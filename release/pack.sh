#!/usr/bin/env bash
# Packs the tested build's shipped files into dist/, reproducibly: every
# entry gets the commit's time (SOURCE_DATE_EPOCH overrides it), fixed
# permissions and a fixed place in the zip, so the same commit gives the same
# zip from any build folder.
#   release/pack.sh BUILD_DIR      (./vu dist runs it once every test has passed)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shipped="${1:?usage: release/pack.sh BUILD_DIR}/shipped"
out="$root/dist"
log() { printf 'vu: %s\n' "$*" >&2; }

version="$(cat "$shipped/version.txt")"
name="TarvikVUMeter-$version-win32"
stamp="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}"
stage="$(mktemp -d)"
trap 'rm -rf "$stage" "$stage.list"' EXIT
cp "$shipped/TarvikVUMeter.dll" "$shipped/vuhost.exe" "$shipped/vucheck.exe" "$shipped/README.txt" "$stage/"
cp -r "$shipped/sdk" "$stage/"
# Every file, in one fixed order: the checksums' and the zip's.
(cd "$stage" && LC_ALL=C find . -type f | sed 's|^\./||' | LC_ALL=C sort >"$stage.list" &&
    xargs sha256sum <"$stage.list" >SHA256SUMS && echo SHA256SUMS >>"$stage.list")
find "$stage" -type d -exec chmod 755 {} + && find "$stage" -type f -exec chmod 644 {} +
# zip stores local time: UTC on both sides keeps the stamp the same everywhere.
find "$stage" -exec env TZ=UTC touch -d "@$stamp" {} +
rm -rf "$out" && mkdir -p "$out"
(cd "$stage" && LC_ALL=C sort "$stage.list" | TZ=UTC zip -X -D -q "$out/$name.zip" -@)
cp "$shipped/TarvikVUMeter.dll.debug" "$shipped/vuhost.exe.debug" "$shipped/vucheck.exe.debug" "$out/"
log "wrote $out/$name.zip and the debug files beside it"
(cd "$out" && sha256sum "$name.zip")
if [ -n "$(git -C "$root" status --porcelain 2>/dev/null)" ]; then
    log "the work tree has uncommitted changes: this zip is not the last commit's release"
fi
