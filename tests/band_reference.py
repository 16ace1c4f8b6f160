"""mpmath rows at many distances between rho kmax = 1e2 and 5e4, for the settings rule of
near_interface_accel.six_integrals, and at 8 distances per ground from 5e4 to 1e6 for the
cut route's range.

Beyond rho kmax of a few thousand the row error of both extension paths swings by 10 to
100 times between nearby distances, so a few distances per ground do not bound it.
These rows sample that range densely: for each ground, 24 distances log-spread over
[2e3, 5e4] in rho kmax, 10 over [5e2, 2e3) and 8 over [1e2, 5e2), each moved by a fixed irregular
fraction of its step so that no two grounds share a phase pattern, at three heights
(both points on the interface, z - zp = 0.01 and 0.3 in units of 1/k_p).

Each row is the cut route of tests/far_field_reference.py (imaginary axis and a hairpin
around each vertical branch cut, everything decaying like e^(-rho t), no oscillation
to cancel) at 30 digits; that route agrees with the independent axis route to 1e-23 of
the row's largest modulus at rho = 3000 and 1e4 (tests/data/far_field_reference.json).
With a strong contrast the pole of T2 comes near the branch point k_p, so grounds with
|k_m| / k_p >= 10 use the route's graded hairpin.  The script's --check recomputes a
sample of stored rows at 36 digits with four more halvings of the grading; rounded to
double precision they must agree to 1e-15 of the row's largest modulus.  (For every
ground the route also agrees with both extension paths to 2e-11 or better at rho = 30
and 300 and at rho kmax = 1e3, where both paths are accurate.)

    python tests/band_reference.py [--jobs 2]    # compute the rows not yet stored, and
                                                  # store all (5 minutes on two cores)
    python tests/band_reference.py --check 12    # recompute 12 stored rows another way
"""
import argparse
import json
import math
import multiprocessing
import pathlib

import mpmath as mp

import far_field_reference as ffr

DATA = pathlib.Path(__file__).parent / "data" / "band_reference.json"

# (label, k_p, k_m): moderate grounds, a lossless one, weak and strong contrast.
GROUNDS = [
    ("ground 2-0.1i", 1.0, 2 - 0.1j),
    ("ground 4.58-0.98i", 1.0, 4.58 - 0.98j),
    ("lossless", 1.0, 3 + 0j),
    ("contrast 0.5", 1.0, 0.5 - 0.05j),
    ("contrast 20", 1.0, 20 - 2j),
]
# (z, zp) in units of 1/k_p.
HEIGHTS = [(0.0, 0.0), (0.005, -0.005), (0.1, -0.2)]
# Segments of rho kmax (low end, high end, distances): the rule's far bands, and below
# them the bands that the other reference sets measure at a few distances only.
# Beyond 5e4, up to 1e6, the cut route's own range (the real-axis paths stop at 5e4).
SEGMENTS = [(2e3, 5e4, 24), (5e2, 2e3, 10), (1e2, 5e2, 8), (5e4, 1e6, 8)]


def distances(ground_index, k_p, k_m, segment):
    """rho of the ground's distances in one segment: log-spread over it in rho kmax, each
    shifted by a golden-ratio sequence fraction of a step, rounded to 5 digits."""
    lo, hi, count = segment
    kmax = max(abs(k_m), k_p)
    step = math.log(hi / lo) / count
    out = []
    for i in range(count):
        frac = (0.5 + (i + 7 * ground_index) * 0.6180339887) % 1.0
        x = lo * math.exp(step * (i + frac))
        out.append(float(f"{x / kmax:.5g}"))
    return out


def cases():
    out = []
    for g, (label, k_p, k_m) in enumerate(GROUNDS):
        for segment in SEGMENTS:
            for rho in distances(g, k_p, k_m, segment):
                for z, zp in HEIGHTS:
                    out.append((label, k_p, k_m, rho, z, zp))
    return out


def grade_of(k_p, k_m):
    return 8 if abs(k_m) / k_p >= 10 else 0


def compute(case, dps=ffr.DPS, extra_grade=0):
    label, k_p, k_m, rho, z, zp = case
    with mp.workdps(dps):
        row = ffr.cut_route(k_p, k_m, rho, z, zp, grade_of(k_p, k_m) + extra_grade)
        return [complex(v) for v in row]


def record(case):
    label, k_p, k_m, rho, z, zp = case
    row = compute(case)
    return dict(regime=label, k_p=k_p, k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp,
                row=[[v.real, v.imag] for v in row])


def load(path=DATA):
    """Stored rows of a reference file (this one by default): dicts with regime, k_p,
    k_m (complex), rho, z, zp and row (six complex)."""
    rows = json.loads(pathlib.Path(path).read_text())
    for r in rows:
        r["k_m"] = complex(*r["k_m"])
        r["row"] = [complex(*v) for v in r["row"]]
    return rows


def check(count):
    """Recompute count stored rows, spread over the file, at 36 digits with four more
    halvings of the hairpin grading; return the largest relative difference."""
    rows = load()
    worst = 0.0
    picks = sorted({round(i * (len(rows) - 1) / max(1, count - 1)) for i in range(count)})
    for r in (rows[i] for i in picks):
        case = (r["regime"], r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"])
        other = compute(case, dps=36, extra_grade=4)
        gap = max(abs(a - b) for a, b in zip(r["row"], other)) / max(abs(b) for b in other)
        print(f"{case}: {gap:.1e}", flush=True)
        worst = max(worst, gap)
    return worst


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--check", type=int, default=0, help="recompute this many stored rows")
    args = ap.parse_args()
    if args.check:
        worst = check(args.check)
        print(f"largest difference {worst:.1e}")
        raise SystemExit(0 if worst <= 1e-15 else 1)
    stored = {(r["regime"], r["rho"], r["z"], r["zp"]): r
              for r in (json.loads(DATA.read_text()) if DATA.exists() else [])}
    todo = [c for c in cases() if (c[0], c[3], c[4], c[5]) not in stored]
    with multiprocessing.Pool(args.jobs) as pool:
        for r in pool.map(record, todo, chunksize=4):
            stored[(r["regime"], r["rho"], r["z"], r["zp"])] = r
    rows = [stored[(c[0], c[3], c[4], c[5])] for c in cases()]
    DATA.write_text(json.dumps(rows, indent=1) + "\n")
    print(f"{len(rows)} rows stored in {DATA}")
