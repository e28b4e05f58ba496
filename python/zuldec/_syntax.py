"""Reading the few header fields the bindings need straight from a frame's bytes."""

from __future__ import annotations

UNKNOWN = -1
INTRA = 0
PREDICTED = 1
BIDIRECTIONAL = 2
KEY_PREDICTED = 3

SEQUENCE_HEADER_SIZE = 12


def has_sequence_header(frame: bytes) -> bool:
    """True when the frame opens with a sequence start code (FF FF FF 08)."""
    return len(frame) >= SEQUENCE_HEADER_SIZE and frame[:4] == b"\xff\xff\xff\x08"


def picture_coding_type(frame: bytes) -> int:
    """Coding type of the frame's first slice (0 intra, 1 predicted, 2 bidirectional,
    3 key-predicted), or -1 when the frame holds no readable slice header there."""
    pos = SEQUENCE_HEADER_SIZE if has_sequence_header(frame) else 0
    if len(frame) < pos + 4 or frame[pos : pos + 3] != b"\xff\xff\xff":
        return UNKNOWN
    if frame[pos + 3] & 0xC0 != 0x40:
        return UNKNOWN
    field = pos + 4
    if len(frame) < field + 2:
        return UNKNOWN
    length = frame[field] << 8 | frame[field + 1]
    field += 2
    if length == 0xFFFF:
        field += 3
    if len(frame) <= field:
        return UNKNOWN
    return frame[field] >> 6
