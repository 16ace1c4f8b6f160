"""CPU cost of the cut route and of six_integrals on unstructured fills, one thread.

    python bench/route_cost.py [--points N] [--repeats R]

Fills (k_p = 1, k_m = 4.58 - 0.98i and 20 - 15i, tol 1e-8 unless named):
- distinct: N random points, each its own rho (rho <= 2,000, 0 <= z <= 2,
  -2 <= zp <= 0), through six_integrals: points per CPU-second;
- near: the same with rho <= 50;
- columns: 20 columns of 100 members (rho kmax 100 .. 2e4) through six_integrals;
- route: the route's own rows per one-member column and per member of 100-member
  columns, and its node count, per tol.
CPU time by time.process_time on one thread (OMP_NUM_THREADS=1), medians over repeats.
"""
import argparse
import os
import time

os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402

from near_interface_accel import _rule, _settings, _tables, six_integrals  # noqa: E402

GROUNDS = (4.58 - 0.98j, 20 - 15j)


def cpu(fn, repeats):
    times = []
    for _ in range(repeats):
        t = time.process_time()
        fn()
        times.append(time.process_time() - t)
    return float(np.median(times))


def points(rng, n, rho_max):
    return rng.uniform(0.0, rho_max, n), rng.uniform(0.0, 2.0, n), -rng.uniform(0.0, 2.0, n)


def route_args(tol):
    """The rule's arguments of the route functions for tol (those of the installed build)."""
    try:
        return _rule.route_rule(tol)
    except AttributeError:
        return dict(gx=_settings.GX, gw=_settings.GW)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=2000)
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    rng = np.random.default_rng(1)
    n, rep = args.points, args.repeats
    for k_m in GROUNDS:
        kmax = max(abs(k_m), 1.0)
        print(f"k_m = {k_m}")
        for name, rho_max in (("distinct rho <= 2000", 2000.0), ("distinct rho <= 50", 50.0)):
            rho, z, zp = points(rng, n, rho_max)
            sec = cpu(lambda: six_integrals(1.0, k_m, rho, z, zp, tol=1e-8), rep)
            print(f"  {name:24s} tol 1e-8: {n / sec:9.0f} points/CPU-s ({1e6 * sec / n:7.1f} us/point)")
        rho_c = np.geomspace(100.0, 2e4, 20) / kmax
        rho = np.repeat(rho_c, 100)
        z, zp = rng.uniform(0.0, 2.0, rho.size), -rng.uniform(0.0, 2.0, rho.size)
        sec = cpu(lambda: six_integrals(1.0, k_m, rho, z, zp, tol=1e-8), rep)
        print(f"  {'columns of 100':24s} tol 1e-8: {rho.size / sec:9.0f} points/CPU-s "
              f"({1e6 * sec / rho.size:7.1f} us/point)")
        for tol in (1e-6, 1e-8, 1e-10, 1e-12):
            ra = route_args(tol)
            rho1 = np.geomspace(100.0, 2e4, 64) / kmax
            z1, zp1 = rng.uniform(0.0, 2.0, 64), -rng.uniform(0.0, 2.0, 64)
            dz = z1 - zp1
            nodes = np.asarray(_tables.route_nodes(rho1, 1.0, k_m, dz, **ra))
            off1 = np.arange(65, dtype=np.int64)
            s1 = cpu(lambda: _tables.route_rows(1.0, k_m, rho1, off1, z1, zp1, n_threads=1, **ra), rep)
            rho_c = rho1[::8]
            offc = np.arange(0, 801, 100, dtype=np.int64)
            zc, zpc = rng.uniform(0.0, 2.0, 800), -rng.uniform(0.0, 2.0, 800)
            sc = cpu(lambda: _tables.route_rows(1.0, k_m, rho_c, offc, zc, zpc, n_threads=1, **ra), rep)
            print(f"  route tol {tol:g}: nodes median {np.median(nodes):6.0f} (min {nodes.min():.0f},"
                  f" max {nodes.max():.0f}); one-member column {1e6 * s1 / 64:7.1f} us; "
                  f"member of 100 {1e6 * sc / 800:6.2f} us ({1e9 * sc / 800 / np.median(nodes[::8]):5.1f}"
                  f" ns/node incl. table)")


if __name__ == "__main__":
    main()
