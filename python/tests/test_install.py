"""The package installs offline with pip, with or without build isolation, on Debian's Python
(whose numpy the environment sees) and on another Python without wheel and numpy (pyenv's,
say: ZULDEC_OTHER_PYTHON), and the installed copy decodes, with the library named by
ZULDEC_LIBRARY or bundled inside the package."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
PACKAGE = HERE.parent
ROOT = PACKAGE.parent
SAMPLE = Path(os.environ.get("ZULDEC_SAMPLE", ROOT / "samples" / "sample.zul"))
LIBRARY = os.environ.get("ZULDEC_LIBRARY", "")

OTHER_PYTHON = os.environ.get("ZULDEC_OTHER_PYTHON", "")

PROBE = """
import hashlib, sys, zuldec, zuldec.probe_sub
with zuldec.open(sys.argv[1]) as s:
    pics = list(s)
print(zuldec.__file__)
print(zuldec.library_path())
print(len(pics), hashlib.md5(b"".join(p.tobytes() for p in pics)).hexdigest())
print(zuldec.HAVE_NUMPY)
"""


def sample_digest() -> str:
    import hashlib
    import zuldec
    with zuldec.open(SAMPLE) as s:
        return hashlib.md5(b"".join(p.tobytes() for p in s)).hexdigest()


def have_module(name: str, python: str = sys.executable) -> bool:
    return subprocess.run([python, "-c", f"import {name}"], capture_output=True).returncode == 0


class Install:
    """Copies the package, installs it into a fresh environment, runs the probe."""

    def __init__(self, test: unittest.TestCase, python: str, tmp: Path) -> None:
        self.test, self.python, self.tmp = test, python, tmp

    def install(self, bundle: bool, flags: list) -> Path:
        source = self.tmp / "src"
        shutil.rmtree(source, ignore_errors=True)
        shutil.copytree(PACKAGE, source,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "*.so*"))
        if bundle:
            shutil.copy(LIBRARY, source / "zuldec" / "libzuldec.so.0")
        # subpackages go along
        (source / "zuldec" / "probe_sub").mkdir()
        (source / "zuldec" / "probe_sub" / "__init__.py").write_text("HERE = True\n")
        env_dir = self.tmp / "venv"
        shutil.rmtree(env_dir, ignore_errors=True)
        # pip comes from the interpreter's own site-packages, seen from the environment
        subprocess.run([self.python, "-m", "venv", "--without-pip", "--system-site-packages",
                        str(env_dir)], check=True)
        python = env_dir / "bin" / "python"
        run = subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--quiet"]
                             + flags + [str(source)], capture_output=True, text=True,
                             cwd=self.tmp)
        self.test.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return python

    def probe(self, python: Path, bundle: bool) -> list:
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "ZULDEC_LIBRARY")}
        if not bundle:
            env["ZULDEC_LIBRARY"] = LIBRARY
        run = subprocess.run([str(python), "-c", PROBE, str(SAMPLE)], env=env, cwd=self.tmp,
                             capture_output=True, text=True)
        self.test.assertEqual(run.returncode, 0, run.stderr)
        module, lib, summary, numpy = run.stdout.split("\n")[:4]
        self.test.assertTrue(module.startswith(str(self.tmp / "venv")), module)
        if bundle:
            self.test.assertEqual(Path(lib).parent, Path(module).parent)
        else:
            self.test.assertEqual(lib, LIBRARY)
        self.test.assertEqual(summary, "30 " + sample_digest())
        return [numpy == "True"]


class BackendTest(unittest.TestCase):
    """The backend reads pyproject.toml with tomllib, or without it (Python 3.9 and 3.10) with
    its own reader of the forms the file uses: both read the same."""

    def test_pyproject_reads_alike(self) -> None:
        try:
            import tomllib
        except ImportError:
            self.skipTest("no tomllib to compare with")
        sys.path.insert(0, str(PACKAGE))
        try:
            import zuldec_build
        finally:
            sys.path.remove(str(PACKAGE))
        text = (PACKAGE / "pyproject.toml").read_text()
        more = text + '\n[project.scripts]\nzul = "zuldec.x:main"  # a comment\n'
        for t in (text, more):
            self.assertEqual(zuldec_build._toml_subset(t), tomllib.loads(t))


@unittest.skipUnless(LIBRARY, "ZULDEC_LIBRARY names the library to bundle")
class InstallTest(unittest.TestCase):
    @unittest.skipUnless(have_module("pip") and have_module("venv"), "needs pip and venv")
    def test_offline_install(self) -> None:
        for bundle in (False, True):
            for flags in (["--no-build-isolation"], []):
                with self.subTest(bundle=bundle, flags=flags), tempfile.TemporaryDirectory() as t:
                    install = Install(self, sys.executable, Path(t))
                    python = install.install(bundle, flags)
                    install.probe(python, bundle)

    def test_python_without_wheel_and_numpy(self) -> None:
        python = OTHER_PYTHON
        if not python or not have_module("pip", python) or not have_module("venv", python):
            self.skipTest("no other python3 with pip and venv (ZULDEC_OTHER_PYTHON)")
        with tempfile.TemporaryDirectory() as t:
            install = Install(self, python, Path(t))
            for bundle in (False, True):
                with self.subTest(bundle=bundle):
                    env_python = install.install(bundle, [])
                    (has_numpy,) = install.probe(env_python, bundle)
                    self.assertEqual(has_numpy, have_module("numpy", python))


if __name__ == "__main__":
    unittest.main()
