"""mpmath rows at random geometries that the settings rule of
near_interface_accel.six_integrals was not derived from: a held-out check of the rule.

Grounds other than those of tests/band_reference.py (plus two of them at new
distances), rho kmax log-uniform over [1e2, 2.5e4], z - zp log-uniform over [1e-3, 1]
in units of 1/k_p (a fifth of the rows on the interface, z = zp = 0), split between z
and zp at random.  Each row is the cut route of tests/far_field_reference.py at 30
digits (graded hairpin for |k_m| / k_p >= 10), as in tests/band_reference.py.

    python tests/holdout_reference.py [--jobs 2]   # compute and store (a few minutes)
"""
import argparse
import json
import math
import multiprocessing
import pathlib
import random

import band_reference

DATA = pathlib.Path(__file__).parent / "data" / "holdout_reference.json"

GROUNDS = [0.7 - 0.02j, 1.5 - 0.3j, 3.5 - 0.5j, 8 - 1j, 2 + 0j, 12 - 0.5j,
           0.5 - 0.05j, 4.58 - 0.98j]
ROWS = 120
SEED = 20261214


def cases():
    rng = random.Random(SEED)
    out = []
    for i in range(ROWS):
        k_m = GROUNDS[i % len(GROUNDS)]
        kmax = max(abs(k_m), 1.0)
        x = math.exp(rng.uniform(math.log(1e2), math.log(2.5e4)))
        rho = float(f"{x / kmax:.6g}")
        if rng.random() < 0.2:
            z, zp = 0.0, 0.0
        else:
            dz = math.exp(rng.uniform(math.log(1e-3), math.log(1.0)))
            share = rng.random()
            z, zp = float(f"{share * dz:.4g}"), -float(f"{(1 - share) * dz:.4g}")
        out.append((f"held out {k_m}", 1.0, k_m, rho, z, zp))
    return out


def load():
    """Stored rows: dicts with regime, k_p, k_m (complex), rho, z, zp, row (six complex)."""
    return band_reference.load(DATA)


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()
    with multiprocessing.Pool(args.jobs) as pool:
        rows = pool.map(band_reference.record, cases(), chunksize=2)
    DATA.write_text(json.dumps(rows, indent=1) + "\n")
    print(f"{len(rows)} rows stored in {DATA}")
