"""How closely six_grid's rows agree with the column path's, by rho kmax, and how
both compare with mpmath rows.

Both paths sum the same column table per rho; they differ only in the order of the
additions and in the decay factor (e^(zp gm) e^(-z gp) against e^(zp gm - z gp)).
Their difference therefore grows with the cancellation in the table's sums, which
grows with rho kmax and lam_mult.  The reference rows are the stored mpmath rows of
tests/data/band_reference.json (tests/band_reference.py: the cut route at 30 digits)
on five grounds, at the distances nearest rho kmax = 700 and 8,000, on the interface
and at z - zp = 0.01, with lam_mult 20 and 1.5, p = 5 and a 16-point rule.  Each
line gives, relative to the row's largest modulus,

    grid-column     max_c |grid_c - column_c| / max_c |column_c|
    grid-mpmath     max_c |grid_c - ref_c| / max_c |ref_c|
    column-mpmath   the same for the column path

Small rho kmax (0.5 to 100, no mpmath row there) is measured against the column path
only.  Tables above 2.5 GB are left out.  About a minute on one thread.

    python bench/grid_agreement.py
"""
import json
import pathlib

import numpy as np

import _near_interface_accel as accel
import _near_interface_testing as nt
import near_interface_accel as nia

DATA = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "band_reference.json"
GX, GW = np.polynomial.legendre.leggauss(16)
P = 5
GROUNDS = [[4.58, -0.98], [2.0, -0.1], [3.0, 0.0], [20.0, -2.0], [0.5, -0.05]]
MOST_BYTES = 2.5e9


def rel(a, b):
    return np.abs(a - b).max() / np.abs(b).max()


def both(k_m, rho, z, zp, lam_mult):
    grid = nia.six_grid(1.0, k_m, [rho], [z], [zp], lam_mult, P, 0.5, GX, GW, n_threads=1)
    column = accel.near_interface_six_columns(1.0, k_m, [rho], [0, 1], [z], [zp], lam_mult, P,
                                              0.5, 1, GX, GW)
    return grid[0, 0, 0], column[0]


def main():
    print("small rho kmax, k_m = 4.58 - 0.98i, z - zp = 0.3, lam_mult 20")
    for rk in [0.5, 5.0, 30.0, 100.0]:
        g, c = both(4.58 - 0.98j, rk / abs(4.58 - 0.98j), 0.1, -0.2, 20.0)
        print(f"  rho kmax {rk:6.1f}: grid-column {rel(g, c):.1e}")
    refs = json.loads(DATA.read_text())
    print(f"{'k_m':>12} {'z - zp':>6} {'rho kmax':>8} {'lam_mult':>8} {'grid-column':>11} "
          f"{'grid-mpmath':>11} {'column-mpmath':>13}")
    for km in GROUNDS:
        k_m = complex(*km)
        kmax = max(abs(k_m), 1.0)
        for z, zp in [(0.0, 0.0), (0.005, -0.005)]:
            rows = [r for r in refs if r["k_m"] == km and r["z"] == z]
            for target in [700, 8000]:
                r = min(rows, key=lambda r: abs(r["rho"] * kmax - target))
                ref = np.array([complex(*v) for v in r["row"]])
                for lam_mult in (20.0, 1.5):
                    nodes = nt.column_table_nodes(r["rho"], 1.0, k_m, z - zp, lam_mult, P, 16)
                    if nodes * nt.table_bytes_per_node() > MOST_BYTES:
                        continue
                    g, c = both(k_m, r["rho"], z, zp, lam_mult)
                    print(f"{str(k_m):>12} {z - zp:6.3f} {r['rho'] * kmax:8.0f} {lam_mult:8} "
                          f"{rel(g, c):11.1e} {rel(g, ref):11.1e} {rel(c, ref):13.1e}", flush=True)


if __name__ == "__main__":
    main()
