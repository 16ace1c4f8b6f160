"""Runs package functions with n_threads=1 and prints, as JSON, the CPU seconds each
thread of this process spent on each: {case: {"main": s, "others": [s, ...]}}.

Started by test_thread_cap.py in a child process whose environment holds neither
OMP_NUM_THREADS nor OMP_WAIT_POLICY, so that OpenMP's default team is every core and
its idle threads spin after a region as they do for a user.  Per-thread CPU comes from
/proc/self/task/<tid>/stat (utime + stime, fields 14 and 15).
"""
from __future__ import annotations

import json
import os
import sys
import time
from collections.abc import Callable

import numpy as np

import near_interface_accel as nia

K_P, K_M = 1.0, 4.58 - 0.98j
GX, GW = np.polynomial.legendre.leggauss(12)


def thread_cpu() -> dict[int, float]:
    """CPU seconds of every thread of this process, by thread id."""
    tick = os.sysconf("SC_CLK_TCK")
    out = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:  # the thread ended meanwhile
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        out[int(tid)] = (int(fields[11]) + int(fields[12])) / tick
    return out


def column_points() -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Columns of 200 heights at 30 distances with rho kmax below 14: the column path."""
    rho = np.repeat(np.linspace(0.1, 3.0, 30), 200)
    z = np.tile(np.linspace(0.0, 0.5, 200), 30)
    return rho, z, np.full(rho.size, -0.1)


def batch_points(n: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Unrelated points, one per distance: the batch path."""
    rng = np.random.default_rng(7)
    return rng.uniform(0.1, 3.0, n), rng.uniform(0.0, 0.5, n), rng.uniform(-0.5, 0.0, n)


def route_points() -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Columns far from the source axis at small heights: the cut route."""
    rho = np.repeat(np.linspace(50.0, 100.0, 1000), 100)
    z = np.tile(np.linspace(0.0, 0.5, 100), 1000)
    return rho, z, np.full(rho.size, -0.1)


TABLE: list[nia.SixTable] = []


def build_table() -> None:
    """A small box at tol 1e-8 (12 terms per axis in each leaf's fit)."""
    TABLE.append(nia.SixTable(K_P, K_M, 0.5, 0.05, -0.05, tol=1e-8, n_threads=1))


def read_table() -> None:
    """Points read from the table, and 20 near the source axis, in the corner's direct
    leaves, which go back to six_integrals."""
    rng = np.random.default_rng(8)
    n = 1_500_000   # about 0.3 s with the vector reader
    rho = rng.uniform(0.25, 0.5, n)
    rho[:20] = rng.uniform(0.0, 0.02, 20)
    TABLE[0](rho, rng.uniform(0.0, 0.05, n), rng.uniform(-0.05, 0.0, n), n_threads=1)


CASES: dict[str, Callable[[], object]] = {
    "six_integrals_columns": lambda: nia.six_integrals(K_P, K_M, *column_points(), tol=1e-8,
                                                       n_threads=1),
    "six_integrals_batch": lambda: nia.six_integrals(K_P, K_M, *batch_points(1000), tol=1e-8,
                                                     n_threads=1),
    "six_integrals_route": lambda: nia.six_integrals(K_P, K_M, *route_points(), tol=1e-8,
                                                     n_threads=1),
    "six_grid": lambda: nia.six_grid(K_P, K_M, np.linspace(0.1, 3.0, 25),
                                     np.linspace(0.0, 0.5, 30), np.linspace(-0.5, 0.0, 30),
                                     20.0, 4, 0.3, GX, GW, n_threads=1),
    "six_columns_chunked": lambda: nia.six_columns_chunked(
        K_P, K_M, np.linspace(0.1, 3.0, 30), np.arange(0, 6001, 200), column_points()[1],
        column_points()[2], 20.0, 4, 0.3, 1, GX, GW),
    "six_batch_chunked": lambda: nia.six_batch_chunked(
        K_P, K_M, *batch_points(600), 1e-8, 20.0, 12, 0.3, GX, GW, n_threads=1),
    "SixTable_build": build_table,
    "SixTable_read": read_table,
}


def main() -> None:
    # NumPy's OpenBLAS starts its pool when numpy is imported, and its threads spin
    # for some tens of milliseconds before they sleep: let them settle first.
    time.sleep(0.3)
    me = os.getpid()
    report = {}
    for name in sys.argv[1:]:
        before = thread_cpu()
        t0 = time.perf_counter()
        CASES[name]()
        wall = time.perf_counter() - t0
        after = thread_cpu()
        used = {tid: after[tid] - before.get(tid, 0.0) for tid in after}
        report[name] = {"main": used.pop(me), "others": sorted(used.values(), reverse=True),
                        "wall": wall}
        time.sleep(0.1)  # any spinning that followed the case lands before the next one
    json.dump(report, sys.stdout)


if __name__ == "__main__":
    main()
