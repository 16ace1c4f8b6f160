"""The heights the real-axis paths' evidence reaches: per band of rho kmax near the
interface (height_reach), and higher on grounds like the measured lossy ones
(tall_reach)."""
from __future__ import annotations

import math

import numpy as np
import numpy.typing as npt

from ._settings import BAND_ENDS, BAND_NAMES, LAM_MULT

# Heights the real-axis paths' evidence reaches, per band of rho kmax: z - zp up to
# HEIGHT_REACH[band] / kmax.  Everywhere the band evidence above reaches 10 / kmax (the
# one-medium closed form reaches z - zp = 10 / k, the mpmath rows of two media 7.2 /
# kmax, held-out rows included).  Higher up, near the source axis, the factor
# e^(zp gamma_m - z gamma_p) makes the integrand decay fast along the real axis, and the
# paths hold to z - zp = 50 / kmax below rho kmax = 100.  Measured by
# bench/height_reach.py, the batch path at batch_rtol and the column path at column_p of
# the band, tol 1e-6, 1e-8, 1e-10 and 1e-12, against 46 mpmath rows at 30 digits
# (tests/tall_reference.py: k_p = 1, k_m = 20 - 15i, 4.58 - 0.98i, 0.5 - 0.05i, 3 and
# 2 - 0.1i at rho kmax 0.1, 3 and 30, the field point high, the source deep or the
# height shared in turn; z - zp = 200 / kmax at one row only) and the one medium in
# closed form (k = 1, rho k 0 .. 100, each split).  Worst row error over both paths
# and all tols:
#   z - zp (1/kmax)        10       20       50       100      200
#   mpmath  (0, 1)                  1.7e-14  1.1e-15  2.0e-15  2.4e-16
#           [1, 10)                 5.4e-16  1.0e-15  2.3e-15
#           [10, 100)               7.4e-12  6.2e-12  1.6e-3 (column path, k_m = 3,
#                                                     source deep)
#   one     0              3e-16    6e-16    8e-16    1.4e-15  3e-15
#           (0, 1)         6e-16    6e-16    8e-16    1.4e-15  3e-15
#           [1, 10)        6e-16    7e-16    1.6e-15  2.3e-15  6e-15
#           [10, 100)      3.3e-10  4.0e-10  2.4e-15  8.8e-15  2.1e-14
#           [100, 300)     1.2e-14  1.1e-14  3.7e-14  2.7e-15  7.1e-15
#   (the errors of 1.7e-14 .. 4e-10 are the batch path's at rtol 1e-6, taken at 1e-6;
#   at tol 1e-8 .. 1e-12 every cell below 100 / kmax is at most 8.8e-15.)  Every
#   mpmath row met tol / SAFETY on both paths at every tol up to 50 / kmax.  The loss is
#   the column path's on a lossless ground with the source deep, where e^(zp gamma_m)
#   does not decay below k_m: against the batch path (which met that mpmath row to
#   4.6e-15), at p = 4 .. 7 it agrees to 3e-15 up to -zp kmax = 55 at rho kmax 0, 3, 30
#   and 90, and is off by 1e-7 .. 6e-4 at 60 and 4e-6 .. 5e-2 at 70: a cliff just above
#   50.  So the reach is 50 / kmax below rho kmax = 100.
# Farther out the real-axis paths lose more than their bands say: at rho kmax = 299
# (k_m = 0.5 - 0.05i) and z - zp = 97.8 a row was off by 2.6e-10 at tol 1e-10 and
# 5.1e-11 at 1e-12.  A member above its band's reach that the cut route does not serve
# is refused, whatever tol.
HEIGHT_REACH_AWAY = 10.0
HEIGHT_REACH: dict[str, float] = {name: HEIGHT_REACH_AWAY for name in BAND_NAMES} | {
    "0": 50.0, "(0, 1)": 50.0, "[1, 10)": 50.0, "[10, 100)": 50.0}


