"""SixTable on one thread: build, size, checked error, reading rate against NumPy's
exp(-ikR)/R on the same points, worst error against six_integrals, and a structured fill;
per table, the reader in each vector build (generic, AVX2, AVX-512): ns a point and
x NumPy, the split between the tree walk (with the sort by leaf), the sums and the
factors, the floor of the sums (kept terms a point times twelve multiply-adds over the
processor's rate, measured in this run) and the read cost per kept term; thread
figures of reading at 1, 2, 4 and 8 threads.

    python bench/table.py            # k_p = 1, both grounds, tol 1e-6 and 1e-8, box
                                     # rho <= 200, z <= 10, zp >= -2, 1e6 points
    python bench/table.py --quick    # one ground, tol 1e-6, a smaller box, 1e5 points
    python bench/table.py --cache DIR   # tables saved in DIR and loaded from it

CPU time of this process (time.process_time), medians over repeats.  The free-space
Green's function exp(-i k R)/R in NumPy on the same points is the cost of a fill over
perfect ground; the ratio is the table's cost in units of it.  Thread figures are
per-thread CPU time (/proc/self/task/*/schedstat, the nanosecond form of the
threads' stat): the busiest thread's share of the one-thread CPU.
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

import _near_interface_testing as nt  # noqa: E402
import near_interface_accel as nia  # noqa: E402
from per_thread import thread_cpu  # noqa: E402

K_P = 1.0
GROUNDS = (4.58 - 0.98j, 20 - 15j)


def cpu(fn, repeats: int) -> tuple[float, object]:
    times, out = [], None
    for _ in range(repeats):
        t0 = time.process_time()
        out = fn()
        times.append(time.process_time() - t0)
    return statistics.median(times), out


BUILDS = {0: "generic", 1: "AVX2", 2: "AVX-512"}
RATE_ROUNDS = 20_000_000
THREADS = (1, 2, 4, 8)


def multiply_add_rates() -> dict[int, float]:
    """Lane multiply-adds per CPU-second of each build this processor runs (fused in
    the vector builds, a product and a sum in the generic build), median of three."""
    rates = {}
    for build in BUILDS:
        if nt.multiply_add_lanes(build, 1000) is None:
            continue
        t, out = cpu(lambda: nt.multiply_add_lanes(build, RATE_ROUNDS), 3)
        rates[build] = out[0] / t
    return rates


def kept_per_point(arrays: dict) -> tuple[float, float]:
    """Kept terms and records a point, over points spread uniformly in the box (each
    leaf weighted by its volume)."""
    lo, hi = arrays["leaf_lo"].reshape(-1, 3), arrays["leaf_hi"].reshape(-1, 3)
    vol = np.prod(hi - lo, axis=1)
    vol = vol / vol.sum()
    rec = arrays["leaf_rec"]
    records = np.diff(rec)
    starts = np.minimum(rec[:-1], max(rec[-1] - 1, 0))
    terms = np.add.reduceat(arrays["rec_nk"].astype(np.int64), starts) * (records > 0) if rec[-1] else records
    return float((vol * terms).sum()), float((vol * records).sum())


STAGES = ("walk", "sums", "rows")


def build_read(table, rho, z, zp, build: int, repeats: int = 5) -> dict[str, float]:
    """Median CPU seconds of reading the points through one build up to each stage, the
    stages taken in turn within each repeat (so that a change in the machine's load
    falls on all of them alike)."""
    a = table._arrays
    times: dict[str, list[float]] = {st: [] for st in STAGES}
    for _ in range(repeats):
        for st in STAGES:
            t, _ = cpu(lambda: nt.table_rows_in_build(table.k_p, table.k_m, **a, rho=rho, z=z,
                                                      zp=zp, n_threads=1, build=build,
                                                      stages=st), 1)
            times[st].append(t)
    return {st: statistics.median(v) for st, v in times.items()}


def reader_report(table, rho, z, zp, t_free: float, rates: dict[int, float]) -> None:
    n = rho.size
    terms, records = kept_per_point(table._arrays)
    print(f"  kept terms / records a point: {terms:.0f} / {records:.0f}; "
          f"12 multiply-adds a term, {12 * terms:.0f} a point")
    for build, name in BUILDS.items():
        if build not in rates:
            print(f"  {name:8s}: not run (this processor has no {name})")
            continue
        t = build_read(table, rho, z, zp, build)
        walk, sums, rows = t["walk"], t["sums"], t["rows"]
        ns = 1e9 / n
        floor = 12 * terms / rates[build] * 1e9
        print(f"  {name:8s}: {rows * ns:.0f} ns a point, {rows / t_free:.2f} x NumPy; walk {walk * ns:.0f}, "
              f"sums {(sums - walk) * ns:.0f}, factors {(rows - sums) * ns:.0f} ns; floor of the sums "
              f"{floor:.0f} ns ({rates[build] / 1e9:.1f} G lane multiply-adds per s), sums / floor "
              f"{(sums - walk) * ns / floor:.2f}; {(sums - walk) * ns / terms:.2f} ns per kept term")
    # The widest build, as the table's own reads run it; threads as asked (this process
    # keeps OpenMP's own count at one for the one-thread figures).
    widest = max(rates)
    one = None
    parts = []
    for threads in THREADS:
        busiest = []
        for _ in range(3):
            per = thread_cpu(lambda: nt.table_rows_in_build(
                table.k_p, table.k_m, **table._arrays, rho=rho, z=z, zp=zp, n_threads=threads,
                build=widest))
            busiest.append((max(per), sum(per)))
        top, total = min(busiest)
        if one is None:
            one = total
        parts.append(f"{threads}: 1/{one / top:.1f} (all threads {total / one:.2f})")
    print(f"  reading ({BUILDS[widest]}), busiest thread's share of the one-thread CPU at "
          + ", ".join(parts) + " threads")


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
    ap.add_argument("--cache", help="a directory: tables are loaded from it when there, else built and saved")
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
    rates = multiply_add_rates()
    for tol in tols:
        for k_m in grounds:
            rss0 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            path = (os.path.join(args.cache, f"table_{k_m}_{tol:g}_{box[0]:g}_{box[1]:g}_{box[2]:g}.npz")
                    if args.cache else None)
            t0 = time.process_time()
            if path and os.path.exists(path):
                table = nia.SixTable.load(path)
            else:
                table = nia.SixTable(K_P, k_m, *box, tol=tol, n_threads=1)
                if path:
                    table.save(path)
            build = time.process_time() - t0
            rss = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss0) / 1024
            print(f"\nk_m = {k_m}, tol {tol:g}: {table!r}")
            print(f"  build {build:.1f} CPU s (build_seconds {table.build_seconds:.1f}), "
                  f"{table.nbytes / 1e6:.1f} MB table, peak RSS growth {rss:.0f} MB, "
                  f"checked_error {table.checked_error:.2g} (reference tol {table.reference_tol:g})")
            # A first read also sets up what six_integrals keeps for the direct leaves'
            # points (once a process, about 0.1 s); the figure is a read after it.
            table(rho, z, zp, n_threads=1)
            t_tab, rows = cpu(lambda: table(rho, z, zp, n_threads=1), 5)
            print(f"  reading: {1e9 * t_tab / n_points:.0f} ns per point, "
                  f"{n_points / t_tab:.3g} points per CPU-second, "
                  f"{t_tab / t_free:.1f} x NumPy exp(-ikR)/R (the whole call, with its checks)")
            reader_report(table, rho, z, zp, t_free, rates)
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
