#!/bin/sh
# Installs what the WebAssembly build and its tests need: Debian's emscripten and chromium,
# and the package's development modules from npm (playwright-core, which drives the system's
# chromium and downloads no browser, and typescript), as web/package-lock.json pins them.
# Safe to run again.
set -eu
cd "$(dirname "$0")/.."
sh scripts/apt-install-missing.sh --no-recommends emscripten chromium
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    sh scripts/apt-install-missing.sh nodejs npm
fi
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 20 ]; then
    echo "install-web-deps: Node $(node --version) is too old; the package needs Node 20 or later" >&2
    exit 1
fi
(cd web && npm ci --no-audit --no-fund --ignore-scripts)
