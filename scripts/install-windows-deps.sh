#!/bin/sh
# Installs what the Windows build and its tests under Wine need: the MinGW-w64 cross compilers
# for 32 and 64 bits and Wine with its 32-bit half.  Safe to run again: it does nothing when
# every package is already installed.
set -eu

packages="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32 wine64"

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -z "$missing" ]; then
    exit 0
fi

echo "installing:$missing"
apt="$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600"
# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
$apt update && $apt install -y --no-install-recommends $missing
