"""One pass over a stream file with ``zuldec.open``: the pictures the command-line tool
writes, in display order, handed to a callback, and what the pass saw (frames, pictures, sizes,
concealed slices, refused frames) together with the SHA-256 of the input as it was read.  The
file is read in chunks as decoding goes; nothing is held but the frame and picture at hand."""

from __future__ import annotations

import hashlib
from typing import BinaryIO, Callable, Dict, List, Optional

import zuldec

from ._frame_reader import FrameReader
from ._jobs_common import JobFailure

TYPE_KEYS = ("intra", "predicted", "bidirectional", "key_predicted")


class HashingReader:
    """A file object that hashes and counts what is read from it; ``tick`` runs on every
    read, so a long read loop notices when it has to stop."""

    def __init__(self, f: BinaryIO, tick: Callable[[], None]) -> None:
        self._f = f
        self._tick = tick
        self._hash = hashlib.sha256()
        self.bytes = 0

    def read(self, n: int = -1) -> bytes:
        self._tick()
        data = self._f.read(n)
        self._hash.update(data)
        self.bytes += len(data)
        return data

    def readable(self) -> bool:
        return True

    def hexdigest(self) -> str:
        return self._hash.hexdigest()


class PassStats:
    """What one decoding pass saw."""

    def __init__(self) -> None:
        self.frames = 0
        self.pictures = 0
        self.empty = 0  # pictures without samples (a size of 0), not written anywhere
        self.refused = 0  # frames the decoder refused (library results -1 and -2)
        self.concealed: Optional[int] = 0
        self.pictures_concealed = 0
        self.types = {k: 0 for k in TYPE_KEYS + ("unknown",)}
        self.sizes: List[Dict[str, int]] = []
        self.input_bytes = 0
        self.input_sha256 = ""

    def add(self, pic: zuldec.Picture) -> None:
        self.pictures += 1
        if not self.sizes or (self.sizes[-1]["width"], self.sizes[-1]["height"]) != (
                pic.width, pic.height):
            self.sizes.append({"first_picture": pic.index, "width": pic.width,
                               "height": pic.height})
        kind = TYPE_KEYS[pic.coding_type] if 0 <= pic.coding_type <= 3 else "unknown"
        self.types[kind] += 1
        if pic.concealed is None:
            self.concealed = None
        elif self.concealed is not None:
            self.concealed += pic.concealed
            if pic.concealed > 0:
                self.pictures_concealed += 1
        if pic.width <= 0 or pic.height <= 0:
            self.empty += 1

    def fields(self) -> Dict[str, object]:
        """The manifest fields of the pass."""
        return {
            "frames": self.frames,
            "pictures": self.pictures,
            "frames_without_picture": max(0, self.frames - self.pictures),
            "library_errors": self.refused,
            "concealed_slices": self.concealed,
            "pictures_concealed": self.pictures_concealed,
            "empty_pictures": self.empty,
            "sizes": self.sizes,
            "size_changes": max(0, len(self.sizes) - 1),
            "types": self.types,
        }

    def damage(self) -> List[str]:
        """What went wrong while decoding, in words; empty for a clean stream."""
        notes = []
        if self.concealed:
            notes.append(f"{self.concealed} slices concealed in {self.pictures_concealed} "
                         "pictures")
        missing = self.frames - self.pictures
        if missing > 0:
            notes.append(f"{missing} frames without a picture")
        if self.refused:
            notes.append(f"{self.refused} frames refused by the decoder")
        if self.empty:
            notes.append(f"{self.empty} pictures without samples")
        return notes


def _name(path: str) -> str:
    return f"'{path}'"


def _count_frames(path: str) -> int:
    with open(path, "rb") as f:
        return sum(1 for _ in FrameReader(f))


def decode_file(path: str, tick: Callable[[], None],
                picture: Callable[[zuldec.Picture], None]) -> PassStats:
    """Decodes the file at path, calling picture() for every picture in display order.
    Raises JobFailure, in the command-line tool's words, when the input cannot be read or
    yields no picture (where the tool fails with exit code 3)."""
    stats = PassStats()
    try:
        f = open(path, "rb")
    except OSError as e:
        raise JobFailure(f"cannot open {_name(path)}: {e.strerror or e}") from None
    stream = None
    with f:
        reader = HashingReader(f, tick)
        try:
            # open() reads up to the first sequence header the decoder takes, and refuses a
            # stream without one; iterating refuses one that gave no picture
            with zuldec.open(reader) as stream:
                for pic in stream:
                    tick()
                    stats.add(pic)
                    picture(pic)
        except OSError as e:
            raise JobFailure(f"cannot read {_name(path)}: {e.strerror or e}") from None
        except zuldec.ZulDecError:
            while reader.read(1 << 20):  # the checksum is of the whole input
                pass
        if stream is not None:
            stats.frames = stream.frames
            stats.refused = stream.dropped
        stats.input_bytes = reader.bytes
        stats.input_sha256 = reader.hexdigest()
    if stats.input_bytes == 0:
        raise JobFailure(f"{_name(path)} is empty", stats)
    if stats.pictures == 0:
        frames = stats.frames if stream is not None else _count_frames(path)
        if frames == 0:
            raise JobFailure(
                f"{_name(path)} holds no frame: none of its {stats.input_bytes} bytes starts a "
                "sequence header (FF FF FF 08) or a picture (FF FF FF 40)", stats)
        stats.frames = frames
        raise JobFailure(f"no picture could be decoded from {_name(path)} ({frames} frames)",
                         stats)
    return stats
