#!/bin/sh
# Streams for the GStreamer tests, made by the encoder.
# Usage: make-streams.sh ZULENC OUT_DIR key|720p|sizes
#   key:   176x144, 30 pictures, an intra picture every 10
#   720p:  1280x720, 8 pictures
#   sizes: sizes.zul, 176x144, 64x48, 96x40 and 176x144 again (10, 7, 5 and 10 pictures), and
#          refused.zul, the same with the 64x48 run announcing 5000x48 (refused: 25 pictures)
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
sizes)
    "$zulenc" --synthetic scene 176x144 --frames 10 --bframes 2 --qp 36 -o "$out/a.zul" > /dev/null
    "$zulenc" --synthetic pan 64x48 --frames 7 --bframes 1 --qp 30 -o "$out/b.zul" > /dev/null
    "$zulenc" --synthetic scene 96x40 --frames 5 --qp 30 -o "$out/c.zul" > /dev/null
    cat "$out/a.zul" "$out/b.zul" "$out/c.zul" "$out/a.zul" > "$out/sizes.zul"
    printf '\023\210' | dd of="$out/b.zul" bs=1 seek=4 conv=notrunc 2> /dev/null # width 5000
    cat "$out/a.zul" "$out/b.zul" "$out/c.zul" "$out/a.zul" > "$out/refused.zul"
    rm "$out/a.zul" "$out/b.zul" "$out/c.zul"
    ;;
*)
    echo "make-streams.sh: unknown stream $3" >&2
    exit 2
    ;;
esac
