#!/bin/sh
# gst-launch-1.0 pipelines on the built plugin: their pictures equal the command-line tool's
# byte for byte, and the README's transcoding example runs.
# Usage: pipelines.sh GST_LAUNCH ZULDEC_CLI PLUGIN_DIR SOURCE_DIR STREAMS_DIR WORK_DIR
set -eu
launch=$1
cli=$2
export GST_PLUGIN_PATH=$3
src=$4
streams=$5
work=$6
rm -rf "$work"
mkdir -p "$work/out"
export GST_REGISTRY_1_0="$work/registry.bin"

same() { # same FILE_A FILE_B WHAT
    if ! cmp -s "$1" "$2"; then
        echo "FAIL: $3: $1 and $2 differ ($(wc -c < "$1") and $(wc -c < "$2") bytes)" >&2
        exit 1
    fi
    echo "ok: $3 ($(wc -c < "$1") bytes)"
}

for stream in "$src/samples/sample.zul" "$streams/720p.zul"; do
    name=$(basename "$stream" .zul)
    "$cli" decode "$stream" -o "$work/$name.cli.yuv" -q
    "$launch" -q filesrc location="$stream" ! zulparse ! zuldec ! \
        filesink location="$work/$name.parse.yuv"
    same "$work/$name.parse.yuv" "$work/$name.cli.yuv" "$name: zulparse ! zuldec"
    "$launch" -q filesrc location="$stream" ! decodebin ! filesink location="$work/$name.bin.yuv"
    same "$work/$name.bin.yuv" "$work/$name.cli.yuv" "$name: decodebin"
    "$launch" -q filesrc location="$stream" ! zulparse ! zuldec threads=4 ! \
        filesink location="$work/$name.threads.yuv"
    same "$work/$name.threads.yuv" "$work/$name.cli.yuv" "$name: zuldec threads=4"
done

# Streams that change size: every picture of the tool (one file per size, in order), the last
# one before each change included; a refused size is one warning, and decoding goes on at the
# next size the decoder takes.
for name in sizes refused; do
    stream="$streams/$name.zul"
    "$cli" decode "$stream" -o "$work/$name.cli.yuv" --split -q
    for part in $(ls "$work" | grep "^$name\.cli-[0-9]*-" | sort -t- -k2 -n); do
        cat "$work/$part" >> "$work/$name.all.yuv"
    done
    "$launch" filesrc location="$stream" ! zulparse ! zuldec threads=1 ! \
        filesink location="$work/$name.parse.yuv" > "$work/$name.log" 2>&1
    same "$work/$name.parse.yuv" "$work/$name.all.yuv" "$name: zulparse ! zuldec threads=1"
    "$launch" -q filesrc location="$stream" ! zulparse ! zuldec threads=4 ! \
        filesink location="$work/$name.threads.yuv"
    same "$work/$name.threads.yuv" "$work/$name.all.yuv" "$name: zuldec threads=4"
    "$launch" -q filesrc location="$stream" ! decodebin ! filesink location="$work/$name.bin.yuv"
    same "$work/$name.bin.yuv" "$work/$name.all.yuv" "$name: decodebin"
    warnings=$(grep -c "Frame dropped: picture size refused" "$work/$name.log" || true)
    want=0
    [ "$name" = refused ] && want=1
    [ "$warnings" -eq "$want" ] ||
        { echo "FAIL: $name: $warnings size warnings, not $want" >&2; cat "$work/$name.log" >&2; exit 1; }
    echo "ok: $name: $want size warning"
done
sizes=$(ls "$work" | grep -c '^sizes\.cli-')
[ "$sizes" -eq 4 ] || { echo "FAIL: sizes.zul gives $sizes runs of one size, not 4" >&2; exit 1; }

# A stream whose first sequence header announces a size the decoder refuses: decodebin still
# plugs the elements, and the pictures from the next header on are the tool's.
# (three runs announcing 5000x144: more than the typefinder looks at)
cp "$src/samples/sample.zul" "$work/refused-run.zul"
printf '\023\210' | dd of="$work/refused-run.zul" bs=1 seek=4 conv=notrunc 2> /dev/null
cat "$work/refused-run.zul" "$work/refused-run.zul" "$work/refused-run.zul" \
    "$src/samples/sample.zul" > "$work/refused-first.zul"
"$cli" decode "$work/refused-first.zul" -o "$work/refused-first.cli.yuv" -q
"$launch" -q filesrc location="$work/refused-first.zul" ! decodebin ! \
    filesink location="$work/refused-first.bin.yuv"
same "$work/refused-first.bin.yuv" "$work/refused-first.cli.yuv" "refused first header: decodebin"

# The plugin names a URL as its origin.
origin=$(GST_PLUGIN_PATH=$3 gst-inspect-1.0 zuldec 2> /dev/null | sed -n 's/^ *Origin URL *//p')
case $origin in
[a-z]*://*) echo "ok: origin URL $origin" ;;
*) echo "FAIL: the origin URL '$origin' is not a URL" >&2; exit 1 ;;
esac

# playbin plugs the same elements by itself (flags: video, native video: no conversion).
"$launch" -q playbin uri="file://$src/samples/sample.zul" flags=0x41 \
    video-sink="filesink location=$work/sample.playbin.yuv"
same "$work/sample.playbin.yuv" "$work/sample.cli.yuv" "sample: playbin"

# The README's transcoding example, run as written from a checkout's root.
example=$(grep -E '^gst-launch-1.0 .*vp8enc' "$src/README.md" | head -n 1)
[ -n "$example" ] || { echo "FAIL: no transcoding example in README.md" >&2; exit 1; }
ln -s "$src/samples" "$work/samples"
(cd "$work" && eval "$example" > /dev/null)
"$launch" -q filesrc location="$work/out/sample.webm" ! matroskademux ! vp8dec ! videoconvert ! \
    video/x-raw,format=I420,width=176,height=144 ! filesink location="$work/back.yuv"
pictures=$(($(wc -c < "$work/back.yuv") / (176 * 144 * 3 / 2)))
[ "$pictures" -eq 30 ] || { echo "FAIL: the WebM file holds $pictures pictures, not 30" >&2; exit 1; }
echo "ok: README example: out/sample.webm with $pictures pictures"
