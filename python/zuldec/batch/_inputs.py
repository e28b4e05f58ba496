"""The streams of a run, from what the command line names: files, folders (walked
recursively), glob patterns and list files (``@LIST``: one path, folder or pattern a line;
``@-`` reads the list from standard input).

Every stream gets a key, its path relative to the root, with "/" between folders: the
stream's name in the manifest and the place of its outputs under the output folder, which so
mirrors the input tree.  The root is the deepest folder that holds all of the inputs named
(a folder named is its own root), or the one given.  Streams are in key order."""

from __future__ import annotations

import glob
import os
import stat
import sys
from typing import Iterable, Iterator, List, NamedTuple, Optional, Tuple

_WILDCARDS = "*?["


class InputStream(NamedTuple):
    key: str
    path: str  # absolute


class InputError(Exception):
    """An input names nothing that can be read."""


def _list_entries(name: str) -> Iterator[str]:
    if name == "-":
        lines: Iterable[str] = sys.stdin
    else:
        try:
            with open(name, encoding="utf-8", errors="surrogateescape") as f:
                lines = f.read().splitlines()
        except OSError as e:
            raise InputError(f"cannot read the list '{name}': {e.strerror or e}") from None
    for line in lines:
        line = line.rstrip("\r\n")
        if line.strip() and not line.lstrip().startswith("#"):
            yield line


def _walk(folder: str, suffix: str) -> Iterator[str]:
    """Regular files under folder whose names end in suffix; hidden names and linked
    folders are left out."""
    for parent, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(files):
            if name.startswith(".") or not name.lower().endswith(suffix.lower()):
                continue
            path = os.path.join(parent, name)
            try:
                if stat.S_ISREG(os.stat(path).st_mode):
                    yield path
            except OSError:
                continue


def _glob_base(pattern: str) -> str:
    """The folder part of a pattern in front of its first wildcard."""
    parts = pattern.replace("\\", "/").split("/")
    fixed = []
    for part in parts[:-1]:
        if any(c in part for c in _WILDCARDS):
            break
        fixed.append(part)
    return "/".join(fixed) or "."


def _expand(arg: str, suffix: str) -> Tuple[List[str], List[str]]:
    """(files, the folders their keys may be relative to) of one argument."""
    if os.path.isdir(arg):
        return list(_walk(arg, suffix)), [arg]
    if os.path.lexists(arg):
        return [arg], [os.path.dirname(arg) or "."]
    if any(c in arg for c in _WILDCARDS):
        files: List[str] = []
        for match in sorted(glob.glob(arg, recursive=True)):
            if os.path.isdir(match):
                files.extend(_walk(match, suffix))
            elif os.path.isfile(match):
                files.append(match)
        if not files:
            raise InputError(f"no stream matches '{arg}'")
        return files, [_glob_base(arg)]
    raise InputError(f"'{arg}' does not exist")


def collect(inputs: Iterable[str], suffix: str = ".zul",
            root: Optional[str] = None) -> List[InputStream]:
    """The streams the inputs name, in key order, each once."""
    files: List[str] = []
    bases: List[str] = []
    for arg in inputs:
        args = list(_list_entries(arg[1:])) if arg.startswith("@") else [arg]
        for a in args:
            f, b = _expand(a, suffix)
            files.extend(f)
            bases.extend(b)
    if not files:
        return []
    absolute = sorted({os.path.abspath(f) for f in files})
    if root is None:
        try:
            root = os.path.commonpath([os.path.abspath(b) for b in bases])
        except ValueError:
            raise InputError("the inputs lie on different drives: give --root") from None
    root = os.path.abspath(root)
    streams = []
    for path in absolute:
        rel = os.path.relpath(path, root)
        if rel == os.curdir or rel.split(os.sep)[0] == os.pardir or os.path.isabs(rel):
            raise InputError(f"'{path}' does not lie under the root '{root}'")
        streams.append(InputStream(rel.replace(os.sep, "/"), path))
    streams.sort(key=lambda s: s.key)
    return streams
