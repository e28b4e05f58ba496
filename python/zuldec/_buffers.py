"""Byte buffers for pictures and frames, with numpy where it is installed and without it.

With numpy, a picture's samples are numpy.uint8 arrays; without it, the same bytes are
reached through memoryviews (2-D for the planes), which hashlib, Pillow and every other
consumer of the buffer protocol take as they are.  Only ``copy=False`` pictures of the
threaded interface (strided views of the library's memory) need numpy.
"""

from __future__ import annotations

import ctypes
from typing import Any, Optional, Tuple

try:  # optional: the package works without it
    import numpy as _np
except ImportError:  # pragma: no cover - exercised by the no-numpy test in a subprocess
    _np = None

HAVE_NUMPY = _np is not None


def new_buffer(size: int) -> bytearray:
    """A zeroed buffer of size bytes (at least one, so that it always has an address)."""
    return bytearray(max(size, 1))


def writable_address(buf: bytearray) -> int:
    """The address of a bytearray's first byte."""
    return ctypes.addressof((ctypes.c_char * len(buf)).from_buffer(buf))


def read_address(data: Any) -> Tuple[Optional[int], Any]:
    """The address of a bytes-like object's bytes and an object to keep alive while the address
    is used; (None, None) for no bytes.  Bytes and writable contiguous buffers are used in place,
    anything else is copied once."""
    view = memoryview(data)
    if view.nbytes == 0:
        return None, None
    if isinstance(data, bytes):
        return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value, data
    if not view.contiguous:
        view = memoryview(view.tobytes())
    view = view.cast("B")
    if view.readonly:
        copy = view.tobytes()
        return ctypes.cast(ctypes.c_char_p(copy), ctypes.c_void_p).value, copy
    holder = (ctypes.c_char * view.nbytes).from_buffer(view)
    return ctypes.addressof(holder), holder


def flat(buf: bytearray, size: int) -> Any:
    """The first size bytes of buf as the picture's data: a 1-D numpy.uint8 array sharing
    buf's memory, or a memoryview without numpy."""
    if HAVE_NUMPY:
        return _np.frombuffer(buf, dtype=_np.uint8, count=size)
    return memoryview(buf)[:size]


def plane(data: Any, offset: int, width: int, height: int) -> Any:
    """height x width samples of data from offset on, rows packed: a 2-D view (numpy array or
    memoryview).  A plane without samples is an empty 2-D array, or an empty 1-D memoryview
    without numpy (memoryviews cannot have a zero in their shape)."""
    n = width * height
    if HAVE_NUMPY:
        return data[offset : offset + n].reshape(height, width)
    part = data[offset : offset + n]
    return part.cast("B", (height, width)) if n > 0 else part


def strided_plane(keep: Any, address: int, width: int, height: int, stride: int) -> Any:
    """A read-only 2-D numpy view of height rows of width samples, stride bytes apart, in
    memory owned by the library; keep stays alive as long as the view does."""
    if not HAVE_NUMPY:
        raise RuntimeError("pictures without a copy (copy=False) need numpy")
    if width <= 0 or height <= 0 or not address:
        out = _np.zeros((max(height, 0), max(width, 0)), dtype=_np.uint8)
    else:
        size = stride * (height - 1) + width
        raw = (ctypes.c_uint8 * size).from_address(address)
        raw._zuldec_ref = keep  # type: ignore[attr-defined]
        flat_view = _np.ctypeslib.as_array(raw)
        out = _np.ndarray((height, width), dtype=_np.uint8, buffer=flat_view, offset=0,
                          strides=(stride, 1))
    out.flags.writeable = False
    return out


def rgb_from_rgb32(rgb32: bytearray, width: int, height: int) -> Any:
    """The converter's 32-bit pixels (byte 0 unused, then blue, green, red) as red, green, blue:
    a height x width x 3 numpy array, or a memoryview of that shape without numpy."""
    if HAVE_NUMPY:
        pixels = _np.frombuffer(rgb32, dtype=_np.uint8, count=width * height * 4)
        return _np.ascontiguousarray(pixels.reshape(height, width, 4)[:, :, 3:0:-1])
    out = bytearray(width * height * 3)
    out[0::3] = rgb32[3 : width * height * 4 : 4]
    out[1::3] = rgb32[2 : width * height * 4 : 4]
    out[2::3] = rgb32[1 : width * height * 4 : 4]
    view = memoryview(out)
    return view.cast("B", (height, width, 3)) if width * height > 0 else view
