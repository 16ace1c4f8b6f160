"""The cut route's evidence at strong contrasts, written by bench/contrast_reach.py --emit
over the mpmath rows of tests/contrast_reference.py (tests: tests/test_strong_contrast.py).

CONTRAST_ROUTE_EVIDENCE[level]: the worst row error of the route laid for each level of
tol over all rows (contrasts 268 .. 10000, rho kmax 30 .. 300001, z - zp up to
11.4 / kmax, the source down to 5.0 skin depths); CONTRAST_X_MIN and CONTRAST_X_MAX: the
nearest and farthest rho kmax measured.
"""
CONTRAST_ROUTE_EVIDENCE: dict[float, float] = {1e-06: 2.0e-09, 1e-08: 1.9e-11, 1e-10: 2.0e-13, 1e-12: 7.1e-14}
CONTRAST_X_MIN = 29.99998726880883
CONTRAST_X_MAX = 300000.6325479268
