"""The header fields ``zuldec info`` reads from a frame's bytes: the sequence header, the
picture's coding type and where its slices lie, found the way the decoder finds them in a
complete frame (from a slice start code its length field leads past the slice, and the search
for the next start code resumes there; a slice running past the frame ends the walk)."""

from __future__ import annotations

from typing import List, NamedTuple, Optional, Tuple

TYPE_NAMES = ("intra", "predicted", "bidirectional", "key-predicted")
_START = b"\xff\xff\xff"
_SEQUENCE = 0x08
_LENGTH_ESCAPE = 0xFFFF


class Sequence(NamedTuple):
    width: int
    height: int
    # in stream order: intra, key-predicted, predicted, bidirectional
    slice_heights: Tuple[int, int, int, int]


class Slice(NamedTuple):
    offset: int  # of the start code within the frame
    start_row: int  # in 8-line block rows
    length: int  # bytes after the four-byte start code
    coding_type: Optional[int]
    qp: int  # -1 when the slice header is cut short
    truncated: bool  # claims more bytes than the frame holds


class FrameFields(NamedTuple):
    sequence: Optional[Sequence]
    coding_type: Optional[int]  # None: no readable slice header opens the picture
    slices: List[Slice]


def type_name(coding_type: Optional[int]) -> str:
    return "unknown" if coding_type is None else TYPE_NAMES[coding_type]


def _is_slice_code_at(data: bytes, pos: int) -> bool:
    return data[pos : pos + 3] == _START and 0x40 <= data[pos + 3] <= 0x7F


def _read_length(data: bytes, pos: int) -> Tuple[int, int]:
    """(bytes the length field at pos takes, 0 when it does not fit; the length)."""
    avail = len(data) - pos
    if avail < 2:
        return 0, 0
    short = data[pos] << 8 | data[pos + 1]
    if short != _LENGTH_ESCAPE:
        return 2, short
    if avail < 5:
        return 0, 0
    return 5, data[pos + 2] << 16 | data[pos + 3] << 8 | data[pos + 4]


def parse_sequence(data: bytes) -> Optional[Sequence]:
    if len(data) < 12 or data[:3] != _START or data[3] != _SEQUENCE:
        return None
    return Sequence(data[4] << 8 | data[5], data[6] << 8 | data[7],
                    (data[8], data[9], data[10], data[11]))


def parse_picture_type(data: bytes, has_sequence: bool) -> Optional[int]:
    pos = 12 if has_sequence else 0
    if pos + 4 > len(data) or not _is_slice_code_at(data, pos):
        return None
    taken, _ = _read_length(data, pos + 4)
    if taken == 0 or pos + 4 + taken >= len(data):
        return None
    return (data[pos + 4 + taken] >> 6) & 3


def parse_frame(data: bytes) -> FrameFields:
    sequence = parse_sequence(data)
    coding_type = parse_picture_type(data, sequence is not None)
    slices: List[Slice] = []
    size = len(data)
    c = 0
    while c + 4 <= size:
        c = data.find(_START, c)
        if c < 0 or c + 4 > size:
            break
        if not 0x40 <= data[c + 3] <= 0x7F:
            c += 1
            continue
        start_row = data[c + 3] & 0x3F
        taken, length = _read_length(data, c + 4)
        if taken == 0:
            slices.append(Slice(c, start_row, 0, None, -1, True))
            break
        kind, qp = None, -1
        if c + 4 + taken < size:
            header = data[c + 4 + taken]
            kind, qp = (header >> 6) & 3, header & 0x3F
        if c + 4 + length > size:
            slices.append(Slice(c, start_row, length, kind, qp, True))
            break
        slices.append(Slice(c, start_row, length, kind, qp, False))
        c += 4 + length
    return FrameFields(sequence, coding_type, slices)
