"""Product grids: six_grid against near_interface_six_columns on the same members.

Fill: k_p = 1, k_m = 4.58 - 0.98i, lam_mult = 20, detour 0.5, p = 4, 16-point rule;
20 distances rho from 0.3 to 30 (log-spaced); heights z in [0.01, 1] and zp in
[-1, -0.01] on grids of 8 x 8, 32 x 32 and 128 x 128.  The column path gets the
flattened grid: one column per rho holding every (z, zp) pair, so both build the
same 20 tables (their time is included in both figures).

One thread (n_threads=1: the OpenMP region runs on the calling thread, and the
grid's BLAS runs single-threaded on it), CPU time of the calling thread, the two
paths alternating within each repeat, medians over the repeats.  The GEMM's rate
is the core's own count (8 real flops per complex multiply-add) over the thread
CPU time spent inside the GEMM calls, from one direct call of the core.

    python bench/grid.py [--repeats N] [--sizes 8,32,128]
"""
import argparse
import os

# Idle OpenMP threads sleep instead of spinning.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import time  # noqa: E402

import numpy as np  # noqa: E402

import _near_interface_accel as accel  # noqa: E402
import near_interface_accel as nia  # noqa: E402
from near_interface_accel import _tables  # noqa: E402

K_P, K_M, LAM_MULT, DETOUR, P = 1.0, 4.58 - 0.98j, 20.0, 0.5, 4
GX, GW = np.polynomial.legendre.leggauss(16)
RHO = np.geomspace(0.3, 30.0, 20)


def heights(n):
    return np.linspace(0.01, 1.0, n), -np.linspace(1.0, 0.01, n)


def flattened(z, zp):
    """The grid as columns: one per rho, members (z[a], zp[b]) a-major."""
    m = len(z) * len(zp)
    zz = np.tile(np.repeat(z, len(zp)), len(RHO))
    zzp = np.tile(np.tile(zp, len(z)), len(RHO))
    return np.arange(len(RHO) + 1, dtype=np.int64) * m, zz, zzp


def cpu(f):
    t0 = time.thread_time()
    f()
    return time.thread_time() - t0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--sizes", default="8,32,128")
    args = parser.parse_args()
    nodes = _tables.column_nodes(RHO, K_P, K_M, np.full(RHO.shape, 0.02), LAM_MULT, P, len(GX))
    print(f"20 rho in [0.3, 30], p = {P}, k_m = {K_M}: {nodes.sum():.3g} table nodes in all, "
          f"1 thread, CPU seconds, medians of {args.repeats}")
    print("| grid | column path (s) | six_grid (s) | ratio | ns per member-node, columns / grid "
          "| GEMM GFLOP/s | GEMM share of six_grid |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for n in (int(s) for s in args.sizes.split(",")):
        z, zp = heights(n)
        offsets, zz, zzp = flattened(z, zp)
        column_times, grid_times = [], []
        for r in range(args.repeats):
            def columns():
                return accel.near_interface_six_columns(K_P, K_M, RHO, offsets, zz, zzp, LAM_MULT,
                                                        P, DETOUR, 1, GX, GW)

            def grid():
                return nia.six_grid(K_P, K_M, RHO, z, zp, LAM_MULT, P, DETOUR, GX, GW, n_threads=1)

            # Alternate which goes first, so that drifts of the machine hit both.
            if r % 2 == 0:
                column_times.append(cpu(columns))
                grid_times.append(cpu(grid))
            else:
                grid_times.append(cpu(grid))
                column_times.append(cpu(columns))
        out = np.empty((len(RHO), n, n, 6), dtype=np.complex128)
        t0 = time.thread_time()
        flops, gemm_seconds, live = _tables.grid_rows(K_P, K_M, RHO, z, zp, LAM_MULT, P, DETOUR,
                                                      GX, GW, 1, out)
        core_seconds = time.thread_time() - t0
        tc, tg = float(np.median(column_times)), float(np.median(grid_times))
        member_nodes = n * n * nodes.sum()
        print(f"| {n} x {n} | {tc:.2f} | {tg:.2f} | {tc / tg:.2f}x fewer | "
              f"{1e9 * tc / member_nodes:.2f} / {1e9 * tg / member_nodes:.2f} | "
              f"{flops / gemm_seconds / 1e9:.1f} | {gemm_seconds / core_seconds:.0%} |", flush=True)


if __name__ == "__main__":
    main()
