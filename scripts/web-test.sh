#!/bin/sh
# Builds the WebAssembly modules and runs the package's tests: in Node (every reference
# stream with each build, the scanner, streams against the tool, the packed tarball, the
# types) and in headless Chromium (the same streams through the worker, the viewer).
#   sh scripts/web-test.sh [--optional] [NATIVE_BUILD_DIR]
# The native build (default build) gives zuldec and zulenc to compare with. With --optional
# a missing tool (emscripten, Node 20, chromium, the npm modules) skips the tests with a
# message instead of failing; scripts/install-web-deps.sh installs them all.
set -eu
cd "$(dirname "$0")/.."
optional=""
if [ "${1:-}" = "--optional" ]; then
    optional=1
    shift
fi
native=${1:-build}
missing=""
command -v emcmake >/dev/null 2>&1 || missing="$missing emscripten"
if command -v node >/dev/null 2>&1; then
    [ "$(node -p 'process.versions.node.split(".")[0]')" -ge 20 ] || missing="$missing node>=20"
else
    missing="$missing node>=20"
fi
command -v chromium >/dev/null 2>&1 || [ -n "${ZULDEC_CHROMIUM:-}" ] || missing="$missing chromium"
[ -d web/node_modules/playwright-core ] && [ -d web/node_modules/typescript ] || missing="$missing web/node_modules"
if [ -n "$missing" ]; then
    if [ -n "$optional" ]; then
        echo "web tests SKIPPED: missing$missing (sh scripts/install-web-deps.sh installs them)"
        exit 0
    fi
    echo "web-test: missing$missing (sh scripts/install-web-deps.sh installs them)" >&2
    exit 1
fi
sh scripts/build-web.sh
ZULDEC_BUILD="$native" node --test --test-concurrency=2 web/test/node/ web/test/browser/
