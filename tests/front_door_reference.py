"""mpmath references for the hard regimes of the tolerance-driven entry point.

Rows of tests/sommerfeld_reference.six_reference (mpmath quadrature along a trapezoid
above the real axis and rays at +-30 degrees, a contour unlike the code's), computed
twice, at 20 and at 26 digits; a row is stored only when the two agree to 1e-15 of the
row's largest modulus.  With a strong contrast (|k_m| = 300) the pole of T2 lies within
6e-6 of the branch point k_p, too close for that trapezoid's quadrature (it passes
0.02 above): those rows come from the two routes of tests/far_field_reference.py at 30
digits, graded towards the branch point, which must agree to 1e-15.  The cases are the worst geometries of each regime that the
far-field rows (tests/far_field_reference.py, k_p = 1, two moderate grounds) and the
one-medium closed form do not reach: strong and weak contrast, lossless and nearly
lossless ground, near-singular heights, both points on the interface.

Run as a script to compute the rows and store them in
tests/data/front_door_reference.json (a minute or two per case).
"""
import json
import pathlib
import sys

import band_reference
import far_field_reference
import sommerfeld_reference as sr

DATA = pathlib.Path(__file__).parent / "data" / "front_door_reference.json"

# (regime, k_p, k_m, rho, z, zp)
CASES = [
    ("contrast 300", 1.0, 300 - 30j, 0.01, 0.005, -0.005),
    ("contrast 300", 1.0, 300 - 30j, 0.1, 0.0, -0.001),
    ("contrast 0.5", 1.0, 0.5 - 0.05j, 10.0, 0.0, 0.0),
    ("contrast 0.5", 1.0, 0.5 - 0.05j, 1.0, 0.005, -0.005),
    ("lossless", 1.0, 3 + 0j, 3.0, 0.005, -0.005),
    ("nearly lossless", 1.0, 3 - 1e-9j, 10.0, 0.0, 0.0),
    ("near-singular", 1.0, 4.58 - 0.98j, 0.0, 0.5e-5, -0.5e-5),
    ("near-singular", 1.0, 4.58 - 0.98j, 1e-3, 0.0, -1e-5),
    ("on the interface", 1.0, 4.58 - 0.98j, 0.5, 0.0, 0.0),
]


def load():
    """Stored rows: dicts with regime, k_p, k_m, rho, z, zp, row (six complex) and gap."""
    return band_reference.load(DATA)


def compute(case):
    regime, k_p, k_m, rho, z, zp = case
    if abs(k_m) / k_p > 100:
        row, gap = far_field_reference.six_far(k_p, k_m, rho, z, zp, grade=16)
        if not gap <= 1e-15:
            raise RuntimeError(f"{case}: the two routes differ by {gap:.1e}")
        return dict(regime=regime, k_p=k_p, k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp,
                    row=[[v.real, v.imag] for v in row], gap=gap)
    sr.DPS = 20
    lo = sr.six_reference(k_p, k_m, rho, z, zp)
    sr.DPS = 26
    hi = sr.six_reference(k_p, k_m, rho, z, zp)
    gap = max(abs(a - b) for a, b in zip(lo, hi)) / max(abs(b) for b in hi)
    if not gap <= 1e-15:
        raise RuntimeError(f"{case}: 20 and 26 digits differ by {gap:.1e}")
    return dict(regime=regime, k_p=k_p, k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp,
                row=[[v.real, v.imag] for v in hi], gap=gap)


if __name__ == "__main__":
    # python tests/front_door_reference.py [regime ...]: (re)compute the rows of the
    # given regimes (all by default) and store them, keeping the others.
    wanted = sys.argv[1:]
    stored = {(r["regime"], r["rho"], r["z"], r["zp"]): r
              for r in (json.loads(DATA.read_text()) if DATA.exists() else [])}
    for case in CASES:
        if wanted and case[0] not in wanted:
            continue
        row = compute(case)
        stored[(case[0], case[3], case[4], case[5])] = row
        print(case, f"gap {row['gap']:.1e}", file=sys.stderr, flush=True)
        keep = [stored[(c[0], c[3], c[4], c[5])] for c in CASES if (c[0], c[3], c[4], c[5]) in stored]
        DATA.write_text(json.dumps(keep, indent=1) + "\n")
