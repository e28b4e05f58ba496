"""The exceptions of the package: every refusal of the library carries its result code."""

from __future__ import annotations

from ._library import library

OK = 1
NOT_CONFIGURED = -1
NO_MEMORY = -2
NO_PICTURE = -4
TOO_SMALL = -6
MAX_DIMENSION = 4096


class ZulDecError(Exception):
    """A call the library refused; ``code`` is the library's result code."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(f"{message} (code {code})")
        self.code = code


class NotConfiguredError(ZulDecError):
    """No sequence header has reached the decoder yet (code -1)."""


class NoMemoryError(ZulDecError):
    """The picture size is above 4096 or memory could not be had (code -2)."""


def strerror(code: int) -> str:
    """The library's text for a result code of either of its interfaces
    (``zuldec_strerror``), or a short one of the package's when the library is older."""
    lib = library()
    if lib.zuldec_has_strerror:
        return lib.zuldec_strerror(code).decode("ascii", "replace")
    return {
        NOT_CONFIGURED: "no sequence header yet, frame ignored",
        NO_MEMORY: f"picture size refused (above {MAX_DIMENSION}) or out of memory",
        NO_PICTURE: "no picture ready yet",
    }.get(code, "unknown result code")


def error(code: int, what: str) -> ZulDecError:
    """The exception for a result code of the call named by what."""
    kind = {NOT_CONFIGURED: NotConfiguredError, NO_MEMORY: NoMemoryError}.get(code, ZulDecError)
    return kind(code, f"{what}: {strerror(code)}")
