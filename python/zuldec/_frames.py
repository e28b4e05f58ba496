"""Cutting streams into frames as ``get_frame_length`` cuts them, and the header fields the
package reads from a frame's bytes."""

from __future__ import annotations

import ctypes
from typing import BinaryIO, Iterator, NamedTuple, Optional, Tuple, Union

from . import _buffers
from ._errors import MAX_DIMENSION
from ._library import library

_INT_MAX = 2**31 - 1
_READ_CHUNK = 1 << 20

BytesLike = Union[bytes, bytearray, memoryview]


class FrameParams(NamedTuple):
    """Picture size announced by a sequence header."""

    width: int
    height: int


def _padded(frame: BytesLike, size: int) -> bytes:
    """The first bytes of frame, zero-padded to at least size bytes (the scanners read a fixed
    number of bytes whatever the frame's length)."""
    head = bytes(memoryview(frame)[:size])
    return head + bytes(size - len(head))


def frame_params(frame: BytesLike) -> Optional[FrameParams]:
    """The size a frame's sequence header announces, or None when the frame does not
    open with one (``get_frame_params``)."""
    head = _padded(frame, 14)
    w, h = ctypes.c_int(0), ctypes.c_int(0)
    if library().get_frame_params(head, ctypes.byref(w), ctypes.byref(h)) != 1:
        return None
    return FrameParams(w.value, h.value)


def announced_size(frame: BytesLike) -> Optional[FrameParams]:
    """The size a frame's sequence header announces, read as the decoder reads it (missing
    header bytes as zeros); None when the frame does not open with one."""
    if bytes(memoryview(frame)[:4]) != b"\xff\xff\xff\x08":
        return None
    return frame_params(frame)


def accepted_size(size: Optional[FrameParams]) -> bool:
    """Whether the decoder takes a picture of this size."""
    return size is not None and 0 <= size.width <= MAX_DIMENSION and \
        0 <= size.height <= MAX_DIMENSION


def _next_frame(lib: ctypes.CDLL, base: int, avail: int) -> Tuple[bool, int, int]:
    """One get_frame_length step at address base: (found, leading, end)."""
    length = min(avail, _INT_MAX)
    lead = ctypes.c_int(0)
    n = lib.get_frame_length(base, length, ctypes.byref(lead))
    n = max(0, min(n, length))
    lead_n = max(0, min(lead.value, n))
    # The head scan stops at a start code no later than length - 5; when it found
    # none it counted every byte up to length - 4.
    return lead_n + 5 <= length, lead_n, n


def frames(data: BytesLike) -> Iterator[bytes]:
    """Cuts a whole byte stream into frames exactly as ``get_frame_length`` does,
    dropping the bytes in front of each frame and a tail that holds none."""
    lib = library()
    view = memoryview(data)
    if not view.contiguous:
        data = view.tobytes()
        view = memoryview(data)
    view = view.cast("B")
    base, keep = _buffers.read_address(data)
    total = view.nbytes
    pos = 0
    while total - pos > 4:
        found, lead, n = _next_frame(lib, (base or 0) + pos, total - pos)
        if not found:
            return
        yield bytes(view[pos + lead : pos + n])
        pos += n
    del keep


class FrameReader:
    """Frames of a binary file object read in chunks, cut as ``frames`` cuts a whole buffer."""

    def __init__(self, f: BinaryIO) -> None:
        self._f = f
        self._buf = b""
        self._begin = 0
        self._eof = False

    def _fill(self) -> None:
        chunk = self._f.read(max(_READ_CHUNK, len(self._buf) - self._begin))
        if not chunk:
            self._eof = True
        self._buf = self._buf[self._begin :] + bytes(chunk)
        self._begin = 0

    def __iter__(self) -> Iterator[bytes]:
        lib = library()
        while True:
            avail = len(self._buf) - self._begin
            if not self._eof and avail < 5:
                self._fill()
                continue
            if avail <= 4:
                return
            base = ctypes.cast(ctypes.c_char_p(self._buf), ctypes.c_void_p).value or 0
            found, lead, n = _next_frame(lib, base + self._begin, avail)
            if not found:
                if self._eof:
                    return
                self._begin += avail - 4  # a start code may begin in the last four bytes
                self._fill()
                continue
            if n == avail and not self._eof:
                self._fill()  # the frame may go on past what has been read
                continue
            start = self._begin
            self._begin += n
            yield self._buf[start + lead : start + n]
