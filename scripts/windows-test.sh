#!/bin/sh
# Builds ZulDec.dll, zuldec.exe and zulenc.exe for 32-bit (and 64-bit) Windows with MinGW-w64
# and tests them under Wine: exports, imports (system DLLs only), import library, SSE registers
# only in the SSE2 files, then the Windows host (tests/windows/host.c) replays every reference
# stream.  The release zips (scripts/dist.sh) are made from these builds.
#   scripts/windows-test.sh [i686|x86_64 ...]      (default: both)
# Builds go to build-win32 / build-win64; Wine runs headless in a fresh prefix inside each.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
archs=${*:-i686 x86_64}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

started=$(date +%s)
sh scripts/install-windows-deps.sh
echo "windows-test: packages ready after $(($(date +%s) - started)) s"

# Every function the headers export, by name.
exports_wanted=$(sed -n 's/^ZULDEC_API .*ZULDEC_CALL \([a-z_0-9]*\)(.*/\1/p' include/zuldec.h \
    include/zuldec_threads.h | sort)
if [ "$(echo "$exports_wanted" | wc -l)" -ne "$(cat include/zuldec.h include/zuldec_threads.h | grep -c '^ZULDEC_API ')" ]; then
    echo "a function of include/zuldec.h or include/zuldec_threads.h is declared without ZULDEC_CALL"
    exit 1
fi
def_exports=$(sed -n '/^EXPORTS/,$s/^[[:space:]]\{1,\}\([a-z_0-9]*\).*/\1/p' src/api/ZulDec.def | sort)
if [ "$def_exports" != "$exports_wanted" ]; then
    echo "src/api/ZulDec.def lists:"; echo "$def_exports"; echo "the headers declare:"; echo "$exports_wanted"
    exit 1
fi

for arch in $archs; do
    case $arch in
    i686) build=build-win32 ;;
    x86_64) build=build-win64 ;;
    *) echo "unknown architecture $arch"; exit 2 ;;
    esac
    t0=$(date +%s)
    triplet=$arch-w64-mingw32
    mkdir -p "$build"
    echo "== $triplet: library and tools =="
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triplet.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DZULDEC_WERROR=ON \
        -DZULDEC_TESTS=OFF -DZULDEC_TOOLS=ON -DZULDEC_BENCH=OFF > "$build/windows-test.log" 2>&1 ||
        { cat "$build/windows-test.log"; exit 1; }
    cmake --build "$build" -j "$jobs" >> "$build/windows-test.log" 2>&1 || { tail -40 "$build/windows-test.log"; exit 1; }
    dll=$build/ZulDec.dll
    [ -f "$build/libZulDec.dll.a" ] || { echo "no import library"; exit 1; }

    exports=$("$triplet-objdump" -p "$dll" |
        sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
    if [ "$exports" != "$exports_wanted" ]; then
        echo "exports of $dll:"; echo "$exports"; echo "the headers declare:"; echo "$exports_wanted"
        exit 1
    fi
    # the DLL and the tools import system DLLs only (zuldec.exe ZulDec.dll besides)
    for file in "$dll" "$build/zuldec.exe" "$build/zulenc.exe"; do
        imports=$("$triplet-objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
        for i in $imports; do
            case $(echo "$i" | tr 'A-Z' 'a-z') in
            kernel32.dll | msvcrt.dll | ntdll.dll | user32.dll | advapi32.dll) ;;
            zuldec.dll) [ "$file" = "$build/zuldec.exe" ] || { echo "$file imports $i"; exit 1; } ;;
            *) echo "$file imports $i (only system DLLs allowed)"; exit 1 ;;
            esac
        done
        echo "$(basename "$file") imports: $(echo $imports)"
    done
    echo "exports: $(echo "$exports" | wc -l) by name"
    if [ "$arch" = i686 ]; then
        python3 scripts/check-portable-code.py "$dll" "$build/CMakeFiles/zuldec_objects.dir" \
            "$triplet-objdump" "$triplet-nm"
    fi

    echo "== $triplet: reference streams under Wine =="
    prefix="$root/$build/wineprefix"
    rm -rf "$prefix"
    export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
    [ "$arch" = i686 ] && export WINEARCH=win32 || export WINEARCH=win64
    timeout 180 wineboot -i > "$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; exit 1; }
    timeout 60 wineserver -w || true
    ( cd "$build" && timeout 300 wine zuldec_windows_host.exe "Z:$root/tests/data/conformance" \
        "$(sed -n 's/^project(zuldec VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" ) ||
        { status=$?; wineserver -k 2> /dev/null || true; exit $status; }
    echo "hosts linked through the import library and statically:"
    for host in zuldec_linked_host zuldec_static_host; do
        ( cd "$build" && timeout 120 wine "$host.exe" "Z:$root/samples/sample.zul" 30 ) ||
            { status=$?; echo "$host failed"; wineserver -k 2> /dev/null || true; exit $status; }
    done
    if "$triplet-objdump" -p "$build/zuldec_static_host.exe" | grep -qi "DLL Name: ZulDec.dll"; then
        echo "the static host imports ZulDec.dll"
        exit 1
    fi
    # the tools: a stream of zulenc.exe decoded by zuldec.exe, picture for picture as the
    # encoder reconstructed it (scripts/dist-test.sh compares them with the Linux tools)
    echo "zulenc.exe and zuldec.exe:"
    ( cd "$build" && timeout 120 wine zulenc.exe --synthetic scene 96x64 --frames 12 --bframes 2 \
        -o tools-check.zul --recon tools-check.y4m > tools-check.log 2>&1 &&
        timeout 120 wine zuldec.exe decode tools-check.zul -o tools-decoded.y4m -q >> tools-check.log 2>&1 ) ||
        { status=$?; cat "$build/tools-check.log"; wineserver -k 2> /dev/null || true; exit $status; }
    cmp "$build/tools-check.y4m" "$build/tools-decoded.y4m" ||
        { echo "zuldec.exe does not give zulenc.exe's reconstruction"; exit 1; }
    wineserver -k 2> /dev/null || true
    echo "windows-test: $triplet done in $(($(date +%s) - t0)) s"
done
echo "windows-test: all done in $(($(date +%s) - started)) s"
