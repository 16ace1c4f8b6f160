"""Evidence for the front door's smallest distance: the R = sqrt(rho^2 + (z - zp)^2) in
units of 1/kmax below which six_integrals refuses a point.

For each ground (one medium k_m = k_p = 1, whose rows are known in closed form, and
three grounds of the rule's evidence), each direction of the point from the source
(along rho, along z - zp with z = -zp, z = 0 and zp = 0, and two diagonals) and each tol
of 1e-4 .. 1e-12, it asks the paths for rows at R kmax = 10^-16 down to 10^-28 in
quarter decades, with the front door's distance refusal lifted, and records the
smallest R kmax down to which every row came back finite (and, for the one medium,
within tol of the closed form).  The front door serves R kmax >= R_MIN_KMAX, ten times
the largest of these (a decade of margin).

    python bench/tiny_distance.py          # prints the table
    python bench/tiny_distance.py --emit   # also writes python/near_interface_accel/_distance_evidence.py
"""
import os
import pathlib
import sys
import warnings

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

import near_interface_accel as nia  # noqa: E402
from near_interface_accel import _distance  # noqa: E402
from columns_reference import homogeneous_row_mp  # noqa: E402

GROUNDS = (1.0 + 0j, 4.58 - 0.98j, 20 - 15j, 2 - 0.1j)
DIRECTIONS = {"rho": (1.0, 0.0, 0.0), "z = -zp": (0.0, 1.0, -1.0), "zp = 0": (0.0, 1.0, 0.0),
              "z = 0": (0.0, 0.0, -1.0), "diagonal": (1.0, 1.0, -1.0),
              "rho and zp": (1.0, 0.0, -1.0)}
TOLS = (1e-4, 1e-6, 1e-8, 1e-10, 1e-12)
EXPONENTS = np.arange(-16.0, -28.01, -0.25)
OUT = HERE.parent / "python" / "near_interface_accel" / "_distance_evidence.py"


def smallest_served(k_m, direction, tol):
    """Smallest R kmax of EXPONENTS down to which every row was finite (and, on one
    medium, within tol of the closed form); None if the first already failed."""
    kmax = max(1.0, abs(k_m))
    d = np.array(direction, float)
    d /= np.hypot(d[0], d[1] - d[2])
    served = None
    for e in EXPONENTS:
        r = 10.0 ** e / kmax
        rho, z, zp = d * r
        try:
            row = nia.six_integrals(1.0, k_m, [rho], [z], [zp], tol=tol)[0]
        except (RuntimeError, ValueError):
            return served
        if not np.isfinite(row).all():
            return served
        if k_m == 1.0:
            ref = homogeneous_row_mp(1.0, rho, z, zp)
            if not np.abs(row - ref).max() <= tol * np.abs(ref).max():
                return served
        served = float(10.0 ** e)
    return served


def main(emit):
    warnings.simplefilter("ignore", RuntimeWarning)
    _distance.R_MIN_KMAX = 0.0   # the refusal lifted: what the paths themselves serve
    table = {}
    for k_m in GROUNDS:
        for name, d in DIRECTIONS.items():
            for tol in TOLS:
                s = smallest_served(k_m, d, tol)
                table[(str(k_m), name, tol)] = s
                print(f"{k_m!s:>14} {name:>11} tol {tol:g}: served down to R kmax = {s}",
                      flush=True)
    worst = max(v if v is not None else np.inf for v in table.values())
    r_min = float(f"{10.0 * worst:.3g}")   # ten times, rounded to three digits
    print(f"largest smallest-served R kmax {worst:.3g}; R_MIN_KMAX = {r_min:.3g}")
    if emit:
        lines = ['"""The front door\'s smallest distance, written by bench/tiny_distance.py --emit.',
                 "",
                 "SERVED_DOWN_TO[(ground, direction, tol)]: the smallest R kmax (R = sqrt(rho^2 +",
                 "(z - zp)^2)) down to which the paths gave finite rows (on one medium within tol",
                 "of the closed form), in quarter decades from 1e-16; R_MIN_KMAX: ten times the",
                 'largest of them, the smallest R kmax six_integrals serves.',
                 '"""',
                 "SERVED_DOWN_TO: dict[tuple[str, str, float], float] = {"]
        for key, v in table.items():
            lines.append(f"    {key!r}: {v!r},")
        lines += ["}", f"R_MIN_KMAX = {r_min!r}", ""]
        OUT.write_text("\n".join(lines))
        print(f"wrote {OUT}")


if __name__ == "__main__":
    main("--emit" in sys.argv[1:])
