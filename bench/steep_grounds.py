"""Evidence for the real-axis paths on steep grounds (arg k_m < -pi/4).

On a steep ground the pole of T2 at lambda = k_p k_m / sqrt(k_p^2 + k_m^2) lies on the
principal sheet just below the real axis, within about k_p / (2 c^2) of k_p (c the
contrast): the column path's fixed panels resolve it only at a large enough p, and the
cut route does not serve such grounds.  This script measures, per band of rho kmax, the
worst row error of the batch path at rtol 1e-6 .. 1e-10 and of the column path at p = 3
.. 8 on grounds at arg k_m from -pi/4 - 0.035 to -pi/2 + 0.1 and contrasts 2 to 300 (and
the three grounds of the misses the front door gave there: 60 - 80i, 180 - 240i and
212 - 213i), rho kmax 10 .. 5e4 (12 distances per ground, each moved by an irregular
fraction of its step), four heights in units of 1/k_p (both points on the interface,
z = -zp = 1e-4 and 0.005, the source 0.03 down), and with --tall at the height reach
of the real-axis paths (TALL_HEIGHTS, TALL_NEAR), and with --near at rho kmax 0 .. 10
with both sets of heights.

The reference of a row is the column path at the highest p measured there (p = 8 below
rho kmax 1e4, 7 below 2.5e4, 6 beyond); its own error is bounded by its difference from
the batch path at rtol 1e-10 (whose adaptive panels close in on the pole), and every
error recorded is at least that difference: where the two paths disagree, no setting is
credited with more than they agree to.  tests/data/steep_reference.json
(mpmath along a contour of its own) checks the reference: tests/test_steep_grounds.py.

    nice python bench/steep_grounds.py --jobs 2 --save steep.json   # ~30 min
    nice python bench/steep_grounds.py --jobs 2 --tall --save tall.json
    nice python bench/steep_grounds.py --jobs 2 --near --save near.json
    python bench/steep_grounds.py --load steep.json tall.json near.json   # the tables
    python bench/steep_grounds.py --load steep.json tall.json near.json --emit \\
        > python/near_interface_accel/_steep_evidence.py

Run with OMP_NUM_THREADS=1 (set here before the extension loads).
"""
import argparse
import cmath
import json
import math
import multiprocessing
import os
import pathlib
import sys

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import _near_interface_accel as accel  # noqa: E402
from near_interface_accel import _rule, _settings  # noqa: E402

GX, GW = np.polynomial.legendre.leggauss(_settings.N_GAUSS)
ANGLES = (-math.pi / 4 - 0.035, -0.93, -1.1, -1.3, -math.pi / 2 + 0.1)
CONTRASTS = (2.0, 10.0, 50.0, 300.0)
EXTRA = (60 - 80j, 180 - 240j, 212 - 213j)
HEIGHTS = ((0.0, 0.0), (1e-4, -1e-4), (0.005, -0.005), (0.0, -0.03))
# --tall: heights at the real-axis paths' height reach, in units of 1/kmax (z - zp = 10
# everywhere, 50 below rho kmax = 100), the source deep and the height shared; 6
# distances per ground.
TALL_HEIGHTS = ((0.0, -10.0), (5.0, -5.0))
TALL_NEAR = ((0.0, -50.0), (25.0, -25.0))
TALL_COUNT = 6
# --near: rho kmax 0 and 5 distances over [0.05, 10), at both sets of heights.
NEAR_LO, NEAR_COUNT = 0.05, 5
X_LO, X_HI, COUNT = 10.0, 5e4, 12
RTOLS = (1e-6, 1e-8, 1e-9, 1e-10)
# The batch path's rtol beside the reference: below it the batch path refines to its
# depth at the rounding floor (95 s for one row at rtol 1e-12, 6 ms at 1e-10).
REF_RTOL = 1e-10
# Highest p measured at each rho kmax (the tables' memory: about 13 million nodes).
P_TOP = ((1e4, 8), (2.5e4, 7), (math.inf, 6))


def grounds():
    out = [complex(cmath.rect(c, a)) for a in ANGLES for c in CONTRASTS]
    return out + [complex(v) for v in EXTRA]


def cases(tall=False, near=False):
    out = []
    count = NEAR_COUNT if near else TALL_COUNT if tall else COUNT
    lo, hi = (NEAR_LO, X_LO) if near else (X_LO, X_HI)
    step = math.log(hi / lo) / count
    for g, k_m in enumerate(grounds()):
        kmax = max(abs(k_m), 1.0)
        for i in range(-1 if near else 0, count):
            frac = (0.5 + (i + 7 * g) * 0.6180339887) % 1.0
            x = 0.0 if i < 0 else lo * math.exp(step * (i + frac))
            rho = float(f"{x / kmax:.6g}")
            tall_heights = [(z / kmax, zp / kmax)
                            for z, zp in TALL_HEIGHTS + (TALL_NEAR if x < 100 else ())]
            heights = (list(HEIGHTS) + tall_heights if near else tall_heights if tall
                       else HEIGHTS)
            for z, zp in heights:
                if rho == 0.0 and z == zp:
                    continue                      # R = 0: no value
                out.append((k_m, rho, z, zp))
    return out


