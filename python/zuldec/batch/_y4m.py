"""YUV4MPEG2 output byte for byte as ``zuldec decode -o FILE.y4m`` writes it (4:2:0; odd sizes
get their chroma planes padded by a copy of the last column or row), optionally compressed.
A stream that changes size is written as one file per run of pictures of one size, named as
the tool's --split names them (``KEY-0-352x288.y4m``, ``KEY-1-176x144.y4m``); otherwise it is
one ``KEY.y4m``."""

from __future__ import annotations

import bz2
import gzip
import lzma
from typing import List, Optional, Tuple

import numpy as np

import zuldec

from ._outputs import HashingWriter, StreamOutputs

COMPRESSIONS = {"": None, ".gz": "gzip", ".xz": "xz", ".bz2": "bzip2"}


def _open_compressed(raw: HashingWriter, compression: str):
    if compression == ".gz":
        # no name and no time in the header: the same pictures give the same file
        return gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=6, mtime=0)
    if compression == ".xz":
        return lzma.LZMAFile(raw, "wb", preset=3)
    if compression == ".bz2":
        return bz2.BZ2File(raw, "wb")
    return None


def _pad_plane(plane: np.ndarray, height: int, width: int) -> np.ndarray:
    if plane.size == 0:
        return np.full((height, width), 128, dtype=np.uint8)
    return np.pad(plane, ((0, height - plane.shape[0]), (0, width - plane.shape[1])),
                  mode="edge")


def y4m_picture_bytes(pic: zuldec.Picture) -> bytes:
    """The samples of one Y4M frame of the picture (without the FRAME line)."""
    if not (pic.width | pic.height) & 1:
        return pic.tobytes()
    pw, ph = (pic.width + 1) // 2, (pic.height + 1) // 2
    return (pic.y.tobytes() + _pad_plane(pic.cb, ph, pw).tobytes()
            + _pad_plane(pic.cr, ph, pw).tobytes())


class Y4mWriter:
    def __init__(self, outputs: StreamOutputs, compression: str, rate: Tuple[int, int]) -> None:
        self._outputs = outputs
        self._compression = compression
        self._rate = rate
        self._segments: List[Tuple[str, int, int, HashingWriter]] = []
        self._raw: Optional[HashingWriter] = None
        self._file = None
        self._size = None

    def _close_segment(self) -> None:
        if self._file is not None:
            self._file.close()
        if self._raw is not None:
            self._raw.close()

    def write(self, pic: zuldec.Picture) -> None:
        if pic.width <= 0 or pic.height <= 0:
            return
        if (pic.width, pic.height) != self._size:
            self._close_segment()
            temp = self._outputs.temp_path(".y4m" + self._compression)
            self._raw = HashingWriter(temp)
            self._file = _open_compressed(self._raw, self._compression) or self._raw
            self._segments.append((temp, pic.width, pic.height, self._raw))
            self._size = (pic.width, pic.height)
            n, d = self._rate
            self._file.write(
                f"YUV4MPEG2 W{pic.width} H{pic.height} F{n}:{d} Ip A1:1 C420jpeg\n".encode())
        self._file.write(b"FRAME\n")
        self._file.write(y4m_picture_bytes(pic))

    def finish(self) -> None:
        """Closes the last file and renames every file into place."""
        self._close_segment()
        ext = ".y4m" + self._compression
        single = len(self._segments) == 1
        for i, (temp, w, h, raw) in enumerate(self._segments):
            suffix = ext if single else f"-{i}-{w}x{h}{ext}"
            self._outputs.commit_file(temp, suffix, raw.bytes, raw.hexdigest())

    def abort(self) -> None:
        for _, _, _, raw in self._segments:
            raw.abort()
