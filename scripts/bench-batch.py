#!/usr/bin/env python3
"""Speed of `zuldec batch verify` on a LocalCluster against the same number of plain
`zuldec decode IN -o OUT.md5 --threads 1` processes run side by side over the same streams
(the engine's overhead), at several worker counts, on one machine.

    /usr/bin/python3 scripts/bench-batch.py build --workers 1,2,4,8,15

The streams are copies (hard links) of one stream (by default 60 encoded 640x360 pictures)
repeated --copies times.
Each count runs --rounds times, plain and batch in turn, and the best time of each is kept, so
that the load others put on a shared machine weighs on both alike; the table gives streams/s,
pictures/s and the batch's share of the plain processes' rate.  "batch" times a run on a
cluster started beforehand (what a long run sees); "with start" adds the start of the
LocalCluster, which a `python3 -m zuldec batch` run pays once.  The MD5 lists of both must
be the same, byte for byte.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def make_corpus(build: Path, work: Path, base: Path, streams: int, copies: int):
    """The corpus folder's streams; returns the pictures of one stream and their size."""
    if not base.exists():
        subprocess.run([str(build / "zulenc"), "--synthetic", "scene", "640x360", "--frames",
                        "60", "-o", str(base)], check=True, capture_output=True)
    long = work / f"{base.stem}-{copies}.zul"
    if not long.exists():
        data = base.read_bytes()
        long.write_bytes(data * copies)
    corpus = work / "corpus"
    shutil.rmtree(corpus, ignore_errors=True)
    corpus.mkdir()
    for i in range(streams):
        os.link(long, corpus / f"{i:05d}.zul")
    run = subprocess.run([str(build / "zuldec"), "decode", str(long), "--md5", "-q"],
                         check=True, capture_output=True, text=True)
    lines = run.stdout.splitlines()
    return len(lines) - 1, lines[0].split()[1]


def plain(build: Path, corpus: Path, out: Path, workers: int) -> float:
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    files = sorted(corpus.iterdir())

    def one(path: Path) -> None:
        subprocess.run([str(build / "zuldec"), "decode", str(path), "-o",
                        str(out / (path.name + ".md5")), "--threads", "1", "-q"], check=True)

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        list(pool.map(one, files))
    return time.monotonic() - started


def batch(corpus: Path, out: Path, workers: int, scheduler) -> float:
    from zuldec import batch as zbatch

    shutil.rmtree(out, ignore_errors=True)
    started = time.monotonic()
    summary = zbatch.run("verify", [str(corpus)], str(out), workers=workers,
                         scheduler=scheduler)
    seconds = time.monotonic() - started
    assert summary.statuses == {"ok": summary.streams}, summary
    return seconds


def same_lists(a: Path, b: Path) -> bool:
    return all((a / p.name).read_bytes() == p.read_bytes() for p in b.glob("*.md5"))


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", type=Path)
    p.add_argument("--workers", default="1,2,4,8,15")
    p.add_argument("--streams", type=int, default=120)
    p.add_argument("--stream", type=Path,
                   help="the stream the corpus repeats (default: 60 encoded 640x360 pictures)")
    p.add_argument("--copies", type=int, default=5, help="of that stream in each stream")
    p.add_argument("--rounds", type=int, default=2)
    p.add_argument("--work", type=Path, default=Path("build-bench-batch"))
    args = p.parse_args()
    build = args.build.resolve()
    os.environ.setdefault("ZULDEC_LIBRARY", str(build / "libzuldec.so"))
    sys.path.insert(0, str(ROOT / "python"))
    os.environ["PYTHONPATH"] = os.pathsep.join(
        x for x in (str(ROOT / "python"), os.environ.get("PYTHONPATH")) if x)
    from distributed import Client, LocalCluster

    from zuldec.batch import _cluster

    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    base = args.stream.resolve() if args.stream else work / "scene-640x360.zul"
    per_stream, size = make_corpus(build, work, base, args.streams, args.copies)
    corpus = work / "corpus"
    total = args.streams * per_stream
    print(f"{args.streams} streams of {per_stream} pictures ({size}); usable cores "
          f"{_cluster.usable_cores()}; load average at start {os.getloadavg()[0]:.1f}")
    print("| workers | plain s | plain streams/s | plain pictures/s | batch s | batch streams/s |"
          " batch pictures/s | batch / plain | with start s |")
    print("|---|---|---|---|---|---|---|---|---|")
    for k in (int(x) for x in args.workers.split(",")):
        best_plain = best_batch = float("inf")
        started = time.monotonic()
        cluster = LocalCluster(n_workers=k, threads_per_worker=1, dashboard_address=None,
                               silence_logs=50)
        start_seconds = time.monotonic() - started
        client = Client(cluster, set_as_default=False)
        try:
            for _ in range(args.rounds):
                best_plain = min(best_plain, plain(build, corpus, work / "plain", k))
                best_batch = min(best_batch, batch(corpus, work / "batch", k,
                                                   cluster.scheduler_address))
        finally:
            client.close()
            cluster.close()
        if not same_lists(work / "plain", work / "batch"):
            print("MD5 lists differ", file=sys.stderr)
            return 1
        with_start = best_batch + start_seconds
        print(f"| {k} | {best_plain:.2f} | {args.streams / best_plain:.1f} | "
              f"{total / best_plain:.0f} | {best_batch:.2f} | {args.streams / best_batch:.1f} | "
              f"{total / best_batch:.0f} | {best_plain / best_batch:.2f} | {with_start:.2f} |",
              flush=True)
    print(f"load average at the end {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