def row_error(got, ref):
    return float(np.abs(got - ref).max() / np.abs(ref).max())


def measure(case):
    k_m, rho, z, zp = case
    x = rho * max(abs(k_m), 1.0)

    def batch(rtol):
        return accel.near_interface_six_batch(1.0, k_m, [rho], [z], [zp], rtol, _settings.LAM_MULT,
                                              _settings.DEPTH, _settings.DETOUR, GX, GW)[0]

    def column(p):
        return accel.near_interface_six_columns(1.0, k_m, [rho], [0, 1], [z], [zp],
                                                _settings.LAM_MULT, p, _settings.DETOUR, 1, GX, GW)[0]

    top = next(p for end, p in P_TOP if x < end)
    cols = {p: column(p) for p in range(3, top + 1)}
    ref = cols[top]
    floor = row_error(batch(REF_RTOL), ref)
    return dict(k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp, rho_k=x, ref_gap=floor,
                batch={str(r): max(floor, row_error(batch(r), ref)) for r in RTOLS},
                columns={str(p): max(floor, row_error(v, ref)) for p, v in cols.items()})


def band_of(x):
    i = _rule.band_index(x)
    return _settings.BAND_NAMES[i] if i < len(_settings.BAND_NAMES) else None


def tables(records):
    ps = sorted({int(p) for r in records for p in r["columns"]})
    print("worst row error per band (steep grounds), batch rtol | column p")
    print("| rho kmax | " + " | ".join(f"rtol {r:g}" for r in RTOLS) + " | "
          + " | ".join(f"p {p}" for p in ps) + " | ref gap |")
    for name in _settings.BAND_NAMES:
        rs = [r for r in records if band_of(r["rho_k"]) == name]
        if not rs:
            continue
        b = [max(r["batch"][str(t)] for r in rs) for t in RTOLS]
        c = [max((r["columns"][str(p)] for r in rs if str(p) in r["columns"]), default=None)
             for p in ps]
        print(f"| {name} | " + " | ".join(f"{v:.1e}" for v in b) + " | "
              + " | ".join("" if v is None else f"{v:.1e}" for v in c)
              + f" | {max(r['ref_gap'] for r in rs):.1e} |")


def emit(records):
    """near_interface_accel/_steep_evidence.py: per band, the worst row error of each
    setting on the steep grounds."""
    print('"""The real-axis paths\' evidence on steep grounds (arg k_m < -pi/4), written by\n'
          'bench/steep_grounds.py --load (its runs: plain, --tall, --near) --emit\n'
          '(mpmath check: tests/test_steep_grounds.py).\n\n'
          'STEEP_BATCH_EVIDENCE[band][rtol] and STEEP_COLUMN_EVIDENCE[band][p]: the worst row '
          'error\nmeasured in each band of rho kmax on the steep grounds; a p not measured in a '
          'band is\nmissing there.\n"""')
    for title, kind, keys in (("STEEP_BATCH_EVIDENCE", "batch", [str(r) for r in RTOLS]),
                              ("STEEP_COLUMN_EVIDENCE", "columns", [str(p) for p in range(3, 9)])):
        typ = "float" if kind == "batch" else "int"
        print(f"{title}: dict[str, dict[{typ}, float]] = {{")
        for name in _settings.BAND_NAMES:
            rs = [r for r in records if band_of(r["rho_k"]) == name]
            if not rs:
                raise SystemExit(f"no record in band {name}")
            cells = []
            for k in keys:
                sel = [r[kind][k] for r in rs if k in r[kind]]
                # A setting counts in a band only where every row of the band has it.
                if len(sel) == len(rs):
                    cells.append(f"{float(k) if kind == 'batch' else int(k)!r}: {max(sel):.1e}")
            print(f'    "{name}": {{{", ".join(cells)}}},')
        print("}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--save")
    ap.add_argument("--load", nargs="+")
    ap.add_argument("--tall", action="store_true", help="the heights at the height reach")
    ap.add_argument("--near", action="store_true", help="rho kmax 0 .. 10, both sets of heights")
    ap.add_argument("--emit", action="store_true")
    args = ap.parse_args()
    if args.load:
        records = [r for f in args.load for r in json.loads(pathlib.Path(f).read_text())]
    else:
        todo = cases(args.tall, args.near)
        # The costliest rows (largest tables) first, so that the pool ends together.
        todo.sort(key=lambda c: -c[1] * abs(c[0]))
        records = []
        with multiprocessing.Pool(args.jobs) as pool:
            for i, r in enumerate(pool.imap_unordered(measure, todo)):
                records.append(r)
                if args.save and (i % 50 == 0 or i + 1 == len(todo)):
                    pathlib.Path(args.save).write_text(json.dumps(records) + "\n")
                if i % 50 == 0:
                    print(f"{i + 1} / {len(todo)}", file=sys.stderr, flush=True)
    if args.emit:
        emit(records)
    else:
        tables(records)


if __name__ == "__main__":
    main()
