#!/bin/sh
# Installs what make dist needs beyond the build's own packages (scripts/install-deps.sh):
# Debian's packaging tools, lintian, Doxygen for the API reference and zip.  The Windows and
# WebAssembly parts install theirs (scripts/install-windows-deps.sh, emscripten).  Safe to run
# again: it does nothing when every package is already installed.
set -eu
here=$(dirname "$0")
sh "$here/install-deps.sh"
sh "$here/apt-install-missing.sh" --no-recommends dpkg-dev debhelper dh-python fakeroot lintian \
    doxygen zip unzip
