"""The thread count changes nothing but the threads.  Rows of six_integrals are
bit-identical for 1, 2 and 8 threads on a fill that takes all three paths.

n_threads=1 keeps one core busy: in a child process whose environment leaves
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

import numpy as np
import pytest

import near_interface_accel as nia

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


def test_rows_identical_for_every_thread_count():
    rng = np.random.default_rng(21)
    # Single points near the axis (batch path), columns of 60 members below rho kmax =
    # 100 (column path) and beyond it (cut route).
    rho = np.concatenate([rng.uniform(0.05, 3.0, 150), np.repeat(rng.uniform(0.2, 15.0, 6), 60),
                          np.repeat(rng.uniform(40.0, 400.0, 10), 60)])
    z, zp = rng.uniform(0.0, 1.0, rho.size), -rng.uniform(1e-3, 1.0, rho.size)
    rows = {t: nia.six_integrals(1.0, 4.58 - 0.98j, rho, z, zp, tol=1e-8, n_threads=t)
            for t in (1, 2, 8)}
    for t in (2, 8):
        np.testing.assert_array_equal(rows[t].view(np.uint64), rows[1].view(np.uint64))
