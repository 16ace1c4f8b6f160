"""mpmath rows at strong contrasts |k_m| / k_p from 300 to 1e4, for the cut route's
reach on conducting grounds and sea water at LF and VLF.

Grounds (k_p = 1, e^(+i omega t), k_m = k_p sqrt(eps_r - i sigma / (omega eps_0))):
wet ground at 1 kHz (eps_r 10, sigma 0.01 S/m: |k_m| / k_p = 424), sea water (eps_r 80,
sigma 4 S/m) at 1 MHz, 100 kHz and 10 kHz (268, 848 and 2681), and a ground of contrast
1e4 (sea water near 720 Hz).  All lie just inside arg k_m = -pi/4.  Distances rho kmax
from 30 to 3e5; heights in skin depths delta = 1 / |Im k_m| (rows decay like
e^(-|zp| / delta)): both points on the interface, the source 0.05, 1 and 5 skin depths
down, and the field point 1 / kmax above a source 0.5 skin depths down.

Each row is the cut route of tests/far_field_reference.py at 30 digits, its hairpin
graded towards sigma = 0 by grade_of halvings: the pole of T2 lies about k_p / (2 c^2)
from the branch point k_p (c the contrast), within about 0.7 / c of sigma = 0, and the
grading keeps it outside each panel's ellipse of convergence.  Every row is computed a
second time at 36 digits with four more halvings of the grading; rounded to double
precision the two must agree to 1e-15 of the row's largest modulus, and the stored row
carries that difference (check_gap).

    python tests/contrast_reference.py [--jobs 6]   # compute the rows not yet stored,
                                                     # store all (nice it; ~20 minutes)
"""
import argparse
import cmath
import json
import math
import multiprocessing
import pathlib

import mpmath as mp

import band_reference
import far_field_reference as ffr

DATA = pathlib.Path(__file__).parent / "data" / "contrast_reference.json"
EPS_0 = 8.8541878128e-12


def ground(eps_r, sigma, frequency):
    """k_m / k_p of a ground at a frequency (e^(+i omega t): Im k_m <= 0)."""
    return cmath.sqrt(complex(eps_r, -sigma / (2 * math.pi * frequency * EPS_0)))


def contrast_ground(c, eps_r=80.0):
    """The ground of eps_r whose |k_m| / k_p is c (sea water's eps_r by default)."""
    return cmath.sqrt(complex(eps_r, -math.sqrt(c**4 - eps_r**2)))


# (label, k_m) with k_p = 1.
GROUNDS = [
    ("sea water 1 MHz", ground(80.0, 4.0, 1e6)),
    ("wet ground 1 kHz", ground(10.0, 0.01, 1e3)),
    ("sea water 100 kHz", ground(80.0, 4.0, 1e5)),
    ("sea water 10 kHz", ground(80.0, 4.0, 1e4)),
    ("contrast 1e4", contrast_ground(1e4)),
]
# rho kmax of the rows.
DISTANCES = [30.0, 300.0, 3e3, 3e4, 3e5]
# (z kmax, zp in skin depths): the field point's height in units of 1/kmax, the
# source's depth in skin depths.
HEIGHTS = [(0.0, 0.0), (0.0, 0.05), (0.0, 1.0), (0.0, 5.0), (1.0, 0.5)]


def grade_of(k_p, k_m):
    """Halvings of the hairpin's first panel (0.05 in sigma) that bring it below a
    quarter of the pole's distance 0.7 k_p / |k_m| from sigma = 0."""
    c = abs(k_m) / k_p
    return max(8, math.ceil(math.log2(0.05 * c / (0.7 / 4))))


def cases():
    out = []
    for label, k_m in GROUNDS:
        kmax = abs(k_m)
        delta = 1.0 / abs(k_m.imag)
        for x in DISTANCES:
            for zk, depth in HEIGHTS:
                rho = float(f"{x / kmax:.6g}")
                z = float(f"{zk / kmax:.6g}")
                zp = -float(f"{depth * delta:.6g}")
                out.append((label, 1.0, k_m, rho, z, zp))
    return out


def compute(case, dps, extra_grade):
    label, k_p, k_m, rho, z, zp = case
    with mp.workdps(dps):
        row = ffr.cut_route(k_p, k_m, rho, z, zp, grade_of(k_p, k_m) + extra_grade)
        return [complex(v) for v in row]


def record(case):
    label, k_p, k_m, rho, z, zp = case
    row = compute(case, ffr.DPS, 0)
    other = compute(case, 36, 4)
    gap = max(abs(a - b) for a, b in zip(row, other)) / max(abs(b) for b in other)
    return dict(regime=label, k_p=k_p, k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp,
                row=[[v.real, v.imag] for v in row], check_gap=gap)


def load():
    """Stored rows: dicts with regime, k_p, k_m (complex), rho, z, zp, row (six complex)
    and check_gap."""
    return band_reference.load(DATA)


def key(r):
    return (r["regime"], r["rho"], r["z"], r["zp"])


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--jobs", type=int, default=6)
    args = ap.parse_args()
    stored = {key(r): r for r in (json.loads(DATA.read_text()) if DATA.exists() else [])}
    todo = [c for c in cases() if (c[0], c[3], c[4], c[5]) not in stored]
    # The costliest rows (smallest rho: the imaginary axis runs out to 80 / rho) first.
    todo.sort(key=lambda c: c[3] * abs(c[2]))
    with multiprocessing.Pool(args.jobs) as pool:
        for r in pool.imap_unordered(record, todo):
            stored[key(r)] = r
            rows = [stored[(c[0], c[3], c[4], c[5])] for c in cases()
                    if (c[0], c[3], c[4], c[5]) in stored]
            tmp = DATA.with_suffix(".tmp")
            tmp.write_text(json.dumps(rows, indent=1) + "\n")
            tmp.replace(DATA)
            print(f"{r['regime']} rho {r['rho']:g} z {r['z']:g} zp {r['zp']:g}: "
                  f"check gap {r['check_gap']:.1e} ({len(rows)} stored)", flush=True)
    print(f"{len(stored)} rows stored in {DATA}")
