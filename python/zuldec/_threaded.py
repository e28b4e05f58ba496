"""The library's threaded interface (zuldec_threads.h), where the library has it: frames decoded
side by side, pictures handed out by reference and wrapped without a copy."""

from __future__ import annotations

import ctypes
from typing import Optional

import numpy as np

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


def plane(ref: PictureRef, address: Optional[int], width: int, height: int,
          stride: int) -> np.ndarray:
    """A read-only 2-D view of a plane in the library's memory that keeps ref alive.  Read-only:
    the decoder may still predict later pictures from these samples."""
    if width <= 0 or height <= 0 or not address:
        out = np.zeros((max(height, 0), max(width, 0)), dtype=np.uint8)
    else:
        size = stride * (height - 1) + width
        raw = (ctypes.c_uint8 * size).from_address(address)
        raw._zuldec_ref = ref  # type: ignore[attr-defined]
        flat = np.ctypeslib.as_array(raw)
        out = np.ndarray((height, width), dtype=np.uint8, buffer=flat, offset=0,
                         strides=(stride, 1))
    out.flags.writeable = False
    return out
