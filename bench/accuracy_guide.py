"""Achieved accuracy against horizontal distance, for both entry points.

Both paths are measured against the stored mpmath rows of
tests/data/far_field_reference.json (tests/far_field_reference.py: two independent
contours at 30 digits), over k_p = 1, k_m = 2 - 0.1i and 4.58 - 0.98i, rho = 0.1 .. 1000
and z - zp = 0.01 .. 1.

Settings: lam_mult = 20, detour = 0.5, 16-point Gauss-Legendre rule; the batch path at
depth 40 and several rtol, the column path at several p, each geometry as its own
column.  For every rho and setting the tables give the worst over both grounds and all
heights of

    row error        max_c |got_c - ref_c| / max_c |ref_c|
    component error  max_c |got_c - ref_c| / |ref_c|

The default run is quick (rho <= 300, rtol 1e-8 and 1e-10, p = 3 and 5; well under a
minute).  --full measures every stored rho with rtol 1e-8 .. 1e-11 and p = 3 .. 8 and
takes 10 to 15 minutes: rtol 1e-11 at rho = 1000 on the denser ground costs one to
three minutes per geometry, and a column table at p = 8 and rho = 1000 holds tens of
millions of nodes (up to about 10 GB), so geometries are evaluated one at a time.  --rho,
--rtol and --p narrow a run; --save writes every measured geometry to a JSON file and
--load prints the tables from one or more such files instead of measuring, so that a
long grid can be measured in parts.
"""
import argparse
import json
import pathlib
import sys
import time

import numpy as np

import _near_interface_accel as accel

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from far_field_reference import load  # noqa: E402

GX, GW = np.polynomial.legendre.leggauss(16)
LAM_MULT, DEPTH, DETOUR = 20.0, 40, 0.5
QUICK_RHO_MAX = 300.0


def batch(case, rtol):
    return accel.near_interface_six_batch(1.0, case["k_m"], [case["rho"]], [case["z"]],
                                          [case["zp"]], rtol, LAM_MULT, DEPTH, DETOUR,
                                          GX, GW)[0]


def column(case, p):
    return accel.near_interface_six_columns(1.0, case["k_m"], [case["rho"]], [0, 1],
                                            [case["z"]], [case["zp"]], LAM_MULT, int(p),
                                            DETOUR, 0, GX, GW)[0]


PATHS = {"batch": batch, "columns": column}


def measure(cases, path, settings):
    """One record per geometry and setting: errors of the row and of each component."""
    records = []
    for s in settings:
        for case in cases:
            t0 = time.perf_counter()
            got = PATHS[path](case, s)
            dt = time.perf_counter() - t0
            ref = np.array(case["row"])
            diff = np.abs(got - ref)
            comp = diff / np.abs(ref)
            records.append(dict(path=path, setting=s, rho=case["rho"],
                                k_m=[case["k_m"].real, case["k_m"].imag],
                                z=case["z"], zp=case["zp"],
                                row_error=float(diff.max() / np.abs(ref).max()),
                                component_errors=[float(v) for v in comp],
                                seconds=dt))
            print(f"  {path} {s:g} rho {case['rho']:g} k_m {case['k_m']} z {case['z']}: "
                  f"row {records[-1]['row_error']:.1e}, {dt:.1f} s", file=sys.stderr, flush=True)
    return records


def worst(records, path, setting, rho):
    """(worst row error, its record, worst component error, component, its record)."""
    rs = [r for r in records if r["path"] == path and r["setting"] == setting
          and r["rho"] == rho]
    if not rs:
        return None
    by_row = max(rs, key=lambda r: r["row_error"])
    by_comp = max(rs, key=lambda r: max(r["component_errors"]))
    c = int(np.argmax(by_comp["component_errors"]))
    return by_row["row_error"], by_row, by_comp["component_errors"][c], c, by_comp, len(rs)