def height_reach(band: int) -> float:
    """The largest z - zp, in units of 1/kmax, of the real-axis paths' evidence in the
    band (HEIGHT_REACH_AWAY beyond the last band)."""
    if band >= len(BAND_NAMES):
        return HEIGHT_REACH_AWAY
    return HEIGHT_REACH[BAND_NAMES[band]]

# Higher still, on grounds like the measured lossy ones, the real-axis paths hold up to
# z - zp = TALL_REACH / kmax in every band below rho kmax = 4e3 (TALL_BAND_LAST), where
# all of these hold (tall_reach):
# - the ground is of the measured kind: Re k_m > 0, 0 <= -Im k_m <= TALL_LOSS_MAX Re k_m
#   and |k_m| <= TALL_CONTRAST_MAX k_p (at contrast 117, k_m = 100 - 60i, the column
#   path missed the rows at rho kmax 3000 by 2.8e-6 at tol 1e-6 and 1.3e-8 at 1e-8 at
#   every height, as it does there near the interface, where the cut route serves);
# - the detour still passes over the ground's branch point, or that point lies far
#   below the real axis.  Above z - zp = 60 / (1.1 kmax) the e^-60 dead range ends the
#   detour at a = max(60 / (z - zp), 2.2 k_p) instead of 1.1 kmax (the batch path with
#   each point's z - zp, the column path with the column's least, so never a shorter
#   detour than the largest z - zp gives), and the real section from a then runs past
#   Re k_m.  With Re k_m TALL_DETOUR_MARGIN times inside a, or -Im k_m at least
#   TALL_LOSS_MIN Re k_m (4.58 - 0.98i: 0.214, the least lossy such ground measured),
#   every row held; on the lossless ground (k_m = 3) with the source deep the column
#   path's fixed panels meet the square-root point on the axis: off by 1e-5 .. 0.9 from
#   a = Re k_m on (the margin 1.09 is a = 3.27 at z - zp = 55 / kmax, where it agreed
#   with the batch path to 3e-15);
# - the ground's factor at the air's branch point is not much smaller than at normal
#   incidence: c = depth (Re gamma_m(k_p) - Re gamma_m(0)) <= TALL_CANCEL_MAX, depth the
#   largest -zp.  Far from the axis the row of a deep source then follows the wave's
#   attenuation along its slanted path, exponentially below the integrand near lambda =
#   0 that the real axis sums through J0's oscillation.  On the grounds with |k_m| < k_p
#   c is large (0.52 and 0.82 per unit depth on 0.7 - 0.3i and 0.5 - 0.05i, against
#   0.013 on 20 - 15i and 0.023 on 4.58 - 0.98i): the rows missed tol / SAFETY from
#   c = 7.7 on (1.8e-12 at tol 1e-12, rho kmax 100) and by up to all their digits at c
#   of 30 and more, where the cut route met the same mpmath rows to 3e-15.
# Measured by bench/height_reach.py --wide against the wide rows of
# tests/tall_reference.py (mpmath at 30 digits: k_p = 1, eight grounds, k_m = 20 - 15i,
# 4.58 - 0.98i, 10 - 5i, 0.7 - 0.3i, 100 - 60i, 2 - 0.1i, 0.5 - 0.05i and 3, rho kmax
# 0.1, 3, 30, 100, 300, 1e3 and 3e3, z - zp = 30, 60, 100, 200 and 300 / kmax, the
# field point high, the source deep, the height shared and z = 5 dz / 6 with zp = -dz /
# 6): the batch path at batch_rtol, the column path at column_p with the member alone
# and beside a member at z = zp = 0 (the full detour), at tol 1e-6 .. 1e-12.  Of the
# 1,058 rows the rule takes 670, and every one met tol / SAFETY on every path at every
# tol.  Worst row error over the rows taken:
#   band         tol 1e-6   1e-8      1e-10     1e-12
#   (0, 1)       4.4e-11    7.2e-12   1.5e-14   7.7e-15
#   [1, 10)      2.8e-9     1.7e-12   2.3e-14   6.8e-15
#   [10, 100)    3.5e-10    1.1e-13   7.9e-14   5.0e-14
#   [100, 300)   2.1e-11    2.1e-11   6.1e-14   8.3e-15
#   [300, 1e3)   1.3e-11    4.3e-12   1.2e-14   -
#   [1e3, 2e3)   6.2e-11    2.9e-12   7.1e-14   -
#   [2e3, 4e3)   9.5e-11    3.0e-11   -         -
#   (-: no path's setting reaches that tol in the band.)  The rows it leaves: the
#   lossless ground above 55 / kmax, the weak-loss ground 2 - 0.1i at depths of c > 2,
#   the grounds with |k_m| < k_p at depth and contrast 117 everywhere.  The one medium in
#   closed form (bench/height_reach.py without --wide: rho k 0 .. 3000, z - zp 10 ..
#   300, each split) held to 2.8e-12 at tol 1e-6 and 1.6e-13 at 1e-8 .. 1e-12 there.
TALL_REACH = 300.0
TALL_BAND_LAST = "[2e3, 4e3)"
TALL_LOSS_MIN = 0.2
TALL_LOSS_MAX = 0.75
TALL_DETOUR_MARGIN = 1.09
TALL_CANCEL_MAX = 2.0
TALL_CONTRAST_MAX = 25.0
# The rho kmax the tall reach ends at: the upper end of TALL_BAND_LAST.
TALL_X_END = BAND_ENDS[BAND_NAMES.index(TALL_BAND_LAST)]


