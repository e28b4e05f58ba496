"""The package installs offline with pip into a virtual environment that sees Debian's
numpy, and the installed copy decodes, with the library named by ZULDEC_LIBRARY or
bundled inside the package."""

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

PROBE = """
import hashlib, sys, zuldec
with zuldec.open(sys.argv[1]) as s:
    pics = list(s)
print(zuldec.__file__)
print(zuldec.library_path())
print(len(pics), hashlib.md5(b"".join(p.tobytes() for p in pics)).hexdigest())
"""


def have_module(name: str) -> bool:
    return subprocess.run([sys.executable, "-c", f"import {name}"],
                          capture_output=True).returncode == 0


@unittest.skipUnless(LIBRARY, "ZULDEC_LIBRARY names the library to bundle")
@unittest.skipUnless(have_module("pip") and have_module("setuptools") and have_module("venv"),
                     "needs pip, setuptools and venv")
class InstallTest(unittest.TestCase):
    def install(self, tmp: Path, bundle: bool) -> Path:
        source = tmp / "src"
        shutil.copytree(PACKAGE, source,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "*.so*"))
        if bundle:
            shutil.copy(LIBRARY, source / "zuldec" / "libzuldec.so.0")
        env_dir = tmp / "venv"
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages",
                        str(env_dir)], check=True)
        python = env_dir / "bin" / "python"
        run = subprocess.run([str(python), "-m", "pip", "install", "--no-index",
                              "--no-build-isolation", "--quiet", str(source)],
                             capture_output=True, text=True, cwd=tmp)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return python

    def probe(self, python: Path, env: dict, cwd: Path) -> list:
        run = subprocess.run([str(python), "-c", PROBE, str(SAMPLE)], env=env, cwd=cwd,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.split("\n")

    def test_offline_install(self) -> None:
        base = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "ZULDEC_LIBRARY")}
        for bundle in (False, True):
            with self.subTest(bundle=bundle), tempfile.TemporaryDirectory() as t:
                tmp = Path(t)
                python = self.install(tmp, bundle)
                env = dict(base) if bundle else dict(base, ZULDEC_LIBRARY=LIBRARY)
                module, lib, summary = self.probe(python, env, tmp)[:3]
                self.assertTrue(module.startswith(str(tmp / "venv")), module)
                if bundle:
                    self.assertEqual(Path(lib).parent, Path(module).parent)
                else:
                    self.assertEqual(lib, LIBRARY)
                self.assertEqual(summary.split()[0], "30")


if __name__ == "__main__":
    unittest.main()