def table(records, path, head, stored):
    """Markdown table; a cell measured on fewer geometries than stored says so."""
    settings = sorted({r["setting"] for r in records if r["path"] == path},
                      reverse=(path == "batch"))
    rhos = sorted({r["rho"] for r in records if r["path"] == path})
    if not settings:
        return
    cols = [f"{head}{s:g}" for s in settings]
    print("| rho | " + " | ".join(cols) + " |")
    print("|---:|" + "---:|" * len(cols))
    for rho in rhos:
        cells = []
        for s in settings:
            w = worst(records, path, s, rho)
            if w is None:
                cells.append("")
                continue
            row, _, comp, c, _, n = w
            mark = "" if n == stored[rho] else f" [{n} of {stored[rho]} geometries]"
            cells.append(f"{row:.0e} ({comp:.0e} c{c + 1}){mark}")
        print(f"| {rho:g} | " + " | ".join(cells) + " |")


def worst_cases(records, path):
    """Per rho and setting: the geometry of the worst row and of the worst component."""
    settings = sorted({r["setting"] for r in records if r["path"] == path},
                      reverse=(path == "batch"))
    rhos = sorted({r["rho"] for r in records if r["path"] == path})
    for rho in rhos:
        for s in settings:
            w = worst(records, path, s, rho)
            if w is None:
                continue
            row, rrow, comp, c, rcomp, _ = w
            slowest = max(r["seconds"] for r in records if r["path"] == path
                          and r["setting"] == s and r["rho"] == rho)
            print(f"  rho {rho:g} {path} {s:g}: row {row:.1e} at k_m = "
                  f"{complex(*rrow['k_m'])}, z - zp = {rrow['z'] - rrow['zp']:g}; "
                  f"component {c + 1} {comp:.1e} at k_m = {complex(*rcomp['k_m'])}, "
                  f"z - zp = {rcomp['z'] - rcomp['zp']:g}; slowest geometry {slowest:.2f} s")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--full", action="store_true",
                    help="every rho, rtol 1e-8 .. 1e-11, p = 3 .. 8 (10 to 15 minutes)")
    ap.add_argument("--rho", type=float, nargs="+", help="only these distances")
    ap.add_argument("--rtol", type=float, nargs="*", help="batch tolerances (none: skip)")
    ap.add_argument("--p", type=int, nargs="*", help="column resolutions (none: skip)")
    ap.add_argument("--heights", type=int,
                    help="only the first N heights of each ground and rho (smallest first)")
    ap.add_argument("--save", help="write every measured geometry to this JSON file")
    ap.add_argument("--load", nargs="+", help="print the tables of these saved runs")
    args = ap.parse_args()

    cases = load()
    if args.load:
        records = [r for f in args.load for r in json.loads(pathlib.Path(f).read_text())]
        wall = None
    else:
        rtols = [1e-8, 1e-9, 1e-10, 1e-11] if args.full else [1e-8, 1e-10]
        ps = [3, 4, 5, 6, 7, 8] if args.full else [3, 5]
        rtols = rtols if args.rtol is None else args.rtol
        ps = ps if args.p is None else args.p
        run = cases
        if args.rho:
            run = [c for c in run if c["rho"] in args.rho]
        elif not args.full:
            run = [c for c in run if c["rho"] <= QUICK_RHO_MAX]
        if args.heights:
            keep = sorted({c["z"] - c["zp"] for c in run})[:args.heights]
            run = [c for c in run if c["z"] - c["zp"] in keep]
        t0 = time.perf_counter()
        records = measure(run, "batch", rtols) + measure(run, "columns", ps)
        wall = time.perf_counter() - t0
        if args.save:
            pathlib.Path(args.save).write_text(json.dumps(records, indent=1) + "\n")

    rhos = sorted({r["rho"] for r in records})
    stored = {rho: sum(c["rho"] == rho for c in cases) for rho in rhos}
    print(f"{len(cases)} reference rows; largest relative gap between the two mpmath routes:")
    for rho in rhos:
        gap = max((c["route_gap"] for c in cases if c["rho"] == rho), default=float("nan"))
        print(f"  rho {rho:g}: {gap:.0e}")
    print("cells: worst row error (worst component error, its component) over both grounds "
          "and all heights\n")
    print("batch path, depth 40:")
    table(records, "batch", "rtol ", stored)
    print("\ncolumn path:")
    table(records, "columns", "p = ", stored)
    print("\nworst geometry per rho and setting:")
    worst_cases(records, "batch")
    worst_cases(records, "columns")
    if wall is not None:
        print(f"\ntotal {wall:.0f} s")


if __name__ == "__main__":
    main()
