#!/bin/sh
# The API reference: HTML of the public headers by Doxygen (Debian: doxygen), into OUT/html.
# Fails when a public name has no documentation or a comment is malformed.
#   scripts/make-docs.sh [OUT]     (default: build/docs)
set -eu
cd "$(dirname "$0")/.."
out=${1:-build/docs}
if ! command -v doxygen > /dev/null 2>&1; then
    echo "make-docs: doxygen is missing (sh scripts/apt-install-missing.sh doxygen)" >&2
    exit 1
fi
version=$(sed -n 's/^project(zuldec VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p "$out"
rm -rf "$out/html"
ZULDEC_VERSION=$version ZULDEC_DOCS_OUTPUT=$out doxygen docs/Doxyfile
echo "API reference: $out/html/index.html"