def detour_end(k_p: float, kmax: float, dz: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """The detour's end a of the real-axis paths at the front door's lam_mult for the
    heights dz, after the e^-60 dead-range rule (the extension's rule, stated here for
    the reach only: a = 1.1 kmax unless 60 / dz < lam_mult kmax, then the larger of
    min(a, 60 / dz) and 2.2 k_p)."""
    with np.errstate(divide="ignore"):
        dead = 60.0 / dz
    a = np.full(dz.shape, 1.1 * kmax)
    short = ~(dead >= LAM_MULT * kmax)
    a[short] = np.maximum(np.minimum(a[short], dead[short]), 2.2 * k_p)
    return a


def tall_reach(x: npt.NDArray[np.float64], dz_max: npt.NDArray[np.float64],
               deep: npt.NDArray[np.float64], k_p: float, k_m: complex) -> npt.NDArray[np.bool_]:
    """True for columns (rho kmax x, largest z - zp dz_max, largest -zp deep) that the
    real-axis paths serve above their band's height reach (see TALL_REACH)."""
    kmax = max(abs(k_m), k_p)
    loss = -k_m.imag
    if not (k_m.real > 0.0 and 0.0 <= loss <= TALL_LOSS_MAX * k_m.real
            and abs(k_m) <= TALL_CONTRAST_MAX * k_p):
        return np.zeros(x.shape, dtype=bool)
    passed = ((loss >= TALL_LOSS_MIN * k_m.real)
              | (k_m.real * TALL_DETOUR_MARGIN <= detour_end(k_p, kmax, dz_max)))
    g0 = vertical_gamma_re(0.0, k_m)
    cancel = deep * (vertical_gamma_re(k_p, k_m) - g0)
    return ((x < TALL_X_END) & (dz_max * kmax <= TALL_REACH) & passed
            & (cancel <= TALL_CANCEL_MAX))


def vertical_gamma_re(lam: float, k: complex) -> float:
    """Re gamma(lam, k) at a real lam >= 0 on the front door's sheet (Re >= 0):
    Re sqrt(lam^2 - k^2), as the kernel's vertical_gamma gives on the real axis."""
    w = complex(lam * lam) - k * k
    return math.sqrt(max(0.0, 0.5 * (abs(w) + w.real)))
