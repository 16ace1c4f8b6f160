"""mpmath rows at strong contrasts |k_m| / k_p from 300 to 1e4, for the cut route's
reach on conducting grounds and sea water at LF and VLF.

Grounds (k_p = 1, e^(+i omega t), k_m = k_p sqrt(eps_r - i sigma / (omega eps_0))):
wet ground at 1 kHz (eps_r 10, sigma 0.01 S/m: |k_m| / k_p = 424), sea water (eps_r 80,
sigma 4 S/m) at 1 MHz, 100 kHz and 10 kHz (268, 848 and 2681), and a ground of contrast
1e4 (sea water near 720 Hz).  All lie just inside arg k_m = -pi/4.  Distances rho kmax
from 30 to 3e5; heights in skin depths delta = 1 / |Im k_m| (rows decay like
e^(-|zp| / delta)): both points on the interface, the source 0.05, 1 and 5 skin depths
down, and the field point 10 / kmax above a source one skin depth down.

Each row is a cut route at 30 digits, as in tests/far_field_reference.py (the imaginary
axis both ways from 0 with K0, a hairpin around the vertical cut below each k with
H0^(2), everything decaying like e^(-rho t)), with two changes for these grounds:
- the pole of T2 lies about k_p / (2 c^2) below the branch point k_p (c the contrast)
  and, with arg k_m within 1e-4 of -pi/4, only about 1e-10 beside the cut, on the far
  side: in the hairpin's variable sigma (lambda = k_p - i sigma^2) it sits near sigma =
  0.7 / c and within about 1e-8 of the real sigma axis.  The hairpin's panels are
  graded towards its real part, geometrically from half its distance to the axis, so
  that each panel's half-length is at most half its distance from the pole (a fixed
  grading towards sigma = 0 left rows off by 6e-4 at contrast 424, where the
  extension's three paths agreed to 3e-15 with each other);
- the imaginary axis's panels grow to at most kmax / 4 and 4 / (z - zp) besides 4 /
  rho (the kernel varies on the scale of |k_m| there, the height's factor on 1 / (z -
  zp)), so that a small rho does not take thousands of panels.
Every row is computed a second time at 36 digits with every panel halved; rounded to
double precision the two must agree to 1e-15 of the row's largest modulus, and the
stored row carries that difference (check_gap).

    python tests/contrast_reference.py [--jobs 6]   # compute the rows not yet stored,
                                                     # store all (nice it; ~40 minutes)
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
HEIGHTS = [(0.0, 0.0), (0.0, 0.05), (0.0, 1.0), (0.0, 5.0), (10.0, 1.0)]


def pole_sigma(k_p, k_m):
    """The pole of T2 near k_p in the k_p hairpin's variable sigma (lambda = k_p - i
    sigma^2, Re sigma >= 0)."""
    k_p, k_m = mp.mpc(k_p), mp.mpc(k_m)
    lam = k_p * k_m / mp.sqrt(k_p**2 + k_m**2)
    lam = lam if lam.real > 0 else -lam
    sigma = mp.sqrt(1j * (lam - k_p))
    return sigma if sigma.real >= 0 else -sigma


def _halved(edges, refine):
    out = []
    for e0, e1 in zip(edges[:-1], edges[1:]):
        out += [e0 + (e1 - e0) * i / refine for i in range(refine)]
    return out + [edges[-1]]


def cut_route(k_p, k_m, rho, z, zp, refine=1):
    """Imaginary axis both ways from 0, plus a hairpin around the cut below each k (see
    above); refine divides every panel into that many."""
    k_p, k_m, rho, z, zp = mp.mpf(k_p), mp.mpc(k_m), mp.mpf(rho), mp.mpf(z), mp.mpf(zp)
    dz = z - zp
    kmax = max(abs(k_m), k_p)
    total = [mp.mpc(0)] * 6

    def on_imag(s):
        k0 = ffr._k0(rho * s)
        up = ffr._scaled(ffr._kernel(mp.mpc(0, s), k_p, k_m, z, zp), k0 / mp.pi)
        down = ffr._scaled(ffr._kernel(mp.mpc(0, -s), k_p, k_m, z, zp), k0 / mp.pi)
        return ffr._add(up, down)

    # K0's logarithmic point at s = 0: panels halving towards it.
    edges = [mp.mpf(0)] + [mp.mpf(2) ** (-j) / rho for j in range(60, -1, -1)]
    cap = min(4 / rho, kmax / 4, 4 / dz if dz > 0 else mp.inf)
    while edges[-1] < 80 / rho:
        edges.append(edges[-1] + min(edges[-1] / 2, cap))
    edges = _halved(edges, refine)
    for e0, e1 in zip(edges[:-1], edges[1:]):
        total = ffr._add(total, ffr._gl(on_imag, e0, e1))
    pole = pole_sigma(k_p, k_m)
    for k in (k_p, k_m):
        on_cut = ffr.hairpin(k, k is k_p, k_p, k_m, rho, z, zp)
        smax = mp.sqrt(80 / rho)
        count = int(smax * (4 + smax * dz / 2)) + 4   # phase about dz sigma^2 on the cut
        cut_edges = {smax * j / count for j in range(count + 1)}
        cut_edges |= {mp.mpf(j) / 20 for j in range(1, 20) if mp.mpf(j) / 20 < smax}
        if k is k_p:
            # Towards the pole: from half its distance to the real sigma axis, doubling
            # out to the panels of 0.05 on its right and to half its real part on its
            # left, then towards sigma = 0 (the real part halved again and again).
            a = abs(pole.imag) / 2
            j = 0
            while a * 2**j < mp.mpf("0.05"):
                cut_edges.add(pole.real + a * 2**j)
                if a * 2**j < pole.real / 2:
                    cut_edges.add(pole.real - a * 2**j)
                j += 1
            cut_edges |= {pole.real / 2**j for j in range(1, 12)}
        cut_edges = _halved(sorted(e for e in cut_edges if 0 <= e <= smax), refine)
        for e0, e1 in zip(cut_edges[:-1], cut_edges[1:]):
            total = ffr._add(total, ffr._gl(on_cut, e0, e1))
    return total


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


def compute(case, dps, refine):
    label, k_p, k_m, rho, z, zp = case
    with mp.workdps(dps):
        return [complex(v) for v in cut_route(k_p, k_m, rho, z, zp, refine)]


def record(case):
    label, k_p, k_m, rho, z, zp = case
    row = compute(case, ffr.DPS, 1)
    other = compute(case, 36, 2)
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
    ap.add_argument("--data", type=pathlib.Path, default=DATA,
                    help="the file to store in (a second run beside the first: --from)")
    ap.add_argument("--from", dest="x_from", type=float, default=0.0,
                    help="only the rows from this rho kmax on")
    ap.add_argument("--to", dest="x_to", type=float, default=float("inf"),
                    help="only the rows up to this rho kmax")
    args = ap.parse_args()
    DATA = args.data
    stored = {key(r): r for r in (json.loads(DATA.read_text()) if DATA.exists() else [])}
    todo = [c for c in cases() if (c[0], c[3], c[4], c[5]) not in stored
            and args.x_from <= c[3] * abs(c[2]) <= args.x_to]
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
