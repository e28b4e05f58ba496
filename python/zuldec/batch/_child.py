"""The process that decodes for a worker: ``python -m zuldec.batch._child PARENT_PID``.

A fault in the library (a crash, a hang) takes only this process with it, never the worker and
its other streams.  It reads one request per line on standard input and answers on standard
output with JSON lines: {"ready": ...} once at start, {"progress": N} about once a second while
a job runs (N changes whenever the job gets on), and {"result": ...} at the end of each job.
It stops as soon as its worker is gone, removing its temporary files."""

from __future__ import annotations

import ctypes
import faulthandler
import json
import os
import signal
import sys
import time
import traceback
from typing import Any, BinaryIO, Dict

from ._jobs_common import ERROR, ParentGone, result
from ._outputs import StreamOutputs

_BEAT_SECONDS = 1.0


def _send(out: BinaryIO, message: Dict[str, Any]) -> None:
    out.write(json.dumps(message).encode("ascii") + b"\n")
    out.flush()


class Heartbeat:
    """Called at every step of a job (a read, a picture): notices a vanished worker, and tells
    the worker now and then that the job is getting on."""

    def __init__(self, out: BinaryIO, parent: int) -> None:
        self._out = out
        self._parent = parent
        self._value = 0
        self._sent = time.monotonic()

    def __call__(self) -> None:
        self._value += 1
        self.check()

    def set(self, value: int) -> None:
        """Progress as a measure of the job's own (bytes written, say)."""
        self._value = value

    def check(self) -> None:
        now = time.monotonic()
        if now - self._sent < _BEAT_SECONDS:
            return
        if os.getppid() != self._parent:
            raise ParentGone()
        self._sent = now
        _send(self._out, {"progress": self._value})


def _die_with_parent(parent: int) -> None:
    """On Linux the kernel ends this process when its worker ends, even when the worker was
    killed: a child blocked in a read would otherwise outlive it."""
    if sys.platform.startswith("linux"):
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG
        except (OSError, AttributeError):
            pass
    if os.getppid() != parent:
        os._exit(1)


def _job(name: str):
    if name == "verify":
        from . import _verify

        return _verify.run
    if name == "info":
        from . import _info

        return _info.run
    if name == "convert":
        from . import _convert

        return _convert.run
    raise ValueError(f"unknown job {name!r}")


def serve(parent: int, stdin: BinaryIO, stdout: BinaryIO) -> int:
    try:
        import zuldec

        zuldec.version()  # loads the library
    except Exception as e:  # noqa: BLE001 - reported to the worker, which reports it on
        _send(stdout, {"ready": False, "error": f"{type(e).__name__}: {e}"})
        return 1
    _send(stdout, {"ready": True, "pid": os.getpid()})
    for line in stdin:
        request = json.loads(line)
        outputs = StreamOutputs(request["out"], request["stream"], request["token"])
        beat = Heartbeat(stdout, parent)
        try:
            answer = _job(request["job"])(request, outputs, beat)
        except ParentGone:
            outputs.discard()
            return 1
        except OSError as e:
            where = f" ({e.filename})" if e.filename else ""
            answer = result(ERROR, f"{e.strerror or e}{where}", {}, [])
        except Exception as e:  # noqa: BLE001 - a fault of this code, kept to its stream
            last = traceback.extract_tb(e.__traceback__)[-1]
            answer = result(ERROR, f"internal error: {type(e).__name__}: {e} "
                            f"({os.path.basename(last.filename)}:{last.lineno})", {}, [])
        finally:
            outputs.discard()
        _send(stdout, {"result": answer})
    return 0


def main() -> int:
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # a Ctrl-C is the batch's to handle
    parent = int(sys.argv[1]) if len(sys.argv) > 1 else os.getppid()
    _die_with_parent(parent)
    faulthandler.enable()  # a crash leaves its traceback on standard error
    return serve(parent, sys.stdin.buffer, sys.stdout.buffer)


if __name__ == "__main__":
    sys.exit(main())
