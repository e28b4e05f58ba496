"""Tests of zuldec.batch on a real Dask LocalCluster of two worker processes: the reference
streams and damaged, truncated, empty and random files against the command-line tool, a
crashing and a hanging stream, a killed worker, resumed and interrupted runs, and conversions
decoded again by GStreamer.

Environment: ZULDEC_LIBRARY, ZULDEC_TEST_DATA, ZULDEC_SAMPLE, ZULDEC_CLI as for the package's
tests; GST_PLUGIN_PATH (the folder of the project's GStreamer plugin) for the conversions
through GStreamer.  Without Dask (Debian: python3-distributed) every test but the ones of the
input collection is skipped, with a message saying so.
"""

from __future__ import annotations

import gzip
import hashlib
import importlib.util
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings
from pathlib import Path
from typing import Dict, List

import numpy as np

import zuldec
from zuldec.batch import _inputs, _outputs
from zuldec.batch._frame_rate import parse_frame_rate

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
DATA = Path(os.environ.get("ZULDEC_TEST_DATA", ROOT / "tests" / "data"))
SAMPLE = Path(os.environ.get("ZULDEC_SAMPLE", ROOT / "samples" / "sample.zul"))
CLI = os.environ.get("ZULDEC_CLI", str(ROOT / "build" / "zuldec"))
CONFORMANCE = DATA / "conformance"

try:
    import distributed  # noqa: F401

    HAVE_DASK = True
except ImportError:
    HAVE_DASK = False
# (Debian's Dask starts its event loop the way Python 3.11 frowns upon)
warnings.filterwarnings("ignore", "make_current is deprecated", DeprecationWarning)
NO_DASK = "SKIP: Dask (python3-distributed) is not installed: the batch tests are skipped"
if not HAVE_DASK:
    print(NO_DASK, file=sys.stderr)
HAVE_GST = (shutil.which("gst-launch-1.0") is not None and shutil.which("gst-inspect-1.0")
            is not None and subprocess.run(["gst-inspect-1.0", "zulparse"],
                                           capture_output=True).returncode == 0)
NO_GST = "needs gst-launch-1.0 and the project's plugin on GST_PLUGIN_PATH"


def with_size(frames: List[bytes], width: int, height: int) -> bytes:
    """The frames as one stream whose first sequence header announces width x height."""
    first = bytearray(frames[0])
    first[4:8] = width.to_bytes(2, "big") + height.to_bytes(2, "big")
    return bytes(first) + b"".join(frames[1:])


