"""mpmath rows high above and below the interface, where the cut route's hairpins see
their decay factor rise by up to e^g before it falls (g = dz^2 kmax / (2 rho), the
growth; dz = z - zp): g from 16 to 32, z - zp from 20 to 300 in units of 1/kmax, far
beyond the heights the real-axis paths were measured at (10 / kmax).

Each row is tests/far_field_reference.cut_route at 30 + g / 2.3 + 10 digits, enough
that the rise (about g / 2.3 decimal digits, cancelled between the two sides of each
hairpin) leaves 30 digits; the route's contour deformation does not depend on the
height and was checked against the independent real-axis route in
tests/height_reference.py.  Among the rows are the points of two columns: one with a
single high member among members on the interface (the column must stay on the route),
and one reported to miss tol just above g = 16 on the real-axis paths.

    python tests/growth_reference.py     # compute and store (a few minutes)
"""
import json
import math
import pathlib

import mpmath as mp

import far_field_reference as ffr
from band_reference import load as load_rows

DATA = pathlib.Path(__file__).parent / "data" / "growth_reference.json"

# (regime, k_p, k_m, rho, z, zp)
K_DENSE = 4.58 - 0.98j
RHO_2000 = 2000.0 / abs(K_DENSE)        # rho kmax = 2000
CASES = [
    # A row 2.6e-10 off at tol 1e-10 on the real-axis paths (g = 16.0001, rho kmax 299),
    # with the members of its column on the interface.
    ("weak contrast", 1.0, 0.5 - 0.05j, 299.0, 48.908229880051884, -48.908229880051884),
    ("weak contrast", 1.0, 0.5 - 0.05j, 299.0, 0.0, 0.0),
    ("weak contrast", 1.0, 0.5 - 0.05j, 299.0, 0.01, -0.01),
    # One member at z - zp = 60 (g = 19.7) among members near the interface, rho kmax 2000.
    ("ground 4.58-0.98i", 1.0, K_DENSE, RHO_2000, 30.0, -30.0),
    ("ground 4.58-0.98i", 1.0, K_DENSE, RHO_2000, 0.01, -0.01),
    ("ground 4.58-0.98i", 1.0, K_DENSE, RHO_2000, 0.3, 0.0),
]


def growth_case(regime, k_m, x, growth, z_share):
    """A point at rho kmax = x and growth g, z = z_share dz and zp = (z_share - 1) dz."""
    kmax = max(abs(k_m), 1.0)
    rho = x / kmax
    dz = math.sqrt(2.0 * rho * growth / kmax)
    return (regime, 1.0, k_m, rho, z_share * dz, (z_share - 1.0) * dz)


# g = 16.1, 20 and 32 on other grounds and distances, the points all above, all below
# and shared.
CASES += [
    growth_case("lossless", 2.0 + 0j, 300.0, 16.1, 0.4),
    growth_case("contrast 20", 20.0 - 2j, 3000.0, 20.0, 1.0),
    growth_case("very lossy", 5 * complex(math.cos(0.7), -math.sin(0.7)), 150.0, 32.0, 0.0),
    growth_case("weak contrast", 0.5 - 0.05j, 30000.0, 32.0, 0.4),
]


def growth_of(k_p, k_m, rho, z, zp):
    return (z - zp) ** 2 * max(abs(k_m), k_p) / (2.0 * rho)


def load():
    """Stored rows: dicts with regime, k_p, k_m (complex), rho, z, zp and row."""
    return load_rows(DATA)


def main():
    rows = []
    for regime, k_p, k_m, rho, z, zp in CASES:
        digits = 30 + int(growth_of(k_p, k_m, rho, z, zp) / 2.3) + 10
        grade = 8 if abs(k_m) / k_p >= 10 else 0
        with mp.workdps(digits):
            row = [complex(v) for v in ffr.cut_route(k_p, k_m, rho, z, zp, grade)]
        rows.append(dict(regime=regime, k_p=k_p, k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp,
                         row=[[v.real, v.imag] for v in row]))
        print(regime, rho, z, zp, flush=True)
    DATA.write_text(json.dumps(rows, indent=1) + "\n")


if __name__ == "__main__":
    main()
