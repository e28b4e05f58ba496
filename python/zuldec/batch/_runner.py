"""A batch run from the client's side: the streams collected, the earlier manifest read, one
Dask task per stream submitted a window at a time (so that a run over millions of streams
holds only a few thousand tasks), rows journaled as they come back, and the manifest written
in key order at the end, after Ctrl-C too."""

from __future__ import annotations

import itertools
import os
import signal
import threading
import time
import uuid
from typing import Any, Callable, Dict, List, Optional, Sequence, Union

from . import _cluster, _convert, _gstreamer, _inputs, _manifest, _progress
from ._frame_rate import parse_frame_rate
from ._jobs_common import ERROR, OK
from ._outputs import remove_stale_temps

JOBS = ("verify", "info", "convert")
TARGETS = _convert.TARGETS
DEFAULT_TIMEOUT = 60.0

# exit codes of the command
EXIT_OK, EXIT_NOT_OK, EXIT_USAGE, EXIT_INPUT, EXIT_OUTPUT, EXIT_INTERRUPTED = 0, 1, 2, 3, 4, 130


class BatchError(Exception):
    """The run cannot go as asked; ``code`` is the command's exit code for it."""

    def __init__(self, message: str, code: int = EXIT_USAGE) -> None:
        super().__init__(message)
        self.code = code


class Summary:
    """What a run did."""

    def __init__(self, manifest: str, job: str) -> None:
        self.manifest = manifest
        self.job = job
        self.streams = 0  # streams of this run
        self.statuses: Dict[str, int] = {}
        self.skipped = 0  # already done and intact
        self.pictures = 0  # decoded in this run
        self.seconds = 0.0
        self.interrupted = False
        self.rows = 0  # rows of the manifest written (streams of earlier runs included)

    @property
    def done(self) -> int:
        return sum(self.statuses.values())

    @property
    def all_ok(self) -> bool:
        return not self.interrupted and self.statuses.get(OK, 0) == self.streams

    def __repr__(self) -> str:
        return (f"<zuldec.batch.Summary {self.job}: {self.done}/{self.streams} streams "
                f"{self.statuses}, {self.skipped} skipped>")


def job_settings(job: str, to: Optional[str], fps: str,
                 quality: Optional[int]) -> Dict[str, Any]:
    """The settings that make a row: a later run keeps a row only with the same ones."""
    if job not in JOBS:
        raise BatchError(f"unknown job '{job}': give one of {', '.join(JOBS)}")
    if job != "convert":
        if to is not None:
            raise BatchError(f"--to is for the convert job, not {job}")
        return {}
    if to is None:
        raise BatchError("convert needs --to: one of " + ", ".join(TARGETS))
    if to not in TARGETS:
        raise BatchError(f"unknown target '{to}': give one of {', '.join(TARGETS)}")
    rate = parse_frame_rate(str(fps))
    if rate is None:
        raise BatchError(f"--fps: '{fps}' is not a frame rate (use 25, 30000/1001 or 29.97)")
    settings: Dict[str, Any] = {"to": to}
    if to != "png":  # (PNGs carry no rate)
        settings["fps"] = list(rate)
    gst = _gstreamer.TARGETS.get(to)
    if gst is not None and not gst.lossless:
        q = _gstreamer.DEFAULT_QUALITY if quality is None else int(quality)
        if not 0 <= q <= 63:
            raise BatchError(f"--quality: {q} is not a quantizer from 0 to 63")
        settings["quality"] = q
    elif quality is not None:
        raise BatchError(f"--quality is for the lossy targets, not {to}")
    return settings


def _parse_memory(limit: Union[int, str, None]) -> Optional[int]:
    if limit is None or isinstance(limit, int):
        return limit
    from dask.utils import parse_bytes

    try:
        return int(parse_bytes(limit))
    except (ValueError, TypeError):
        raise BatchError(f"--memory-limit: '{limit}' is not a size (use 4GB, 1500MiB, ...)")


