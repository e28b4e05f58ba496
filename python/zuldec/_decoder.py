"""Decoder, pictures, frame cutting and stream reading on top of the C interface."""

from __future__ import annotations

import ctypes
import io
import os
import threading
from typing import (
    BinaryIO,
    Iterator,
    NamedTuple,
    Optional,
    Sequence,
    Tuple,
    Union,
)

import numpy as np

from . import _syntax, _threaded
from ._library import Fragment, FragmentList, FrameInfo, library

OK = 1
NOT_CONFIGURED = -1
NO_MEMORY = -2
NO_PICTURE = -4
TOO_SMALL = -6
MAX_DIMENSION = 4096

_INT_MAX = 2**31 - 1
_READ_CHUNK = 1 << 20

BytesLike = Union[bytes, bytearray, memoryview]


class ZulDecError(Exception):
    """A call the library refused; ``code`` is the library's result code."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(f"{message} (code {code})")
        self.code = code


class NotConfiguredError(ZulDecError):
    """No sequence header has reached the decoder yet (code -1)."""


class NoMemoryError(ZulDecError):
    """The picture size is above 4096 or memory could not be had (code -2)."""


def _error(code: int, what: str) -> ZulDecError:
    if code == NOT_CONFIGURED:
        return NotConfiguredError(code, f"{what}: no sequence header yet, frame ignored")
    if code == NO_MEMORY:
        return NoMemoryError(
            code, f"{what}: picture size refused (above {MAX_DIMENSION}) or out of memory"
        )
    return ZulDecError(code, f"{what} failed")


def picture_bytes(width: int, height: int) -> int:
    """Bytes of one decoded picture: luma plus two quarter-size chroma planes."""
    return width * height + 2 * (width // 2) * (height // 2)


def _as_array(data: BytesLike) -> np.ndarray:
    return np.frombuffer(data, dtype=np.uint8)


def _padded(frame: BytesLike, size: int) -> np.ndarray:
    """The first bytes of frame, zero-padded to at least size bytes (the scanners read
    a fixed number of bytes whatever the frame's length)."""
    a = _as_array(frame)
    if a.size >= size:
        return a
    out = np.zeros(size, dtype=np.uint8)
    out[: a.size] = a
    return out


class FrameParams(NamedTuple):
    """Picture size announced by a sequence header."""

    width: int
    height: int


def frame_params(frame: BytesLike) -> Optional[FrameParams]:
    """The size a frame's sequence header announces, or None when the frame does not
    open with one (``get_frame_params``)."""
    a = _padded(frame, 14)
    w, h = ctypes.c_int(0), ctypes.c_int(0)
    if library().get_frame_params(a.ctypes.data, ctypes.byref(w), ctypes.byref(h)) != 1:
        return None
    return FrameParams(w.value, h.value)


def _announced_size(frame: BytesLike) -> Optional[FrameParams]:
    """The size a frame's sequence header announces, read as the decoder reads it (missing
    header bytes as zeros); None when the frame does not open with one."""
    if bytes(frame[:4]) != b"\xff\xff\xff\x08":
        return None
    return frame_params(frame)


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
    arr = _as_array(data)
    base = arr.ctypes.data
    total = arr.size
    pos = 0
    while total - pos > 4:
        found, lead, n = _next_frame(lib, base + pos, total - pos)
        if not found:
            return
        yield arr[pos + lead : pos + n].tobytes()
        pos += n


class _FrameReader:
    """Frames of a file object read in chunks, cut as ``frames`` cuts a whole buffer."""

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


class Picture:
    """One decoded picture in display order.

    ``y``, ``cb`` and ``cr`` are 2-D ``numpy.uint8`` arrays, ``height`` x ``width`` and
    ``height // 2`` x ``width // 2``.  From ``Decoder`` they are views of one array, ``data``,
    holding the picture as ``decode`` lays it out (luma, Cb, Cr, rows packed).  From the
    threaded interface (``open(..., threads=N)``) they are read-only views of the library's own
    picture, without a copy, and ``data`` is None; the picture is released when the last of them
    goes.
    """

    __slots__ = ("data", "width", "height", "coding_type", "index", "concealed", "y", "cb", "cr")

    def __init__(
        self,
        data: Optional[np.ndarray],
        width: int,
        height: int,
        coding_type: int,
        index: int,
        concealed: Optional[int],
        planes: Optional[Tuple[np.ndarray, np.ndarray, np.ndarray]] = None,
    ) -> None:
        self.data = data
        self.width = width
        self.height = height
        #: 0 intra, 1 predicted, 2 bidirectional, 3 key-predicted, -1 unknown
        self.coding_type = coding_type
        #: position in display order, counted from 0 for each decoder
        self.index = index
        #: slices concealed in this picture, None when the library does not report it
        self.concealed = concealed
        if planes is not None:
            self.y, self.cb, self.cr = planes
            return
        assert data is not None
        luma = width * height
        cw, ch = width // 2, height // 2
        self.y = data[:luma].reshape(height, width)
        self.cb = data[luma : luma + cw * ch].reshape(ch, cw)
        self.cr = data[luma + cw * ch : luma + 2 * cw * ch].reshape(ch, cw)

    def tobytes(self) -> bytes:
        """The picture's bytes exactly as ``decode`` copies them out."""
        if self.data is not None:
            return self.data.tobytes()
        return self.y.tobytes() + self.cb.tobytes() + self.cr.tobytes()

    def to_rgb(self) -> np.ndarray:
        """The picture as an H x W x 3 ``numpy.uint8`` array (red, green, blue), converted
        by the library's ``convert_yv12_to_rgb32``."""
        w, h = self.width, self.height
        src = self.data if self.data is not None else np.frombuffer(self.tobytes(), np.uint8)
        out = np.empty((max(h, 1), max(w, 1), 4), dtype=np.uint8)
        if w > 0 and h > 0:
            library().convert_yv12_to_rgb32(src.ctypes.data, out.ctypes.data, w, h, w, w // 2,
                                            4 * w)
        # Bytes 1, 2, 3 of each pixel are blue, green, red.
        return np.ascontiguousarray(out[:h, :w, 3:0:-1])

    def __repr__(self) -> str:
        kind = "IPBK"[self.coding_type] if 0 <= self.coding_type <= 3 else "?"
        return f"<zuldec.Picture {self.index} {kind} {self.width}x{self.height}>"


_mask_lock = threading.Lock()

Fragments = Optional[Sequence[Tuple[int, int]]]


def _fragment_list(fragments: Fragments) -> Optional[FragmentList]:
    if fragments is None:
        return None
    entries = (Fragment * max(len(fragments), 1))()
    for i, (length, lost) in enumerate(fragments):
        entries[i].length = length
        entries[i].lost = 1 if lost else 0
    return FragmentList(len(fragments), entries)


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
        self._spare: Optional[np.ndarray] = None  # a fresh array no picture went into yet
        self._last: Optional[Picture] = None
        self._out = np.zeros(64, dtype=np.uint8)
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
        pic = Picture(self._out[:n].copy(), self._width, self._height, coding_type, self._index, None)
        self._index += 1
        self._last_type = coding_type
        return pic

    def _call_into(self, call, info: FrameInfo) -> Tuple[int, np.ndarray]:
        """Runs call(out, capacity) with a fresh array for the picture, growing it once when
        the library reports that the picture does not fit."""
        need = max(picture_bytes(self._width, self._height), 1)
        buf = self._spare if self._spare is not None and self._spare.size >= need else None
        if buf is None:
            buf = np.empty(need, dtype=np.uint8)
        r = call(buf, info)
        if r == TOO_SMALL:
            buf = np.empty(max(int(info.picture_bytes), 1), dtype=np.uint8)
            r = call(buf, info)
        return r, buf

    def _shown_into(self, r: int, buf: np.ndarray, info: FrameInfo, what: str) -> Optional[Picture]:
        if r == NO_MEMORY:
            self._forget()
        elif info.width >= 0 and info.height >= 0:
            self._width, self._height = info.width, info.height
            self._configured = True
        if r == OK and info.copied:
            n = int(info.picture_bytes)
            pic = Picture(buf[:n], info.width, info.height, info.coding_type, self._index,
                          info.concealed)
            self._spare = None
        elif r == OK:
            # The frame's picture could not be decoded: the output holds the previous one.
            self._spare = buf
            last = self._last
            n = picture_bytes(self._width, self._height)
            if last is not None and last.data.size == n:
                data, kind, concealed = last.data.copy(), last.coding_type, last.concealed
            else:
                data, kind, concealed = np.zeros(n, dtype=np.uint8), _syntax.UNKNOWN, None
            pic = Picture(data, self._width, self._height, kind, self._index, concealed)
        elif r == NO_PICTURE:
            self._spare = buf
            return None
        else:
            raise _error(r, what)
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
        data = _as_array(frame)
        if data.size > _INT_MAX:
            raise ValueError("frame too large")
        if self._into:
            flist = _fragment_list(fragments)
            fref = ctypes.byref(flist) if flist is not None else None
            address = data.ctypes.data if data.size > 0 else None
            lib = self._lib

            def call(buf: np.ndarray, info: FrameInfo) -> int:
                return lib.zuldec_decode_into(handle, address, data.size, fref, buf.ctypes.data,
                                              buf.size, ctypes.byref(info))

            info = FrameInfo()
            r, buf = self._call_into(call, info)
            self._copied = bool(info.copied)
            return self._shown_into(r, buf, info, "decode")
        params = frame_params(data) if _syntax.has_sequence_header(frame) else None
        if params is not None and params.width <= MAX_DIMENSION and params.height <= MAX_DIMENSION:
            need = max(picture_bytes(*params), picture_bytes(self._width, self._height))
            if self._out.size < need:
                grown = np.zeros(need, dtype=np.uint8)
                grown[: self._out.size] = self._out
                self._out = grown
        flist = _fragment_list(fragments)
        address = data.ctypes.data if data.size > 0 else self._out.ctypes.data
        r = self._lib.decode(
            handle, address, data.size, self._out.ctypes.data,
            ctypes.byref(flist) if flist is not None else None,
        )
        if r == NO_MEMORY:
            self._forget()  # the decoder is as new: it takes no frame
        elif params is not None and r != NOT_CONFIGURED:
            if tuple(params) != (self._width, self._height):
                self._pending_type = self._last_type = _syntax.UNKNOWN
            self._width, self._height = params
            self._configured = True
        coding_type = _syntax.picture_coding_type(frame)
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
        raise _error(r, "decode")

    def flush(self) -> Optional[Picture]:
        """Ends the stream: the last decoded picture no call has shown yet, or None."""
        handle = self._live()
        if self._into:
            lib = self._lib

            def call(buf: np.ndarray, info: FrameInfo) -> int:
                return lib.zuldec_flush_into(handle, buf.ctypes.data, buf.size, ctypes.byref(info))

            info = FrameInfo()
            r, buf = self._call_into(call, info)
            return self._shown_into(r, buf, info, "flush")
        r = self._lib.zuldec_flush(handle, self._out.ctypes.data)
        if r == OK:
            return self._picture(self._pending_type)
        if r == NO_PICTURE:
            return None
        raise _error(r, "flush")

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


Source = Union[str, "os.PathLike[str]", BinaryIO]


class Stream:
    """Pictures of a stream in display order, from ``open``.  Iterate over it, and close
    it (or use it in a ``with`` block) when done."""

    def __init__(self, source: Source, strict: bool = False, cpu_mask: Optional[int] = None,
                 threads: Optional[int] = None) -> None:
        if isinstance(source, (str, bytes, os.PathLike)):
            self._file: BinaryIO = io.open(source, "rb")
            self._owned = True
        else:
            self._file = source
            self._owned = False
        self._strict = strict
        self._decoder: Optional[Decoder] = None
        self._context: Optional[ctypes.c_void_p] = None
        #: frames read so far
        self.frames = 0
        #: frames the decoder refused (before the first sequence header, or sizes it
        #: would not take); with strict=True the first one raises instead
        self.dropped = 0
        #: decoding threads of the threaded interface; None when decoding synchronously
        self.threads: Optional[int] = None
        try:
            lib = library()
            if threads is not None and lib.zuldec_has_threads:
                self._open_context(lib, threads, cpu_mask)
                self._pictures = self._run_threaded(lib)
            else:
                self._decoder = Decoder(cpu_mask)
                self._pictures = self._run()
        except BaseException:
            self.close()
            raise

    def _open_context(self, lib: ctypes.CDLL, threads: int, cpu_mask: Optional[int]) -> None:
        settings = _threaded.Settings()
        lib.zuldec_default_settings(ctypes.byref(settings))
        settings.threads = threads
        if cpu_mask is not None:
            settings.cpu_mask = cpu_mask
        context = ctypes.c_void_p()
        r = lib.zuldec_open(ctypes.byref(context), ctypes.byref(settings))
        if r != _threaded.SUCCESS:
            raise _error(r, "zuldec_open")
        self._context = context
        self.threads = int(lib.zuldec_thread_count(context))

    def _take(self, lib: ctypes.CDLL, index: int) -> Optional[Picture]:
        raw = _threaded.LibraryPicture()
        if lib.zuldec_get_picture(self._context, ctypes.byref(raw)) != _threaded.SUCCESS:
            return None
        ref = _threaded.PictureRef(lib, raw)
        w, h = raw.width, raw.height
        planes = (
            _threaded.plane(ref, raw.data[0], w, h, raw.stride[0]),
            _threaded.plane(ref, raw.data[1], w // 2, h // 2, raw.stride[1]),
            _threaded.plane(ref, raw.data[2], w // 2, h // 2, raw.stride[2]),
        )
        return Picture(None, w, h, raw.coding_type, index, raw.concealed_slices, planes)

    def _run_threaded(self, lib: ctypes.CDLL) -> Iterator[Picture]:
        shown = 0
        configured = False
        width = height = 0
        for frame in _FrameReader(self._file):
            self.frames += 1
            data = _as_array(frame)
            size = _announced_size(frame)
            if size is not None and configured and size != (width, height):
                # a new size drops the pictures the decoder holds: those still due come first
                lib.zuldec_drain(self._context)
                while True:
                    pic = self._take(lib, shown)
                    if pic is None:
                        break
                    shown += 1
                    yield pic
            while True:
                r = lib.zuldec_send_frame(self._context, data.ctypes.data, data.size, None)
                if r != _threaded.AGAIN:
                    break
                pic = self._take(lib, shown)  # the frame delay is used up: take one first
                if pic is not None:
                    shown += 1
                    yield pic
            if r == NO_MEMORY:
                configured = False  # the decoder is as a new one
                width = height = 0
            elif size is not None and r == _threaded.SUCCESS:
                configured = True
                width, height = size
            if r != _threaded.SUCCESS:
                if self._strict or r not in (NOT_CONFIGURED, NO_MEMORY):
                    raise _error(r, "zuldec_send_frame")
                self.dropped += 1
            while True:
                pic = self._take(lib, shown)
                if pic is None:
                    break
                shown += 1
                yield pic
        lib.zuldec_drain(self._context)
        while True:
            pic = self._take(lib, shown)
            if pic is None:
                return
            shown += 1
            yield pic

    def _run(self) -> Iterator[Picture]:
        dec = self._decoder
        assert dec is not None
        shown = 0
        for frame in _FrameReader(self._file):
            self.frames += 1
            size = _announced_size(frame)
            pics = []
            if size is not None and dec.configured and size != (dec.width, dec.height):
                # a new size drops the picture the decoder holds: the one still due comes first
                pics.append(dec.flush())
            try:
                pic = dec.decode(frame)
            except ZulDecError:
                if self._strict:
                    raise
                self.dropped += 1
                pic = None
            # a frame whose picture cannot be decoded shows nothing, as with threads
            if pic is not None and dec._copied is not False:
                pics.append(pic)
            for pic in pics:
                if pic is not None:
                    pic.index = shown
                    shown += 1
                    yield pic
        pic = dec.flush()
        if pic is not None:
            pic.index = shown
            yield pic

    def __iter__(self) -> Iterator[Picture]:
        return self

    def __next__(self) -> Picture:
        return next(self._pictures)

    def close(self) -> None:
        """Releases the decoder and closes the file if ``open`` opened it.  Pictures already
        handed out stay valid; the stream yields nothing more."""
        self._pictures = iter(())
        if self._decoder is not None:
            self._decoder.close()
        if self._context is not None:
            library().zuldec_close(ctypes.byref(self._context))
            self._context = None
        if self._owned:
            self._file.close()
            self._owned = False

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def open(source: Source, *, strict: bool = False, cpu_mask: Optional[int] = None,
         threads: Optional[int] = None) -> Stream:
    """Opens a stream (a path or a binary file object) for reading its pictures in
    display order, the last one included.

    The pictures are those of the command-line tool (``zuldec decode``): the picture still
    due when a sequence header announces a new size comes out before the new size's
    pictures, and a frame whose picture cannot be decoded shows nothing.  Frames the decoder
    refuses are dropped and counted; after a refused sequence header (a size above 4096) the
    frames are dropped until one the decoder accepts.  With ``strict=True`` the first refusal
    raises its ZulDecError instead.  ``threads`` (0: one per processor) decodes through the
    library's threaded interface, pictures by reference without a copy, where the library has
    it; ``stream.threads`` tells what it runs, None when decoding synchronously.  The pictures
    are the same either way.
    """
    return Stream(source, strict=strict, cpu_mask=cpu_mask, threads=threads)


def set_cpu_mask(mask: int) -> int:
    """Limits the processor features of decoders created afterwards (0: reference
    routines, 0xFFFFFFFF: all); returns the previous mask."""
    with _mask_lock:
        return int(library().zuldec_set_cpu_mask(mask))


def version() -> int:
    """The library's version number (``get_decoder_version``)."""
    return int(library().get_decoder_version())
