"""Per-thread CPU time of this process, for the benches' thread figures: each thread's
CPU nanoseconds from /proc/self/task/*/schedstat (the nanosecond form of the threads'
stat), and what a call added to each thread that ran during it."""
from __future__ import annotations

import os
from collections.abc import Callable


def task_cpu() -> dict[str, int]:
    """CPU nanoseconds of every thread of this process."""
    out = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/schedstat") as f:
                out[tid] = int(f.read().split()[0])
        except OSError:
            pass
    return out


def thread_cpu(fn: Callable[[], object]) -> list[int]:
    """CPU nanoseconds that fn() took on each thread that worked during it."""
    before = task_cpu()
    fn()
    after = task_cpu()
    return [after[t] - before.get(t, 0) for t in after if after[t] - before.get(t, 0) > 0]