def _client_row(task: Dict[str, Any], status: str, error: str) -> Dict[str, Any]:
    """A row for a stream whose task could not run to its end."""
    return {"stream": task["stream"], "status": status, "error": error, "damage": [],
            "job": task["job"], "settings": task["settings"], "outputs": [],
            "input": task["path"], "input_bytes": None, "input_mtime_ns": None,
            "input_sha256": None, "seconds": None, "host": None}


def _task_failure_text(e: BaseException) -> str:
    if type(e).__name__ == "KilledWorker":
        return ("the workers running this stream died again and again (killed from outside, "
                "or out of memory): given up")
    return f"the task failed on its worker: {type(e).__name__}: {e}"


class _DeferredInterrupt:
    """Holds a Ctrl-C back while the manifest is being written."""

    def __enter__(self) -> "_DeferredInterrupt":
        self.hit = False
        self._previous = None
        if threading.current_thread() is threading.main_thread():
            self._previous = signal.signal(signal.SIGINT, self._note)
        return self

    def _note(self, *_: object) -> None:
        self.hit = True

    def __exit__(self, *exc: object) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)


def run(job: str, inputs: Sequence[str], out: str, *, to: Optional[str] = None,
        fps: str = "25", quality: Optional[int] = None, scheduler: Optional[str] = None,
        workers: Optional[int] = None, memory_limit: Union[int, str, None] = None,
        timeout: float = DEFAULT_TIMEOUT, suffix: str = ".zul", root: Optional[str] = None,
        manifest: Optional[str] = None, force: bool = False, progress: bool = False,
        on_row: Optional[Callable[[Dict[str, Any], bool], None]] = None,
        verbose: bool = False) -> Summary:
    """Runs a job over every stream the inputs name, on Dask, and writes the manifest.

    job: "verify", "info" or "convert" (with ``to``: one of TARGETS).  inputs: files, folders,
    glob patterns, "@LIST" files.  out: the output folder, whose tree mirrors the inputs'.
    scheduler: "tcp://HOST:PORT" of a running cluster; otherwise a LocalCluster of ``workers``
    processes (default: one per usable core) is started and stopped.  memory_limit: per worker
    (bytes or "4GB"; default Dask's share of the machine); timeout: seconds a stream may go
    without progress before it is stopped (0: never).  A stream whose row in the manifest
    (``out/manifest.jsonl`` unless ``manifest`` is given) is done with the same settings, whose
    input is unchanged and whose outputs are intact is not done again, unless ``force``.
    on_row(row, skipped) hears every row as it comes in.  Returns a Summary; raises BatchError
    when the run cannot start.  Ctrl-C (KeyboardInterrupt) stops it cleanly: the rows done so
    far are written and the Summary says ``interrupted``.
    """
    settings = job_settings(job, to, fps, quality)
    try:
        import distributed  # noqa: F401
    except ImportError:
        raise BatchError("zuldec batch runs on Dask, which is not installed (Debian: "
                         "apt install python3-distributed; elsewhere: pip install distributed)")
    memory = _parse_memory(memory_limit)
    try:
        streams = _inputs.collect(inputs, suffix, root)
    except _inputs.InputError as e:
        raise BatchError(str(e), EXIT_INPUT) from None
    if not streams:
        raise BatchError("no stream found in the inputs (folders are searched for *" + suffix +
                         ")", EXIT_INPUT)
    out = os.path.abspath(out)
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise BatchError(f"cannot create the output folder '{out}': {e.strerror or e}",
                         EXIT_OUTPUT) from None
    if not os.access(out, os.W_OK):
        raise BatchError(f"cannot write into the output folder '{out}'", EXIT_OUTPUT)
    manifest_path = os.path.abspath(manifest or os.path.join(out, "manifest.jsonl"))
    lock = _manifest.Lock(manifest_path)
    try:
        locked = lock.acquire()
    except OSError as e:
        raise BatchError(f"cannot write the manifest {manifest_path}: {e.strerror or e}",
                         EXIT_OUTPUT) from None
    if not locked:
        raise BatchError(f"another run is using {manifest_path}", EXIT_OUTPUT)
    try:
        book = _manifest.Manifest(manifest_path)
        book.load()
        others = book.jobs - {job}
        if others:
            raise BatchError(f"{manifest_path} holds rows of the {'/'.join(sorted(others))} "
                             "job: give another --out or --manifest", EXIT_OUTPUT)
        return _run_on_cluster(job, settings, streams, out, book, scheduler, workers, memory,
                               timeout, force, progress, on_row, verbose)
    finally:
        lock.release()


