"""SixTable on one thread: build, size, checked error, reading rate against NumPy's
exp(-ikR)/R on the same points, worst error against six_integrals, and a structured fill.

    python bench/table.py            # k_p = 1, both grounds, tol 1e-6 and 1e-8, box
                                     # rho <= 200, z <= 10, zp >= -2, 1e6 points
    python bench/table.py --quick    # one ground, tol 1e-6, a smaller box, 1e5 points

CPU time of this process (time.process_time), medians over repeats.  The free-space
Green's function exp(-i k R)/R in NumPy on the same points is the cost of a fill over
perfect ground; the ratio is the table's cost in units of it.
"""
from __future__ import annotations

import argparse
import os
import resource
import statistics
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import near_interface_accel as nia  # noqa: E402

K_P = 1.0
GROUNDS = (4.58 - 0.98j, 20 - 15j)


def cpu(fn, repeats: int) -> tuple[float, object]:
    times, out = [], None
    for _ in range(repeats):
        t0 = time.process_time()
        out = fn()
        times.append(time.process_time() - t0)
    return statistics.median(times), out


def row_error(got: np.ndarray, ref: np.ndarray) -> np.ndarray:
    return np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)


def free_space(rho: np.ndarray, z: np.ndarray, zp: np.ndarray) -> np.ndarray:
    r = np.sqrt(rho * rho + (z - zp) ** 2)
    return np.exp(-1j * K_P * r) / r


def reference(k_m: complex, rho: np.ndarray, z: np.ndarray, zp: np.ndarray, tol: float):
    """six_integrals at tol / 100, or tol / 30 or tol / 10 where it refuses the tighter one
    (beyond rho kmax 2e3 with tall columns); the rows and the tol used."""
    for factor in (100.0, 30.0, 10.0):
        try:
            return nia.six_integrals(K_P, k_m, rho, z, zp, tol=tol / factor, n_threads=1), tol / factor
        except ValueError:
            continue
    raise ValueError(f"six_integrals refuses every reference tol for tol {tol:g}")


def wires(n_seg: int, length: float, height: float, depth: float, offset: float):
    """Two parallel wires along x: one at z = height, one buried at zp = -depth, offset
    sideways; every pair of segment centres."""
    x = (np.arange(n_seg) + 0.5) * length / n_seg
    dx = x[:, None] - x[None, :]
    rho = np.sqrt(dx * dx + offset * offset).ravel()
    return rho, np.full(rho.size, height), np.full(rho.size, -depth)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="one ground, tol 1e-6, small box")
    ap.add_argument("--tol", type=float, action="append", help="only these tols (repeatable)")
    args = ap.parse_args()
    rng = np.random.default_rng(7)
    if args.quick:
        grounds, tols, box, n_points, n_check, n_seg = GROUNDS[:1], (1e-6,), (40.0, 4.0, -1.0), 100_000, 2_000, 200
    else:
        grounds, tols, box, n_points, n_check, n_seg = GROUNDS, (1e-6, 1e-8), (200.0, 10.0, -2.0), 1_000_000, 20_000, 1000
    if args.tol:
        tols = tuple(args.tol)
    rho = box[0] * rng.random(n_points)
    z = box[1] * rng.random(n_points)
    zp = box[2] * rng.random(n_points)
    print(f"box rho <= {box[0]:g}, z <= {box[1]:g}, zp >= {box[2]:g}; {n_points} points, one thread")
    t_free, _ = cpu(lambda: free_space(rho, z, zp), 5)
    print(f"NumPy exp(-ikR)/R: {1e9 * t_free / n_points:.1f} ns per point")
    for tol in tols:
        for k_m in grounds:
            rss0 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            t0 = time.process_time()
            table = nia.SixTable(K_P, k_m, *box, tol=tol, n_threads=1)
            build = time.process_time() - t0
            rss = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss0) / 1024
            print(f"\nk_m = {k_m}, tol {tol:g}: {table!r}")
            print(f"  build {build:.1f} CPU s (build_seconds {table.build_seconds:.1f}), "
                  f"{table.nbytes / 1e6:.1f} MB table, peak RSS growth {rss:.0f} MB, "
                  f"checked_error {table.checked_error:.2g} (reference tol {table.reference_tol:g})")
            t_tab, rows = cpu(lambda: table(rho, z, zp, n_threads=1), 3)
            print(f"  reading: {1e9 * t_tab / n_points:.0f} ns per point, "
                  f"{n_points / t_tab:.3g} points per CPU-second, "
                  f"{t_tab / t_free:.1f} x NumPy exp(-ikR)/R")
            sub = rng.choice(n_points, n_check, replace=False)
            t_ref, (ref, ref_tol) = cpu(lambda: reference(k_m, rho[sub], z[sub], zp[sub], tol), 1)
            err = row_error(rows[sub], ref)
            t_sub, _ = cpu(lambda: table(rho[sub], z[sub], zp[sub], n_threads=1), 3)
            print(f"  {n_check} points against six_integrals at tol {ref_tol:g}: worst error "
                  f"{err.max():.2g} ({err.max() / tol:.2f} of tol); six_integrals "
                  f"{n_check / t_ref:.0f} points per CPU-second, {t_ref / t_sub:.0f} x the table's CPU")
            wr, wz, wzp = wires(n_seg, min(box[0] * 0.9, 100.0), min(1.0, box[1]), min(0.5, -box[2] / 2), 0.3)
            t_w, wrows = cpu(lambda: table(wr, wz, wzp, n_threads=1), 1)
            t_wf, _ = cpu(lambda: free_space(wr, wz, wzp), 3)
            wsub = rng.choice(wr.size, min(2000, wr.size), replace=False)
            wref, _ = reference(k_m, wr[wsub], wz[wsub], wzp[wsub], tol)
            werr = row_error(wrows[wsub], wref)
            print(f"  two wires, {n_seg} segments each ({wr.size} pairs): {t_w:.2f} CPU s "
                  f"({t_w / t_wf:.1f} x NumPy exp(-ikR)/R), worst error on {wsub.size} pairs "
                  f"{werr.max():.2g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
