#!/bin/sh
# Streams for the GStreamer tests, made by the encoder.
# Usage: make-streams.sh ZULENC OUT_DIR key|720p
#   key:  176x144, 30 pictures, an intra picture every 10
#   720p: 1280x720, 8 pictures
set -eu
zulenc=$1
out=$2
mkdir -p "$out"
case $3 in
key)
    "$zulenc" --synthetic scene 176x144 --frames 30 --bframes 2 --keyint 10 --qp 36 \
        -o "$out/key.zul" > /dev/null
    ;;
720p)
    "$zulenc" --synthetic pan 1280x720 --frames 8 --bframes 1 --qp 32 -o "$out/720p.zul" > /dev/null
    ;;
*)
    echo "make-streams.sh: unknown stream $3" >&2
    exit 2
    ;;
esac
