#!/bin/sh
# Regenerates samples/sample.zul with the encoder: the synthetic scene at
# 176x144, 30 pictures, two bidirectional pictures between references, a
# key-predicted picture every 12, two slices per picture, adaptive quantiser.
# Usage: scripts/make-sample.sh [BUILD_DIR]   (default: build, holding zulenc)
set -eu
build=${1:-build}
if [ ! -x "$build/zulenc" ]; then
    echo "no $build/zulenc: build it first (cmake -S . -B $build && cmake --build $build)" >&2
    exit 1
fi
mkdir -p samples
"$build/zulenc" --synthetic scene 176x144 --frames 30 --bframes 2 --kpint 12 \
    --slice-height 5 --aq --qp 36 -o samples/sample.zul
ls -l samples/sample.zul
