"""The library's threaded interface (zuldec_threads.h), where the library has it: frames decoded
side by side, pictures handed out by reference, then copied into pictures of their own (or, with
copy=False, wrapped without a copy)."""

from __future__ import annotations

import ctypes
from typing import Any

from . import _buffers
from ._picture import Picture

SUCCESS = 0
AGAIN = -11


class Settings(ctypes.Structure):
    _fields_ = [
        ("threads", ctypes.c_int),
        ("max_frame_delay", ctypes.c_int),
        ("cpu_mask", ctypes.c_uint),
        ("reserved", ctypes.c_int * 8),
    ]


class LibraryPicture(ctypes.Structure):
    _fields_ = [
        ("data", ctypes.c_void_p * 3),
        ("stride", ctypes.c_int * 3),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("coding_type", ctypes.c_int),
        ("concealed_slices", ctypes.c_int),
        ("frame_index", ctypes.c_int64),
        ("internal", ctypes.c_void_p),
    ]


def bind(lib: ctypes.CDLL) -> bool:
    """Declares the threaded interface's signatures; False when the library lacks it."""
    try:
        fns = [lib.zuldec_default_settings, lib.zuldec_open, lib.zuldec_close,
               lib.zuldec_send_frame, lib.zuldec_get_picture, lib.zuldec_picture_unref,
               lib.zuldec_drain, lib.zuldec_thread_count]
    except AttributeError:
        return False
    vp, ci = ctypes.c_void_p, ctypes.c_int
    pctx = ctypes.POINTER(ctypes.c_void_p)
    ppic = ctypes.POINTER(LibraryPicture)
    for fn, args, res in zip(
        fns,
        [[ctypes.POINTER(Settings)], [pctx, ctypes.POINTER(Settings)], [pctx], [vp, vp, ci, vp],
         [vp, ppic], [ppic], [vp], [vp]],
        [None, ci, None, ci, ci, None, ci, ci],
    ):
        fn.argtypes = args
        fn.restype = res
    return True


class PictureRef:
    """Holds one picture of the library; released when the last plane array using it goes."""

    __slots__ = ("pic", "lib", "__weakref__")

    def __init__(self, lib: ctypes.CDLL, pic: LibraryPicture) -> None:
        self.lib = lib
        self.pic = pic

    def __del__(self) -> None:
        try:
            self.lib.zuldec_picture_unref(ctypes.byref(self.pic))
        except Exception:
            pass


def _plane_sizes(raw: LibraryPicture) -> list:
    w, h = raw.width, raw.height
    return [(w, h), (w // 2, h // 2), (w // 2, h // 2)]


def copied_picture(lib: ctypes.CDLL, raw: LibraryPicture, index: int) -> Picture:
    """The library's picture copied into one buffer laid out as decode() writes it, then
    released: the same kind of picture as the synchronous decoder's."""
    sizes = _plane_sizes(raw)
    # unreferencing clears raw: what the picture needs is read first
    width, height, kind, concealed = raw.width, raw.height, raw.coding_type, raw.concealed_slices
    total = sum(w * h for w, h in sizes)
    buf = _buffers.new_buffer(total)
    base = _buffers.writable_address(buf)
    offset = 0
    try:
        for p, (w, h) in enumerate(sizes):
            src, stride = raw.data[p], raw.stride[p]
            if w <= 0 or h <= 0 or not src:
                continue
            if stride == w:
                ctypes.memmove(base + offset, src, w * h)
            else:
                for row in range(h):
                    ctypes.memmove(base + offset + row * w, src + row * stride, w)
            offset += w * h
    finally:
        lib.zuldec_picture_unref(ctypes.byref(raw))
    return Picture(_buffers.flat(buf, total), width, height, kind, index, concealed)


def referenced_picture(lib: ctypes.CDLL, raw: LibraryPicture, index: int) -> Picture:
    """Read-only strided views of the library's own picture, no copy (numpy only); the picture
    is released when the last view goes.  Read-only: the decoder may still predict later
    pictures from these samples."""
    ref = PictureRef(lib, raw)
    planes: Any = tuple(
        _buffers.strided_plane(ref, raw.data[p], w, h, raw.stride[p])
        for p, (w, h) in enumerate(_plane_sizes(raw)))
    return Picture(None, raw.width, raw.height, raw.coding_type, index, raw.concealed_slices,
                   planes)
