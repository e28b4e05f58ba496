#!/bin/sh
# Installs what the 32-bit x86 Linux build (-m32) needs: the multilib compiler and the i386
# forms of the libraries the tests and tools link.  Safe to run again: it does nothing when
# every package is already installed.
set -eu

packages="g++-multilib libgtest-dev:i386 zlib1g-dev:i386 libssl-dev:i386"

sh "$(dirname "$0")/apt-install-missing.sh" --i386 --no-recommends $packages
