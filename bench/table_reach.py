"""SixTable at a tight tol over the bench box: build CPU time, leaves, checked error, and
the worst error over random points against six_integrals 100 times tighter (at most
down to the front door's smallest tol; 30 or 10 times where that is refused).

    python bench/table_reach.py                       # 20 - 15i, tol 1e-10, 20,000 points
    python bench/table_reach.py --k-m 4.58-0.98j --tol 1e-10 --threads 6 --points 20000
    python bench/table_reach.py --save DIR            # the table saved in DIR as well

CPU time of the whole process (time.process_time: every thread's), and wall time.
"""
from __future__ import annotations

import argparse
import os
import resource
import time

import numpy as np

import near_interface_accel as nia
from near_interface_accel import _settings


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--k-m", default="20-15j", help="ground wavenumber (k_p = 1)")
    ap.add_argument("--tol", type=float, default=1e-10)
    ap.add_argument("--box", default="200,10,-2", help="rho_max,z_max,zp_min")
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--points", type=int, default=20_000)
    ap.add_argument("--seed", type=int, default=2027)
    ap.add_argument("--save", help="a directory to save the table in")
    args = ap.parse_args()
    k_m = complex(args.k_m)
    rho_max, z_max, zp_min = (float(v) for v in args.box.split(","))
    cpu, wall = time.process_time(), time.perf_counter()
    table = nia.SixTable(1.0, k_m, rho_max, z_max, zp_min, tol=args.tol, n_threads=args.threads)
    cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"k_m = {k_m}, box rho <= {rho_max:g}, z <= {z_max:g}, zp >= {zp_min:g}, "
          f"tol {args.tol:g}: built in {cpu:.0f} CPU s ({wall:.0f} s wall, "
          f"{args.threads} threads), {table.n_leaves} leaves, peak RSS {peak:.0f} MB, "
          f"checked error {table.checked_error:.3g} (tol {table.reference_tol:g} reference)",
          flush=True)
    if args.save:
        os.makedirs(args.save, exist_ok=True)
        table.save(os.path.join(args.save, f"table_{args.k_m}_{args.tol:g}.npz"))
    rng = np.random.default_rng(args.seed)
    rho = rng.uniform(0.0, rho_max, args.points)
    z = rng.uniform(0.0, z_max, args.points)
    zp = rng.uniform(zp_min, 0.0, args.points)
    rows = table(rho, z, zp, n_threads=args.threads)
    # The reference: six_integrals at the tightest of tol / 100, / 30, / 10 it serves.
    for factor in (100.0, 30.0, 10.0):
        ref_tol = max(args.tol / factor, _settings.TOL_MIN)
        try:
            ref = nia.six_integrals(1.0, k_m, rho, z, zp, tol=ref_tol, n_threads=args.threads)
            break
        except ValueError as refused:
            print(f"six_integrals at tol {ref_tol:g}: {str(refused).splitlines()[0]}")
    else:
        raise SystemExit("no reference tol is served over the box")
    err = np.abs(rows - ref).max(axis=1) / np.abs(ref).max(axis=1)
    worst = int(np.argmax(err))
    print(f"worst error over {args.points} random points against six_integrals at tol "
          f"{ref_tol:g}: {err[worst]:.3g} = {err[worst] / args.tol:.3g} tol at rho = "
          f"{rho[worst]:.4g}, z = {z[worst]:.4g}, zp = {zp[worst]:.4g}; median "
          f"{np.median(err):.3g}", flush=True)


if __name__ == "__main__":
    main()