def make_corpus(folder: Path) -> Dict[str, Path]:
    """The sample and streams derived from it; the names say what they are."""
    data = SAMPLE.read_bytes()
    frames = list(zuldec.frames(data))
    rng = random.Random(23)
    # bits flipped here and there, and the start codes of a few slices gone: those slices are
    # concealed
    damaged = bytearray(data)
    for i in range(3000, len(damaged), 997):
        damaged[i] ^= 0x5A
    for frame in (5, 11, 17):
        at = damaged.find(b"\xff\xff\xff", sum(len(f) for f in frames[:frame]) + 1)
        damaged[at:at + 3] = b"\x00\x00\x00"
    streams = {
        "sample.zul": data,
        "nested/deeper/sample-again.zul": data,
        # 176x144, the same slices announced as 175x143 (odd), then 176x144 again
        "sizes.zul": data + with_size(frames, 175, 143) + data,
        "damaged.zul": bytes(damaged),
        "truncated.zul": data[: len(data) * 2 // 3],
        "empty.zul": b"",
        "random.zul": rng.randbytes(20000),
        "garbage-after-header.zul": b"".join(frames[:2]) + rng.randbytes(20000),
    }
    paths = {}
    for name, content in streams.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        paths[name] = path
    (folder / "notes.txt").write_text("not a stream: folders are searched for *.zul only\n")
    (folder / ".hidden.zul").write_bytes(data)
    return paths


def long_stream(path: Path, copies: int) -> Path:
    """The sample again and again: a stream that takes seconds to decode."""
    data = SAMPLE.read_bytes()
    with open(path, "wb") as f:
        for _ in range(copies):
            f.write(data)
    return path


def cli(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([CLI, *args], capture_output=True)


def manifest_rows(out: Path) -> List[dict]:
    return [json.loads(line) for line in (out / "manifest.jsonl").read_text().splitlines()]


def part_files(folder: Path) -> List[Path]:
    return [p for p in folder.rglob("*") if ".part-" in p.name]


def gst_launch(*pipeline: str) -> bytes:
    run = subprocess.run(["gst-launch-1.0", "-q", *pipeline, "!", "fdsink", "fd=1"],
                         capture_output=True)
    if run.returncode != 0:
        raise AssertionError(run.stderr.decode())
    return run.stdout


def gst_has(element: str) -> bool:
    return subprocess.run(["gst-inspect-1.0", element], capture_output=True).returncode == 0


def rgb_rows(raw: bytes, width: int, height: int) -> List[np.ndarray]:
    """GStreamer's RGB pictures (rows padded to 4 bytes) as H x W x 3 arrays."""
    stride = (width * 3 + 3) & ~3
    size = stride * height
    pictures = []
    for start in range(0, len(raw), size):
        rows = np.frombuffer(raw[start:start + size], np.uint8).reshape(height, stride)
        pictures.append(rows[:, :width * 3].reshape(height, width, 3))
    return pictures


class InputCollectionTest(unittest.TestCase):
    """Which streams a run takes and the keys that place their outputs (no Dask needed)."""

    def test_folders_patterns_and_lists(self) -> None:
        with tempfile.TemporaryDirectory() as t:
            tmp = Path(t)
            make_corpus(tmp / "archive")
            keys = lambda streams: [s.key for s in streams]  # noqa: E731
            walked = _inputs.collect([str(tmp / "archive")])
            self.assertEqual(keys(walked), [
                "damaged.zul", "empty.zul", "garbage-after-header.zul",
                "nested/deeper/sample-again.zul", "random.zul", "sample.zul", "sizes.zul",
                "truncated.zul"])
            # a pattern is rooted at its fixed folders; a file named is taken whatever its name
            (tmp / "list.txt").write_text(
                f"# streams\n{tmp / 'archive' / 's*.zul'}\n\n{tmp / 'archive' / 'notes.txt'}\n")
            listed = _inputs.collect(["@" + str(tmp / "list.txt")])
            self.assertEqual(keys(listed), ["notes.txt", "sample.zul", "sizes.zul"])
            # two folders: keys relative to the folder holding both, each stream once
            both = _inputs.collect([str(tmp / "archive" / "nested"), str(tmp / "archive"),
                                    str(tmp / "archive" / "sample.zul")])
            self.assertEqual(len(both), len(walked))
            self.assertEqual(keys(_inputs.collect([str(tmp / "archive" / "nested")],
                                                  root=str(tmp))),
                             ["archive/nested/deeper/sample-again.zul"])
            for bad in ([str(tmp / "missing.zul")], [str(tmp / "archive" / "*.none")]):
                with self.subTest(bad=bad), self.assertRaises(_inputs.InputError):
                    _inputs.collect(bad)
            with self.assertRaises(_inputs.InputError):
                _inputs.collect([str(tmp / "archive")], root=str(tmp / "archive" / "nested"))

    def test_manifest_entries_never_reach_outside_their_stream(self) -> None:
        # rows read back from a manifest name files the run may check and remove
        root, key = "/out", "a/clip.zul"
        for path, owned in (("a/clip.zul.md5", True), ("a/clip.zul-1-176x144.y4m.xz", True),
                            ("a/clip.zul.png", True), ("a/clip.zul", False),
                            ("a/clip.zul.md5.bak", False), ("a/other.zul.md5", False),
                            ("clip.zul.md5", False), ("a/../../etc/passwd", False),
                            ("a/clip.zul/../../x.md5", False), ("/etc/clip.zul.md5", False),
                            ("a/.clip.zul.part-1.md5", False)):
            with self.subTest(path=path):
                got = _outputs.owned_output(root, key, {"path": path})
                self.assertEqual(got is not None, owned)

    def test_frame_rates_as_the_tool_takes_them(self) -> None:
        for text, want in (("25", (25, 1)), ("30000/1001", (30000, 1001)), ("29.97", (2997, 100)),
                           ("50/2", (25, 1)), ("0", None), ("25/0", None), ("-25", None),
                           ("2.5e1", None), ("1.0000001", None), ("", None)):
            with self.subTest(text=text):
                self.assertEqual(parse_frame_rate(text), want)


@unittest.skipUnless(HAVE_DASK, NO_DASK)
class BatchTestCase(unittest.TestCase):
    """One LocalCluster of two worker processes for the tests of a class."""

    cluster = None
    client = None

    @classmethod
    def setUpClass(cls) -> None:
        from distributed import Client, LocalCluster

        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = Path(cls.tmp.name)
        os.environ.setdefault("GST_REGISTRY_1_0", str(cls.dir / "gst-registry.bin"))
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   dashboard_address=None, silence_logs=50)
        cls.client = Client(cls.cluster, set_as_default=False)
        cls.address = cls.cluster.scheduler_address

    @classmethod
    def tearDownClass(cls) -> None:
        cls.client.close()
        cls.cluster.close()
        cls.tmp.cleanup()

    def run_batch(self, job: str, inputs, out: Path, **kwargs):
        from zuldec import batch

        return batch.run(job, [str(i) for i in inputs], str(out), scheduler=self.address,
                         **kwargs)

    def assert_manifest_is_whole(self, out: Path, keys: List[str]) -> List[dict]:
        """Every stream once, in key order; every output there with its checksum; no
        temporary name left."""
        rows = manifest_rows(out)
        self.assertEqual([r["stream"] for r in rows], sorted(keys))
        for row in rows:
            for entry in row["outputs"]:
                self.assertTrue(_outputs.is_intact(str(out), row["stream"], entry), entry)
        self.assertEqual(part_files(out), [])
        self.assertFalse((out / "manifest.jsonl.journal").exists())
        return rows


class VerifyTest(BatchTestCase):
    """verify over the reference streams and the damaged ones: MD5 lists equal the tool's."""

    def test_md5_lists_and_rows_equal_the_tool(self) -> None:
        corpus = self.dir / "corpus"
        make_corpus(corpus)
        (self.dir / "list").write_text(f"{CONFORMANCE}/*/calls.bin\n{corpus}\n")
        out = self.dir / "verify"
        summary = self.run_batch("verify", ["@" + str(self.dir / "list")], out)
        rows = manifest_rows(out)
        self.assertEqual(len(rows), 40 + 8)
        self.assertEqual(summary.streams, len(rows))
        self.assertEqual([r["stream"] for r in rows], sorted(r["stream"] for r in rows))
        statuses = set()
        for row in rows:
            with self.subTest(stream=row["stream"]):
                tool = cli("decode", row["input"], "--md5", "-q")
                statuses.add(row["status"])
                if tool.returncode == 3:
                    self.assertEqual(row["status"], "failed")
                    self.assertEqual(row["outputs"], [])
                    self.assertIn(row["error"].split(" (")[0], tool.stderr.decode())
                    continue
                self.assertEqual(tool.returncode, 0)
                self.assertIn(row["status"], ("ok", "damaged"))
                (entry,) = row["outputs"]
                self.assertEqual((out / entry["path"]).read_bytes(), tool.stdout)
                lines = tool.stdout.decode().splitlines()
                self.assertEqual(lines[-1], f"all {len(lines) - 1} {row['md5_all']}")
                self.assertEqual(row["pictures"] - row["empty_pictures"], len(lines) - 1)
                self.assertEqual(row["frames"] - row["pictures"], row["frames_without_picture"])
                self.assertEqual(row["status"] == "damaged", bool(row["damage"]))
                self.assertEqual(row["input_sha256"],
                                 hashlib.sha256(Path(row["input"]).read_bytes()).hexdigest())
        self.assertEqual(statuses, {"ok", "damaged", "failed"})
        by_key = {r["stream"].rsplit("/", 1)[-1]: r for r in rows if "corpus" in r["stream"]}
        self.assertEqual(by_key["sample.zul"]["status"], "ok")
        self.assertEqual(by_key["sizes.zul"]["size_changes"], 2)
        self.assertEqual([s["first_picture"] for s in by_key["sizes.zul"]["sizes"]], [0, 30, 60])
        self.assertEqual(by_key["empty.zul"]["error"].split()[-2:], ["is", "empty"])
        self.assertIn("holds no frame", by_key["random.zul"]["error"])
        self.assertGreater(by_key["damaged.zul"]["concealed_slices"], 0)
        # the output tree mirrors the inputs'
        self.assertTrue(any(r["outputs"] and r["outputs"][0]["path"].endswith(
            "corpus/nested/deeper/sample-again.zul.md5") for r in rows))

    def test_info_equals_the_tool(self) -> None:
        corpus = self.dir / "corpus-info"
        make_corpus(corpus)
        out = self.dir / "info"
        self.run_batch("info", [f"{CONFORMANCE}/*/calls.bin", corpus], out)
        for row in manifest_rows(out):
            with self.subTest(stream=row["stream"]):
                tool = cli("info", "--json", row["input"])
                if tool.returncode == 3:
                    self.assertEqual(row["status"], "failed")
                    continue
                self.assertEqual(row["status"], "ok")
                self.assertEqual(json.loads((out / row["outputs"][0]["path"]).read_text()),
                                 json.loads(tool.stdout))

    def test_a_crash_and_a_hang_cost_their_own_stream_only(self) -> None:
        folder = self.dir / "faults"
        folder.mkdir()
        long = long_stream(folder / "0-long.zul", 600)  # decoding takes a second or two
        others = [folder / f"{i}-sample.zul" for i in range(1, 5)]
        for p in others:
            shutil.copy(SAMPLE, p)
        fifo = folder / "9-pipe.zul"
        os.mkfifo(fifo)  # nobody ever writes: opening it hangs
        pids = list(self.client.run(os.getpid).values())
        seen = []

        def on_row(row: dict, skipped: bool) -> None:
            seen.append(row["stream"])
            if len(seen) == len(others):
                # the long stream is under way still: crash the process that decodes it
                import psutil

                for pid in pids:
                    for child in psutil.Process(pid).children():
                        if any(f.path == str(long) for f in child.open_files()):
                            os.kill(child.pid, signal.SIGSEGV)

        out = self.dir / "faults-out"
        summary = self.run_batch("verify", [*others, long, fifo], out, timeout=2,
                                 on_row=on_row)
        rows = {r["stream"]: r for r in self.assert_manifest_is_whole(
            out, [p.name for p in [*others, long, fifo]])}
        self.assertEqual(summary.statuses, {"ok": 4, "crashed": 1, "timeout": 1})
        self.assertEqual(rows["0-long.zul"]["status"], "crashed")
        self.assertIn("SIGSEGV", rows["0-long.zul"]["error"])
        self.assertEqual(rows["9-pipe.zul"]["status"], "timeout")
        for p in others:
            self.assertEqual(rows[p.name]["status"], "ok")
        # the workers go on with fresh decoding processes; one that grows past the memory limit
        # is stopped
        again = self.run_batch("verify", [others[0], long], self.dir / "faults-after",
                               memory_limit="20MB")
        self.assertEqual(again.statuses, {"ok": 1, "error": 1})
        self.assertIn("above the limit of 19 MiB", manifest_rows(self.dir / "faults-after")[0]
                      ["error"])


class ConvertTest(BatchTestCase):
    """Conversions: Y4M as the tool writes it; PNG and Matroska decoded again by GStreamer and
    compared with the input's pictures; VP9 in WebM decoded again, at the first size."""

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.corpus = cls.dir / "corpus"
        make_corpus(cls.corpus)
        cls.inputs = [cls.corpus / n for n in ("sample.zul", "sizes.zul", "truncated.zul",
                                               "empty.zul")]
        with zuldec.open(SAMPLE) as stream:
            cls.pictures = list(stream)

    def test_y4m_equals_the_tool_compressed_or_not(self) -> None:
        for to in ("y4m", "y4m.gz"):
            with self.subTest(to=to):
                out = self.dir / f"convert-{to}"
                self.run_batch("convert", self.inputs, out, to=to, fps="30000/1001")
                rows = {r["stream"]: r for r in self.assert_manifest_is_whole(
                    out, [p.name for p in self.inputs])}
                self.assertEqual(rows["empty.zul"]["status"], "failed")
                unpack = gzip.decompress if to.endswith(".gz") else (lambda b: b)
                for name in ("sample.zul", "truncated.zul"):
                    want = self.dir / f"{name}.y4m"
                    self.assertEqual(cli("decode", str(self.corpus / name), "-o", str(want),
                                         "--fps", "30000/1001", "-q").returncode, 0)
                    (entry,) = rows[name]["outputs"]
                    self.assertEqual(entry["path"], f"{name}.{to}")
                    self.assertEqual(unpack((out / entry["path"]).read_bytes()),
                                     want.read_bytes())
                # one file per run of pictures of one size, named as the tool's --split names
                split = self.dir / "split" / "sizes.zul.y4m"
                split.parent.mkdir(exist_ok=True)
                self.assertEqual(cli("decode", str(self.corpus / "sizes.zul"), "-o", str(split),
                                     "--split", "--fps", "30000/1001", "-q").returncode, 0)
                made = sorted(Path(e["path"]).name for e in rows["sizes.zul"]["outputs"])
                self.assertEqual(made, ["sizes.zul-0-176x144." + to, "sizes.zul-1-175x143." + to,
                                        "sizes.zul-2-176x144." + to])
                for name in made:
                    tool_name = name[: -len(to)] + "y4m"
                    self.assertEqual(unpack((out / name).read_bytes()),
                                     (split.parent / tool_name).read_bytes())

    @unittest.skipUnless(HAVE_GST, NO_GST)
    def test_png_decoded_by_gstreamer_equals_the_pictures(self) -> None:
        out = self.dir / "convert-png"
        self.run_batch("convert", self.inputs[:2], out, to="png")
        rows = {r["stream"]: r for r in self.assert_manifest_is_whole(
            out, [p.name for p in self.inputs[:2]])}
        self.assertEqual(rows["sample.zul"]["outputs"][0]["files"], 30)

        def decoded(folder: Path, first: int, last: int, width: int,
                    height: int) -> List[np.ndarray]:
            return rgb_rows(gst_launch(
                "multifilesrc", f"location={folder}/%06d.png", f"index={first}",
                f"stop-index={last}",
                "caps=image/png,framerate=25/1", "!", "pngdec", "!", "videoconvert", "!",
                "video/x-raw,format=RGB"), width, height)

        got = decoded(out / "sample.zul.png", 0, 29, 176, 144)
        self.assertEqual(len(got), len(self.pictures))
        for pic, rgb in zip(self.pictures, got):
            np.testing.assert_array_equal(rgb, pic.to_rgb())
        # odd sizes: the pixels of the tool's PNGs (padded for the converter, then cut)
        tool = self.dir / "tool-png"
        self.assertEqual(cli("decode", str(self.corpus / "sizes.zul"), "--png", str(tool),
                             "-q").returncode, 0)
        mine = decoded(out / "sizes.zul.png", 30, 59, 175, 143)
        theirs = decoded(tool, 30, 59, 175, 143)
        self.assertEqual(len(mine), 30)
        for a, b in zip(mine, theirs):
            np.testing.assert_array_equal(a, b)

    @unittest.skipUnless(HAVE_GST, NO_GST)
    def test_gstreamer_targets_decoded_again(self) -> None:
        out = self.dir / "convert-raw"
        self.run_batch("convert", self.inputs[:1], out, to="raw-mkv")
        (row,) = self.assert_manifest_is_whole(out, ["sample.zul"])
        raw = gst_launch("filesrc", f"location={out / row['outputs'][0]['path']}", "!",
                         "matroskademux")
        self.assertEqual(raw, b"".join(p.tobytes() for p in self.pictures))

        # the lossy targets this machine has (AV1 needs the -bad plugins)
        lossy = [("vp9-webm", ".webm", ["vp9dec"])]
        if all(gst_has(e) for e in ("av1enc", "av1parse", "av1dec")):
            lossy.append(("av1-mkv", ".mkv", ["av1parse", "!", "av1dec"]))
        for to, suffix, decoder in lossy:
            with self.subTest(to=to):
                out = self.dir / f"convert-{to}"
                self.run_batch("convert", self.inputs[:2], out, to=to, fps=30)
                rows = {r["stream"]: r for r in self.assert_manifest_is_whole(
                    out, ["sample.zul", "sizes.zul"])}
                self.assertIsNone(rows["sample.zul"]["scaled_to"])
                self.assertEqual(rows["sizes.zul"]["scaled_to"], {"width": 176, "height": 144})
                decoded = {}
                for name, count in (("sample.zul", 30), ("sizes.zul", 90)):
                    decoded[name] = gst_launch(
                        "filesrc", f"location={out / (name + suffix)}", "!", "matroskademux",
                        "!", *decoder, "!", "videoconvert", "!", "video/x-raw,format=I420")
                    self.assertEqual(len(decoded[name]), count * 176 * 144 * 3 // 2, name)
                # lossy, but close to the pictures
                luma = np.frombuffer(decoded["sample.zul"], np.uint8).reshape(30, -1)
                want = np.stack([p.y.ravel() for p in self.pictures]).astype(np.float64)
                mse = np.mean((luma[:, :176 * 144].astype(np.float64) - want) ** 2)
                self.assertGreater(10 * np.log10(255 ** 2 / mse), 30)


class ResumeTest(BatchTestCase):
    """Nothing lost, nothing twice: a killed worker, a second run over the same manifest."""

    def test_a_killed_worker_costs_a_retry(self) -> None:
        folder = self.dir / "kill"
        folder.mkdir()
        long = long_stream(folder / "0-long.zul", 400)
        others = [folder / f"{i}-sample.zul" for i in range(1, 7)]
        for p in others:
            shutil.copy(SAMPLE, p)
        pids = self.client.run(os.getpid)
        killed = []

        def on_long_stream() -> str:
            for addr, keys in self.client.processing().items():
                if any(str(k).startswith("zuldec-verify-000000000-") for k in keys):
                    return addr
            return ""

        def killer() -> None:
            # the worker that runs the long stream, a moment after it started
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not on_long_stream():
                time.sleep(0.05)
            time.sleep(0.3)
            addr = on_long_stream()
            if addr:
                os.kill(pids[addr], signal.SIGKILL)
                killed.append(addr)

        thread = threading.Thread(target=killer)
        thread.start()
        out = self.dir / "kill-out"
        summary = self.run_batch("verify", [long, *others], out)
        thread.join()
        self.assertEqual(len(killed), 1, "the long stream was over before its worker was killed")
        rows = self.assert_manifest_is_whole(out, [p.name for p in [long, *others]])
        self.assertEqual(summary.statuses, {"ok": 7})
        self.assertEqual((out / "0-long.zul.md5").read_bytes(),
                         cli("decode", str(long), "--md5", "-q").stdout)
        self.assertEqual(len(rows), 7)

    def test_a_second_run_keeps_what_is_intact_and_redoes_the_rest(self) -> None:
        folder = self.dir / "resume"
        make_corpus(folder)
        out = self.dir / "resume-out"
        first = self.run_batch("verify", [folder], out)
        self.assertEqual(first.skipped, 0)
        before = {r["stream"]: r for r in manifest_rows(out)}
        # one output gone, one changed in place (same size), one input touched, one new
        # stream, and what a killed attempt left under a temporary name
        (out / "sample.zul.md5").unlink()
        corrupt = out / "damaged.zul.md5"
        body = bytearray(corrupt.read_bytes())
        body[10] ^= 1
        corrupt.write_bytes(bytes(body))
        os.utime(folder / "sizes.zul", ns=(1, 1))
        shutil.copy(SAMPLE, folder / "new.zul")
        (out / ".truncated.zul.part-dead-1.md5").write_bytes(b"torn")
        (out / "truncated.zul.md5").unlink()
        seen: Dict[str, bool] = {}
        second = self.run_batch("verify", [folder], out,
                                on_row=lambda row, skipped: seen.__setitem__(row["stream"],
                                                                             skipped))
        redone = {"sample.zul", "damaged.zul", "sizes.zul", "new.zul", "truncated.zul"}
        self.assertEqual({k for k, s in seen.items() if not s}, redone)
        self.assertEqual(second.skipped, len(before) + 1 - len(redone))
        rows = {r["stream"]: r for r in self.assert_manifest_is_whole(out, list(seen))}
        for key in before:
            if key not in redone:
                self.assertEqual(rows[key], before[key])  # kept as it was
        self.assertEqual(corrupt.read_bytes(),
                         cli("decode", str(folder / "damaged.zul"), "--md5", "-q").stdout)
        # failed streams are done too: kept, not tried again
        self.assertTrue(seen["empty.zul"] and seen["random.zul"])
        # --force does everything again; another job refuses this manifest
        forced = self.run_batch("verify", [folder], out, force=True)
        self.assertEqual(forced.skipped, 0)
        from zuldec import batch

        with self.assertRaises(batch.BatchError):
            self.run_batch("info", [folder], out)
        # one run at a time on a manifest
        from zuldec.batch import _manifest

        other = _manifest.Lock(str(out / "manifest.jsonl"))
        self.assertTrue(other.acquire())
        try:
            with self.assertRaisesRegex(batch.BatchError, "another run"):
                self.run_batch("verify", [folder], out)
        finally:
            other.release()

    def test_ctrl_c_stops_cleanly_and_the_next_run_resumes(self) -> None:
        folder = self.dir / "interrupt"
        folder.mkdir()
        for i in range(6):
            long_stream(folder / f"{i}-long.zul", 200)
        out = self.dir / "interrupt-out"
        command = [sys.executable, "-m", "zuldec", "batch", "verify", str(folder), "--out",
                   str(out), "--workers", "2"]
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        journal = out / "manifest.jsonl.journal"
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            if journal.exists() and journal.read_bytes().count(b"\n") >= 1:
                break
            time.sleep(0.05)
        os.killpg(proc.pid, signal.SIGINT)  # as a terminal's Ctrl-C: to the whole group
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 130, err.decode())
        self.assertIn(b"run the same command again", err)
        self.assertNotIn(b"Traceback", err)
        done = self.assert_manifest_is_whole(out, [r["stream"] for r in manifest_rows(out)])
        self.assertTrue(1 <= len(done) < 6, len(done))
        again = subprocess.run(command, capture_output=True)
        self.assertEqual(again.returncode, 0, again.stderr.decode())
        self.assertIn(f"{len(done)} already done were kept".encode(), again.stderr)
        rows = self.assert_manifest_is_whole(out, [f"{i}-long.zul" for i in range(6)])
        for old in done:
            self.assertIn(old, rows)


@unittest.skipUnless(HAVE_DASK, NO_DASK)
class CommandLineTest(unittest.TestCase):
    def test_exit_codes(self) -> None:
        with tempfile.TemporaryDirectory() as t:
            tmp = Path(t)
            base = [sys.executable, "-m", "zuldec", "batch"]
            for args, code in ((["verify"], 2), (["convert", str(SAMPLE), "--out", t], 2),
                               (["verify", str(tmp / "none.zul"), "--out", t], 3),
                               (["verify", t, "--out", str(tmp / "o")], 3),
                               (["verify", str(SAMPLE), "--out", str(SAMPLE)], 4),
                               (["convert", str(SAMPLE), "--out", t, "--to", "png",
                                 "--fps", "fast"], 2)):
                with self.subTest(args=args):
                    run = subprocess.run(base + args, capture_output=True)
                    self.assertEqual(run.returncode, code, run.stderr.decode())
            self.assertEqual(subprocess.run(base[:-1] + ["nothing"],
                                            capture_output=True).returncode, 2)

    @unittest.skipUnless(importlib.util.find_spec("pip") and importlib.util.find_spec("setuptools"),
                         "needs pip and setuptools")
    def test_an_installed_package_carries_the_command(self) -> None:
        with tempfile.TemporaryDirectory() as t:
            source = Path(t) / "src"
            shutil.copytree(HERE.parent, source, ignore=shutil.ignore_patterns(
                "build", "*.egg-info", "__pycache__", "*.so*", "tests"))
            run = subprocess.run([sys.executable, "-m", "pip", "install", "--no-index",
                                  "--no-build-isolation", "--no-deps", "--quiet", "--target",
                                  str(Path(t) / "site"), str(source)],
                                 capture_output=True, text=True, cwd=t)
            self.assertEqual(run.returncode, 0, run.stderr)
            env = dict(os.environ, PYTHONPATH=str(Path(t) / "site"))
            run = subprocess.run([sys.executable, "-m", "zuldec", "batch", "--help"], env=env,
                                 capture_output=True, text=True, cwd=t)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("manifest.jsonl", run.stdout)
            self.assertTrue((Path(t) / "site" / "zuldec" / "batch" / "_child.py").exists())


if __name__ == "__main__":
    unittest.main()
