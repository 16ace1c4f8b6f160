"""mpmath rows at tall points of strong grounds, for the cut route's per-hairpin height
reach: points where each hairpin's own growth (z^2 k_p / (2 rho) along the hairpin at
k_p, zp^2 |k_m| / (2 rho) along the one at k_m) stays at 8 or less while the total growth
dz^2 kmax / (2 rho) runs to hundreds, at rho kmax 250 .. 2,500.

Each row is the integral along the two hairpins around the vertical branch cuts
lambda = k - i sigma^2 below k_p and k_m, at 30 digits, with H0^(2) from K0
(tests/far_field_reference.py).  The imaginary axis adds nothing: with gamma =
sqrt(i (lambda + k)) sqrt(i (k - lambda)) the kernel is odd in lambda, so its halves
up and down the axis cancel exactly.  Unlike the far-field rows, each hairpin runs until
the integrand has fallen by e^-100 below its start even where the decay factor first
rises (see _edges), and its panels are short against that rise: none spans more than
2 of the integrand's exponent (rho sigma^2 plus the decay factor's rate, taken for the
whole height on both hairpins) and 0.05 in sigma, graded towards sigma = 0 (where the
pole of T2 comes near on a strong contrast).  Every row is computed twice, the second
time with every panel halved; the two must agree to 1e-14 of the row's largest modulus
(the gap is stored; 9.3e-16 and 1.3e-15 at rho = 10 and 30 on 20 - 15i, where the pole
of T2 lies 0.03 from sigma = 0 beside the hairpin at k_p, and 7e-20 or less elsewhere).  Rows that fail are
reported and not stored.

    python tests/tall_route_reference.py [--jobs 4]   # compute the rows not yet stored,
                                                      # and store all (minutes)
"""
import argparse
import json
import math
import multiprocessing
import pathlib

import mpmath as mp

import far_field_reference as ffr

DATA = pathlib.Path(__file__).parent / "data" / "tall_route_reference.json"
DPS = 30
# Each hairpin ends where its integrand has fallen by e^-END from its start.
END = 100
GRADE = 12

# (regime, k_p, k_m, rho, z, zp)
CASES = [
    ("wet ground 20-15i", 1.0, 20 - 15j, 10.0, 10.0, -2.0),      # s_p = s_m = 5, g = 180
    ("wet ground 20-15i", 1.0, 20 - 15j, 30.0, 10.0, 0.0),       # s_p = 1.7, g = 42
    ("wet ground 20-15i", 1.0, 20 - 15j, 40.0, 10.0, -1.0),      # s_p = 1.25, g = 38
    ("wet ground 20-15i", 1.0, 20 - 15j, 100.0, 10.0, -2.0),     # s_p = s_m = 0.5, g = 18
    ("wet ground 20-15i", 1.0, 20 - 15j, 12.0, 9.0, -0.5),       # s_p = 3.4, g = 94
    ("ground 4.58-0.98i", 1.0, 4.58 - 0.98j, 64.0, 28.0, -12.0),  # s_p = 6.1, s_m = 5.3, g = 58
    ("ground 60-20i", 1.0, 60 - 20j, 15.8, 12.0, -1.5),          # s_p = 4.6, s_m = 4.5, g = 360
    ("ground 4.58-0.98i", 1.0, 4.58 - 0.98j, 427.015, 70.0, 0.0),  # s_p = 5.7, g = 26.8
]