def _record(summary: Summary, bar: _progress.Progress, book: _manifest.Manifest,
            row: Dict[str, Any], skipped: bool, on_row) -> None:
    book.append(row)
    status = str(row.get("status"))
    summary.statuses[status] = summary.statuses.get(status, 0) + 1
    pictures = row.get("pictures") if isinstance(row.get("pictures"), int) else 0
    if skipped:
        summary.skipped += 1
    else:
        summary.pictures += pictures
    bar.add(status, pictures, skipped)
    if on_row is not None:
        on_row(row, skipped)


def _run_on_cluster(job, settings, streams, out, book, scheduler, workers, memory, timeout,
                    force, progress, on_row, verbose) -> Summary:
    from distributed import as_completed

    from . import _worker

    summary = Summary(book.path, job)
    summary.streams = len(streams)
    bar = _progress.Progress(len(streams), f"zuldec batch {job}", progress)
    started = time.monotonic()
    pending: Dict[str, Dict[str, Any]] = {}  # task key -> its arguments, of the tasks under way
    inflight: Dict[str, Any] = {}  # task key -> future
    try:
        with _cluster.connect(scheduler, workers, memory, verbose) as client:
            problems: Dict[str, List[str]] = {}
            for addr, p in client.run(_worker.preflight, job, settings, out).items():
                if p:
                    problems.setdefault(p, []).append(addr)
            if problems:
                raise BatchError("the workers cannot do this job: " + "; ".join(
                    f"{p} (on {', '.join(sorted(addrs))})" for p, addrs in problems.items()))
            bar.started = time.monotonic()  # rates of the work, not of the cluster's start
            window = max(4, 2 * sum(client.nthreads().values()))
            run_id = uuid.uuid4().hex[:8]
            queue = iter(enumerate(streams))
            # results come back with the futures, a batch at a time: one round trip to the
            # client's event loop per batch, not per stream
            running = as_completed(loop=client.loop, with_results=True, raise_errors=False)

            def submit(n: int) -> None:
                tasks, keys = [], []
                for index, stream in itertools.islice(queue, n):
                    tasks.append({"stream": stream.key, "path": stream.path, "out": out,
                                  "job": job, "settings": settings, "timeout": timeout,
                                  "memory_limit": memory, "previous": book.previous(stream.key),
                                  "reuse": not force})
                    keys.append(f"zuldec-{job}-{index:09d}-{run_id}")
                if not tasks:
                    return
                futures = client.map(_worker.process_stream, tasks, key=keys, pure=False)
                for future, task in zip(futures, tasks):
                    pending[future.key] = task
                    inflight[future.key] = future
                running.update(futures)

            submit(window)
            try:
                for batch in running.batches():
                    for future, answer in batch:
                        task = pending.pop(future.key)
                        inflight.pop(future.key, None)
                        if isinstance(answer, BaseException):
                            row = _client_row(task, ERROR, _task_failure_text(answer))
                            skipped = False
                        else:
                            row, skipped = answer["row"], bool(answer["skipped"])
                        _record(summary, bar, book, row, skipped, on_row)
                    submit(len(batch))
            except KeyboardInterrupt:
                summary.interrupted = True
                client.cancel(list(inflight.values()))
    except KeyboardInterrupt:
        summary.interrupted = True
    finally:
        bar.close()
        with _DeferredInterrupt():
            summary.rows = book.merge()
            if summary.interrupted:
                # the temporary files of the streams that were under way
                for task in pending.values():
                    remove_stale_temps(out, task["stream"])
        summary.seconds = time.monotonic() - started
    return summary
