"""The package's build backend (PEP 517 and PEP 660), written with the standard library alone:
``pip install ./python`` needs neither setuptools nor wheel nor a network, on any Python 3.9
or later.

The wheel holds the ``zuldec`` package and its subpackages as they lie here, with a copy of the
library when one lies in ``zuldec/`` (``libzuldec.so.0``, ``ZulDec.dll``, ...; the wheel is then
for this platform only).  The metadata is pyproject.toml's ``[project]`` table (read with
tomllib, or on Pythons without it with a reader of the few TOML forms that table uses); the
version is the package's ``__version__``.
"""

from __future__ import annotations

import base64
import hashlib
import io
import json
import os
import re
import sysconfig
import tarfile
import time
import zipfile
from typing import Any, Dict, List, Optional, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "zuldec"
PACKAGE = os.path.join(HERE, NAME)
# files of the package besides its modules; a bundled library makes the wheel platform-bound
DATA_FILES = ("py.typed",)
LIBRARY_PATTERN = re.compile(r"(lib)?zuldec.*\.(so(\.\d+)*|dll|dylib)$", re.IGNORECASE)


def _toml_value(text: str) -> Any:
    """A value of the TOML the project table uses: strings, arrays of them (across lines,
    with a trailing comma), inline tables of strings, booleans."""
    text = text.strip()
    if text.startswith("{"):
        table = {}
        for item in filter(None, (i.strip() for i in text[1:-1].split(","))):
            key, _, value = item.partition("=")
            table[key.strip()] = _toml_value(value)
        return table
    if text in ("true", "false"):
        return text == "true"
    return json.loads(re.sub(r",\s*]", "]", text))


def _strip_comment(line: str) -> str:
    quoted = False
    for i, c in enumerate(line):
        if c == '"':
            quoted = not quoted
        elif c == "#" and not quoted:
            return line[:i]
    return line


def _toml_subset(text: str) -> Dict[str, Any]:
    """pyproject.toml where the standard library has no tomllib (Python before 3.11)."""
    doc: Dict[str, Any] = {}
    table = doc
    pending = ""
    for raw in text.splitlines():
        line = _strip_comment(raw).strip()
        if not line:
            continue
        if pending:
            pending += " " + line
        elif line.startswith("["):
            table = doc
            for part in line.strip("[]").split("."):
                table = table.setdefault(part.strip(), {})
            continue
        else:
            pending = line
        key, _, value = pending.partition("=")
        if value.count("[") > value.count("]") or value.count("{") > value.count("}"):
            continue  # the value goes on on the next line
        table[key.strip().strip('"')] = _toml_value(value)
        pending = ""
    return doc


def _project() -> Dict[str, Any]:
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    try:
        import tomllib
    except ImportError:
        doc = _toml_subset(text)
    else:
        doc = tomllib.loads(text)
    return doc["project"]


def version() -> str:
    with open(os.path.join(PACKAGE, "__init__.py"), encoding="utf-8") as f:
        found = re.search(r'^__version__ = "([^"]+)"', f.read(), re.MULTILINE)
    if not found:
        raise RuntimeError("zuldec/__init__.py has no __version__")
    return found.group(1)


def _package_files() -> Tuple[List[str], bool]:
    """The files of the package and of its subpackages (relative to HERE), and whether a
    library is among them."""
    files, native = [], False
    for folder, dirs, names in os.walk(PACKAGE):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            rel = os.path.relpath(os.path.join(folder, name), HERE)
            if name.endswith(".py") or name in DATA_FILES:
                files.append(rel)
            elif folder == PACKAGE and LIBRARY_PATTERN.match(name):
                files.append(rel)
                native = True
    return files, native


def _metadata() -> str:
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {version()}",
        f"Summary: {project.get('description', '')}",
    ]
    licence = project.get("license", {})
    if isinstance(licence, dict) and "text" in licence:
        lines.append(f"License: {licence['text']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    for extra, needs in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {d}; extra == "{extra}"' for d in needs]
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    body = ""
    readme = project.get("readme")
    if isinstance(readme, str) and os.path.exists(os.path.join(HERE, readme)):
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(HERE, readme), encoding="utf-8") as f:
            body = f.read()
    return "\n".join(lines) + "\n\n" + body


def _entry_points() -> Optional[str]:
    scripts = _project().get("scripts", {})
    if not scripts:
        return None
    return "[console_scripts]\n" + "".join(f"{k} = {v}\n" for k, v in scripts.items())


def _tag(native: bool) -> str:
    if not native:
        return "py3-none-any"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"py3-none-{platform}"


def _dist_info() -> str:
    return f"{NAME}-{version()}.dist-info"


def _wheel_text(native: bool) -> str:
    return ("Wheel-Version: 1.0\nGenerator: zuldec_build\n"
            f"Root-Is-Purelib: {'false' if native else 'true'}\nTag: {_tag(native)}\n")


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(directory: str, entries: Dict[str, bytes], native: bool) -> str:
    name = f"{NAME}-{version()}-{_tag(native)}.whl"
    info = _dist_info()
    entries = dict(entries)
    entries[f"{info}/METADATA"] = _metadata().encode("utf-8")
    entries[f"{info}/WHEEL"] = _wheel_text(native).encode("utf-8")
    entry_points = _entry_points()
    if entry_points:
        entries[f"{info}/entry_points.txt"] = entry_points.encode("utf-8")
    record = [_record_line(n, d) for n, d in entries.items()] + [f"{info}/RECORD,,"]
    entries[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode("utf-8")
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as z:
        for n, d in entries.items():
            entry = zipfile.ZipInfo(n, date_time=(1980, 1, 1, 0, 0, 0))
            mode = 0o755 if LIBRARY_PATTERN.match(os.path.basename(n)) else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, d)
    return name


# ---------------------------------------------------------------------------- PEP 517 hooks


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[dict] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[dict] = None) -> str:
    info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    with open(os.path.join(info, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(_wheel_text(_package_files()[1]))
    return _dist_info()


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    files, native = _package_files()
    entries = {}
    for rel in files:
        with open(os.path.join(HERE, rel), "rb") as f:
            entries[rel.replace(os.sep, "/")] = f.read()
    return _write_wheel(wheel_directory, entries, native)


def build_editable(wheel_directory: str, config_settings: Optional[dict] = None,
                   metadata_directory: Optional[str] = None) -> str:
    """A wheel whose .pth file puts this folder on the path: the package is used in place."""
    entries = {f"_{NAME}_editable.pth": (HERE + "\n").encode("utf-8")}
    return _write_wheel(wheel_directory, entries, False)


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    base = f"{NAME}-{version()}"
    name = f"{base}.tar.gz"
    files = _package_files()[0] + ["pyproject.toml", "README.md", os.path.basename(__file__)]
    info = io.BytesIO(_metadata().encode("utf-8"))
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as t:
        for rel in files:
            path = os.path.join(HERE, rel)
            if os.path.exists(path):
                t.add(path, arcname=f"{base}/{rel}")
        entry = tarfile.TarInfo(f"{base}/PKG-INFO")
        entry.size = len(info.getvalue())
        entry.mtime = int(time.time())
        t.addfile(entry, info)
    return name
