"""The convert job: a stream into Y4M (optionally compressed) or a PNG sequence, written as
the pictures are decoded, or through GStreamer into a codec and container of today."""

from __future__ import annotations

import os
from typing import Any, Dict

from . import _gstreamer
from ._decoding import decode_file
from ._jobs_common import ERROR, JobFailure, decoded_result, failed_result, result
from ._outputs import StreamOutputs, sha256_file
from ._png import PngWriter
from ._y4m import COMPRESSIONS, Y4mWriter

LOSSLESS = tuple("y4m" + c for c in COMPRESSIONS) + ("png",)
TARGETS = LOSSLESS + tuple(_gstreamer.TARGETS)


def _pictures(request: Dict[str, Any], outputs: StreamOutputs, heartbeat, writer):
    try:
        stats = decode_file(request["path"], heartbeat, writer.write)
    except JobFailure as failure:
        writer.abort()
        return failed_result(failure)
    writer.finish()
    return decoded_result(stats, outputs.entries)


def _through_gstreamer(request: Dict[str, Any], outputs: StreamOutputs, heartbeat):
    settings = request["settings"]
    target = _gstreamer.TARGETS[settings["to"]]
    try:
        # the pass gives the counts of the row and tells whether the size changes
        stats = decode_file(request["path"], heartbeat, lambda pic: None)
    except JobFailure as failure:
        return failed_result(failure)
    scale_to = None
    if len(stats.sizes) > 1:
        scale_to = (stats.sizes[0]["width"], stats.sizes[0]["height"])
    args = _gstreamer.pipeline(settings["to"], tuple(settings["fps"]), settings.get("quality", 0),
                               scale_to)
    temp = outputs.temp_path(target.suffix)
    problem = _gstreamer.run_pipeline(args, request["path"], temp, heartbeat.check,
                                      heartbeat.set)
    extra = {"scaled_to": None if scale_to is None
             else {"width": scale_to[0], "height": scale_to[1]}}
    if problem is not None:
        fields = stats.fields()
        fields.update(extra)
        return result(ERROR, problem, fields, [], stats.input_sha256)
    outputs.commit_file(temp, target.suffix, os.path.getsize(temp), sha256_file(temp))
    return decoded_result(stats, outputs.entries, extra)


def run(request: Dict[str, Any], outputs: StreamOutputs, heartbeat):
    to = request["settings"]["to"]
    if to == "png":
        return _pictures(request, outputs, heartbeat, PngWriter(outputs))
    if to.startswith("y4m"):
        writer = Y4mWriter(outputs, to[len("y4m"):], tuple(request["settings"]["fps"]))
        return _pictures(request, outputs, heartbeat, writer)
    return _through_gstreamer(request, outputs, heartbeat)
