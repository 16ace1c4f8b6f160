"""Far-field accuracy of the column path at rho = 1000, small heights.

Reference rows: tests/data/far_field_reference.json, written by
    python tests/far_field_reference.py
(mpmath at 30 digits along two independent contours, the imaginary axis with hairpins
around the branch cuts and the real axis with Hankel rays, which agree to 1e-18 of the
row's largest modulus or better).  Here the batch path stops near 2e-8 whatever rtol,
because the real section spans thousands of periods of J0(rho lambda) and is much
larger than the result; the column path at p = 8 reaches about 2e-10
(bench/accuracy_guide.py --full).
"""
import numpy as np

import _near_interface_accel as accel
from far_field_reference import load

GX, GW = np.polynomial.legendre.leggauss(16)


def test_column_path_p8_at_rho_1000():
    # All four heights of the ground k_m = 2 - 0.1i as members of one column (one table
    # of about 25 million nodes, a few GB while it lives).
    rows = [r for r in load() if r["rho"] == 1000.0 and r["k_m"] == 2 - 0.1j]
    assert len(rows) == 4
    z = np.array([r["z"] for r in rows])
    zp = np.array([r["zp"] for r in rows])
    got = accel.near_interface_six_columns(1.0, 2 - 0.1j, [1000.0], [0, len(rows)], z, zp,
                                           20.0, 8, 0.5, 0, GX, GW)
    ref = np.array([r["row"] for r in rows])
    err = np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)
    assert err.max() < 1e-9, err
