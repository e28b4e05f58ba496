#!/bin/sh
# Installs what the Windows build and its tests under Wine need: the MinGW-w64 cross compilers
# for 32 and 64 bits, zlib for them and the header-only libraries of the tools, and Wine with its
# 32-bit half.  Safe to run again: it does nothing when
# every package is already installed.
set -eu

packages="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev"
packages="$packages libcli11-dev nlohmann-json3-dev wine wine32 wine64"

sh "$(dirname "$0")/apt-install-missing.sh" --i386 --no-recommends $packages
