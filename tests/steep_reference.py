"""mpmath rows on steep grounds (arg k_m < -pi/4), where the pole of T2 lies on the
principal sheet just below the real axis near k_p.

On such a ground k_m^2 has a negative real part, and the pole of T2 at lambda = k_p k_m
/ sqrt(k_p^2 + k_m^2) lies just below the real axis (Im lambda = -4.8e-5 at k_m = 60 -
80i, -0.038 at k_m = 2 e^(-1.47i)).  The cut route of tests/far_field_reference.py would
sweep it (it would need its residue); this route does not: the real axis with J0 from 0
to c = 1.3 kmax in panels of at most one period of J0 (and 0.05), the panels beside the
branch point k_p mapped by lambda = k_p -+ L s^2 (smooth in s) and graded towards it, the
panels beside the pole's real part graded towards it geometrically from half its
distance to the axis (each panel's half-length at most half its distance from the pole,
so the pole stays well outside its ellipse of convergence), then the Hankel rays at
+-pi/4 from c, which stay clear of the cut below k_m (Re k_m < c).

Every row is computed at 30 digits and again at 36 digits with every panel halved and
four more halvings towards k_p; rounded to double precision they must agree to 1e-15 of the row's largest
modulus (check_gap, stored with the row).  Rows: the misses the front door gave on steep
grounds before it measured them (k_m = 60 - 80i, 180 - 240i and 212 - 213i near rho
kmax 3e3 .. 6e3) and rows spread over arg k_m from -pi/4 to -pi/2 + 0.1 and contrasts 2
to 300.

    python tests/steep_reference.py [--jobs 2]    # compute the rows not yet stored,
                                                   # store all (nice it; ~15 minutes)
"""
import argparse
import cmath
import json
import multiprocessing
import pathlib

import mpmath as mp

import band_reference
import far_field_reference as ffr

DATA = pathlib.Path(__file__).parent / "data" / "steep_reference.json"
GRADE = 10


def polar(c, angle):
    return complex(cmath.rect(c, angle))


# (label, k_p, k_m, rho, z, zp)
CASES = [
    ("steep 60-80i", 1.0, 60 - 80j, 30.0, 1e-4, -1e-4),
    ("steep 60-80i", 1.0, 60 - 80j, 30.0, 0.0, -0.03),
    ("steep 180-240i", 1.0, 180 - 240j, 19.41782381990652, 3.3333333333333335e-05,
     -3.3333333333333335e-05),
    ("steep 212-213i", 1.0, 212 - 213j, 19.41782381990652, 0.0, 0.0),
    ("steep 2 at -1.47", 1.0, polar(2.0, -1.4708), 150.0, 0.0, 0.0),
    ("steep 10 at -1.2", 1.0, polar(10.0, -1.2), 30.0, 0.001, -0.001),
    ("steep 10 at -1.2", 1.0, polar(10.0, -1.2), 300.0, 0.0, -0.01),
    ("steep 50 at -1.47", 1.0, polar(50.0, -1.4708), 20.0, 0.0, 0.0),
    ("steep 300 at -0.8", 1.0, polar(300.0, -0.8), 10.0, 0.0, -0.001),
    ("steep 300 at -1.1", 1.0, polar(300.0, -1.1), 3.0, 1e-4, -1e-4),
]


