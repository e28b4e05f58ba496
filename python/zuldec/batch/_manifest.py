"""The manifest: JSON lines, one row per stream in key order, in the output folder.

While a run goes on, each finished row is appended to a journal next to the manifest (flushed
row by row), so that nothing done is lost when the run is stopped or killed.  At the end of a
run, after Ctrl-C, or at the start of the next run when the last one was killed, the journal
is merged into the manifest: its rows replace those of the same streams, the result is
written under a temporary name and renamed over the manifest.  Rows are kept as the lines
they were written as; only their stream key is read back."""

from __future__ import annotations

import json
import os
import time
from typing import BinaryIO, Dict, Iterator, List, Optional, Tuple

_SYNC_SECONDS = 2.0


def _rows(path: str) -> Iterator[Tuple[int, bytes, Optional[dict]]]:
    """(offset, line, parsed row) of every line of a JSON-lines file; a torn or foreign line
    gives None."""
    try:
        f = open(path, "rb")
    except FileNotFoundError:
        return
    with f:
        offset = 0
        for line in f:
            row = None
            try:
                value = json.loads(line)
                if isinstance(value, dict) and isinstance(value.get("stream"), str):
                    row = value
            except ValueError:
                pass
            yield offset, line, row
            offset += len(line)


class Lock:
    """One run at a time per manifest: a lock file beside it, held while the run goes on (the
    file stays: removing it would let two runs lock two different files)."""

    def __init__(self, manifest: str) -> None:
        self.path = manifest + ".lock"
        self._f: Optional[BinaryIO] = None

    def acquire(self) -> bool:
        self._f = open(self.path, "a+b")
        try:
            if os.name == "posix":
                import fcntl

                fcntl.flock(self._f.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
            else:
                import msvcrt

                msvcrt.locking(self._f.fileno(), msvcrt.LK_NBLCK, 1)
        except OSError:
            self._f.close()
            self._f = None
            return False
        return True

    def release(self) -> None:
        if self._f is not None:
            self._f.close()
            self._f = None


class Manifest:
    """The rows of earlier runs, and the journal of this one."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.journal_path = path + ".journal"
        self._old: Dict[str, int] = {}  # stream -> offset in the manifest
        self._new: Dict[str, int] = {}  # stream -> offset in the journal
        self._journal: Optional[BinaryIO] = None
        self._reader: Optional[BinaryIO] = None  # of the manifest, for previous()
        self._journal_size = 0
        self._synced = 0.0
        #: jobs of the earlier rows
        self.jobs: set = set()

    def load(self) -> None:
        """Merges a journal left by a killed run, then reads where each earlier row lies."""
        if os.path.exists(self.journal_path):
            for offset, _, row in _rows(self.journal_path):
                if row is not None:
                    self._new[row["stream"]] = offset
            self._index_old()
            self.merge()
        self._index_old()

    def _index_old(self) -> None:
        self._old = {}
        self.jobs = set()
        for offset, _, row in _rows(self.path):
            if row is not None:
                self._old[row["stream"]] = offset
                self.jobs.add(row.get("job"))

    def __len__(self) -> int:
        return len(self._old)

    def previous(self, stream: str) -> Optional[dict]:
        """The stream's row from an earlier run, or None."""
        offset = self._old.get(stream)
        if offset is None:
            return None
        if self._reader is None:
            self._reader = open(self.path, "rb")
        self._reader.seek(offset)
        return json.loads(self._reader.readline())

    def append(self, row: dict) -> None:
        """Adds a finished row to the journal."""
        if self._journal is None:
            self._journal = open(self.journal_path, "ab")
            self._journal_size = self._journal.tell()
        line = json.dumps(row, ensure_ascii=True).encode("ascii") + b"\n"
        self._journal.write(line)
        self._journal.flush()
        self._new[row["stream"]] = self._journal_size
        self._journal_size += len(line)
        now = time.monotonic()
        if now - self._synced > _SYNC_SECONDS:
            os.fsync(self._journal.fileno())
            self._synced = now

    def rows_written(self) -> int:
        return len(self._new)

    def merge(self) -> int:
        """Writes the manifest: every stream of the earlier manifest and of the journal in key
        order, journal rows first; removes the journal.  Returns the rows written."""
        for f in (self._journal, self._reader):
            if f is not None:
                f.close()
        self._journal = self._reader = None
        keys: List[str] = sorted(set(self._old) | set(self._new))
        if not keys and not os.path.exists(self.path):
            return 0
        temp = self.path + ".part"
        old = open(self.path, "rb") if self._old else None
        new = open(self.journal_path, "rb") if self._new else None
        try:
            with open(temp, "wb") as out:
                for key in keys:
                    source, offset = ((new, self._new[key]) if key in self._new
                                      else (old, self._old[key]))
                    assert source is not None
                    source.seek(offset)
                    out.write(source.readline())
                out.flush()
                os.fsync(out.fileno())
        finally:
            for f in (old, new):
                if f is not None:
                    f.close()
        os.replace(temp, self.path)
        _sync_folder(os.path.dirname(os.path.abspath(self.path)))
        if os.path.exists(self.journal_path):
            os.unlink(self.journal_path)
        self._new = {}
        self._index_old()
        return len(keys)


def _sync_folder(folder: str) -> None:
    if os.name != "posix":
        return
    fd = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def read_rows(path: str) -> List[dict]:
    """Every row of a manifest, in its order (for hosts and tests)."""
    return [row for _, _, row in _rows(path) if row is not None]
