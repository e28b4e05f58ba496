#!/bin/sh
# Installs the Debian packages the command-line tool builds against.  Safe to run again: it does
# nothing when every package is already installed.
set -eu

packages="cmake g++ make libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libpng-dev libssl-dev binutils"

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
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
apt="$sudo env DEBIAN_FRONTEND=noninteractive apt-get"
$apt update && $apt install -y $missing
