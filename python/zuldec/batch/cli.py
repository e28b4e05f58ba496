"""``python3 -m zuldec batch JOB INPUTS... --out DIR``: the command line of zuldec.batch.run."""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from ._runner import (DEFAULT_TIMEOUT, EXIT_INTERRUPTED, EXIT_NOT_OK, EXIT_OK, JOBS,
                      TARGETS, BatchError, Summary, run)

DESCRIPTION = """\
Verify, inspect or convert many ZulDec streams at once, on Dask: a LocalCluster of one worker
process per usable core, or the cluster of --scheduler.

jobs:
  verify   decode every stream; per stream an MD5 list (KEY.md5, the format of
           zuldec decode --md5) and a manifest row with pictures, sizes, frames without a
           picture, concealed slices and refused frames
  info     per stream what zuldec info --json prints (KEY.info.json)
  convert  per stream --to y4m[.gz|.xz|.bz2] (KEY.y4m, byte for byte zuldec decode's),
           png (KEY.png/NNNNNN.png), or through GStreamer vp9-webm, vp8-webm, av1-mkv or
           raw-mkv (uncompressed I420 in Matroska)
"""

EPILOG = """\
INPUTS are files, folders (searched recursively for *.zul, see --suffix), glob patterns, or
@LIST for a file with one of those a line (@- reads it from standard input).  Outputs lie
under DIR at the inputs' paths relative to the root (see --root); DIR/manifest.jsonl gets one
row per stream.  Run the same command again to resume: streams done with the same settings,
unchanged and with intact outputs (checked by SHA-256) are kept, the rest is done again.

Exit codes: 0 every stream ok, 1 some stream not ok (damaged, failed, crashed, timeout, error;
see the manifest), 2 bad arguments or a cluster that cannot run the job, 3 no input stream,
4 output folder unusable, 130 interrupted (run again to resume).
"""


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="python3 -m zuldec batch", description=DESCRIPTION,
                                epilog=EPILOG, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("job", choices=JOBS, metavar="JOB", help="verify, info or convert")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="files, folders, patterns, @LIST")
    p.add_argument("--out", required=True, metavar="DIR", help="output folder")
    p.add_argument("--to", choices=TARGETS, metavar="TARGET",
                   help="convert: " + ", ".join(TARGETS))
    p.add_argument("--fps", default="25", metavar="RATE",
                   help="convert: picture rate of the output (25, 30000/1001, 29.97; "
                        "default 25)")
    p.add_argument("--quality", type=int, metavar="Q",
                   help="convert to vp9-webm, vp8-webm, av1-mkv: constant quantizer 0..63 "
                        "(lower is better; default 30)")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="run on this Dask cluster (its workers need the zuldec package, the "
                        "library and the files at the same paths)")
    p.add_argument("--workers", type=int, metavar="N",
                   help="worker processes of the local cluster (default: one per usable core)")
    p.add_argument("--memory-limit", metavar="SIZE",
                   help="memory per worker, e.g. 2GB (default: the machine's memory shared "
                        "out); a decoding process above it is stopped")
    p.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT, metavar="SECONDS",
                   help="stop a stream that makes no progress for this long (default "
                        f"{DEFAULT_TIMEOUT:g}; 0: never)")
    p.add_argument("--suffix", default=".zul",
                   help="names of the streams in folders (default .zul; '' for every file)")
    p.add_argument("--root", metavar="DIR", help="the folder the output tree mirrors")
    p.add_argument("--manifest", metavar="FILE", help="default DIR/manifest.jsonl")
    p.add_argument("--force", action="store_true", help="do every stream again")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar, no summary")
    p.add_argument("-v", "--verbose", action="store_true", help="Dask's warnings too")
    return p


def summary_text(s: Summary) -> str:
    counts = ", ".join(f"{n} {status}" for status, n in sorted(s.statuses.items()))
    rate = s.done - s.skipped
    text = (f"zuldec batch {s.job}: {s.done} of {s.streams} streams ({counts or 'none done'})"
            f" in {s.seconds:.1f} s")
    if s.skipped:
        text += f"; {s.skipped} already done were kept"
    if rate and s.seconds > 0:
        text += (f"; {rate / s.seconds:.1f} streams/s, {s.pictures / s.seconds:.0f} pictures/s")
    text += f"\nmanifest: {s.manifest} ({s.rows} rows)"
    if s.interrupted:
        text += "\ninterrupted: run the same command again to go on"
    return text


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    try:
        summary = run(args.job, args.inputs, args.out, to=args.to, fps=args.fps,
                      quality=args.quality, scheduler=args.scheduler, workers=args.workers,
                      memory_limit=args.memory_limit, timeout=args.timeout, suffix=args.suffix,
                      root=args.root, manifest=args.manifest, force=args.force,
                      progress=not args.quiet and sys.stderr.isatty(), verbose=args.verbose)
    except BatchError as e:
        print(f"zuldec batch: error: {e}", file=sys.stderr)
        return e.code
    except KeyboardInterrupt:
        print("zuldec batch: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    if not args.quiet:
        print(summary_text(summary), file=sys.stderr)
    if summary.interrupted:
        return EXIT_INTERRUPTED
    return EXIT_OK if summary.all_ok else EXIT_NOT_OK


if __name__ == "__main__":
    sys.exit(main())
