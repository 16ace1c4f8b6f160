"""Achieved accuracy against horizontal distance, for both entry points.

Both paths are measured against the stored mpmath rows of
tests/data/far_field_reference.json (tests/far_field_reference.py: two independent
contours at 30 digits that agree to a few units of double rounding), over k_p = 1,
k_m = 2 - 0.1i and 4.58 - 0.98i, rho = 0.1 .. 1000 and z - zp = 0.01 .. 1.

Settings: lam_mult = 20, detour = 0.5, 16-point Gauss-Legendre rule; the batch path at
depth 40 and several rtol, the column path at several p, each geometry as its own
column.  For every rho the table gives the worst over both grounds and all heights of

    row error        max_c |got_c - ref_c| / max_c |ref_c|
    component error  max_c |got_c - ref_c| / |ref_c|

The default run is quick (rtol 1e-10, p = 3 and 5, about half a minute); --full adds
rtol 1e-8, 1e-9, 1e-11 and p = 4, 6, 7, 8.  The full run takes several minutes: rtol
1e-11 at rho = 1000 on the denser ground costs about two minutes per geometry, and a
column table at p = 8 and rho = 1000 holds tens of millions of nodes (up to about
10 GB), so columns are evaluated one at a time.
"""
import argparse
import pathlib
import sys
import time

import numpy as np

import _near_interface_accel as accel

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from far_field_reference import load  # noqa: E402

GX, GW = np.polynomial.legendre.leggauss(16)
LAM_MULT, DEPTH, DETOUR = 20.0, 40, 0.5


def errors(got, ref):
    diff = np.abs(got - ref)
    return diff.max() / np.abs(ref).max(), (diff / np.abs(ref)).max(), int((diff / np.abs(ref)).argmax())


def batch(case, rtol):
    return accel.near_interface_six_batch(1.0, case["k_m"], [case["rho"]], [case["z"]],
                                          [case["zp"]], rtol, LAM_MULT, DEPTH, DETOUR,
                                          GX, GW)[0]


def column(case, p):
    return accel.near_interface_six_columns(1.0, case["k_m"], [case["rho"]], [0, 1], [case["z"]],
                                            [case["zp"]], LAM_MULT, p, DETOUR, 0, GX, GW)[0]


def measure(cases, run, settings, label):
    """worst[(rho, setting)] = (row error, component error, component, case, seconds)."""
    worst = {}
    for s in settings:
        for case in cases:
            t0 = time.perf_counter()
            got = run(case, s)
            dt = time.perf_counter() - t0
            row, comp, c = errors(got, np.array(case["row"]))
            key = (case["rho"], s)
            old = worst.get(key)
            if old is None:
                worst[key] = [row, comp, c, case, dt]
            else:
                if row > old[0]:
                    old[0], old[3] = row, case
                if comp > old[1]:
                    old[1], old[2] = comp, c
                old[4] = max(old[4], dt)
        print(f"  {label} {s} done", file=sys.stderr, flush=True)
    return worst


def table(worst, rhos, settings, head):
    cols = [f"{head}{s:g}" for s in settings]
    print("| rho | " + " | ".join(cols) + " |")
    print("|---:|" + "---:|" * len(cols))
    for rho in rhos:
        cells = []
        for s in settings:
            row, comp, c, _, _ = worst[(rho, s)]
            cells.append(f"{row:.0e} ({comp:.0e} c{c + 1})")
        print(f"| {rho:g} | " + " | ".join(cells) + " |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--full", action="store_true", help="all rtol and p (several minutes)")
    args = ap.parse_args()
    rtols = [1e-8, 1e-9, 1e-10, 1e-11] if args.full else [1e-10]
    ps = [3, 4, 5, 6, 7, 8] if args.full else [3, 5]
    cases = load()
    rhos = sorted({c["rho"] for c in cases})
    gap = max(c["route_gap"] for c in cases)
    print(f"{len(cases)} reference rows; largest gap between the two mpmath routes {gap:.0e}")
    print("cells: worst row error (worst component error, its component) over both grounds "
          "and all heights\n")
    t0 = time.perf_counter()
    wb = measure(cases, batch, rtols, "batch rtol")
    print("batch path, depth 40:")
    table(wb, rhos, rtols, "rtol ")
    wc = measure(cases, column, ps, "columns p")
    print("\ncolumn path:")
    table(wc, rhos, ps, "p = ")
    print("\nworst geometry per rho (batch at rtol 1e-10, columns at the largest p):")
    for rho in rhos:
        for name, w, s in (("batch", wb, 1e-10), ("columns", wc, ps[-1])):
            row, comp, c, case, dt = w[(rho, s)]
            print(f"  rho {rho:g} {name}: row {row:.1e} at k_m = {case['k_m']}, "
                  f"z = {case['z']}, zp = {case['zp']}; component {c + 1} {comp:.1e}; "
                  f"slowest geometry {dt:.2f} s")
    print(f"\ntotal {time.perf_counter() - t0:.0f} s")


if __name__ == "__main__":
    main()
