"""Streams: the pictures of a whole stream in display order, from a path, bytes or a binary file,
with what is known of the stream before its pictures are read."""

from __future__ import annotations

import collections
import ctypes
import fractions
import io
import os
from typing import Any, BinaryIO, Deque, Generator, Iterator, Optional, Union

from . import _buffers, _threaded
from ._decoder import Decoder
from ._errors import NO_MEMORY, NO_PICTURE, NOT_CONFIGURED, NotConfiguredError, ZulDecError, error
from ._frames import FrameParams, FrameReader, accepted_size, announced_size, frames
from ._library import library
from ._picture import Picture

INVALID_ARGUMENT = -22

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]
Rate = Union[int, float, str, fractions.Fraction]


def _as_rate(rate: Rate) -> fractions.Fraction:
    try:
        value = fractions.Fraction(rate).limit_denominator(1_000_000)
    except (TypeError, ValueError, ZeroDivisionError):
        raise ValueError(f"rate: {rate!r} is not a frame rate (25, 29.97, '30000/1001')") from None
    if value <= 0:
        raise ValueError(f"rate: {rate!r} is not a frame rate above 0")
    return value


def _count_frames(f: BinaryIO) -> int:
    return sum(1 for _ in FrameReader(f))


class Stream:
    """Pictures of a stream in display order, from ``open``.  Iterate over it, and close
    it (or use it in a ``with`` block) when done.

    Before the first picture is read, ``width`` and ``height`` tell the size the stream
    starts with, ``rate`` the frame rate (the stream carries none: 25 unless ``open`` was given
    another), and ``frame_count``, ``len()`` and ``duration`` the frames of the whole stream
    where that can be known without reading it (a path, bytes, a seekable file; counted on first
    use), or once it has been read to its end.  The pictures are as many as the frames unless
    frames are refused or cannot be decoded (``dropped`` counts the refused ones).
    """

    def __init__(self, source: Source, strict: bool = False, cpu_mask: Optional[int] = None,
                 threads: Optional[int] = None, copy: bool = True, rate: Rate = 25) -> None:
        self._file: Optional[BinaryIO] = None
        self._owned = False
        self._data: Any = None
        self._path: Optional[str] = None
        self._start: Optional[int] = None  # where a seekable file object's stream begins
        self._strict = strict
        self._copy = copy
        self._decoder: Optional[Decoder] = None
        self._context: Optional[ctypes.c_void_p] = None
        self._peeked: Deque[bytes] = collections.deque()
        self._count: Optional[int] = None
        self._ended = False
        self._pictures: Iterator[Picture] = iter(())
        #: frames read so far
        self.frames = 0
        #: frames the decoder refused (before the first sequence header, or sizes it
        #: would not take); with strict=True the first one raises instead
        self.dropped = 0
        #: decoding threads: 1 or more with the threaded interface, None when decoding
        #: synchronously (the Decoder class)
        self.threads: Optional[int] = None
        #: the frame rate pictures are shown at (the stream carries none)
        self.rate = _as_rate(rate)
        self._size: Optional[FrameParams] = None
        self._open_source(source)
        try:
            self._frames = self._source_frames()
            self._look_ahead()
            lib = library()
            if threads is not None and lib.zuldec_has_threads:
                if not copy and not _buffers.HAVE_NUMPY:
                    raise RuntimeError("open(..., copy=False) needs numpy")
                self._open_context(lib, threads, cpu_mask)
                self._pictures = self._run_threaded(lib)
            else:
                self._decoder = Decoder(cpu_mask)
                self._pictures = self._run()
        except BaseException:
            self.close()
            raise

    # ------------------------------------------------------------------ the source

    def _open_source(self, source: Source) -> None:
        if isinstance(source, (str, os.PathLike)):
            self._path = os.fsdecode(source)
            self._name = repr(self._path)
            self._file = io.open(source, "rb")
            self._owned = True
            return
        if hasattr(source, "read"):
            if isinstance(source, io.TextIOBase):
                raise TypeError("zuldec.open() needs a binary file object: open the file with "
                                "mode 'rb'")
            self._file = source  # type: ignore[assignment]
            self._name = getattr(source, "name", "the file object")
            if not isinstance(self._name, str):
                self._name = "the file object"
            try:
                if source.seekable():  # type: ignore[union-attr]
                    self._start = source.tell()  # type: ignore[union-attr]
            except (AttributeError, OSError, ValueError):
                self._start = None
            return
        try:
            memoryview(source)  # type: ignore[arg-type]
        except TypeError:
            raise TypeError("zuldec.open() takes a path, bytes-like data or a binary file "
                            f"object, not {type(source).__name__}") from None
        self._data = source
        self._name = "the data"

    def _source_frames(self) -> Iterator[bytes]:
        if self._data is not None:
            return frames(self._data)
        assert self._file is not None
        return iter(FrameReader(self._file))

    def _next_frame(self) -> Optional[bytes]:
        if self._peeked:
            return self._peeked.popleft()
        frame = next(self._frames, None)
        if frame is None:
            self._ended = True
        return frame

    def _look_ahead(self) -> None:
        """Reads frames up to the first sequence header the decoder takes (kept for decoding):
        its size is the stream's.  A stream without one holds nothing to decode: the library's
        error, as ``zuldec decode`` fails."""
        refused = None
        for frame in self._frames:
            self._peeked.append(frame)
            size = announced_size(frame)
            if accepted_size(size):
                self._size = size
                return
            if size is not None:
                refused = size
        self._ended = True
        n = len(self._peeked)
        if refused is not None:
            raise error(NO_MEMORY, f"{self._name}: every sequence header announces a size the "
                                   f"decoder refuses, such as {refused.width}x{refused.height} "
                                   f"({n} frames)")
        if n == 0:
            raise NotConfiguredError(NOT_CONFIGURED, f"{self._name} holds no frame (it is "
                                                     "empty, or no start code opens a sequence "
                                                     "header or a picture)")
        raise error(NOT_CONFIGURED, f"{self._name}: no frame opens with a sequence header "
                                    f"({n} frames)")

    # ------------------------------------------------------------------ what is known ahead

    @property
    def width(self) -> int:
        """Width of the stream's first pictures (its first sequence header the decoder takes)."""
        assert self._size is not None
        return self._size.width

    @property
    def height(self) -> int:
        """Height of the stream's first pictures."""
        assert self._size is not None
        return self._size.height

    @property
    def frame_count(self) -> Optional[int]:
        """Frames of the whole stream, cut as ``frames`` cuts them; None when they cannot be
        counted before the stream has been read (a pipe, a file that cannot seek)."""
        if self._count is None:
            if self._ended and not self._peeked:
                self._count = self.frames
            elif self._data is not None:
                self._count = sum(1 for _ in frames(self._data))
            elif self._path is not None:
                with io.open(self._path, "rb") as f:
                    self._count = _count_frames(f)
            elif self._start is not None and self._file is not None:
                here = self._file.tell()
                try:
                    self._file.seek(self._start)
                    self._count = _count_frames(self._file)
                finally:
                    self._file.seek(here)
        return self._count

    @property
    def duration(self) -> Optional[float]:
        """Seconds the stream's frames last at ``rate``, None where ``frame_count`` is."""
        count = self.frame_count
        return None if count is None else float(count / self.rate)

    def __len__(self) -> int:
        count = self.frame_count
        if count is None:
            raise TypeError("the frames of a stream read from a pipe or a file that cannot "
                            "seek are not known before it has been read (frame_count is None)")
        return count

    def __bool__(self) -> bool:
        return True

    # ------------------------------------------------------------------ decoding

    def _open_context(self, lib: ctypes.CDLL, threads: int, cpu_mask: Optional[int]) -> None:
        settings = _threaded.Settings()
        lib.zuldec_default_settings(ctypes.byref(settings))
        settings.threads = threads
        if cpu_mask is not None:
            settings.cpu_mask = cpu_mask
        context = ctypes.c_void_p()
        r = lib.zuldec_open(ctypes.byref(context), ctypes.byref(settings))
        if r != _threaded.SUCCESS:
            raise error(r, "zuldec_open")
        self._context = context
        # 0: the context decodes on the caller's thread, which is one thread
        self.threads = max(int(lib.zuldec_thread_count(context)), 1)

    def _take(self, lib: ctypes.CDLL, index: int) -> Optional[Picture]:
        raw = _threaded.LibraryPicture()
        if lib.zuldec_get_picture(self._context, ctypes.byref(raw)) != _threaded.SUCCESS:
            return None
        if self._copy:
            return _threaded.copied_picture(lib, raw, index)
        return _threaded.referenced_picture(lib, raw, index)

    def _take_all(self, lib: ctypes.CDLL, shown: int) -> Generator[Picture, None, int]:
        """Every picture that is out now, numbered on from shown; returns the new count."""
        while True:
            pic = self._take(lib, shown)
            if pic is None:
                return shown
            shown += 1
            yield pic

    def _no_picture(self) -> ZulDecError:
        return ZulDecError(NO_PICTURE, f"no picture could be decoded from {self._name} "
                                       f"({self.frames} frames, {self.dropped} refused)")

    def _run_threaded(self, lib: ctypes.CDLL) -> Iterator[Picture]:
        shown = 0
        configured = False
        width = height = 0
        while True:
            frame = self._next_frame()
            if frame is None:
                break
            self.frames += 1
            address, keep = _buffers.read_address(frame)
            size = announced_size(frame)
            if size is not None and configured and size != (width, height):
                # a new size drops the pictures the decoder holds: those still due come first
                lib.zuldec_drain(self._context)
                shown = yield from self._take_all(lib, shown)
            while True:
                r = lib.zuldec_send_frame(self._context, address, len(frame), None)
                if r != _threaded.AGAIN:
                    break
                pic = self._take(lib, shown)  # the frame delay is used up: take one first
                if pic is not None:
                    shown += 1
                    yield pic
            del keep
            if r == NO_MEMORY:
                configured = False  # the decoder is as a new one
                width = height = 0
            elif size is not None and r == _threaded.SUCCESS:
                configured = True
                width, height = size
            if r != _threaded.SUCCESS:
                # INVALID_ARGUMENT: a frame decode() refuses too (above ZULDEC_MAX_FRAME_SIZE)
                if self._strict or r not in (NOT_CONFIGURED, NO_MEMORY, INVALID_ARGUMENT):
                    raise error(r, "zuldec_send_frame")
                self.dropped += 1
            shown = yield from self._take_all(lib, shown)
        lib.zuldec_drain(self._context)
        shown = yield from self._take_all(lib, shown)
        if shown == 0:
            raise self._no_picture()

    def _run(self) -> Iterator[Picture]:
        dec = self._decoder
        assert dec is not None
        shown = 0
        while True:
            frame = self._next_frame()
            if frame is None:
                break
            self.frames += 1
            size = announced_size(frame)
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
            shown += 1
            yield pic
        if shown == 0:
            raise self._no_picture()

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
        if self._owned and self._file is not None:
            self._file.close()
            self._owned = False

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def open(source: Source, *, strict: bool = False, cpu_mask: Optional[int] = None,
         threads: Optional[int] = None, copy: bool = True, rate: Rate = 25) -> Stream:
    """Opens a stream for reading its pictures in display order, the last one included.

    ``source`` is a path (``str`` or ``os.PathLike``), the stream's bytes (``bytes``,
    ``bytearray``, ``memoryview`` or any other bytes-like object), or a binary file object
    (``open(path, "rb")``, ``io.BytesIO``, ``sys.stdin.buffer``).  A source with nothing to
    decode (empty, no frame, no sequence header the decoder takes) raises the library's
    error here, as ``zuldec decode`` fails on it; a stream of which no picture could be decoded
    raises once it has been read.

    The pictures are those of the command-line tool (``zuldec decode``): the picture still
    due when a sequence header announces a new size comes out before the new size's
    pictures, and a frame whose picture cannot be decoded shows nothing.  Frames the decoder
    refuses are dropped and counted; after a refused sequence header (a size above 4096) the
    frames are dropped until one the decoder accepts.  With ``strict=True`` the first refusal
    raises its ZulDecError instead.

    ``threads`` (0: one per processor the process may run on) decodes through the library's
    threaded interface where the library has it; ``stream.threads`` tells how many threads
    decode (None: synchronously).  The pictures are the same either way, and of the same kind:
    C-contiguous, writable, ``data`` laid out as ``decode`` writes it.  ``copy=False`` (numpy
    only) hands out the library's own pictures instead, as read-only strided views without a
    copy.  ``rate`` is the frame rate the stream is shown at (the stream carries none).
    """
    return Stream(source, strict=strict, cpu_mask=cpu_mask, threads=threads, copy=copy,
                  rate=rate)
