"""Finding and binding the ZulDec shared library.

The library is looked up in this order: the file named by the ZULDEC_LIBRARY
environment variable, a copy next to this package, then the system's library
search path.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import List, Optional

_ENV = "ZULDEC_LIBRARY"

if sys.platform == "win32":
    _LOCAL_NAMES = ["ZulDec.dll", "zuldec.dll"]
    _SYSTEM_NAMES = ["ZulDec.dll", "zuldec.dll"]
elif sys.platform == "darwin":
    _LOCAL_NAMES = ["libzuldec.0.dylib", "libzuldec.dylib"]
    _SYSTEM_NAMES = ["libzuldec.0.dylib", "libzuldec.dylib"]
else:
    _LOCAL_NAMES = ["libzuldec.so.0", "libzuldec.so"]
    _SYSTEM_NAMES = ["libzuldec.so.0", "libzuldec.so"]


class Fragment(ctypes.Structure):
    """One entry of a fragment list: bytes carried and whether they were lost."""

    _fields_ = [("length", ctypes.c_uint32), ("lost", ctypes.c_uint32)]


class FragmentList(ctypes.Structure):
    """How a frame's bytes arrived: count fragments in transmission order."""

    _fields_ = [("count", ctypes.c_uint32), ("fragments", ctypes.POINTER(Fragment))]


class FrameInfo(ctypes.Structure):
    """What one zuldec_decode_into() or zuldec_flush_into() call did."""

    _fields_ = [
        ("copied", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("coding_type", ctypes.c_int32),
        ("slices", ctypes.c_int32),
        ("concealed", ctypes.c_int32),
        ("picture_bytes", ctypes.c_uint64),
    ]


_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
_path: Optional[str] = None


def _candidates() -> List[str]:
    here = os.path.dirname(os.path.abspath(__file__))
    names = [os.path.join(here, n) for n in _LOCAL_NAMES]
    local = [p for p in names if os.path.exists(p)]
    system = []
    found = ctypes.util.find_library("zuldec")
    if found:
        system.append(found)
    system.extend(_SYSTEM_NAMES)
    return local + system


def _bind(lib: ctypes.CDLL) -> None:
    vp, ci, cu = ctypes.c_void_p, ctypes.c_int, ctypes.c_uint
    pint = ctypes.POINTER(ctypes.c_int)
    lib.create_decoder.argtypes = []
    lib.create_decoder.restype = vp
    lib.free_decoder.argtypes = [vp]
    lib.free_decoder.restype = None
    lib.decode.argtypes = [vp, vp, ci, vp, ctypes.POINTER(FragmentList)]
    lib.decode.restype = ci
    lib.get_frame_type.argtypes = [vp]
    lib.get_frame_type.restype = ci
    lib.get_frame_length.argtypes = [vp, ci, pint]
    lib.get_frame_length.restype = ci
    lib.get_frame_params.argtypes = [vp, pint, pint]
    lib.get_frame_params.restype = ci
    lib.get_decoder_version.argtypes = []
    lib.get_decoder_version.restype = ci
    lib.convert_yv12_to_rgb32.argtypes = [vp, vp, ci, ci, ci, ci, ci]
    lib.convert_yv12_to_rgb32.restype = ci
    lib.zuldec_set_cpu_mask.argtypes = [cu]
    lib.zuldec_set_cpu_mask.restype = cu
    lib.zuldec_flush.argtypes = [vp, vp]
    lib.zuldec_flush.restype = ci
    # Calls with the output capacity and a report of what was copied, in libraries that have
    # them: pictures are then decoded straight into their own arrays.
    try:
        decode_into, flush_into = lib.zuldec_decode_into, lib.zuldec_flush_into
    except AttributeError:
        lib.zuldec_has_frame_info = False
    else:
        u64, pinfo = ctypes.c_uint64, ctypes.POINTER(FrameInfo)
        decode_into.argtypes = [vp, vp, ci, ctypes.POINTER(FragmentList), vp, u64, pinfo]
        decode_into.restype = ci
        flush_into.argtypes = [vp, vp, u64, pinfo]
        flush_into.restype = ci
        lib.zuldec_has_frame_info = True
    # The version and the result texts, in libraries that have them.
    try:
        version_string, strerror = lib.zuldec_version_string, lib.zuldec_strerror
    except AttributeError:
        lib.zuldec_has_strerror = False
    else:
        version_string.argtypes = []
        version_string.restype = ctypes.c_char_p
        strerror.argtypes = [ci]
        strerror.restype = ctypes.c_char_p
        lib.zuldec_has_strerror = True
    from . import _threaded

    lib.zuldec_has_threads = _threaded.bind(lib)


def library() -> ctypes.CDLL:
    """The loaded library, loading it on first use.

    Raises OSError naming every place that was tried when none holds it.
    """
    global _lib, _path
    if _lib is not None:
        return _lib
    with _lock:
        if _lib is not None:
            return _lib
        env = os.environ.get(_ENV)
        if env:
            # An explicit choice is never silently replaced by another copy.
            try:
                lib = ctypes.CDLL(env)
            except OSError as e:
                raise OSError(f"{_ENV}={env}: cannot load the ZulDec library: {e}") from e
            path = env
        else:
            lib, path, errors = None, None, []
            for candidate in _candidates():
                try:
                    lib = ctypes.CDLL(candidate)
                    path = candidate
                    break
                except OSError as e:
                    errors.append(f"{candidate}: {e}")
            if lib is None:
                raise OSError(
                    "cannot find the ZulDec library; set "
                    + _ENV
                    + " to its path, or install it next to the package or on the "
                    "system's library path (tried: " + "; ".join(errors) + ")"
                )
        try:
            _bind(lib)
        except AttributeError as e:
            raise OSError(f"{path} is not a ZulDec library: {e}") from e
        _path = path
        _lib = lib
        return lib


def library_path() -> str:
    """Where the library in use was loaded from (loading it if needed)."""
    library()
    assert _path is not None
    return _path


def library_version() -> Optional[str]:
    """The version of the library in use ("0.1.0", ``zuldec_version_string``), or None for a
    library too old to tell."""
    lib = library()
    if not lib.zuldec_has_strerror:
        return None
    return lib.zuldec_version_string().decode("ascii", "replace")
