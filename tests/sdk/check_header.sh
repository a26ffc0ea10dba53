#!/usr/bin/env bash
# The interface's header as authors and hosts compile it: alone, as C89 with
# -pedantic and as C99, as C++98 and C++17, with gcc and clang, every warning
# an error; its compile-time checks fail on a false condition; and a plug-in
# defining the seven exports through it gets exactly the interface's export
# table (names undecorated at their ordinals, check_exports.sh), built with
# mingw-w64 in C and C++, and in MSVC mode (clang and lld-link stand in for
# cl and link, which this machine lacks).
#
#   check_header.sh SDK_INCLUDE_DIR
set -euo pipefail
include="${1:?usage: check_header.sh SDK_INCLUDE_DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

strict=(-Wall -Wextra -Werror -I"$include")
strict_cxx=("${strict[@]}" -Wshadow -Wconversion -Wold-style-cast)
printf '#include "qlx_plugin.h"\n#include "qlx_plugin.h"\n' >"$scratch/twice.c"
cp "$scratch/twice.c" "$scratch/twice.cpp"

while read -r label compiler args; do
    source="$scratch/twice.c"
    case $label in *++*) source="$scratch/twice.cpp" ;; esac
    # shellcheck disable=SC2086 # the flags are words
    if ! output=$($compiler $args -fsyntax-only "$source" 2>&1); then
        fail "the header does not compile as $label: $output"
    fi
done <<LIST
C89 i686-w64-mingw32-gcc -std=c89 -pedantic ${strict[*]}
C99 i686-w64-mingw32-gcc -std=c99 -pedantic ${strict[*]}
C++98 i686-w64-mingw32-g++ -std=c++98 -pedantic ${strict_cxx[*]}
C++17 i686-w64-mingw32-g++ -std=c++17 -pedantic ${strict_cxx[*]}
clang-C89 clang --target=i686-w64-mingw32 -std=c89 -pedantic ${strict[*]}
clang-C++17 clang++ --target=i686-w64-mingw32 -x c++ -std=c++17 -pedantic ${strict_cxx[*]}
LIST

# A false check is a compile error, in C89 too: the checks are not decoration.
printf '#include "qlx_plugin.h"\nQLX_STATIC_CHECK(false_holds, sizeof(QlxPluginInfo) == 44);\n' >"$scratch/false.c"
if i686-w64-mingw32-gcc -std=c89 -pedantic -I"$include" -fsyntax-only "$scratch/false.c" 2>/dev/null; then
    fail "QLX_STATIC_CHECK passed a false condition"
fi
# A 64-bit build is refused: the interface's words are 32-bit addresses.
if clang --target=x86_64-w64-mingw32 -I"$include" -fsyntax-only "$scratch/twice.c" 2>/dev/null; then
    fail "the header compiled for 64-bit Windows"
fi

# The seven exports defined through the header, in C89 and in C++: nothing
# else gives the DLL its export table.
for lang in c cpp; do
    source="$scratch/exports.$lang"
    {
        echo '#define QLX_DEFINE_EXPORTS'
        echo '#include "qlx_plugin.h"'
        cat "$here/all_exports.inc"
    } >"$source"
    if [ $lang = c ]; then
        i686-w64-mingw32-gcc -std=c89 -pedantic "${strict[@]}" -shared -o "$scratch/exports_$lang.dll" "$source"
    else
        i686-w64-mingw32-g++ -std=c++17 "${strict_cxx[@]}" -shared -static-libgcc -static-libstdc++ \
            -o "$scratch/exports_$lang.dll" "$source"
    fi
    bash "$here/../code/check_exports.sh" "$scratch/exports_$lang.dll" >/dev/null ||
        fail "exports defined in $lang through the header: $(bash "$here/../code/check_exports.sh" "$scratch/exports_$lang.dll")"
done

# The MSVC branch: the header read as MSVC reads it (clang in MSVC mode), the
# exports' linker directives taken by an MSVC-style linker (lld-link).
{
    echo '#define QLX_DEFINE_EXPORTS'
    echo '#include "qlx_plugin.h"'
    cat "$here/all_exports.inc"
} >"$scratch/msvc.c"
if clang --target=i686-pc-windows-msvc -fms-extensions -fms-compatibility -std=c89 -pedantic \
    "${strict[@]}" -c -o "$scratch/msvc.obj" "$scratch/msvc.c" &&
    lld-link /nologo /DLL /NOENTRY /NODEFAULTLIB /MACHINE:X86 /OUT:"$scratch/msvc.dll" \
        "$scratch/msvc.obj"; then
    bash "$here/../code/check_exports.sh" "$scratch/msvc.dll" >/dev/null ||
        fail "exports defined through the header in MSVC mode: $(bash "$here/../code/check_exports.sh" "$scratch/msvc.dll")"
else
    fail "the header's exports do not build in MSVC mode"
fi

[ $failures -eq 0 ] || exit 1
echo "the header compiles as C89, C99, C++98 and C++17 (gcc and clang) and lays out the export table (mingw-w64 and MSVC mode)"
