"""A stream's outputs under the output root: written under temporary names, renamed when
complete, described by path, size and SHA-256, and checked against that description later.

The outputs of the stream KEY (a path relative to the root) lie in its folder and all begin
with its base name: ``KEY.md5``, ``KEY.y4m``, ``KEY-1-352x288.y4m``, ``KEY.png/``.  Temporary
names are hidden, ``.BASE.part-TOKEN...``, so a torn file is never taken for a result, and
those of an attempt that died are found (and removed) by the next attempt at the stream."""

from __future__ import annotations

import glob
import hashlib
import os
import re
import shutil
import stat
from typing import BinaryIO, Dict, List, Optional

_PART = ".part-"
# What follows the base name in the name of an output: the MD5 list, the stream's description,
# Y4M (one file, or one per run of pictures of one size, maybe compressed), a folder of PNGs,
# a GStreamer conversion.
_OUTPUT_SUFFIX = re.compile(
    r"\.md5|\.info\.json|(-[0-9]+-[0-9]+x[0-9]+)?\.y4m(\.gz|\.xz|\.bz2)?|\.png|\.webm|\.mkv")
_HASH_CHUNK = 1 << 20

Entry = Dict[str, object]


def sha256_file(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(_HASH_CHUNK)
            if not chunk:
                return h.hexdigest()
            h.update(chunk)


def _listing_digest(files: List[tuple]) -> str:
    """Digest of a folder: one "NAME SHA256" line per file, in name order."""
    h = hashlib.sha256()
    for name, digest in sorted(files):
        h.update(f"{name} {digest}\n".encode("utf-8", "surrogateescape"))
    return h.hexdigest()


class HashingWriter:
    """A binary file that hashes and counts what goes through it; ``close`` makes it
    durable (fsync) before the file is renamed into place."""

    def __init__(self, path: str) -> None:
        self._f: BinaryIO = open(path, "xb")
        self._hash = hashlib.sha256()
        self.bytes = 0

    def write(self, data) -> int:
        self._f.write(data)
        self._hash.update(data)
        n = len(memoryview(data).cast("B"))
        self.bytes += n
        return n

    def flush(self) -> None:
        self._f.flush()

    def close(self) -> None:
        if not self._f.closed:
            self._f.flush()
            os.fsync(self._f.fileno())
            self._f.close()

    def abort(self) -> None:
        self._f.close()

    @property
    def closed(self) -> bool:
        return self._f.closed

    def hexdigest(self) -> str:
        return self._hash.hexdigest()

    # what compressors ask of the file they write into
    def writable(self) -> bool:
        return True


class StreamOutputs:
    """The outputs of one attempt at one stream."""

    def __init__(self, root: str, key: str, token: str) -> None:
        self.root = root
        self.key = key
        self.folder = os.path.join(root, *os.path.dirname(key).split("/"))
        self.base = os.path.basename(key)
        self._token = token
        self._temps: List[str] = []
        self._serial = 0
        self.entries: List[Entry] = []

    def temp_path(self, suffix: str = "") -> str:
        """A fresh temporary name in the stream's folder (created on first use)."""
        os.makedirs(self.folder, exist_ok=True)
        self._serial += 1
        path = os.path.join(self.folder, f".{self.base}{_PART}{self._token}-{self._serial}{suffix}")
        self._temps.append(path)
        return path

    def final_path(self, suffix: str) -> str:
        return os.path.join(self.folder, self.base + suffix)

    def _relative(self, path: str) -> str:
        return os.path.relpath(path, self.root).replace(os.sep, "/")

    def commit_file(self, temp: str, suffix: str, size: int, digest: str) -> Entry:
        final = self.final_path(suffix)
        if os.path.isdir(final) and not os.path.islink(final):
            shutil.rmtree(final)
        os.replace(temp, final)
        self._temps.remove(temp)
        entry: Entry = {"path": self._relative(final), "bytes": size, "sha256": digest}
        self.entries.append(entry)
        return entry

    def commit_folder(self, temp: str, suffix: str, files: List[tuple], size: int) -> Entry:
        """Renames the folder temp (holding files: (name, sha256) pairs) into place."""
        final = self.final_path(suffix)
        old = None
        if os.path.lexists(final):
            old = self.temp_path("-old")
            os.replace(final, old)
        os.replace(temp, final)
        self._temps.remove(temp)
        if old is not None:
            _remove(old)
            self._temps.remove(old)
        entry: Entry = {"path": self._relative(final), "files": len(files), "bytes": size,
                        "sha256": _listing_digest(files)}
        self.entries.append(entry)
        return entry

    def discard(self) -> None:
        """Removes every temporary name of this attempt."""
        for path in self._temps:
            _remove(path)
        self._temps = []


def _remove(path: str) -> None:
    try:
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.unlink(path)
    except FileNotFoundError:
        pass


def remove_stale_temps(root: str, key: str) -> None:
    """Removes what earlier attempts at the stream left under temporary names."""
    folder = os.path.join(root, *os.path.dirname(key).split("/"))
    pattern = os.path.join(glob.escape(folder), f".{glob.escape(os.path.basename(key))}{_PART}*")
    for path in glob.glob(pattern):
        _remove(path)


def owned_output(root: str, key: str, entry: object) -> Optional[str]:
    """The absolute path of a manifest entry that may be one of the stream's outputs (in its
    folder, beginning with its base name, not a temporary name), or None.  Entries read back
    from a manifest are checked with this before anything is read or removed."""
    if not isinstance(entry, dict) or not isinstance(entry.get("path"), str):
        return None
    path = entry["path"]
    folder, _, name = path.rpartition("/")
    base = key.rpartition("/")[2]
    if folder != key.rpartition("/")[0] or "\\" in name or not name.startswith(base):
        return None
    if not _OUTPUT_SUFFIX.fullmatch(name[len(base):]):
        return None
    return os.path.join(root, *path.split("/"))


def is_intact(root: str, key: str, entry: object) -> bool:
    """Whether an output is there exactly as the manifest describes it (same checksum)."""
    path = owned_output(root, key, entry)
    if path is None:
        return False
    assert isinstance(entry, dict)
    try:
        st = os.lstat(path)
        if "files" in entry:
            if not stat.S_ISDIR(st.st_mode):
                return False
            files, size = [], 0
            with os.scandir(path) as it:
                for e in it:
                    if not e.is_file(follow_symlinks=False):
                        return False
                    files.append((e.name, sha256_file(e.path)))
                    size += e.stat(follow_symlinks=False).st_size
            return (len(files) == entry["files"] and size == entry.get("bytes")
                    and _listing_digest(files) == entry.get("sha256"))
        if not stat.S_ISREG(st.st_mode) or st.st_size != entry.get("bytes"):
            return False
        return sha256_file(path) == entry.get("sha256")
    except OSError:
        return False


def remove_outputs(root: str, key: str, entries: object, keep: List[str]) -> None:
    """Removes the outputs a previous row lists that the new one does not (keep: the new
    row's paths)."""
    if not isinstance(entries, list):
        return
    for entry in entries:
        path = owned_output(root, key, entry)
        if path is not None and entry["path"] not in keep:
            _remove(path)
