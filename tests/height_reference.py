"""mpmath rows at large heights for the cut route's tests: points far above and below the
interface (z - zp from 10 to 17 in units of 1/k_p), where the decay factor along the
route's hairpins first grows (dz^2 kmax / (2 rho) from 0.5 to 2) and the rows are tiny.

Each row is tests/far_field_reference.six_far at 30 digits: the cut route and the
independent real-axis route, which must agree to 1e-14 of the row's largest modulus
(they agree to 1e-22 or better but on the very lossy ground, 3e-15).
The real-axis route has no panel edge at a branch point k_m on the axis, so a lossless
ground is not among the cases (there the routes differ by 4e-9).

    python tests/height_reference.py     # compute and store (about a minute)
"""
import json
import math
import pathlib

import far_field_reference as ffr
from band_reference import load as load_rows

DATA = pathlib.Path(__file__).parent / "data" / "height_reference.json"

# (regime, k_p, k_m, rho kmax, growth dz^2 kmax / (2 rho)); z = 0.4 dz, zp = -0.6 dz.
CASES = [
    ("weak contrast", 1.0, 0.5 - 0.05j, 100.0, 1.0),
    ("weak contrast", 1.0, 0.5 - 0.05j, 300.0, 0.5),
    ("ground 2-0.1i", 1.0, 2 - 0.1j, 100.0, 2.0),
    ("ground 4.58-0.98i", 1.0, 4.58 - 0.98j, 300.0, 1.0),
    ("very lossy", 1.0, 5 * complex(math.cos(0.7), -math.sin(0.7)), 150.0, 1.0),
]


def geometry(case):
    regime, k_p, k_m, x, growth = case
    kmax = max(abs(k_m), k_p)
    rho = x / kmax
    dz = math.sqrt(2.0 * rho * growth / kmax)
    return rho, 0.4 * dz, -0.6 * dz


def load():
    """Stored rows: dicts with regime, k_p, k_m (complex), rho, z, zp, row and gap."""
    return load_rows(DATA)


def main():
    rows = []
    for case in CASES:
        rho, z, zp = geometry(case)
        row, gap = ffr.six_far(case[1], case[2], rho, z, zp)
        if not gap <= 1e-14:
            raise RuntimeError(f"{case}: the two routes differ by {gap:.1e}")
        rows.append(dict(regime=case[0], k_p=case[1], k_m=[case[2].real, case[2].imag], rho=rho,
                         z=z, zp=zp, row=[[v.real, v.imag] for v in row], gap=gap))
        print(case, f"gap {gap:.1e}", flush=True)
    DATA.write_text(json.dumps(rows, indent=1) + "\n")


if __name__ == "__main__":
    main()
