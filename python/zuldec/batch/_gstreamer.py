"""Conversions through GStreamer: the project's elements (``zulparse ! zuldec``) decode, and
Debian's GStreamer encoders and muxers make a file of today.  The pipeline is run by
``gst-launch-1.0`` with the stream on its standard input and the output file on its standard
output, so no path ever enters the pipeline's description: what is parsed is only this file's
element names and numbers."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
from typing import Callable, Dict, List, NamedTuple, Optional, Tuple


class Target(NamedTuple):
    suffix: str  # of the output file
    encoder: List[str]  # the pipeline between the decoded pictures and the sink
    elements: Tuple[str, ...]  # what must be installed
    package: str  # the Debian package with those elements
    lossless: bool


# Constant quantizer Q (0..63, lower is better) for the lossy targets; one encoding thread,
# since every worker has its own core.
TARGETS: Dict[str, Target] = {
    "vp9-webm": Target(
        ".webm",
        ["videoconvert", "!", "vp9enc", "deadline=1000000", "cpu-used=4", "threads=1",
         "end-usage=vbr", "min-quantizer={q}", "max-quantizer={q}", "!", "webmmux"],
        ("vp9enc", "webmmux"), "gstreamer1.0-plugins-good", False),
    "vp8-webm": Target(
        ".webm",
        ["videoconvert", "!", "vp8enc", "deadline=1000000", "cpu-used=4", "threads=1",
         "end-usage=vbr", "min-quantizer={q}", "max-quantizer={q}", "!", "webmmux"],
        ("vp8enc", "webmmux"), "gstreamer1.0-plugins-good", False),
    "av1-mkv": Target(
        ".mkv",
        ["videoconvert", "!", "av1enc", "cpu-used=6", "threads=1", "end-usage=vbr",
         "min-quantizer={q}", "max-quantizer={q}", "!", "av1parse", "!", "matroskamux"],
        ("av1enc", "av1parse", "matroskamux"), "gstreamer1.0-plugins-bad", False),
    # uncompressed I420 in Matroska: the decoded samples themselves
    "raw-mkv": Target(".mkv", ["matroskamux"], ("matroskamux",),
                      "gstreamer1.0-plugins-good", True),
}

DEFAULT_QUALITY = 30
PROJECT_ELEMENTS = ("zulparse", "zuldec")


def _tool(name: str) -> Optional[str]:
    return shutil.which(name)


def missing_elements(target: str) -> List[str]:
    """What this machine lacks to run the target: tools and elements, in words."""
    problems = []
    launch, inspect = _tool("gst-launch-1.0"), _tool("gst-inspect-1.0")
    if launch is None or inspect is None:
        return ["gst-launch-1.0 and gst-inspect-1.0 (Debian: gstreamer1.0-tools)"]
    t = TARGETS[target]
    project_missing = False
    for element in PROJECT_ELEMENTS + t.elements:
        # (not --exists, which also wants the element at GStreamer's own version)
        run = subprocess.run([inspect, element], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if run.returncode == 0:
            continue
        if element in PROJECT_ELEMENTS:
            if not project_missing:
                problems.append("the project's GStreamer plugin (zulparse, zuldec): install it, "
                                "or set GST_PLUGIN_PATH to the folder of libgstzuldec.so")
            project_missing = True
        else:
            problems.append(f"the GStreamer element {element} (Debian: {t.package})")
    return problems


def pipeline(target: str, rate: Tuple[int, int], quality: int,
             scale_to: Optional[Tuple[int, int]]) -> List[str]:
    """gst-launch-1.0's arguments: standard input to standard output."""
    n, d = rate
    args = [_tool("gst-launch-1.0") or "gst-launch-1.0", "-q", "fdsrc", "fd=0",
            "blocksize=1048576", "!", f"video/x-zul,framerate={int(n)}/{int(d)}", "!",
            "zulparse", "!", "zuldec", "threads=1", "!"]
    if scale_to is not None:
        # the muxers take one picture size per file: later sizes are scaled to the first
        w, h = scale_to
        # (square pixels, or the muxers see the aspect change)
        args += ["videoscale", "!",
                 f"video/x-raw,width={int(w)},height={int(h)},pixel-aspect-ratio=1/1", "!"]
    args += [a.format(q=int(quality)) for a in TARGETS[target].encoder]
    args += ["!", "fdsink", "fd=1"]
    return args


_ERROR_LINE = re.compile(r"^(ERROR|WARNING: erroneous pipeline).*", re.MULTILINE)


def _failure_text(code: int, log: bytes) -> str:
    text = log[-8192:].decode("utf-8", "replace")
    first = _ERROR_LINE.search(text)
    lines = text.strip().splitlines()
    detail = first.group(0) if first else (lines[-1] if lines else "no message")
    return f"gst-launch-1.0 failed (exit code {code}): {detail.strip()}"


def run_pipeline(args: List[str], source: str, dest: str, tick: Callable[[], None],
                 progress: Callable[[int], None]) -> Optional[str]:
    """Runs the pipeline from the file source into the new file dest; None on success,
    else what went wrong.  progress() hears the bytes written so far, about twice a second."""
    with open(source, "rb") as stdin, open(dest, "xb") as stdout, \
            tempfile.TemporaryFile() as log:
        proc = subprocess.Popen(args, stdin=stdin, stdout=stdout, stderr=log)
        try:
            while True:
                try:
                    code = proc.wait(timeout=0.5)
                    break
                except subprocess.TimeoutExpired:
                    tick()
                    progress(os.fstat(stdout.fileno()).st_size)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if code != 0:
            log.seek(0)
            return _failure_text(code, log.read())
        os.fsync(stdout.fileno())
    return None
