"""Frames of a file object cut by the library's get_frame_length, with their stream offsets,
the bytes skipped in front of each and the bytes left over at the end, as ``zuldec info``
cuts them.  Never more of the stream is held than the frame at hand and one read chunk."""

from __future__ import annotations

import ctypes
from typing import BinaryIO, Callable, Iterator, NamedTuple, Optional

from .._library import library

_READ_CHUNK = 1 << 20
_INT_MAX = 2**31 - 1


class Frame(NamedTuple):
    data: bytes
    offset: int  # stream offset of data[0]
    leading: int  # bytes skipped in front of the frame (part of no frame)


class EmptyInput(Exception):
    """The input holds no byte at all."""


class FrameReader:
    """Iterates over the frames of ``f``; ``bytes_read`` and ``trailing`` are final once the
    iteration ends.  ``tick`` is called once per read, to let a caller notice it should stop."""

    def __init__(self, f: BinaryIO, tick: Optional[Callable[[], None]] = None) -> None:
        self._f = f
        self._tick = tick
        self._buf = bytearray()
        self._begin = 0
        self._eof = False
        self._any_byte = False
        self._file_offset = 0  # stream offset of _buf[_begin]
        self._pending_lead = 0  # leading bytes already dropped from _buf
        #: bytes at the end of the stream that hold no frame
        self.trailing = 0

    @property
    def bytes_read(self) -> int:
        return self._file_offset + (len(self._buf) - self._begin)

    def _fill(self) -> None:
        if self._tick is not None:
            self._tick()
        if self._begin > 0:
            del self._buf[: self._begin]
            self._begin = 0
        chunk = self._f.read(max(_READ_CHUNK, len(self._buf)))
        if chunk:
            self._any_byte = True
            self._buf += chunk
        else:
            self._eof = True

    def _frame_length(self, avail: int):
        length = min(avail, _INT_MAX)
        view = (ctypes.c_ubyte * length).from_buffer(self._buf, self._begin)
        lead = ctypes.c_int(0)
        try:
            n = library().get_frame_length(ctypes.addressof(view), length, ctypes.byref(lead))
        finally:
            del view
        n = max(0, min(n, length))
        lead_n = max(0, min(lead.value, n))
        # The head scan stops at a start code no later than length - 5; when it found none it
        # counted every byte up to length - 4.
        return lead_n + 5 <= length, lead_n, n

    def _end(self, avail: int) -> None:
        self.trailing += self._pending_lead + avail
        self._pending_lead = 0
        self._file_offset += avail
        self._begin = len(self._buf)

    def __iter__(self) -> Iterator[Frame]:
        while True:
            avail = len(self._buf) - self._begin
            if not self._eof and avail < 5:
                self._fill()
                continue
            if avail == 0 and not self._any_byte:
                raise EmptyInput()
            if avail <= 4:  # what is left cannot hold a frame
                self._end(avail)
                return
            found, lead, n = self._frame_length(avail)
            if not found:
                if self._eof:
                    self._end(avail)
                    return
                drop = avail - 4  # a start code may begin in the last four bytes
                self._pending_lead += drop
                self._file_offset += drop
                self._begin += drop
                self._fill()
                continue
            if n == avail and not self._eof:
                self._fill()  # the frame may go on past what has been read
                continue
            start = self._begin
            frame = Frame(bytes(self._buf[start + lead : start + n]), self._file_offset + lead,
                          self._pending_lead + lead)
            self._begin += n
            self._file_offset += n
            self._pending_lead = 0
            yield frame
