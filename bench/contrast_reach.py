"""Evidence for the cut route at strong contrasts |k_m| / k_p from 300 to 1e4.

Measures the package's cut route, laid for each level of tol as the front door lays it
(near_interface_accel._rule.route_rule), against the mpmath rows of
tests/contrast_reference.py (wet ground at 1 kHz, sea water at 1 MHz, 100 kHz and 10
kHz, contrast 1e4; rho kmax 30 .. 3e5; the source down to 5 skin depths, the field
point up to 10 / kmax), and beside it the real-axis paths (the batch path at rtol 1e-6 ..
1e-10, the column path at p = 3 .. 7, up to rho kmax 5e4), whose reach the rule does not
extend there.  With --emit, writes python/near_interface_accel/_contrast_evidence.py:

    python bench/contrast_reach.py                 # the tables
    python bench/contrast_reach.py --emit > python/near_interface_accel/_contrast_evidence.py

Run with OMP_NUM_THREADS=1 (set here before the extension loads).
"""
import argparse
import os
import pathlib
import sys

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import _near_interface_accel as accel  # noqa: E402
from near_interface_accel import _rule, _settings, _tables  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import contrast_reference  # noqa: E402

RTOLS = (1e-6, 1e-8, 1e-9, 1e-10)
PS = (3, 4, 5, 6, 7)
GX, GW = _settings.GX, _settings.GW


def row_error(got, ref):
    return float(np.abs(got - ref).max() / np.abs(ref).max())


def measure(r):
    k_m, rho, z, zp = r["k_m"], r["rho"], r["z"], r["zp"]
    ref = np.asarray(r["row"])
    kmax = abs(k_m)
    out = dict(regime=r["regime"], contrast=kmax, x=rho * kmax, dz_k=(z - zp) * kmax,
               depth=-zp * abs(k_m.imag), route={}, batch={}, columns={})
    for level in _settings.ROUTE_TOLS:
        rule = _rule.route_rule(level)
        got = _tables.route_rows(1.0, k_m, [rho], [0, 1], [z], [zp], rule["gx"], rule["gw"],
                                 rule["tol"], 1)[0]
        out["route"][level] = row_error(got, ref)
    if rho * kmax <= _settings.BAND_ENDS[-1]:
        for rtol in RTOLS:
            got = accel.near_interface_six_batch(1.0, k_m, [rho], [z], [zp], rtol,
                                                 _settings.LAM_MULT, _settings.DEPTH,
                                                 _settings.DETOUR, GX, GW)[0]
            out["batch"][rtol] = row_error(got, ref)
        for p in PS:
            got = accel.near_interface_six_columns(1.0, k_m, [rho], [0, 1], [z], [zp],
                                                   _settings.LAM_MULT, p, _settings.DETOUR, 1,
                                                   GX, GW)[0]
            out["columns"][p] = row_error(got, ref)
    return out


def tables(records):
    print("cut route: worst row error per ground and rho kmax, at each level of tol")
    print("| ground | rho kmax | " + " | ".join(f"tol {t:g}" for t in _settings.ROUTE_TOLS)
          + " |")
    print("|---|---:|" + "---:|" * len(_settings.ROUTE_TOLS))
    for regime in dict.fromkeys(r["regime"] for r in records):
        for x in sorted({round(r["x"]) for r in records if r["regime"] == regime}):
            rs = [r for r in records if r["regime"] == regime and round(r["x"]) == x]
            print(f"| {regime} | {x:g} | " + " | ".join(
                f"{max(r['route'][t] for r in rs):.1e}" for t in _settings.ROUTE_TOLS) + " |")
    print("\nreal-axis paths (not served at these contrasts): worst row error per rho kmax")
    print("| rho kmax | " + " | ".join(f"rtol {t:g}" for t in RTOLS) + " | "
          + " | ".join(f"p {p}" for p in PS) + " |")
    for x in sorted({round(r["x"]) for r in records if r["batch"]}):
        rs = [r for r in records if round(r["x"]) == x and r["batch"]]
        print(f"| {x:g} | " + " | ".join(f"{max(r['batch'][t] for r in rs):.1e}" for t in RTOLS)
              + " | " + " | ".join(f"{max(r['columns'][p] for r in rs):.1e}" for p in PS) + " |")


def emit(records):
    xs = [r["x"] for r in records]
    print('"""The cut route\'s evidence at strong contrasts, written by bench/contrast_reach.py '
          '--emit\nover the mpmath rows of tests/contrast_reference.py (tests: '
          'tests/test_strong_contrast.py).\n\nCONTRAST_ROUTE_EVIDENCE[level]: the worst row '
          'error of the route laid for each level of\ntol over all rows (contrasts '
          f'{min(r["contrast"] for r in records):.0f} .. {max(r["contrast"] for r in records):.0f}'
          f', rho kmax {min(xs):.0f} .. {max(xs):.0f}, z - zp up to\n'
          f'{max(r["dz_k"] for r in records):.1f} / kmax, the source down to '
          f'{max(r["depth"] for r in records):.1f} skin depths); CONTRAST_X_MIN and '
          'CONTRAST_X_MAX: the\nnearest and farthest rho kmax measured.\n"""')
    print("CONTRAST_ROUTE_EVIDENCE: dict[float, float] = {"
          + ", ".join(f"{t!r}: {max(r['route'][t] for r in records):.1e}"
                      for t in _settings.ROUTE_TOLS) + "}")
    print(f"CONTRAST_X_MIN = {min(xs)!r}")
    print(f"CONTRAST_X_MAX = {max(xs)!r}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--emit", action="store_true")
    args = ap.parse_args()
    records = [measure(r) for r in contrast_reference.load()]
    if args.emit:
        emit(records)
    else:
        tables(records)


if __name__ == "__main__":
    main()
