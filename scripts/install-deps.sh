#!/bin/sh
# Installs the Debian packages the build, the tools and the Python package need.  Safe to run
# again: it does nothing when every package is already installed.
set -eu

packages="cmake g++ make libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev zlib1g-dev libssl-dev binutils pkgconf"
# The Python package and its tests (Debian's interpreter, /usr/bin/python3, with numpy and Pillow;
# the package itself needs neither setuptools nor wheel).
packages="$packages python3 python3-numpy python3-pil python3-pip python3-venv"
# The GStreamer plugin and its tests: GStreamer's core with its base and good plugin sets.
packages="$packages libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools"
packages="$packages gstreamer1.0-plugins-base gstreamer1.0-plugins-good"

sh "$(dirname "$0")/apt-install-missing.sh" $packages
