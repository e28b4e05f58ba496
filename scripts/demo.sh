#!/bin/sh
# The main job: decode the bundled sample stream to a Y4M file and a few PNGs
# and print the summary.
set -eu
build=${1:-build}
sample=samples/sample.zul
mkdir -p out/png
"$build/zuldec" --version
"$build/zuldec" info "$sample" | tail -n 8
"$build/zuldec" decode "$sample" -o out/sample.y4m
"$build/zuldec" decode "$sample" --frames 4 --png out/png --quiet
echo "wrote out/sample.y4m and $(ls out/png | wc -l) PNG pictures in out/png"