def _edges(rho, k, dz, split):
    """Panel edges of the hairpin at k.  Along it the decay factor of a side whose root
    jumps is e^(-+ i sigma r h), r = sqrt(sigma^2 + 2 i k), h its height; |Im r| is at
    most sqrt(|sigma^2 + 2 i k|) and at most Re k / sigma (Re r >= sigma), so the factor
    rises by at most e^(h Re k), taken for the whole height dz.  The Hankel factor falls
    like e^(-rho sigma^2): the hairpin ends at sigma^2 = (END + dz Re k) / rho."""
    end = mp.sqrt((END + dz * mp.re(k)) / rho)
    rate = 2 * rho * end + 2 * dz * mp.sqrt(2 * abs(k) + end * end)
    step = min(mp.mpf("0.05"), 2 / rate)
    edges = {mp.mpf("0.05") * mp.mpf(2) ** -j for j in range(GRADE, 0, -1)}
    count = int(end / step) + 1
    edges |= {end * j / count for j in range(count + 1)}
    edges = sorted(e for e in edges if e <= end)
    for _ in range(split - 1):
        edges = sorted(set(edges) | {(a + b) / 2 for a, b in zip(edges[:-1], edges[1:])})
    return edges


def hairpins(k_p, k_m, rho, z, zp, split=1):
    """The six values along both hairpins (at mp.dps), panels halved split - 1 times."""
    k_p, k_m, rho, z, zp = mp.mpf(k_p), mp.mpc(k_m), mp.mpf(rho), mp.mpf(z), mp.mpf(zp)
    dz = z - zp
    total = [mp.mpc(0)] * 6
    for k in (k_p, k_m):
        on_cut = ffr.hairpin(k, k is k_p, k_p, k_m, rho, z, zp)
        edges = _edges(rho, k, dz, split)
        for e0, e1 in zip(edges[:-1], edges[1:]):
            total = ffr._add(total, ffr._gl(on_cut, e0, e1))
    return total


def compute(case):
    regime, k_p, k_m, rho, z, zp = case
    with mp.workdps(DPS):
        one = hairpins(k_p, k_m, rho, z, zp, 1)
        two = hairpins(k_p, k_m, rho, z, zp, 2)
        gap = float(max(abs(a - b) for a, b in zip(one, two)) / max(abs(b) for b in two))
        row = [complex(v) for v in two]
    return dict(regime=regime, k_p=k_p, k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp,
                row=[[v.real, v.imag] for v in row], gap=gap)


def load():
    """Stored rows: dicts with regime, k_p, k_m (complex), rho, z, zp, row (six
    complex) and gap."""
    rows = json.loads(DATA.read_text())["rows"]
    for r in rows:
        r["k_m"] = complex(*r["k_m"])
        r["row"] = [complex(*v) for v in r["row"]]
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    def key(regime, k_m, rho, z, zp):
        return (regime, complex(k_m), float(rho), float(z), float(zp))

    stored = ({key(r["regime"], r["k_m"], r["rho"], r["z"], r["zp"]): r for r in load()}
              if DATA.exists() else {})
    missing = [c for c in CASES if key(c[0], *c[2:]) not in stored]
    with multiprocessing.Pool(args.jobs) as pool:
        new = dict(zip([key(c[0], *c[2:]) for c in missing],
                       pool.map(compute, missing, chunksize=1)))
    rows = []
    for c in CASES:
        r = new.get(key(c[0], *c[2:])) or stored[key(c[0], *c[2:])]
        if isinstance(r["k_m"], complex):
            r = dict(r, k_m=[r["k_m"].real, r["k_m"].imag],
                     row=[[v.real, v.imag] for v in r["row"]])
        rows.append(r)
    failed = [r for r in rows if not r["gap"] <= 1e-14]
    rows = [r for r in rows if r["gap"] <= 1e-14]
    for r in rows + failed:
        print(r["regime"], r["rho"], r["z"], r["zp"], f"gap {r['gap']:.1e}", flush=True)
    text = json.dumps(dict(generated_by="tests/tall_route_reference.py", rows=rows),
                      indent=1) + "\n"
    tmp = DATA.with_suffix(".tmp")
    tmp.write_text(text)
    tmp.replace(DATA)
    if failed:
        raise SystemExit(f"{len(failed)} rows not stored: the two panel layouts differ by "
                         f"more than 1e-14")


if __name__ == "__main__":
    main()
