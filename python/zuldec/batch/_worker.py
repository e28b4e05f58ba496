"""What runs on a Dask worker: one task per stream.

A task first looks whether the stream's previous row can stand (same job and settings, the
input unchanged, every output there with its checksum); otherwise it hands the stream to the
worker thread's decoding process (``_child``) and waits, watching it: a process that makes no
progress for the time limit, or grows past the memory limit, is killed, and one that dies takes
only its own stream with it.  The next stream gets a fresh process."""

from __future__ import annotations

import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid
from typing import Any, Dict, List, Optional

from ._jobs_common import CRASHED, DONE, ERROR, FAILED, TIMEOUT, result
from ._outputs import is_intact, remove_outputs, remove_stale_temps

_START_SECONDS = 120.0
_POLL_SECONDS = 0.25
_MEMORY_POLL_SECONDS = 0.5

try:
    import psutil
except ImportError:  # memory is then not watched
    psutil = None


class ChildFailure(Exception):
    def __init__(self, status: str, message: str) -> None:
        super().__init__(message)
        self.status = status


def _signal_name(code: int) -> str:
    try:
        return signal.Signals(-code).name
    except ValueError:
        return f"signal {-code}"


def _package_parent() -> str:
    import zuldec

    return os.path.dirname(os.path.dirname(os.path.abspath(zuldec.__file__)))


class DecodingProcess:
    """One ``_child`` process, its answers read by a thread of its own."""

    def __init__(self) -> None:
        env = dict(os.environ)
        # the same zuldec package as this worker's, and no idle numeric threads
        env["PYTHONPATH"] = os.pathsep.join(
            p for p in (_package_parent(), env.get("PYTHONPATH")) if p)
        for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
            env.setdefault(name, "1")
        # Dask's nannies set this for their workers; it also stops glibc from raising its mmap
        # threshold, so that every picture array is mapped and unmapped afresh (25 % slower)
        env.pop("MALLOC_TRIM_THRESHOLD_", None)
        self._stderr = tempfile.TemporaryFile()
        kwargs: Dict[str, Any] = {}
        if os.name == "posix":
            kwargs["start_new_session"] = True  # its own process group, away from Ctrl-C
        else:
            kwargs["creationflags"] = subprocess.CREATE_NEW_PROCESS_GROUP
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "zuldec.batch._child", str(os.getpid())],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr, env=env,
            **kwargs)
        self._answers: "queue.Queue[Optional[dict]]" = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self._next(_START_SECONDS)
        if not ready or not ready.get("ready"):
            why = ready.get("error") if ready else self._stderr_tail(0) or "no answer"
            self.kill()
            raise ChildFailure(ERROR, f"cannot start the decoding process: {why}")

    def _read(self) -> None:
        assert self.proc.stdout is not None
        for line in self.proc.stdout:
            try:
                self._answers.put(json.loads(line))
            except ValueError:
                pass
        self._answers.put(None)

    def _next(self, timeout: float) -> Optional[dict]:
        try:
            return self._answers.get(timeout=timeout)
        except queue.Empty:
            return None

    def alive(self) -> bool:
        return self.proc.poll() is None

    def _stderr_tail(self, offset: int) -> str:
        self._stderr.seek(offset)
        lines = self._stderr.read()[-4096:].decode("utf-8", "replace").strip().splitlines()
        return " | ".join(lines[-6:])

    def _rss(self) -> int:
        if psutil is None:
            return 0
        try:
            p = psutil.Process(self.proc.pid)
            return p.memory_info().rss + sum(c.memory_info().rss
                                             for c in p.children(recursive=True))
        except psutil.Error:
            return 0

    def kill(self) -> None:
        if self.proc.poll() is None:
            try:
                if os.name == "posix":
                    os.killpg(self.proc.pid, signal.SIGKILL)  # with its gst-launch-1.0
                else:
                    self.proc.kill()
            except (ProcessLookupError, PermissionError):
                pass
        self.proc.wait()
        self._stderr.close()

    def call(self, request: Dict[str, Any], stall_seconds: float,
             memory_limit: Optional[int]) -> Dict[str, Any]:
        """The job's result; raises ChildFailure when the process died, stalled or grew too
        big (it is then killed)."""
        offset = self._stderr.seek(0, os.SEEK_END)
        assert self.proc.stdin is not None
        try:
            self.proc.stdin.write(json.dumps(request).encode("ascii") + b"\n")
            self.proc.stdin.flush()
        except OSError:
            pass  # it died: its answers end, and that is reported below
        progress = None
        changed = checked = time.monotonic()
        while True:
            answer = self._next(_POLL_SECONDS)
            now = time.monotonic()
            if answer is not None and "result" in answer:
                return answer["result"]
            if answer is not None and answer.get("progress") != progress:
                progress, changed = answer.get("progress"), now
            if answer is None and not self.alive() and self._answers.empty():
                code = self.proc.wait()
                tail = self._stderr_tail(offset)
                self.kill()
                how = f"died of {_signal_name(code)}" if code < 0 else f"exited with code {code}"
                raise ChildFailure(CRASHED, f"the decoding process {how}"
                                   + (f": {tail}" if tail else ""))
            if stall_seconds and now - changed > stall_seconds:
                self.kill()
                raise ChildFailure(TIMEOUT, f"no progress for {stall_seconds:g} s: stopped")
            if memory_limit and now - checked > _MEMORY_POLL_SECONDS:
                checked = now
                rss = self._rss()
                if rss > memory_limit:
                    self.kill()
                    raise ChildFailure(ERROR, f"the decoding process used {rss >> 20} MiB, above "
                                       f"the limit of {memory_limit >> 20} MiB: stopped")


