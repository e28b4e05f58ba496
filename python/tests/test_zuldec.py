"""Tests of the zuldec package against the reference streams, the bundled sample and
the command-line tool.

Environment: ZULDEC_LIBRARY (the library under test), ZULDEC_TEST_DATA (the tests'
data folder), ZULDEC_SAMPLE (a stream file), ZULDEC_CLI (the zuldec tool).
"""

from __future__ import annotations

import fractions
import hashlib
import importlib.util
import io
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from typing import List, Optional, Tuple

import numpy as np

import zuldec

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
DATA = Path(os.environ.get("ZULDEC_TEST_DATA", ROOT / "tests" / "data"))
SAMPLE = Path(os.environ.get("ZULDEC_SAMPLE", ROOT / "samples" / "sample.zul"))
CLI = os.environ.get("ZULDEC_CLI", str(ROOT / "build" / "zuldec"))
CONFORMANCE = DATA / "conformance"


def md5(data: bytes) -> str:
    return hashlib.md5(data).hexdigest()


def parse_fragments(text: str) -> Optional[List[Tuple[int, int]]]:
    if text == "-":
        return None
    if text == "none":
        return []
    out = []
    for item in text.split(","):
        lost = item.endswith("!")
        out.append((int(item.rstrip("!")), 1 if lost else 0))
    return out


def call_outcome(decoder: zuldec.Decoder, frame: bytes, fragments) -> Tuple[int, Optional[zuldec.Picture]]:
    try:
        pic = decoder.decode(frame, fragments)
    except zuldec.ZulDecError as e:
        return e.code, None
    return (1 if pic is not None else -4), pic


def cli_md5_lines(path: Path) -> List[str]:
    run = subprocess.run([CLI, "decode", str(path), "--md5", "-q"], check=True,
                         capture_output=True, text=True)
    return [l for l in run.stdout.splitlines() if l and l[0].isdigit()]


