#!/bin/sh
# Installs what the 32-bit x86 Linux build (-m32) needs: the multilib compiler and the i386
# forms of the libraries the tests and tools link.  Safe to run again: it does nothing when
# every package is already installed.
set -eu

packages="g++-multilib libgtest-dev:i386 libpng-dev:i386 libssl-dev:i386"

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
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
$apt update && $apt install -y --no-install-recommends $missing
