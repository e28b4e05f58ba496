"""``python3 -m zuldec batch ...``: the package's commands (one so far, batch)."""

from __future__ import annotations

import sys
from typing import List, Optional

USAGE = """usage: python3 -m zuldec batch JOB INPUTS... --out DIR [options]

commands:
  batch    verify, inspect or convert many streams on Dask (python3 -m zuldec batch --help)
"""


def main(argv: Optional[List[str]] = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    if args and args[0] == "batch":
        from .batch.cli import main as batch_main

        return batch_main(args[1:])
    if args and args[0] in ("-h", "--help"):
        sys.stdout.write(USAGE)
        return 0
    sys.stderr.write(USAGE)
    return 2


if __name__ == "__main__":
    sys.exit(main())
