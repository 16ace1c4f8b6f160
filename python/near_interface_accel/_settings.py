"""The front door's fixed settings and the grid of its rule: the contour and quadrature
settings every path runs with, the range of tol, the safety margin on measured errors,
and the bands of rho * kmax and levels of tol that the evidence is kept in."""
from __future__ import annotations

import numpy as np

LAM_MULT = 2.0
DETOUR = 0.5
DEPTH = 40
N_GAUSS = 16
GX, GW = np.polynomial.legendre.leggauss(N_GAUSS)

# Tolerances accepted at all: below TOL_MIN no band reaches tol with the margin
# (the best measured row errors are 1e-13 to 1e-12), above TOL_MAX a tolerance says
# little that 1e-2 would not.
TOL_MIN = 1e-12
TOL_MAX = 1e-2

# The measured worst error is multiplied by this before it is compared with tol:
# geometries between the measured ones, and heights or grounds not among them.
SAFETY = 3.0

# Upper ends of the bands of x = rho * kmax; a column with x above the last is refused.
BAND_ENDS = (0.0, 1.0, 10.0, 100.0, 300.0, 1e3, 2e3, 4e3, 7e3, 1e4, 1.5e4, 2.5e4, 5e4)
BAND_NAMES = ("0", "(0, 1)", "[1, 10)", "[10, 100)", "[100, 300)", "[300, 1e3)",
              "[1e3, 2e3)", "[2e3, 4e3)", "[4e3, 7e3)", "[7e3, 1e4)", "[1e4, 1.5e4)",
              "[1.5e4, 2.5e4)", "[2.5e4, 5e4]")

# The cut route's bands of x = rho * kmax and the levels of tol it is laid for.
ROUTE_BAND_ENDS = (10.0, 100.0, 300.0, 1e3, 2e3, 4e3, 7e3, 1e4, 1.5e4, 2.5e4, 5e4, 1e5,
                   3e5, 1e6)
ROUTE_BAND_NAMES = ("[10, 100)", "[100, 300)", "[300, 1e3)", "[1e3, 2e3)",
                    "[2e3, 4e3)", "[4e3, 7e3)", "[7e3, 1e4)", "[1e4, 1.5e4)", "[1.5e4, 2.5e4)",
                    "[2.5e4, 5e4)", "[5e4, 1e5)", "[1e5, 3e5)", "[3e5, 1e6]")
ROUTE_TOLS = (1e-6, 1e-8, 1e-10, 1e-12)