_processes: Dict[int, DecodingProcess] = {}
_processes_lock = threading.Lock()


def _process_for_this_thread() -> DecodingProcess:
    ident = threading.get_ident()
    with _processes_lock:
        proc = _processes.get(ident)
    if proc is None or not proc.alive():
        proc = DecodingProcess()
        with _processes_lock:
            _processes[ident] = proc
    return proc


def _forget_process() -> None:
    with _processes_lock:
        _processes.pop(threading.get_ident(), None)


def _reusable(previous: Any, task: Dict[str, Any], st: os.stat_result) -> bool:
    if not isinstance(previous, dict) or previous.get("stream") != task["stream"]:
        return False
    if previous.get("status") not in DONE or previous.get("job") != task["job"]:
        return False
    if previous.get("settings") != task["settings"]:
        return False
    if previous.get("input_bytes") != st.st_size or \
            previous.get("input_mtime_ns") != st.st_mtime_ns:
        return False
    outputs = previous.get("outputs")
    return isinstance(outputs, list) and all(
        is_intact(task["out"], task["stream"], e) for e in outputs)


def _row(task: Dict[str, Any], answer: Dict[str, Any], st: Optional[os.stat_result],
         seconds: float) -> Dict[str, Any]:
    row: Dict[str, Any] = {"stream": task["stream"], "status": answer["status"],
                           "error": answer["error"], "damage": answer.get("damage") or [],
                           "job": task["job"], "settings": task["settings"]}
    row.update(answer.get("fields") or {})
    row["outputs"] = answer.get("outputs") or []
    row["input"] = task["path"]
    row["input_bytes"] = st.st_size if st is not None else None
    row["input_mtime_ns"] = st.st_mtime_ns if st is not None else None
    row["input_sha256"] = answer.get("input_sha256")
    row["seconds"] = round(seconds, 3)
    row["host"] = socket.gethostname()
    return row


def _worker_memory_limit() -> Optional[int]:
    """The memory limit of the Dask worker this runs on, which its decoding process keeps
    to (the worker itself holds next to nothing)."""
    try:
        from distributed import get_worker

        worker = get_worker()
        manager = getattr(worker, "memory_manager", worker)
        return int(manager.memory_limit or 0) or None
    except (ImportError, ValueError, TypeError, AttributeError):
        return None


def process_stream(task: Dict[str, Any]) -> Dict[str, Any]:
    """The Dask task of one stream: {"row": manifest row, "skipped": bool}."""
    started = time.monotonic()
    root, key, path = task["out"], task["stream"], task["path"]
    previous = task.get("previous")
    try:
        st = os.stat(path)
    except OSError as e:
        answer = result(FAILED, f"cannot open '{path}': {e.strerror or e}", {}, [])
        remove_outputs(root, key, (previous or {}).get("outputs"), keep=[])
        return {"row": _row(task, answer, None, time.monotonic() - started), "skipped": False}
    if task.get("reuse") and _reusable(previous, task, st):
        return {"row": previous, "skipped": True}
    remove_stale_temps(root, key)
    request = {"job": task["job"], "settings": task["settings"], "path": path, "out": root,
               "stream": key, "token": uuid.uuid4().hex[:16]}
    try:
        limit = task.get("memory_limit") or _worker_memory_limit()
        answer = _process_for_this_thread().call(request, task.get("timeout") or 0, limit)
    except ChildFailure as failure:
        _forget_process()
        remove_stale_temps(root, key)  # what the killed process left
        answer = result(failure.status, str(failure), {}, [])
    keep: List[str] = [e["path"] for e in answer.get("outputs") or []]
    remove_outputs(root, key, (previous or {}).get("outputs"), keep)
    return {"row": _row(task, answer, st, time.monotonic() - started), "skipped": False}


def preflight(job: str, settings: Dict[str, Any], out: str) -> Optional[str]:
    """What keeps this worker from doing the job, in words; None when nothing does."""
    try:
        import zuldec

        zuldec.version()
    except Exception as e:  # noqa: BLE001
        return f"the ZulDec library cannot be loaded here: {e}"
    if not os.path.isdir(out) or not os.access(out, os.W_OK):
        return f"cannot write into {out} here (the workers need the same file system)"
    if job == "convert":
        from . import _gstreamer

        if settings["to"] in _gstreamer.TARGETS:
            missing = _gstreamer.missing_elements(settings["to"])
            if missing:
                return "converting to " + settings["to"] + " needs " + ", ".join(missing)
    return None
