#!/usr/bin/env python3
"""Writes the seed corpus of the call-sequence fuzz target (tests/fuzz/corpus).

Seeds come from the reference streams (every call with its fragment list, then
a flush) and from zulenc streams at odd sizes; each stream is written in a few
script variants (exact buffers, buffers one byte short, no buffer, the plain
decode call, with a decoder restart halfway, with size changes between frames). The script format is described
at the top of tests/fuzz/fuzz_calls.cpp. The fuzz-* files beside the seeds are
small inputs the fuzzer found to reach new code (merged with -merge=1); this
script leaves them alone.

    scripts/make-fuzz-seeds.py BUILD_DIR [OUT_DIR]
"""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def record(mode, frame, fragments):
    """fragments: None (null list), [] (empty list) or [(length, lost)]."""
    if len(frame) > 0xFFFF:
        return b""
    if fragments is None:
        head = bytes([255])
    elif not fragments:
        head = bytes([254])
    else:
        if len(fragments) > 253 or any(n > 0x7FFF for n, _ in fragments):
            return b""
        head = bytes([len(fragments)]) + b"".join(
            struct.pack(">H", n | (0x8000 if lost else 0)) for n, lost in fragments)
    return bytes([mode << 4]) + struct.pack(">H", len(frame)) + head + frame


def flush(mode):
    return bytes([1 | mode << 4])


def conformance_calls(folder):
    data = open(os.path.join(folder, "calls.bin"), "rb").read()
    calls = []
    for line in open(os.path.join(folder, "expected.txt")):
        f = line.split()
        if f[0] != "call":
            continue
        off, size, frags = int(f[1]), int(f[2]), f[3]
        if frags == "-":
            fl = None
        elif frags == "none":
            fl = []
        else:
            fl = [(int(x.rstrip("!")), x.endswith("!")) for x in frags.split(",")]
        calls.append((data[off:off + size], fl))
    return calls


def cut_frames(stream):
    """Frames as get_frame_length cuts them (leading bytes dropped)."""
    frames, pos = [], 0
    def code(i):
        return stream[i + 3] if stream[i:i + 3] == b"\xff\xff\xff" else -1
    while len(stream) - pos > 4:
        i, start = pos, -1
        while i <= len(stream) - 5:
            c = code(i)
            if c in (0x08, 0x40):
                start = i
                break
            i += 1
        if start < 0:
            break
        p = start
        if code(p) == 0x08:
            p += 12
        q, end = p + 4, len(stream)
        while q <= len(stream) - 4:
            c = code(q)
            if c == 0x0A:
                end = q + 4
                break
            if c in (0x40, 0x08):
                end = q
                break
            q += 1
        frames.append(stream[start:end])
        pos = end
    return frames


def variants(calls):
    """A few scripts over one call list."""
    out = []
    for mode in (0, 1, 2, 3):
        s = bytes([mode])
        for frame, fl in calls:
            s += record(mode, frame, fl)
        out.append(s + flush(0 if mode == 2 else mode))
    half = len(calls) // 2
    s = bytes([4])
    for i, (frame, fl) in enumerate(calls):
        if i == half:
            s += b"\x02"  # new decoders halfway
        s += record(0, frame, fl)
    out.append(s + flush(0))
    # size changes (op 3) between the frames: awkward, odd and refused sizes
    s = bytes([5])
    for i, (frame, fl) in enumerate(calls):
        if i % 3 == 2:
            s += bytes([3 | (i % 3) << 4, i % 18, 2])
        s += record(0, frame, fl)
    out.append(s + flush(0))
    return out


def main():
    build = sys.argv[1]
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "tests/fuzz/corpus")
    os.makedirs(out_dir, exist_ok=True)
    seeds = {}
    conf = os.path.join(ROOT, "tests/data/conformance")
    for name in sorted(n for n in os.listdir(conf) if os.path.isdir(os.path.join(conf, n))):
        calls = conformance_calls(os.path.join(conf, name))
        for i, s in enumerate(variants(calls)):
            seeds[f"ref-{name}-{i}"] = s
    enc = [("scene", "23x17", ["--bframes", "1", "--kpint", "3"]),
           ("pan", "40x24", ["--bframes", "2", "--slice-height", "1"]),
           ("fractal", "72x40", ["--gop", "IPBKP", "--aq"]),
           ("scene", "264x16", ["--bframes", "1"])]
    with tempfile.TemporaryDirectory() as tmp:
        for kind, size, extra in enc:
            path = os.path.join(tmp, "s.zul")
            subprocess.run([os.path.join(build, "zulenc"), "--synthetic", kind, size,
                            "--frames", "6", "--qp", "30", "-o", path] + extra,
                           check=True, capture_output=True)
            frames = cut_frames(open(path, "rb").read())
            calls = [(f, None) for f in frames]
            # the same frames in 24-byte fragments with every fifth one lost
            lossy = []
            for f in frames:
                frags = [(min(24, len(f) - o), (o // 24) % 5 == 4) for o in range(0, len(f), 24)]
                kept = b"".join(f[o:o + 24] for o in range(0, len(f), 24) if (o // 24) % 5 != 4)
                lossy.append((kept, frags))
            for i, s in enumerate(variants(calls)):
                seeds[f"enc-{kind}-{size}-{i}"] = s
            seeds[f"enc-{kind}-{size}-lossy"] = bytes([0]) + b"".join(
                record(0, f, fl) for f, fl in lossy) + flush(0)
    for name, s in seeds.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(s)
    print(f"{len(seeds)} seeds in {out_dir}")


if __name__ == "__main__":
    main()
