"""Decode ZulDec video streams into numpy arrays.

    import zuldec
    with zuldec.open("sample.zul") as stream:
        for picture in stream:
            print(picture.index, picture.width, picture.height, picture.y.mean())

The ZulDec library is found through the ZULDEC_LIBRARY environment variable, then
next to this package, then on the system's library path.
"""

from ._decoder import (
    MAX_DIMENSION,
    Decoder,
    FrameParams,
    NoMemoryError,
    NotConfiguredError,
    Picture,
    Stream,
    ZulDecError,
    frame_params,
    frames,
    open,
    picture_bytes,
    set_cpu_mask,
    version,
)
from ._library import library_path
from ._syntax import BIDIRECTIONAL, INTRA, KEY_PREDICTED, PREDICTED, UNKNOWN

__version__ = "0.1.0"

__all__ = [
    "BIDIRECTIONAL",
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
    "open",
    "picture_bytes",
    "set_cpu_mask",
    "version",
]
