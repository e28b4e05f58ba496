"""One decoder for one stream, one library call per method."""

from __future__ import annotations

import ctypes
import threading
from typing import Any, Callable, Optional, Sequence, Tuple

from . import _buffers, _syntax
from ._errors import (
    MAX_DIMENSION,
    NO_MEMORY,
    NO_PICTURE,
    NOT_CONFIGURED,
    OK,
    TOO_SMALL,
    NoMemoryError,
    error,
)
from ._frames import BytesLike, frame_params
from ._library import Fragment, FragmentList, FrameInfo, library
from ._picture import Picture

_INT_MAX = 2**31 - 1

Fragments = Optional[Sequence[Tuple[int, int]]]

_mask_lock = threading.Lock()


def picture_bytes(width: int, height: int) -> int:
    """Bytes of one decoded picture: luma plus two quarter-size chroma planes."""
    return width * height + 2 * (width // 2) * (height // 2)


def _fragment_list(fragments: Fragments) -> Optional[FragmentList]:
    if fragments is None:
        return None
    entries = (Fragment * max(len(fragments), 1))()
    for i, (length, lost) in enumerate(fragments):
        entries[i].length = length
        entries[i].lost = 1 if lost else 0
    return FragmentList(len(fragments), entries)


def _copy_of(data: Any, size: int) -> Any:
    """A picture's data of size bytes copied into a buffer of its own."""
    buf = _buffers.new_buffer(size)
    buf[:size] = bytes(data)[:size] if data is not None else bytes(size)
    return _buffers.flat(buf, size)


class Decoder:
    """One decoder for one stream: hand it frames in stream order, get pictures back in
    display order.  Intra, predicted and key-predicted pictures come out one call late;
    ``flush`` hands out the last one at the end of the stream.

    Each call is one call of the library.  Like the library, the decoder drops the picture it
    holds back when a sequence header announces a new size; a host that wants every picture
    calls ``flush`` before such a frame, as ``open`` does::

        size = zuldec.frame_params(frame)
        if size is not None and decoder.configured and size != (decoder.width, decoder.height):
            last = decoder.flush()  # the picture the new size would drop, or None
        picture = decoder.decode(frame)

    ``cpu_mask`` limits the processor features this decoder may use (0: the reference
    routines); None takes the library's current setting.
    """

    def __init__(self, cpu_mask: Optional[int] = None) -> None:
        lib = library()
        self._lib = lib
        if cpu_mask is None:
            handle = lib.create_decoder()
        else:
            with _mask_lock:
                previous = lib.zuldec_set_cpu_mask(cpu_mask)
                try:
                    handle = lib.create_decoder()
                finally:
                    lib.zuldec_set_cpu_mask(previous)
        if not handle:
            raise NoMemoryError(NO_MEMORY, "create_decoder: out of memory")
        self._handle: Optional[int] = handle
        self._into = bool(lib.zuldec_has_frame_info)
        self._spare: Optional[bytearray] = None  # a fresh buffer no picture went into yet
        self._last: Optional[Picture] = None
        self._out = _buffers.new_buffer(64)  # libraries without zuldec_decode_into
        self._width = 0
        self._height = 0
        self._pending_type = _syntax.UNKNOWN  # type of the picture awaiting output
        self._last_type = _syntax.UNKNOWN
        self._index = 0
        self._configured = False
        #: whether the last decode() call wrote its picture (None: the library cannot tell)
        self._copied: Optional[bool] = None

    @property
    def width(self) -> int:
        """Width of the pictures the decoder hands out now (0 before a sequence header)."""
        return self._width

    @property
    def height(self) -> int:
        """Height of the pictures the decoder hands out now (0 before a sequence header)."""
        return self._height

    @property
    def configured(self) -> bool:
        """True once a sequence header has been accepted; False again after a refused one
        (NoMemoryError), which leaves the decoder as a new one."""
        return self._configured

    def _forget(self) -> None:
        """The library's decoder is as a new one: no size, no picture held."""
        self._width, self._height = 0, 0
        self._configured = False
        self._last = None
        self._pending_type = self._last_type = _syntax.UNKNOWN

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError("the decoder is closed")
        return self._handle

    def _picture(self, coding_type: int) -> Picture:
        n = picture_bytes(self._width, self._height)
        pic = Picture(_copy_of(self._out, n), self._width, self._height, coding_type,
                      self._index, None)
        self._index += 1
        self._last_type = coding_type
        return pic

    def _call_into(self, call: Callable[[bytearray, FrameInfo], int],
                   info: FrameInfo) -> Tuple[int, bytearray]:
        """Runs call(buffer, info) with a fresh buffer for the picture, growing it once when
        the library reports that the picture does not fit."""
        need = max(picture_bytes(self._width, self._height), 1)
        buf = self._spare if self._spare is not None and len(self._spare) >= need else None
        if buf is None:
            buf = _buffers.new_buffer(need)
        r = call(buf, info)
        if r == TOO_SMALL:
            buf = _buffers.new_buffer(int(info.picture_bytes))
            r = call(buf, info)
        return r, buf

    def _shown_into(self, r: int, buf: bytearray, info: FrameInfo,
                    what: str) -> Optional[Picture]:
        if r == NO_MEMORY:
            self._forget()
        elif info.width >= 0 and info.height >= 0:
            self._width, self._height = info.width, info.height
            self._configured = True
        if r == OK and info.copied:
            n = int(info.picture_bytes)
            pic = Picture(_buffers.flat(buf, n), info.width, info.height, info.coding_type,
                          self._index, info.concealed)
            self._spare = None
        elif r == OK:
            # The frame's picture could not be decoded: the output holds the previous one.
            self._spare = buf
            last = self._last
            n = picture_bytes(self._width, self._height)
            if last is not None and last.data is not None and len(bytes(last.data)) == n:
                data, kind, concealed = _copy_of(last.data, n), last.coding_type, last.concealed
            else:
                data, kind, concealed = _copy_of(None, n), _syntax.UNKNOWN, None
            pic = Picture(data, self._width, self._height, kind, self._index, concealed)
        elif r == NO_PICTURE:
            self._spare = buf
            return None
        else:
            raise error(r, what)
        self._index += 1
        self._last = pic
        return pic

    def decode(self, frame: BytesLike, fragments: Fragments = None) -> Optional[Picture]:
        """Decodes one frame as ``frames`` cuts it and returns the picture it makes ready,
        or None when none is ready yet.

        ``fragments`` tells how the frame's bytes arrived: ``(length, lost)`` pairs in
        transmission order, where ``frame`` holds the bytes of the present fragments back
        to back and a lost fragment holds none; None means the whole frame arrived, an
        empty sequence that every fragment was lost.  Raises NotConfiguredError before
        the first sequence header and NoMemoryError for a refused picture size, after which
        the decoder is as a new one (``configured`` False, size 0) until a sequence header
        it accepts.

        A frame whose sequence header announces a new size drops the picture still held
        back, as the library does: call ``flush`` first to have it (see the class).  A frame
        whose picture cannot be decoded returns the previous picture again, what a host's
        output buffer holds after such a call.
        """
        handle = self._live()
        size = memoryview(frame).nbytes
        if size > _INT_MAX:
            raise ValueError("frame too large")
        address, keep = _buffers.read_address(frame)
        flist = _fragment_list(fragments)
        fref = ctypes.byref(flist) if flist is not None else None
        if self._into:
            lib = self._lib

            def call(buf: bytearray, info: FrameInfo) -> int:
                return lib.zuldec_decode_into(handle, address, size, fref,
                                              _buffers.writable_address(buf), len(buf),
                                              ctypes.byref(info))

            info = FrameInfo()
            r, buf = self._call_into(call, info)
            del keep
            self._copied = bool(info.copied)
            return self._shown_into(r, buf, info, "decode")
        params = frame_params(frame) if _syntax.has_sequence_header(bytes(frame[:12])) else None
        if params is not None and params.width <= MAX_DIMENSION and params.height <= MAX_DIMENSION:
            need = max(picture_bytes(*params), picture_bytes(self._width, self._height))
            if len(self._out) < need:
                grown = _buffers.new_buffer(need)
                grown[: len(self._out)] = self._out
                self._out = grown
        out = _buffers.writable_address(self._out)
        r = self._lib.decode(handle, address if address else out, size, out, fref)
        del keep
        if r == NO_MEMORY:
            self._forget()  # the decoder is as new: it takes no frame
        elif params is not None and r != NOT_CONFIGURED:
            if tuple(params) != (self._width, self._height):
                self._pending_type = self._last_type = _syntax.UNKNOWN
            self._width, self._height = params
            self._configured = True
        coding_type = _syntax.picture_coding_type(bytes(frame))
        if r == OK:
            if coding_type == _syntax.BIDIRECTIONAL:
                shown = coding_type  # shown by its own call
            elif coding_type == _syntax.UNKNOWN:
                shown = self._last_type  # no picture header: the previous output again
            else:
                shown = self._pending_type
                self._pending_type = coding_type
            return self._picture(shown)
        if r == NO_PICTURE:
            if coding_type not in (_syntax.UNKNOWN, _syntax.BIDIRECTIONAL):
                self._pending_type = coding_type
            return None
        raise error(r, "decode")

    def flush(self) -> Optional[Picture]:
        """Ends the stream: the last decoded picture no call has shown yet, or None."""
        handle = self._live()
        if self._into:
            lib = self._lib

            def call(buf: bytearray, info: FrameInfo) -> int:
                return lib.zuldec_flush_into(handle, _buffers.writable_address(buf), len(buf),
                                             ctypes.byref(info))

            info = FrameInfo()
            r, buf = self._call_into(call, info)
            return self._shown_into(r, buf, info, "flush")
        r = self._lib.zuldec_flush(handle, _buffers.writable_address(self._out))
        if r == OK:
            return self._picture(self._pending_type)
        if r == NO_PICTURE:
            return None
        raise error(r, "flush")

    def close(self) -> None:
        """Releases the decoder; further calls raise ValueError."""
        if self._handle is not None:
            self._lib.free_decoder(self._handle)
            self._handle = None

    def __enter__(self) -> "Decoder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


def set_cpu_mask(mask: int) -> int:
    """Limits the processor features of decoders created afterwards (0: reference
    routines, 0xFFFFFFFF: all); returns the previous mask."""
    with _mask_lock:
        return int(library().zuldec_set_cpu_mask(mask))


def version() -> int:
    """``get_decoder_version()``: always 0, as the format's hosts expect (the library's own
    version is ``library_version()``, the package's ``zuldec.__version__``)."""
    return int(library().get_decoder_version())
