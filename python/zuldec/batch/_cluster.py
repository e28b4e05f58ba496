"""Where the tasks run: a Dask ``LocalCluster`` of worker processes, one per usable core (the
processor affinity of this process, and a cgroup's CPU quota where one is set), or an existing
cluster through its scheduler's address."""

from __future__ import annotations

import contextlib
import logging
import math
import os
import signal
import threading
from typing import Iterator, Optional, Union


def usable_cores() -> int:
    """The cores this process may run on."""
    try:
        n = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        n = os.cpu_count() or 1
    try:  # cgroup v2: "max 100000" or "QUOTA PERIOD"
        with open("/sys/fs/cgroup/cpu.max") as f:
            quota, period = f.read().split()[:2]
        if quota != "max":
            n = min(n, max(1, math.ceil(int(quota) / int(period))))
    except (OSError, ValueError):
        pass
    return max(1, n)


@contextlib.contextmanager
def _ignoring_interrupts() -> Iterator[None]:
    """Processes started in here ignore Ctrl-C, which is the batch's to handle: the workers of
    a LocalCluster (and the ones their nannies start again) inherit it."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


@contextlib.contextmanager
def connect(scheduler: Optional[str], workers: Optional[int],
            memory_limit: Union[int, str, None], verbose: bool = False):
    """A distributed.Client on the cluster the run asked for; a LocalCluster it started is
    closed on the way out."""
    from distributed import Client, LocalCluster

    if not verbose:
        for name in ("distributed", "tornado", "asyncio", "bokeh"):
            logging.getLogger(name).setLevel(logging.CRITICAL)
    if scheduler:
        client = Client(scheduler, set_as_default=False, timeout="30s")
        try:
            yield client
        finally:
            client.close()
        return
    n = workers or usable_cores()
    with _ignoring_interrupts():
        cluster = LocalCluster(
            n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None,
            memory_limit=memory_limit if memory_limit is not None else "auto",
            silence_logs=logging.WARNING if verbose else logging.CRITICAL)
    try:
        client = Client(cluster, set_as_default=False)
        try:
            yield client
        finally:
            client.close()
    finally:
        with _ignoring_interrupts():
            cluster.close()
