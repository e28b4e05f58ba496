"""The info job: the document ``zuldec info --json`` prints for a stream (every frame with
its offset, length, skipped bytes, coding type, sequence header and slices; then the totals),
written frame by frame so that a long stream never has to be held whole."""

from __future__ import annotations

import json
from typing import Any, Callable, Dict

from ._decoding import HashingReader
from ._frame_reader import EmptyInput, FrameReader
from ._frame_syntax import FrameFields, parse_frame, type_name
from ._jobs_common import FAILED, OK, result
from ._outputs import HashingWriter, StreamOutputs


def _frame_json(index: int, offset: int, length: int, leading: int, ff: FrameFields):
    seq = None
    if ff.sequence is not None:
        h = ff.sequence.slice_heights
        seq = {"width": ff.sequence.width, "height": ff.sequence.height,
               "slice_heights": {"intra": h[0], "key_predicted": h[1], "predicted": h[2],
                                 "bidirectional": h[3]}}
    slices = []
    for s in ff.slices:
        js: Dict[str, Any] = {"offset": s.offset, "start_row": s.start_row, "length": s.length,
                              "truncated": s.truncated}
        if s.qp >= 0:
            js["type"] = type_name(s.coding_type)
            js["qp"] = s.qp
        slices.append(js)
    return {"index": index, "offset": offset, "length": length, "leading_bytes": leading,
            "type": type_name(ff.coding_type), "sequence_header": seq, "slices": slices}


class _Totals:
    def __init__(self) -> None:
        self.frames = 0
        self.types = {"intra": 0, "predicted": 0, "bidirectional": 0, "key_predicted": 0,
                      "unknown": 0}
        self.bytes = 0
        self.min_bytes = None
        self.max_bytes = 0
        self.leading = 0
        self.sequence_headers = 0
        self.size = None  # (width, height) of the last sequence header
        self.first_size = None
        self.changes = []
        self.overrun = 0  # frames with a slice that runs past them

    def add(self, index: int, length: int, leading: int, ff: FrameFields) -> None:
        self.frames += 1
        kind = type_name(ff.coding_type).replace("-", "_")
        self.types[kind] += 1
        self.bytes += length
        self.min_bytes = length if self.min_bytes is None else min(self.min_bytes, length)
        self.max_bytes = max(self.max_bytes, length)
        self.leading += leading
        if any(s.truncated for s in ff.slices):
            self.overrun += 1
        if ff.sequence is not None:
            self.sequence_headers += 1
            size = (ff.sequence.width, ff.sequence.height)
            if self.first_size is None:
                self.first_size = {"frame": index, "width": size[0], "height": size[1]}
            if self.size is not None and size != self.size:
                self.changes.append({"frame": index,
                                     "from": {"width": self.size[0], "height": self.size[1]},
                                     "to": {"width": size[0], "height": size[1]}})
            self.size = size

    def json(self, trailing: int) -> Dict[str, Any]:
        return {
            "frames": self.frames,
            "types": self.types,
            "bits_per_frame": {"mean": 8.0 * self.bytes / self.frames,
                               "min": 8 * (self.min_bytes or 0), "max": 8 * self.max_bytes},
            "sequence_headers": self.sequence_headers,
            "size_changes": self.changes,
            "leading_bytes": self.leading,
            "trailing_bytes": trailing,
            "first_size": self.first_size,
        }


def _dump(value: Any) -> bytes:
    return json.dumps(value, sort_keys=True).encode("ascii")


def run(request: Dict[str, Any], outputs: StreamOutputs, tick: Callable[[], None]):
    path = request["path"]
    try:
        f = open(path, "rb")
    except OSError as e:
        return result(FAILED, f"cannot open '{path}': {e.strerror or e}", {}, [])
    temp = outputs.temp_path(".info.json")
    out = HashingWriter(temp)
    totals = _Totals()
    with f:
        source = HashingReader(f, tick)
        reader = FrameReader(source)
        out.write(b'{"input": ' + _dump(path) + b', "frames": [')
        try:
            for frame in reader:
                index = totals.frames
                ff = parse_frame(frame.data)
                out.write((b"\n  " if index == 0 else b",\n  ")
                          + _dump(_frame_json(index, frame.offset, len(frame.data),
                                              frame.leading, ff)))
                totals.add(index, len(frame.data), frame.leading, ff)
        except EmptyInput:
            out.abort()
            return result(FAILED, f"'{path}' is empty", {}, [])
        except OSError as e:
            out.abort()
            return result(FAILED, f"cannot read '{path}': {e.strerror or e}", {}, [])
    if totals.frames == 0:
        out.abort()
        return result(FAILED, f"'{path}' holds no frame: none of its {reader.bytes_read} bytes "
                      "starts a sequence header (FF FF FF 08) or a picture (FF FF FF 40)",
                      {"bytes": reader.bytes_read}, [], source.hexdigest())
    out.write(b"\n], \"totals\": " + _dump(totals.json(reader.trailing))
              + b", \"bytes\": " + str(reader.bytes_read).encode() + b"}\n")
    out.close()
    outputs.commit_file(temp, ".info.json", out.bytes, out.hexdigest())
    fields = {"frames": totals.frames, "bytes": reader.bytes_read, "types": totals.types,
              "first_size": totals.first_size, "size_changes": len(totals.changes),
              "sequence_headers": totals.sequence_headers,
              "frames_overrun": totals.overrun}
    return result(OK, None, fields, outputs.entries, source.hexdigest())
