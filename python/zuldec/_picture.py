"""Decoded pictures: the samples as ``decode`` lays them out, with a view per plane."""

from __future__ import annotations

from typing import Any, Optional, Tuple

from . import _buffers
from ._library import library


class Picture:
    """One decoded picture in display order.

    ``data`` holds the picture as ``decode`` lays it out (luma, Cb, Cr, rows packed), and
    ``y``, ``cb`` and ``cr`` are 2-D views of it, ``height`` x ``width`` and ``height // 2`` x
    ``width // 2``: ``numpy.uint8`` arrays where numpy is installed, memoryviews otherwise.
    Either way they are C-contiguous and writable, so ``hashlib.md5(pic.y)``,
    ``Image.frombuffer("L", (pic.width, pic.height), pic.y)`` and ``bytes(pic.data)`` work,
    whatever the thread count.  Pictures of ``open(..., threads=N, copy=False)`` are the
    exception: read-only strided numpy views of the library's own picture, without a copy, and
    ``data`` is None; the picture is released when the last of them goes.
    """

    __slots__ = ("data", "width", "height", "coding_type", "index", "concealed", "y", "cb", "cr")

    def __init__(
        self,
        data: Any,
        width: int,
        height: int,
        coding_type: int,
        index: int,
        concealed: Optional[int],
        planes: Optional[Tuple[Any, Any, Any]] = None,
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
        luma = width * height
        cw, ch = width // 2, height // 2
        self.y = _buffers.plane(data, 0, width, height)
        self.cb = _buffers.plane(data, luma, cw, ch)
        self.cr = _buffers.plane(data, luma + cw * ch, cw, ch)

    def tobytes(self) -> bytes:
        """The picture's bytes exactly as ``decode`` copies them out."""
        if self.data is not None:
            return bytes(self.data)
        return self.y.tobytes() + self.cb.tobytes() + self.cr.tobytes()

    def to_rgb(self) -> Any:
        """The picture as height x width x 3 samples (red, green, blue), converted by the
        library's ``convert_yv12_to_rgb32``: a ``numpy.uint8`` array, or a memoryview of that
        shape without numpy (``Image.frombuffer("RGB", (w, h), pic.to_rgb())`` takes either)."""
        w, h = self.width, self.height
        src = self.data if self.data is not None else self.tobytes()
        address, keep = _buffers.read_address(src)
        rgb32 = _buffers.new_buffer(max(w, 1) * max(h, 1) * 4)
        if w > 0 and h > 0 and address:
            library().convert_yv12_to_rgb32(address, _buffers.writable_address(rgb32), w, h, w,
                                            w // 2, 4 * w)
        del keep
        return _buffers.rgb_from_rgb32(rgb32, w, h)

    def __repr__(self) -> str:
        kind = "IPBK"[self.coding_type] if 0 <= self.coding_type <= 3 else "?"
        return f"<zuldec.Picture {self.index} {kind} {self.width}x{self.height}>"
