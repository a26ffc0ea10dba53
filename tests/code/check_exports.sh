#!/usr/bin/env bash
# The plug-in's export and import tables, as the host's loader sees them: the
# names of the interface header's export table undecorated at its ordinals
# (the header hands the table to the linker; a function built with other
# argument bytes than its row gives would not link), and nothing imported but
# system DLLs (a runtime DLL the host lacks would keep the plug-in from
# loading).
set -euo pipefail
dll="${1:?usage: check_exports.sh TarvikVUMeter.dll}"
table="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../sdk/include" && pwd)/qlx_plugin.h"
i686-w64-mingw32-objdump -p "$dll" | python3 -c '
import re, sys
table = sys.stdin.read()
with open(sys.argv[1]) as f:
    rows = re.findall(r"^\s*ROW\((\w+), (\d+), (\d+), \d+\)", f.read(), re.M)
allowed = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "msvcrt.dll"}
failures = []
if not rows:
    failures.append("no export rows found in " + sys.argv[1])
wanted = {name: (int(ordinal), int(size)) for name, ordinal, size in rows}
base = re.search(r"Ordinal Base (\d+)", table)
exports = {}
if base and "[Ordinal/Name Pointer] Table" in table:
    names = table.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    # Each row names the export at its address-table index; its ordinal is that plus the base.
    exports = {name: int(base.group(1)) + int(index)
               for index, name in re.findall(r"\[\s*(\d+)\]\s+(\S+)", names)}
ordinals = {name: ordinal for name, (ordinal, _) in wanted.items()}
if exports != ordinals:
    failures.append("exports are %s, expected %s" % (sorted(exports.items(), key=lambda e: e[1]), sorted(ordinals.items(), key=lambda e: e[1])))
for imported in re.findall(r"DLL Name: (\S+)", table):
    if imported.lower() not in allowed:
        failures.append("imports " + imported)
# The host decides its DPI awareness: the plug-in neither imports nor names a
# call that sets it (a name would be one for GetProcAddress).
with open(sys.argv[2], "rb") as f:
    image = f.read()
for setter in (b"SetProcessDPIAware", b"SetProcessDpiAwareness", b"SetThreadDpiAwarenessContext",
               b"SetProcessDpiAwarenessContext", b"SetThreadDpiHostingBehavior"):
    if setter in image:
        failures.append("names " + setter.decode() + ", which is for the host to set")
for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print("exports and imports as the host expects")
' "$table" "$dll"
