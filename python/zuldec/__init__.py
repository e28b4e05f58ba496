"""Decode ZulDec video streams into pictures: numpy arrays where numpy is installed, buffers
(memoryviews) otherwise.

    import zuldec
    with zuldec.open("sample.zul") as stream:
        print(stream.width, stream.height, len(stream), stream.rate)
        for picture in stream:
            print(picture.index, picture.width, picture.height, picture.y.mean())

The ZulDec library is found through the ZULDEC_LIBRARY environment variable, then
next to this package, then on the system's library path.
"""

from ._buffers import HAVE_NUMPY
from ._decoder import Decoder, picture_bytes, set_cpu_mask, version
from ._errors import MAX_DIMENSION, NoMemoryError, NotConfiguredError, ZulDecError, strerror
from ._frames import FrameParams, frame_params, frames
from ._library import library_path, library_version
from ._picture import Picture
from ._stream import Stream, open
from ._syntax import BIDIRECTIONAL, INTRA, KEY_PREDICTED, PREDICTED, UNKNOWN

#: the package's version; the library's is library_version() (they are released together)
__version__ = "0.1.0"

__all__ = [
    "BIDIRECTIONAL",
    "HAVE_NUMPY",
    "INTRA",
    "KEY_PREDICTED",
    "MAX_DIMENSION",
    "PREDICTED",
    "UNKNOWN",
    "Decoder",
    "FrameParams",
    "NoMemoryError",
    "NotConfiguredError",
    "Picture",
    "Stream",
    "ZulDecError",
    "frame_params",
    "frames",
    "library_path",
    "library_version",
    "open",
    "picture_bytes",
    "set_cpu_mask",
    "strerror",
    "version",
]
