#!/bin/sh
# Installs those of the Debian packages named after the options that are not installed yet, and
# does nothing when all of them are.
#   --i386           add the i386 architecture first (for name:i386 packages, wine32)
#   --no-recommends  install without the packages they only recommend
set -eu

i386=""
recommends=""
while [ $# -gt 0 ]; do
    case "$1" in
    --i386) i386=1 ;;
    --no-recommends) recommends="--no-install-recommends" ;;
    *) break ;;
    esac
    shift
done

missing=""
for p in "$@"; do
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
apt="$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600"
if [ -n "$i386" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
$apt update && $apt install -y $recommends $missing
