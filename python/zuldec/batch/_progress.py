"""The progress bar on standard error: streams done of all, streams/s and pictures/s of the
work done in this run, streams that are not ok, and the time left."""

from __future__ import annotations

import sys
import time
from typing import Optional, TextIO

_REFRESH_SECONDS = 0.2
_BAR = 24


def _clock(seconds: float) -> str:
    seconds = int(seconds)
    h, rest = divmod(seconds, 3600)
    return f"{h}:{rest // 60:02d}:{rest % 60:02d}" if h else f"{rest // 60}:{rest % 60:02d}"


class Progress:
    def __init__(self, total: int, label: str, enabled: bool,
                 out: Optional[TextIO] = None) -> None:
        self.total = total
        self.label = label
        self.enabled = enabled
        self.out = out or sys.stderr
        self.started = time.monotonic()
        self.done = 0  # rows finished, skipped ones included
        self.skipped = 0
        self.worked = 0  # streams decoded in this run
        self.pictures = 0
        self.not_ok = 0
        self._shown = 0.0
        self._width = 0

    def add(self, status: str, pictures: int, skipped: bool) -> None:
        self.done += 1
        if skipped:
            self.skipped += 1
        else:
            self.worked += 1
            self.pictures += pictures
        if status != "ok":
            self.not_ok += 1
        self.show()

    def rates(self):
        elapsed = max(time.monotonic() - self.started, 1e-9)
        return self.worked / elapsed, self.pictures / elapsed

    def line(self) -> str:
        streams_s, pictures_s = self.rates()
        frac = self.done / self.total if self.total else 1.0
        filled = int(frac * _BAR)
        text = (f"{self.label} [{'#' * filled}{'.' * (_BAR - filled)}] {self.done}/{self.total}"
                f"  {streams_s:.1f} streams/s  {pictures_s:.0f} pictures/s")
        if self.skipped:
            text += f"  {self.skipped} already done"
        if self.not_ok:
            text += f"  {self.not_ok} not ok"
        left = self.total - self.done
        if left and streams_s > 0:
            text += f"  {_clock(left / streams_s)} left"
        return text

    def show(self, force: bool = False) -> None:
        if not self.enabled:
            return
        now = time.monotonic()
        if not force and now - self._shown < _REFRESH_SECONDS:
            return
        self._shown = now
        text = self.line()
        pad = max(0, self._width - len(text))
        self._width = len(text)
        self.out.write("\r" + text + " " * pad)
        self.out.flush()

    def close(self) -> None:
        if self.enabled and self._width:
            self.show(force=True)
            self.out.write("\n")
            self.out.flush()
