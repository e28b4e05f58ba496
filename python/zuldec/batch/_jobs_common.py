"""What the jobs share: the request they get, the failure they raise, and the result they
hand back to the worker (a status, an error text, the manifest fields, the outputs)."""

from __future__ import annotations

from typing import Any, Dict, List, Optional

OK = "ok"  # decoded, nothing wrong
DAMAGED = "damaged"  # decoded, with slices concealed, frames without a picture or refused
FAILED = "failed"  # the input yields no picture: missing, empty, unreadable, not a stream
CRASHED = "crashed"  # the decoding process died
TIMEOUT = "timeout"  # no progress for the time limit: killed
ERROR = "error"  # the batch could not do the work: output not writable, memory limit, ...

#: statuses of finished work, which a later run keeps when the outputs are intact
DONE = (OK, DAMAGED, FAILED)


class JobFailure(Exception):
    """The stream yields no result (status "failed"); ``stats`` is what was seen of it."""

    def __init__(self, message: str, stats: Any = None) -> None:
        super().__init__(message)
        self.stats = stats


class JobError(Exception):
    """The job could not be done for a reason other than the stream (status "error")."""


class ParentGone(BaseException):
    """The worker that started this process is gone: stop at once."""


def result(status: str, error: Optional[str], fields: Dict[str, Any],
           outputs: List[Dict[str, Any]], input_sha256: Optional[str] = None,
           damage: Optional[List[str]] = None) -> Dict[str, Any]:
    return {"status": status, "error": error, "fields": fields, "outputs": outputs,
            "input_sha256": input_sha256, "damage": damage or []}


def decoded_result(stats: Any, outputs: List[Dict[str, Any]],
                   extra: Optional[Dict[str, Any]] = None) -> Dict[str, Any]:
    """The result of a pass that decoded pictures: ok, or damaged with what went wrong."""
    damage = stats.damage()
    fields = stats.fields()
    if extra:
        fields.update(extra)
    return result(DAMAGED if damage else OK, None, fields, outputs, stats.input_sha256, damage)


def failed_result(failure: JobFailure) -> Dict[str, Any]:
    stats = failure.stats
    fields = stats.fields() if stats is not None else {}
    sha = stats.input_sha256 if stats is not None else None
    return result(FAILED, str(failure), fields, [], sha)
