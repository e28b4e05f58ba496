"""A folder of RGB PNGs, ``KEY.png/NNNNNN.png`` by display index, with the pixels of
``zuldec decode --png``: odd sizes are padded to even ones (copies of the last column and
row) for the library's converter and cut back after it."""

from __future__ import annotations

import os
import struct
import zlib
from typing import List, Optional, Tuple

import numpy as np

import zuldec

from ._outputs import HashingWriter, StreamOutputs
from ._y4m import _pad_plane


def _chunk(kind: bytes, body: bytes) -> bytes:
    return (struct.pack(">I", len(body)) + kind + body
            + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def encode_png(rgb: np.ndarray) -> bytes:
    """An 8-bit RGB PNG of an H x W x 3 array; every row filtered with "Up"."""
    h, w, _ = rgb.shape
    rows = rgb.reshape(h, w * 3)
    filtered = np.empty((h, w * 3 + 1), dtype=np.uint8)
    filtered[:, 0] = 2
    filtered[0, 1:] = rows[0]
    np.subtract(rows[1:], rows[:-1], out=filtered[1:, 1:])  # modulo 256, as the filter says
    header = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(filtered.tobytes(), 6)) + _chunk(b"IEND", b""))


def picture_rgb(pic: zuldec.Picture) -> np.ndarray:
    """The picture's pixels as the command-line tool converts them for a PNG."""
    ew, eh = (pic.width + 1) // 2 * 2, (pic.height + 1) // 2 * 2
    if (ew, eh) == (pic.width, pic.height):
        return pic.to_rgb()
    cw, ch = ew // 2, eh // 2
    data = np.concatenate([_pad_plane(pic.y, eh, ew).ravel(), _pad_plane(pic.cb, ch, cw).ravel(),
                           _pad_plane(pic.cr, ch, cw).ravel()])
    even = zuldec.Picture(data, ew, eh, pic.coding_type, pic.index, pic.concealed)
    return np.ascontiguousarray(even.to_rgb()[: pic.height, : pic.width])


class PngWriter:
    def __init__(self, outputs: StreamOutputs) -> None:
        self._outputs = outputs
        self._folder: Optional[str] = None
        self._files: List[Tuple[str, str]] = []
        self._bytes = 0

    def write(self, pic: zuldec.Picture) -> None:
        if pic.width <= 0 or pic.height <= 0:
            return
        if self._folder is None:
            self._folder = self._outputs.temp_path(".png")
            os.mkdir(self._folder)
        name = f"{pic.index:06d}.png"
        out = HashingWriter(os.path.join(self._folder, name))
        try:
            out.write(encode_png(picture_rgb(pic)))
        finally:
            # not synced one by one (thousands of small files): a PNG torn by a power cut is
            # caught by the folder's checksum on the next run
            out.abort()
        self._files.append((name, out.hexdigest()))
        self._bytes += out.bytes

    def finish(self) -> None:
        if self._folder is None:
            return
        self._outputs.commit_folder(self._folder, ".png", self._files, self._bytes)

    def abort(self) -> None:
        pass  # the temporary folder goes with the attempt's other temporary names
