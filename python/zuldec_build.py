"""The package's build backend (PEP 517 and PEP 660), written with the standard library alone:
``pip install ./python`` needs neither setuptools nor wheel nor a network, on any Python 3.9
or later.

The wheel holds the ``zuldec`` package as it lies here, with a copy of the library when one
lies in ``zuldec/`` (``libzuldec.so.0``, ``ZulDec.dll``, ...; the wheel is then for this
platform only).  The version is the package's ``__version__``.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import time
import zipfile
from typing import Dict, List, Optional, Tuple

NAME = "zuldec"
HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, NAME)
SUMMARY = "Decode ZulDec video streams into pictures (numpy arrays where numpy is installed)"
REQUIRES_PYTHON = ">=3.9"
CLASSIFIERS = [
    "Programming Language :: Python :: 3",
    "Topic :: Multimedia :: Video",
]
# files of the package besides its modules; a bundled library makes the wheel platform-bound
DATA_FILES = ("py.typed",)
LIBRARY_PATTERN = re.compile(r"(lib)?zuldec.*\.(so(\.\d+)*|dll|dylib)$", re.IGNORECASE)


def version() -> str:
    with open(os.path.join(PACKAGE, "__init__.py"), encoding="utf-8") as f:
        found = re.search(r'^__version__ = "([^"]+)"', f.read(), re.MULTILINE)
    if not found:
        raise RuntimeError("zuldec/__init__.py has no __version__")
    return found.group(1)


def _package_files() -> Tuple[List[str], bool]:
    """The package's files (relative to HERE) and whether a library is among them."""
    files, native = [], False
    for name in sorted(os.listdir(PACKAGE)):
        path = os.path.join(PACKAGE, name)
        if not os.path.isfile(path):
            continue
        if name.endswith(".py") or name in DATA_FILES:
            files.append(os.path.join(NAME, name))
        elif LIBRARY_PATTERN.match(name):
            files.append(os.path.join(NAME, name))
            native = True
    return files, native


def _metadata() -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {version()}",
        f"Summary: {SUMMARY}",
        "License: BSD-2-Clause",
        f"Requires-Python: {REQUIRES_PYTHON}",
        "Provides-Extra: numpy",
        'Requires-Dist: numpy; extra == "numpy"',
    ]
    lines += [f"Classifier: {c}" for c in CLASSIFIERS]
    lines.append("Description-Content-Type: text/markdown")
    readme = os.path.join(HERE, "README.md")
    body = ""
    if os.path.exists(readme):
        with open(readme, encoding="utf-8") as f:
            body = f.read()
    return "\n".join(lines) + "\n\n" + body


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
