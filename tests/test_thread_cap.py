"""n_threads=1 keeps one core busy: in a child process whose environment leaves
OpenMP's team at every core (no OMP_NUM_THREADS) and its idle threads spinning after
each region (no OMP_WAIT_POLICY), each package function run with n_threads=1 spends
its CPU time on the calling thread and next to none on any other thread of the
process: no OpenMP team, no BLAS pool, no spinning after a region.

The child (one_thread_child.py) runs every case in turn and reports the CPU seconds
of each thread from /proc/self/task/*/stat.  CPU times there count clock ticks of
10 ms, so the other threads together may show a tick or two."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

CHILD = pathlib.Path(__file__).with_name("one_thread_child.py")

CASES = [
    pytest.param("six_integrals_columns", id="six_integrals-column-path"),
    pytest.param("six_integrals_batch", id="six_integrals-batch-path"),
    pytest.param("six_integrals_route", id="six_integrals-cut-route"),
    pytest.param("six_grid", id="six_grid"),
    pytest.param("six_columns_chunked", id="six_columns_chunked"),
    pytest.param("six_batch_chunked", id="six_batch_chunked"),
    pytest.param("SixTable_build", id="SixTable-build"),
    pytest.param("SixTable_read", id="SixTable-read-with-direct-leaves"),
]

# Environment variables that would hide the cause: a team of one thread, idle threads
# that sleep at once, or a BLAS pool of one.
HIDING = ("OMP_NUM_THREADS", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_THREAD_LIMIT",
          "OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "MKL_NUM_THREADS")

MAIN_AT_LEAST = 0.15    # CPU seconds on the calling thread: the case did real work
OTHERS_AT_MOST = 0.03   # CPU seconds of every other thread together (three ticks)


def cores() -> int:
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


@pytest.fixture(scope="module")
def per_thread_cpu():
    if cores() < 2:
        pytest.skip("one core: no other thread could be busy")
    if not pathlib.Path("/proc/self/task").is_dir():
        pytest.skip("no /proc/self/task to read per-thread CPU from")
    env = {k: v for k, v in os.environ.items() if k not in HIDING}
    done = subprocess.run([sys.executable, str(CHILD), *[c.values[0] for c in CASES]],
                          env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("case", CASES)
def test_one_thread_busy(per_thread_cpu, case):
    used = per_thread_cpu[case]
    assert used["main"] >= MAIN_AT_LEAST, used
    assert sum(used["others"]) <= OTHERS_AT_MOST, used
