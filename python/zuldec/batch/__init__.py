"""Verify, inspect and convert many ZulDec streams at once, on Dask.

    import zuldec.batch
    summary = zuldec.batch.run("verify", ["archive/"], "checked/")
    print(summary.statuses)                      # {'ok': 9998, 'damaged': 2}
    rows = zuldec.batch.read_manifest(summary.manifest)

Each stream is one task; its decoding runs in a process of its own beside the worker, so a
crash or a hang costs only that stream.  Outputs are written under temporary names and renamed
when complete; the manifest (one JSON row per stream, in key order) makes a second run resume.
The command line is ``python3 -m zuldec batch``.  Dask (``distributed``) is needed only when a
run starts.
"""

from ._jobs_common import CRASHED, DAMAGED, ERROR, FAILED, OK, TIMEOUT
from ._manifest import read_rows as read_manifest
from ._runner import JOBS, TARGETS, BatchError, Summary, run

__all__ = [
    "CRASHED",
    "DAMAGED",
    "ERROR",
    "FAILED",
    "JOBS",
    "OK",
    "TARGETS",
    "TIMEOUT",
    "BatchError",
    "Summary",
    "read_manifest",
    "run",
]
