#!/bin/sh
# Builds the WebAssembly modules of the npm package with Debian's emscripten: SIMD128 (the SSE2
# routines through emscripten's SSE2 headers), scalar, and SIMD128 with wasm threads; copies
# them into web/wasm/ and packs the package (build-web/zuldec-VERSION.tgz).
#   sh scripts/build-web.sh [BUILD_DIR]     (default build-web; -j from JOBS, default 8)
set -eu
cd "$(dirname "$0")/.."
out=${1:-build-web}
jobs=${JOBS:-8}
if ! command -v emcmake >/dev/null 2>&1; then
    echo "build-web: emscripten is missing (sh scripts/install-web-deps.sh installs it)" >&2
    exit 1
fi
# Debian's emscripten finds its acorn only here when the machine's Node is not Debian's.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
werror=${ZULDEC_WERROR:-ON}
mkdir -p "$out"
for variant in simd:ON:OFF scalar:OFF:OFF simd-mt:ON:ON; do
    name=${variant%%:*}
    rest=${variant#*:}
    simd=${rest%%:*}
    threads=${rest#*:}
    emcmake cmake -S . -B "$out/$name" -DCMAKE_BUILD_TYPE=Release -DZULDEC_WERROR="$werror" \
        -DZULDEC_SIMD="$simd" -DZULDEC_WASM_THREADS="$threads" >"$out/$name.configure.log" 2>&1 ||
        { cat "$out/$name.configure.log" >&2; exit 1; }
    cmake --build "$out/$name" -j "$jobs" >"$out/$name.build.log" 2>&1 ||
        { cat "$out/$name.build.log" >&2; exit 1; }
    for f in "$out/$name/zuldec-$name.js" "$out/$name/zuldec-$name.wasm" "$out/$name/zuldec-$name.worker.js"; do
        if [ -f "$f" ]; then cp "$f" web/wasm/; fi
    done
    echo "build-web: $name: $(wc -c <"web/wasm/zuldec-$name.wasm") bytes of wasm"
done
(cd web && npm pack --silent --pack-destination "../$out" >/dev/null)
echo "build-web: $(ls "$out"/zuldec-*.tgz)"