def pole_of(k_p, k_m):
    """The zero of k_m^2 gamma_p + k_p^2 gamma_m with Re > 0 on the principal sheet, or
    None when that sheet holds none."""
    k_p, k_m = mp.mpc(k_p), mp.mpc(k_m)
    lam = k_p * k_m / mp.sqrt(k_p**2 + k_m**2)
    lam = lam if lam.real > 0 else -lam
    gp = mp.sqrt(1j * (lam + k_p)) * mp.sqrt(1j * (k_p - lam))
    gm = mp.sqrt(1j * (lam + k_m)) * mp.sqrt(1j * (k_m - lam))
    scale = abs(k_m**2 * gp) + abs(k_p**2 * gm)
    return lam if abs(k_m**2 * gp + k_p**2 * gm) < mp.mpf(10) ** (-mp.mp.dps // 2) * scale else None


def axis_route(k_p, k_m, rho, z, zp, grade, refine):
    """The real axis with J0 to c, then the two Hankel rays from c (see above); refine
    divides every panel into that many."""
    k_p, k_m, rho, z, zp = mp.mpf(k_p), mp.mpc(k_m), mp.mpf(rho), mp.mpf(z), mp.mpf(zp)
    c = mp.mpf("1.3") * max(abs(k_m), k_p)
    step = min(2 * mp.pi / rho, mp.mpf("0.05")) / refine
    edges = {step * j for j in range(int(c / step) + 1)} | {k_p, c}
    pole = pole_of(k_p, k_m)
    if pole is not None and -pole.imag < step and pole.real < c:
        a = -pole.imag / (2 * refine)
        j = 0
        while a * 2**j < step:
            edges |= {pole.real - a * 2**j, pole.real + a * 2**j}
            j += 1
    edges = sorted(e for e in edges if 0 <= e <= c)
    total = [mp.mpc(0)] * 6

    def on_axis(lam):
        return ffr._scaled(ffr._kernel(mp.mpc(lam), k_p, k_m, z, zp), mp.besselj(0, rho * lam))

    for e0, e1 in zip(edges[:-1], edges[1:]):
        if e1 == k_p or e0 == k_p:  # lambda = k_p -+ L s^2: smooth in s at the branch point
            L, sign = e1 - e0, (-1 if e1 == k_p else 1)
            g = ffr._graded(grade)
            for s0, s1 in zip(g[:-1], g[1:]):
                total = ffr._add(total, ffr._gl(
                    lambda s: ffr._scaled(on_axis(k_p + sign * L * s * s), 2 * L * s), s0, s1))
        else:
            total = ffr._add(total, ffr._gl(on_axis, e0, e1))
    rate = (rho + (z - zp)) / mp.sqrt(2)
    for kind, d in ((1, mp.expjpi(mp.mpf(1) / 4)), (2, mp.expjpi(-mp.mpf(1) / 4))):
        def on_ray(t, kind=kind, d=d):
            lam = c + t * d
            return ffr._scaled(ffr._kernel(lam, k_p, k_m, z, zp),
                               ffr._half_hankel(kind, rho * lam) * d)

        ray = ffr._ray_edges(rate)
        for e0, e1 in zip(ray[:-1], ray[1:]):
            for i in range(refine):
                total = ffr._add(total, ffr._gl(on_ray, e0 + (e1 - e0) * i / refine,
                                                e0 + (e1 - e0) * (i + 1) / refine))
    return total


def compute(case, dps, grade, refine):
    label, k_p, k_m, rho, z, zp = case
    with mp.workdps(dps):
        return [complex(v) for v in axis_route(k_p, k_m, rho, z, zp, grade, refine)]


def record(case):
    label, k_p, k_m, rho, z, zp = case
    row = compute(case, ffr.DPS, GRADE, 1)
    other = compute(case, 36, GRADE + 4, 2)
    gap = max(abs(a - b) for a, b in zip(row, other)) / max(abs(b) for b in other)
    return dict(regime=label, k_p=k_p, k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp,
                row=[[v.real, v.imag] for v in row], check_gap=gap)


def load():
    """Stored rows: dicts with regime, k_p, k_m (complex), rho, z, zp, row (six complex)
    and check_gap."""
    return band_reference.load(DATA)


def key(label, k_m, rho, z, zp):
    return (label, round(k_m.real, 12), round(k_m.imag, 12), rho, z, zp)


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()
    stored = {key(r["regime"], complex(*r["k_m"]), r["rho"], r["z"], r["zp"]): r
              for r in (json.loads(DATA.read_text()) if DATA.exists() else [])}
    todo = [c for c in CASES if key(c[0], c[2], *c[3:]) not in stored]
    with multiprocessing.Pool(args.jobs) as pool:
        for r in pool.imap_unordered(record, todo):
            stored[key(r["regime"], complex(*r["k_m"]), r["rho"], r["z"], r["zp"])] = r
            rows = [stored[k] for k in (key(c[0], c[2], *c[3:]) for c in CASES) if k in stored]
            tmp = DATA.with_suffix(".tmp")
            tmp.write_text(json.dumps(rows, indent=1) + "\n")
            tmp.replace(DATA)
            print(f"{r['regime']} rho {r['rho']:g}: check gap {r['check_gap']:.1e}", flush=True)
    print(f"{len(stored)} rows stored in {DATA}")