class ConformanceTest(unittest.TestCase):
    """Every call of every reference stream: result and MD5, for both routine sets."""

    def test_every_call_of_every_stream(self) -> None:
        streams = sorted(p for p in CONFORMANCE.iterdir() if (p / "expected.txt").exists())
        self.assertEqual(len(streams), 40)
        for stream in streams:
            calls = (stream / "calls.bin").read_bytes()
            lines = (stream / "expected.txt").read_text().splitlines()
            for column, mask in (("16bit", None), ("ref", 0)):
                with self.subTest(stream=stream.name, routines=column), \
                        zuldec.Decoder(cpu_mask=mask) as dec:
                    shown = 0
                    for number, line in enumerate(lines):
                        head, sixteen, ref = (s.split() for s in line.split("|"))
                        want = sixteen if column == "16bit" else ref
                        want_result, want_md5 = int(want[1]), want[2]
                        if head[0] == "flush":
                            pic = dec.flush()
                            result = 1 if pic is not None else -4
                        else:
                            offset, size = int(head[1]), int(head[2])
                            result, pic = call_outcome(dec, calls[offset:offset + size],
                                                       parse_fragments(head[3]))
                        self.assertEqual(result, want_result, f"call {number}")
                        if pic is not None:
                            self.assertEqual(pic.index, shown, f"call {number}")
                            shown += 1
                            if want_md5 != "-":
                                self.assertEqual(md5(pic.tobytes()), want_md5, f"call {number}")
                            self.assertEqual(pic.y.shape, (pic.height, pic.width))
                            self.assertEqual(pic.cb.shape, (pic.height // 2, pic.width // 2))
                            self.assertEqual(pic.cr.shape, pic.cb.shape)


class SampleTest(unittest.TestCase):
    """The bundled sample through open(), against the command-line tool."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.data = SAMPLE.read_bytes()
        with zuldec.open(SAMPLE) as stream:
            cls.pictures = list(stream)
            cls.stream = stream

    def test_pictures_equal_the_tool(self) -> None:
        lines = cli_md5_lines(SAMPLE)
        self.assertEqual(len(self.pictures), 30)
        self.assertEqual(len(lines), len(self.pictures))
        for pic, line in zip(self.pictures, lines):
            index, size, digest = line.split()
            self.assertEqual(pic.index, int(index))
            self.assertEqual(f"{pic.width}x{pic.height}", size)
            self.assertEqual(md5(pic.y.tobytes() + pic.cb.tobytes() + pic.cr.tobytes()), digest)
        self.assertEqual((self.stream.frames, self.stream.dropped), (30, 0))

    def test_coding_types_in_display_order(self) -> None:
        # Two bidirectional pictures between references, key-predicted every 12; the
        # last reference (29) has one bidirectional picture in front of it.
        kinds = "".join("IPBK"[p.coding_type] for p in self.pictures)
        self.assertEqual(kinds, "IBBPBBPBBPBBKBBPBBPBBPBBKBBPBP")

    def test_planes_are_views_of_one_buffer(self) -> None:
        pic = self.pictures[5]
        self.assertTrue(np.shares_memory(pic.y, pic.data))
        self.assertTrue(np.shares_memory(pic.cr, pic.data))
        self.assertEqual(pic.y.dtype, np.uint8)
        self.assertEqual(pic.tobytes(), pic.y.tobytes() + pic.cb.tobytes() + pic.cr.tobytes())

    def test_pictures_outlive_the_decoder(self) -> None:
        # Every picture owns its samples: later decoding does not change earlier ones.
        digests = [md5(p.tobytes()) for p in self.pictures]
        self.assertEqual(len(set(digests)), len(digests))

    def test_file_objects_and_short_reads(self) -> None:
        class Trickle(io.RawIOBase):
            def __init__(self, data: bytes) -> None:
                self.data, self.pos = data, 0

            def readable(self) -> bool:
                return True

            def read(self, n: int = -1) -> bytes:
                chunk = self.data[self.pos:self.pos + 7]
                self.pos += len(chunk)
                return chunk

        junk = b"\x00\x01\xff\xff\xff" * 3
        for source in (io.BytesIO(self.data), Trickle(junk + self.data + b"\xff\xff")):
            with self.subTest(source=type(source).__name__), zuldec.open(source) as stream:
                got = [md5(p.tobytes()) for p in stream]
            self.assertEqual(got, [md5(p.tobytes()) for p in self.pictures])

    def test_to_rgb_follows_the_conversion_formulas(self) -> None:
        pic = self.pictures[7]
        rgb = pic.to_rgb()
        self.assertEqual(rgb.shape, (pic.height, pic.width, 3))
        self.assertTrue(rgb.flags.c_contiguous)
        y = pic.y.astype(np.int32)
        cb = np.repeat(np.repeat(pic.cb.astype(np.int32), 2, 0), 2, 1)
        cr = np.repeat(np.repeat(pic.cr.astype(np.int32), 2, 0), 2, 1)
        r = np.clip((74 * y + 102 * cr - 14240) >> 6, 0, 255)
        g = np.clip((74 * y - 25 * cb - 52 * cr + 8672) >> 6, 0, 255)
        b = np.clip((74 * y + 129 * cb - 17696) >> 6, 0, 255)
        np.testing.assert_array_equal(rgb, np.stack([r, g, b], axis=2).astype(np.uint8))


def with_size(frames: List[bytes], width: int, height: int) -> bytes:
    """The frames as one stream whose first sequence header announces width x height."""
    first = bytearray(frames[0])
    first[4:8] = width.to_bytes(2, "big") + height.to_bytes(2, "big")
    return bytes(first) + b"".join(frames[1:])


def picture_lines(pictures) -> List[str]:
    """The tool's --md5 lines for these pictures (with the concealed-slice marker)."""
    return [f"{p.index} {p.width}x{p.height} {md5(p.tobytes())}"
            + (f" concealed={p.concealed}" if p.concealed else "") for p in pictures]


class SizeChangeTest(unittest.TestCase):
    """Streams that change size: open() gives every picture the tool writes, the one still due
    at each change included, on the synchronous and the threaded path."""

    @classmethod
    def setUpClass(cls) -> None:
        frames = list(zuldec.frames(SAMPLE.read_bytes()))
        cls.tmp = tempfile.TemporaryDirectory()
        tmp = Path(cls.tmp.name)
        # 176x144, the same slices laid out for 175x143, then 176x144 again: 90 pictures
        cls.sizes = tmp / "sizes.zul"
        cls.sizes.write_bytes(b"".join(frames) + with_size(frames, 175, 143) + b"".join(frames))
        # the middle run announces 4097x144: refused, its 30 frames dropped until the header of
        # the third run
        cls.refused = tmp / "refused.zul"
        cls.refused.write_bytes(b"".join(frames) + with_size(frames, 4097, 144)
                                + b"".join(frames))

    @classmethod
    def tearDownClass(cls) -> None:
        cls.tmp.cleanup()

    def streams(self):
        yield self.sizes, 90, 0
        yield self.refused, 60, 30
        # reference streams of the tool's tests: 32x48 then 17x33, and three sizes
        for name in ("hostile-valid-9005", "intra-9007"):
            yield CONFORMANCE / name / "calls.bin", None, None

    def test_pictures_equal_the_tool_at_every_size_change(self) -> None:
        threaded = library_has("zuldec_has_threads")
        for path, count, dropped in self.streams():
            want = cli_md5_lines(path)
            if count is not None:
                self.assertEqual(len(want), count, path.name)
            for threads in (None, 1, 2, 0) if threaded else (None,):
                with self.subTest(stream=path.parent.name if path.name == "calls.bin" else path.name,
                                  threads=threads), \
                        zuldec.open(path, threads=threads) as s:
                    self.assertEqual(picture_lines(s), want)
                    if dropped is not None:
                        self.assertEqual(s.dropped, dropped)

    @unittest.skipUnless(importlib.util.find_spec("PIL"), "needs Pillow")
    def test_the_tools_pngs_hold_the_converted_pictures(self) -> None:
        # the tool's own PNG writer, at even and odd sizes: the pixels of to_rgb()
        from PIL import Image
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([CLI, "decode", str(self.sizes), "--png", out, "-q"], check=True)
            with zuldec.open(self.sizes) as s:
                for pic in s:
                    with self.subTest(picture=pic.index), \
                            Image.open(Path(out) / f"{pic.index:06d}.png") as png:
                        self.assertEqual((png.mode, png.size), ("RGB", (pic.width, pic.height)))
                        self.assertEqual(png.tobytes(), bytes(pic.to_rgb()))

    def test_the_picture_before_each_change_is_the_last_of_its_run(self) -> None:
        with zuldec.open(self.sizes) as s:
            pics = list(s)
        with zuldec.open(SAMPLE) as s:
            last = list(s)[-1]
        sizes = [(p.width, p.height) for p in pics]
        self.assertEqual(sizes, [(176, 144)] * 30 + [(175, 143)] * 30 + [(176, 144)] * 30)
        self.assertEqual(md5(pics[29].tobytes()), md5(last.tobytes()))
        self.assertEqual(md5(pics[89].tobytes()), md5(last.tobytes()))
        self.assertEqual(pics[29].coding_type, zuldec.PREDICTED)

    def test_decoder_recipe_flushes_before_a_new_size(self) -> None:
        # The recipe of Decoder's documentation gives open()'s pictures; without the flush the
        # library drops the picture still due at each change.
        with zuldec.open(self.sizes) as s:
            want = [md5(p.tobytes()) for p in s]
        for recipe in (True, False):
            with self.subTest(recipe=recipe), zuldec.Decoder() as dec:
                got = []
                for frame in zuldec.frames(self.sizes.read_bytes()):
                    size = zuldec.frame_params(frame)
                    if recipe and size is not None and dec.configured and \
                            size != (dec.width, dec.height):
                        got.append(dec.flush())
                    got.append(dec.decode(frame))
                got.append(dec.flush())
                digests = [md5(p.tobytes()) for p in got if p is not None]
                if recipe:
                    self.assertEqual(digests, want)
                else:
                    self.assertEqual(digests, want[:29] + want[30:59] + want[60:])

    def test_strict_raises_at_the_refused_header(self) -> None:
        with zuldec.open(self.refused, strict=True) as s, \
                self.assertRaises(zuldec.NoMemoryError):
            for _ in s:
                pass
        self.assertEqual(s.frames, 31)


class FrameTest(unittest.TestCase):
    def test_frames_cut_as_the_tool_reports(self) -> None:
        data = SAMPLE.read_bytes()
        info = subprocess.run([CLI, "info", str(SAMPLE), "--json"], check=True,
                              capture_output=True, text=True).stdout
        import json
        listed = json.loads(info)["frames"]
        cut = list(zuldec.frames(data))
        self.assertEqual([len(f) for f in cut], [f["length"] for f in listed])
        self.assertEqual(b"".join(cut), data)

    def test_frames_drop_junk_in_front_and_a_tail_without_frame(self) -> None:
        table = [
            # (stream, frames)
            (b"", []),
            (b"\x01\x02\x03", []),
            (b"\x09" * 20, []),
            (b"\x09\x09\xff\xff\xff\x40" + bytes(6) + b"\xff\xff\xff\x0a" + bytes(6),
             [b"\xff\xff\xff\x40" + bytes(6) + b"\xff\xff\xff\x0a"]),
            (b"\x01\x02\x03\xff\xff\xff\x08" + bytes(12) + b"\xff\xff\xff\x40" + bytes(10)
             + b"\xff\xff\xff\x40" + bytes(5),
             [b"\xff\xff\xff\x08" + bytes(12) + b"\xff\xff\xff\x40" + bytes(10),
              b"\xff\xff\xff\x40" + bytes(5)]),
        ]
        for stream, want in table:
            with self.subTest(stream=stream):
                self.assertEqual(list(zuldec.frames(stream)), want)
                self.assertEqual(list(zuldec.frames(bytearray(stream))), want)
                self.assertEqual(list(zuldec.frames(memoryview(stream))), want)

    def test_frame_params(self) -> None:
        header = bytes.fromhex("ffffff08 0108 0090 01020304")
        table = [
            (header, zuldec.FrameParams(264, 144)),
            (header[:12], zuldec.FrameParams(264, 144)),  # shorter than the 14 bytes read
            (b"\x00" + header, None),  # the code must stand at byte 0
            (b"\xff\xff\xff\x40\x00\x08", None),
            (b"", None),
        ]
        for frame, want in table:
            with self.subTest(frame=frame.hex()):
                self.assertEqual(zuldec.frame_params(frame), want)
        first, second = list(zuldec.frames(SAMPLE.read_bytes()))[:2]
        self.assertEqual(zuldec.frame_params(first), (176, 144))
        self.assertIsNone(zuldec.frame_params(second))


class DecoderTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sample_frames = list(zuldec.frames(SAMPLE.read_bytes()))

    def test_errors_carry_the_library_code(self) -> None:
        with zuldec.Decoder() as dec:
            with self.assertRaises(zuldec.NotConfiguredError) as e:
                dec.decode(self.sample_frames[1])
            self.assertEqual(e.exception.code, -1)
            self.assertIsInstance(e.exception, zuldec.ZulDecError)
            self.assertFalse(dec.configured)
            for frame in self.sample_frames[:3]:
                dec.decode(frame)
            self.assertTrue(dec.configured)
            big = bytes.fromhex("ffffff08 1001 0010 01010101") + self.sample_frames[0][12:]
            with self.assertRaises(zuldec.NoMemoryError) as e:
                dec.decode(big)
            self.assertEqual(e.exception.code, -2)
            # The refusal leaves a decoder as new: no size, nothing to flush, no frame taken
            # until a sequence header it accepts; then the stream decodes from its start.
            self.assertEqual((dec.configured, dec.width, dec.height), (False, 0, 0))
            self.assertIsNone(dec.flush())
            with self.assertRaises(zuldec.NotConfiguredError):
                dec.decode(self.sample_frames[1])
            self.assertIsNone(dec.decode(self.sample_frames[0]))
            self.assertEqual((dec.configured, dec.width, dec.height), (True, 176, 144))
            pic = dec.decode(self.sample_frames[1])
            self.assertIsNotNone(pic)
        with self.assertRaises(ValueError):
            dec.decode(self.sample_frames[0])

    def test_open_drops_frames_before_the_first_sequence_header(self) -> None:
        stream = b"".join(self.sample_frames[1:4] + self.sample_frames)
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "late.zul"
            path.write_bytes(stream)
            with zuldec.open(path) as s:
                pics = list(s)
            self.assertEqual((len(pics), s.frames, s.dropped), (30, 33, 3))
            with zuldec.open(str(path), strict=True) as s, \
                    self.assertRaises(zuldec.NotConfiguredError):
                list(s)

    def test_flush_ends_the_stream_once(self) -> None:
        with zuldec.Decoder() as dec:
            shown = [p for p in map(dec.decode, self.sample_frames) if p is not None]
            self.assertEqual(len(shown), 29)
            last = dec.flush()
            self.assertIsNotNone(last)
            self.assertEqual((last.index, last.coding_type), (29, zuldec.PREDICTED))
            self.assertIsNone(dec.flush())

    def test_lost_fragments_conceal_and_whole_lists_equal_none(self) -> None:
        with zuldec.Decoder() as a, zuldec.Decoder() as b, zuldec.Decoder() as c:
            for i, frame in enumerate(self.sample_frames[:8]):
                pa = a.decode(frame)
                pb = b.decode(frame, [(len(frame), 0)])
                # c loses everything after the first 40 bytes of frame 4
                if i == 4:
                    pc = c.decode(frame[:40], [(40, 0), (len(frame) - 40, 1)])
                else:
                    pc = c.decode(frame)
                self.assertEqual(pa is None, pb is None)
                if pa is not None:
                    self.assertEqual(md5(pa.tobytes()), md5(pb.tobytes()))
                    # frame 4's picture shows in display order at call 7
                    same = md5(pa.tobytes()) == md5(pc.tobytes())
                    self.assertEqual(same, i < 5, f"call {i}")

    def test_cpu_mask_restored_after_a_decoder_with_its_own(self) -> None:
        before = zuldec.set_cpu_mask(0xFFFFFFFF)
        try:
            with zuldec.Decoder(cpu_mask=0):
                pass
            self.assertEqual(zuldec.set_cpu_mask(0xFFFFFFFF), 0xFFFFFFFF)
        finally:
            zuldec.set_cpu_mask(before)

    def test_version(self) -> None:
        self.assertEqual(zuldec.version(), 0)


def library_has(feature: str) -> bool:
    zuldec.version()  # loads the library
    return bool(getattr(zuldec._library.library(), feature))


@unittest.skipUnless(library_has("zuldec_has_frame_info"), "the library reports no frame info")
class FrameInfoTest(unittest.TestCase):
    """With zuldec_decode_into the pictures are decoded into their own arrays and carry the
    library's coding type and concealed slices."""

    def test_pictures_are_their_own_arrays_and_report_concealment(self) -> None:
        frames = list(zuldec.frames(SAMPLE.read_bytes()))
        with zuldec.Decoder() as whole, zuldec.Decoder() as damaged:
            shown = []
            for i, frame in enumerate(frames):
                a = whole.decode(frame)
                # frame 4 (predicted, shown at display index 6) loses everything after 40 bytes
                b = damaged.decode(frame[:40], [(40, 0), (len(frame) - 40, 1)]) if i == 4 \
                    else damaged.decode(frame)
                if a is not None:
                    shown.append((a, b))
            shown.append((whole.flush(), damaged.flush()))
        self.assertEqual(len(shown), 30)
        for a, b in shown:
            self.assertFalse(a.data.flags.owndata)  # a view of the array decode wrote into
            self.assertEqual(a.concealed, 0)
            self.assertEqual(a.coding_type, b.coding_type)
            self.assertEqual(b.concealed, 2 if a.index == 6 else 0, a.index)


@unittest.skipUnless(library_has("zuldec_has_threads"), "the library has no threaded interface")
class ThreadedTest(unittest.TestCase):
    """open(..., threads=N): the same pictures at every thread count, and the same kind of
    picture as without threads (contiguous, writable, laid out as decode writes it); with
    copy=False read-only views of the library's pictures, without a copy."""

    def test_same_pictures_at_every_thread_count(self) -> None:
        with zuldec.open(SAMPLE) as s:
            want = [(p.index, p.coding_type, md5(p.tobytes())) for p in s]
        rgb = self.rgb_of(want_index=7)
        for threads in (1, 2, 4, 0):
            with self.subTest(threads=threads):
                with zuldec.open(SAMPLE, threads=threads) as s:
                    pics = list(s)
                    self.assertGreaterEqual(s.threads, 1)
                    if threads:
                        self.assertEqual(s.threads, threads)
                # the pictures outlive the stream and its threads
                got = [(p.index, p.coding_type, md5(p.tobytes())) for p in pics]
                self.assertEqual(got, want)
                for p in pics:
                    self.assertTrue(p.y.flags.writeable and p.y.flags.c_contiguous)
                    self.assertEqual(md5(p.data), md5(p.tobytes()))
                    self.assertEqual(hashlib.md5(p.y).hexdigest(), md5(p.y.tobytes()))
                    self.assertEqual(p.concealed, 0)
                    self.assertEqual(p.cb.shape, (p.height // 2, p.width // 2))
                np.testing.assert_array_equal(pics[7].to_rgb(), rgb)

    def test_without_a_copy_on_request(self) -> None:
        with zuldec.open(SAMPLE) as s:
            want = [md5(p.tobytes()) for p in s]
        with zuldec.open(SAMPLE, threads=2, copy=False) as s:
            pics = list(s)
        self.assertEqual([md5(p.tobytes()) for p in pics], want)
        for p in pics:
            self.assertFalse(p.y.flags.writeable)
            self.assertIsNone(p.data)

    def test_closing_early_keeps_the_pictures_taken(self) -> None:
        with zuldec.open(SAMPLE) as s:
            want = [md5(p.tobytes()) for p in s][:5]
        for copy in (True, False):
            stream = zuldec.open(SAMPLE, threads=2, copy=copy)
            taken = [next(stream) for _ in range(5)]
            stream.close()
            self.assertEqual(list(stream), [])
            self.assertEqual([md5(p.tobytes()) for p in taken], want)

    def test_default_threads_follow_the_affinity(self) -> None:
        if not hasattr(os, "sched_getaffinity") or len(os.sched_getaffinity(0)) < 2:
            self.skipTest("needs two processors and sched_setaffinity")
        two = sorted(os.sched_getaffinity(0))[:2]
        probe = ("import os, sys, zuldec; os.sched_setaffinity(0, %r); "
                 "s = zuldec.open(sys.argv[1], threads=0); print(s.threads)" % (two,))
        run = subprocess.run([sys.executable, "-c", probe, str(SAMPLE)], capture_output=True,
                             text=True, env=dict(os.environ))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.strip(), "2")

    def rgb_of(self, want_index: int) -> np.ndarray:
        with zuldec.open(SAMPLE) as s:
            for p in s:
                if p.index == want_index:
                    return p.to_rgb()
        raise AssertionError("no such picture")


class SourcesTest(unittest.TestCase):
    """open() takes paths, the stream's bytes and binary file objects, tells the stream's size,
    rate and frame count before its pictures are read, and refuses what holds nothing to
    decode with the library's error."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.data = SAMPLE.read_bytes()
        with zuldec.open(SAMPLE) as s:
            cls.want = [md5(p.tobytes()) for p in s]

    def sources(self):
        class Pipe(io.RawIOBase):
            """A file object that cannot seek, as standard input from a pipe."""

            def __init__(self, data: bytes) -> None:
                self.data, self.pos = data, 0

            def readable(self) -> bool:
                return True

            def readinto(self, b) -> int:
                n = min(len(b), 4096, len(self.data) - self.pos)
                b[:n] = self.data[self.pos:self.pos + n]
                self.pos += n
                return n

        yield "str path", str(SAMPLE), True
        yield "Path", SAMPLE, True
        yield "bytes", self.data, True
        yield "bytearray", bytearray(self.data), True
        yield "memoryview", memoryview(self.data), True
        yield "BytesIO", io.BytesIO(self.data), True
        yield "file", SAMPLE.open("rb"), True
        yield "pipe", Pipe(self.data), False

    def test_every_source_gives_the_same_pictures_and_metadata(self) -> None:
        for name, source, seekable in self.sources():
            with self.subTest(source=name), zuldec.open(source, rate="30000/1001") as s:
                self.assertEqual((s.width, s.height), (176, 144))
                self.assertEqual(s.rate, fractions.Fraction(30000, 1001))
                if seekable:
                    self.assertEqual((s.frame_count, len(s)), (30, 30))
                    self.assertAlmostEqual(s.duration, 30 * 1001 / 30000)
                else:
                    self.assertIsNone(s.frame_count)
                    with self.assertRaises(TypeError):
                        len(s)
                self.assertTrue(s)
                self.assertEqual([md5(p.tobytes()) for p in s], self.want)
                self.assertEqual((s.frame_count, len(s)), (30, 30))  # known once read
            if hasattr(source, "close"):
                source.close()

    def test_sources_of_the_wrong_kind_are_type_errors(self) -> None:
        with tempfile.TemporaryDirectory() as tmp:
            text = Path(tmp) / "a.txt"
            text.write_text("x")
            with text.open("r") as f:
                for bad in (12, None, 1.5, ["a"], f):
                    with self.subTest(source=repr(bad)), self.assertRaises(TypeError):
                        zuldec.open(bad)

    def test_nothing_to_decode_raises_the_library_error(self) -> None:
        header = bytes.fromhex("ffffff08 1388 0090 0a0a0a0a")  # 5000x144: refused
        frames = list(zuldec.frames(self.data))
        table = [
            ("empty", b"", zuldec.NotConfiguredError),
            ("random bytes", bytes(random.Random(5).getrandbits(8) for _ in range(5000)),
             zuldec.NotConfiguredError),
            ("frames without a sequence header", b"".join(frames[1:]), zuldec.NotConfiguredError),
            ("a refused size only", header + frames[0][12:] + b"".join(frames[1:]),
             zuldec.NoMemoryError),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for name, data, kind in table:
                path = Path(tmp) / "x.zul"
                path.write_bytes(data)
                for strict in (False, True):
                    for source in (path, data):
                        with self.subTest(case=name, strict=strict, source=type(source).__name__):
                            with self.assertRaises(kind) as e:
                                zuldec.open(source, strict=strict)
                            self.assertEqual(e.exception.code, -2 if kind is
                                             zuldec.NoMemoryError else -1)
        # a header the decoder takes, but no picture that can be decoded: raised once read
        lone = frames[0][:12] + frames[2]  # a bidirectional picture without references
        with zuldec.open(lone) as s, self.assertRaises(zuldec.ZulDecError) as e:
            list(s)
        self.assertEqual(e.exception.code, -4)

    @unittest.skipUnless(importlib.util.find_spec("PIL"), "needs Pillow")
    def test_pillow_takes_the_planes_at_every_thread_count(self) -> None:
        from PIL import Image
        images = {}
        for threads in (None, 2):
            with zuldec.open(SAMPLE, threads=threads) as s:
                pic = list(s)[7]
            luma = Image.frombuffer("L", (pic.width, pic.height), pic.y, "raw", "L", 0, 1)
            rgb = Image.frombuffer("RGB", (pic.width, pic.height), pic.to_rgb(), "raw", "RGB",
                                   0, 1)
            images[threads] = (luma.tobytes(), rgb.tobytes())
            self.assertEqual(luma.tobytes(), pic.y.tobytes())
        self.assertEqual(images[None], images[2])


class VersionTest(unittest.TestCase):
    def test_versions_agree(self) -> None:
        cmake = (ROOT / "CMakeLists.txt").read_text()
        project = re.search(r"project\(zuldec VERSION ([0-9.]+)", cmake).group(1)
        self.assertEqual(zuldec.__version__, project)
        self.assertEqual(zuldec.library_version(), project)
        self.assertEqual(zuldec.version(), 0)  # get_decoder_version(), as hosts expect

    def test_errors_carry_the_library_text(self) -> None:
        lib = zuldec._library.library()
        for code in (-1, -2, -4, -6, -11, -22, 0, 1):
            self.assertEqual(zuldec.strerror(code), lib.zuldec_strerror(code).decode())
        with zuldec.Decoder() as dec, self.assertRaises(zuldec.NotConfiguredError) as e:
            dec.decode(list(zuldec.frames(SAMPLE.read_bytes()))[1])
        self.assertIn(zuldec.strerror(-1), str(e.exception))


NO_NUMPY_PROBE = """
import hashlib, json, sys
sys.modules["numpy"] = None  # as on a Python without numpy
import zuldec
assert not zuldec.HAVE_NUMPY
out = {}
for threads in (None, 2):
    with zuldec.open(sys.argv[1], threads=threads) as s:
        pics = list(s)
    p = pics[7]
    assert isinstance(p.y, memoryview) and p.y.shape == (p.height, p.width)
    assert p.cb.shape == (p.height // 2, p.width // 2)
    out[str(threads)] = {
        "md5": [hashlib.md5(q.tobytes()).hexdigest() for q in pics],
        "y": hashlib.md5(p.y).hexdigest(),
        "rgb": hashlib.md5(p.to_rgb()).hexdigest(),
        "rgb_shape": list(p.to_rgb().shape),
    }
with zuldec.Decoder() as dec:
    shown = [dec.decode(f) for f in zuldec.frames(open(sys.argv[1], "rb").read())]
    shown.append(dec.flush())
out["decoder"] = [hashlib.md5(q.tobytes()).hexdigest() for q in shown if q is not None]
try:
    zuldec.open(sys.argv[1], threads=2, copy=False)
except RuntimeError as e:
    out["copy_false"] = str(e)
print(json.dumps(out))
"""


class WithoutNumpyTest(unittest.TestCase):
    """Without numpy the pictures are memoryviews of the same bytes."""

    def test_same_pictures_as_memoryviews(self) -> None:
        run = subprocess.run([sys.executable, "-c", NO_NUMPY_PROBE, str(SAMPLE)],
                             capture_output=True, text=True, env=dict(os.environ))
        self.assertEqual(run.returncode, 0, run.stderr)
        got = json.loads(run.stdout)
        with zuldec.open(SAMPLE) as s:
            pics = list(s)
        want = [md5(p.tobytes()) for p in pics]
        for threads in ("None", "2"):
            self.assertEqual(got[threads]["md5"], want)
            self.assertEqual(got[threads]["y"], md5(pics[7].y.tobytes()))
            self.assertEqual(got[threads]["rgb"], md5(pics[7].to_rgb().tobytes()))
            self.assertEqual(got[threads]["rgb_shape"], [144, 176, 3])
        self.assertEqual(got["decoder"], want)
        self.assertIn("needs numpy", got["copy_false"])


class LibraryLookupTest(unittest.TestCase):
    """ZULDEC_LIBRARY first, then a copy next to the package, then the system."""

    def run_python(self, code: str, env: dict, cwd: str) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd,
                              capture_output=True, text=True)

    def test_order(self) -> None:
        lib = zuldec.library_path()
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copytree(Path(zuldec.__file__).parent, Path(tmp) / "zuldec",
                            ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
            env = {k: v for k, v in os.environ.items() if k not in ("ZULDEC_LIBRARY", "PYTHONPATH")}
            env["LD_LIBRARY_PATH"] = ""
            probe = "import zuldec; print(zuldec.library_path()); print(zuldec.version())"

            # An explicit path that does not load is an error naming it, never a fallback.
            bad = self.run_python(probe, dict(env, ZULDEC_LIBRARY=str(Path(tmp) / "nothere.so")), tmp)
            self.assertNotEqual(bad.returncode, 0)
            self.assertIn("nothere.so", bad.stderr)

            local = Path(tmp) / "zuldec" / Path(lib).name
            shutil.copy(lib, local)
            found = self.run_python(probe, env, tmp)
            self.assertEqual(found.returncode, 0, found.stderr)
            self.assertEqual(found.stdout.split(), [str(local), "0"])

            chosen = self.run_python(probe, dict(env, ZULDEC_LIBRARY=lib), tmp)
            self.assertEqual(chosen.stdout.split(), [lib, "0"])


if __name__ == "__main__":
    unittest.main()
