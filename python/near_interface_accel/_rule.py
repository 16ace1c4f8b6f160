"""The front door's path rule: the settings and the path of every column, chosen from tol.

The rule.  Every setting is chosen from tol and the dimensionless geometry of a column
(x = rho * kmax, kmax = max(|k_m|, k_p)):

- lam_mult = 2 on both paths.  The real section [a, b] then ends at 2 kmax, where the
  Hankel rays take over; with b = 20 kmax it spans thousands of periods of J0(rho lambda)
  whose cancellation amplifies rounding.  Worst row error over all references with
  rho kmax <= 5e3 (the lam_mult table below): 2 is never worse than 20, and within a
  factor 3 of 1.5; 2 keeps its distance from 1.1, below which the section would end
  before the detour does.  Over the dense rows (rho kmax 1e2 .. 5e4, unscaled units,
  p = 6 and rtol 1e-10), 1.5 gave each band's worst error within a factor 3 of 2's,
  lower in most bands (3 times at [1e4, 2.5e4)), yet single rows up to 3 times
  (columns) and 20 times (batch) worse; it was not measured in scaled units or at the
  other p, so the rule keeps 2.
- detour 0.5 and the 16-point Gauss-Legendre rule on both paths; batch depth 40 (it
  is reached only by an rtol far below the rounding floor).  Measured at rtol 1e-10 and
  p = 5 over all references: detour 0.25, 0.5 and 1 agree within a factor 2 in every
  band.  On the batch path 8, 16 and 24 points agree within a factor 3 (8: 1e-11 where
  16 gives 3e-12 at rho kmax [1e2, 1e3)); 8 points take twice the time, 24 points 20%
  less beyond rho kmax 1e3 and 30% more below it.  On the column path 8 points at p = 5
  (the nodes of 16 at p = 4) give 5e-11 where 16 at p = 4 gives 8e-13 (rho kmax
  [1e2, 1e3)), and 24 points at p = 5 no better than 16 for 1.5 times the nodes.
- the batch path's rtol and the column path's p: the loosest rtol (at most tol) and
  one more than the smallest p whose worst measured row error in the column's band of
  x, times SAFETY, is at most tol (tables BATCH_EVIDENCE and COLUMN_EVIDENCE below).
  A band where neither path reaches tol raises ValueError: with these contours the
  rounding of double precision does not deliver it there.
- the path: the cheapest estimate of CPU time among the paths that meet tol: members
  times the batch path's measured time per triple in the band; table nodes times
  (members + table cost) at the column path's measured rate; and, for columns it serves
  (see ROUTE_FROM below), the cut route's nodes times its rates per member and per
  table.  The cut route is chosen for nearly every column it serves: laid for tol it
  meets 1e-12 where the real-axis paths reach 1e-10 at best, at a cost that does not
  grow with the distance, and from rho kmax = 10 on a table costs less than one point
  of the batch path.

The evidence tables hold the worst row error (largest |error| over the row's largest
modulus) measured by bench/rule_evidence.py --full over every independent reference of the
tests, in each band of x: the far-field rows (mpmath at 30 digits along two contours,
k_p = 1, k_m = 2 - 0.1i and 4.58 - 0.98i, rho 0.1 .. 1e4, z - zp 0.01 .. 1), the one
medium in closed form (rho k 0 .. 1e4, z - zp 0 and 1e-5 .. 10), the mpmath rows of the
hard regimes (contrast 0.5 and 300, lossless and nearly lossless ground, z - zp = 1e-5,
both points on the interface), the dense mpmath rows (five grounds, k_m = 2 - 0.1i,
4.58 - 0.98i, 3, 0.5 - 0.05i and 20 - 2i, each at 42 distances from rho kmax = 1e2 to
5e4 and three heights, z - zp = 0, 0.01 and 0.3), and all of them again in scaled units
(k times 2^-10 and 2^6; the column path on the dense rows beyond rho kmax = 2e3 in
units scaled by 2^-10 only, at p >= 5, since 2^6 gave the same errors on every other
row).  Beyond rho kmax of about 300 the row error swings by 10 to 100 times between
nearby distances, so only the dense rows bound it; the worst rows there are the weak
contrast (k_m = 0.5 - 0.05i), then k_m = 2 - 0.1i and the lossless ground, in units
scaled by 2^-10, at every height.

Held out: 120 mpmath rows at random geometries (tests/holdout_reference.py: eight
grounds, six of them new, rho kmax 1e2 .. 2.5e4, z - zp 0 and 1e-3 .. 1), in units and
scaled by 2^-10, stayed within tol wherever the rule accepted it: at worst 0.13 of tol
at 1e-6, 0.24 at 1e-8, 0.31 at 1e-9 and 0.05 at 1e-10.
"""
from __future__ import annotations

import math
from typing import Any, NamedTuple

import numpy as np
import numpy.typing as npt

from . import _chunks, _tables
from ._evidence import BATCH_EVIDENCE, BATCH_SECONDS, COLUMN_EVIDENCE
from ._contrast_evidence import CONTRAST_ROUTE_EVIDENCE, CONTRAST_X_MAX, CONTRAST_X_MIN
from ._media import CONTRAST_MAX, steep_ground, strong_contrast
from ._reach import TALL_REACH, TALL_X_END, height_reach, tall_reach
from ._route_evidence import ROUTE_EVIDENCE, ROUTE_GAUSS
from ._steep_evidence import STEEP_BATCH_EVIDENCE, STEEP_COLUMN_EVIDENCE
from ._settings import (BAND_ENDS, BAND_NAMES, LAM_MULT, N_GAUSS, ROUTE_BAND_ENDS,
                        ROUTE_BAND_NAMES, ROUTE_TOLS, SAFETY, TOL_MIN)

# lam_mult, worst row error at rtol 1e-10 (batch) and p = 5 (columns), rho kmax <= 5e3:
#   batch       1.5     2       3       5       20      columns  1.5     2       3       5       20
#   0           7e-16   2e-15   6e-16   7e-16   7e-16            8e-16   1e-15   6e-16   9e-16   7e-16
#   (0, 1)      1e-15   6e-15   1e-15   2e-15   8e-14            2e-15   1e-15   2e-15   1e-15   4e-14
#   [1, 10)     5e-15   2e-14   2e-14   6e-14   3e-13            8e-15   6e-15   2e-14   2e-14   4e-14
#   [10, 100)   3e-14   3e-14   9e-14   4e-13   5e-11            2e-14   2e-14   2e-14   2e-14   6e-13
#   [100, 1e3)  1e-12   3e-12   3e-12   3e-11   8e-10            1e-13   2e-13   1e-12   5e-12   5e-10
#   [1e3, 5e3]  3e-11   2e-11   2e-11   2e-11   3e-8             2e-12   5e-12   3e-11   3e-10   1e-8

# p = 2 met every tol near the origin, but with a 2.4e-7 worst case further out it
# leaves no margin for geometries between the measured ones: the column path starts at
# p = 3.
P_MIN = 3
# The column path's error is not a function of rho kmax alone: it depends on the ground
# and swings between nearby distances.  One resolution step more than the evidence asks
# for is the column path's margin, on top of SAFETY.  Without it the held-out rows still
# met tol, but with less to spare: 0.70 of tol at 1e-8 and 0.68 at 1e-9 (k_m = 0.5 -
# 0.05i, rho kmax = 8.2e3, units scaled by 2^-10) against 0.24 and 0.31 with it; and
# while the evidence lacked the scaled rows at p = 3 and 4 they missed 1e-8 by 3.7
# times.  The step doubles the table.  P_MAX bounds the table: about 13 million nodes
# (2 GB) at rho kmax = 5e4.
P_MARGIN = 1
P_MAX = 7

# Column path on one thread (measured at rho = 10 .. 3000, p = 3 .. 7, against the node
# estimate of table_nodes): 3e-9 to 4.5e-9 s per member and table node (the member
# sums), and building and finishing a table costs about 50 member-nodes per node.
MEMBER_NODE_SECONDS = 4.5e-9
TABLE_COST_MEMBERS = 50.0

# The cut route (_tables.route_rows): the real-axis integral turned onto the imaginary
# axis and hairpins around the vertical branch cuts, where the Hankel factors decay
# like e^(-rho t) and nothing oscillates, so nothing cancels.  Its panels are laid for
# a tolerance: each panel's Gauss error bound a small share of it, each section ending
# where its factor has decayed below it (src/route/cut_route.cpp).  The front door lays
# it for ROUTE_TOLS level at or below tol (route_rule) with the rule size ROUTE_GAUSS
# of that level, chosen by measurement (bench/rule_evidence.py --paths route): the
# fewest nodes whose worst error, times SAFETY, meets the level in every band.  It is
# taken where it applies:
# - ROUTE_FROM <= rho kmax <= ROUTE_TO: the references reach that far each way
#   (far-field, one-medium and hard-regime rows from rho kmax 10, the dense rows to
#   1e6).  Below 10 the rows at rho kmax 1 to 2 on the smallest heights missed
#   1e-6 .. 1e-10 by 1.2 to 2 times with the rule's margin (the real-axis paths are
#   accurate there);
# - a passive ground with Re eps >= 0: Re k_m > 0 and -pi/4 <= arg k_m <= 0.  Beyond
#   -pi/4 the pole of T2 moves onto the sheet that the route sweeps, and the route
#   would need its residue;
# - heights within ROUTE_HEIGHT_EVIDENCE at tol.  Along a hairpin the decay factor of
#   one side grows like e^(h sigma sqrt(2 k)) (h = z or -zp) against the Hankel factor's
#   e^(-rho sigma^2), so the integrand rises by up to e^(h^2 k / (2 rho)) before it
#   decays; the two sides of the hairpin cancel that rise, and their rounding is what is
#   lost.  Two growths measure it: the total g = dz^2 kmax / (2 rho) (dz = z - zp) and
#   the side's s = max(z, -zp)^2 kmax / (2 rho).
#   Against the column path at p = 8 (bench/route_growth.py; only rows where the route's
#   difference is above 3 times the column path's difference from the batch path count),
#   the route laid for each level as route_rule lays it, rho kmax 100 .. 1e3 (one-sided
#   heights to 1e4), six grounds (k_m = 0.5 - 0.05i, 0.7, 2, 4.58 - 0.98i, 20 - 2i,
#   5 e^-0.7i), the whole height on one side (s = g) or shared (z = 0.25, 0.5, 0.75 of
#   dz, g up to 4 s), the worst per level:
#     level                  1e-6     1e-8     1e-10    1e-12
#     one-sided g<=8         1.5e-10  7.0e-13  -        1.6e-14  (k_m = 0.5 - 0.05i, 0.7)
#     one-sided g<=12        7.4e-10  7.0e-13  1.6e-13  3.3e-13  (k_m = 0.7, 2)
#     one-sided g<=16        3.8e-9   2.6e-12  2.8e-12  2.0e-12  (k_m = 0.5 - 0.05i, 0.7, 2)
#     one-sided g=20         2.1e-8   2.2e-11  2.0e-11  1.9e-11
#     shared s<=8, g<=32                                1.3e-13  (k_m = 0.7, z = -zp)
#     shared s<=12, g<=48    2.0e-11  3.9e-11  1.2e-12  8.2e-13  (k_m = 4.58 - 0.98i, 0.7)
#   (-: below the reference's own difference.)  Grounds with |k_m| >= 4.58 lost nothing
#   measurable at level 1e-10 and 1e-12.  The panels budget each length by the sum of
#   the Gaussian's and the decay factor's rates (src/route/cut_route.cpp); laid by the
#   smaller of the two caps, the same columns lost up to 1.6e-6 at level 1e-6, 3e-9 at
#   1e-10 and 5e-11 at 1e-12 already at g = 4.  So
#   s <= 12 with g <= 48 serves every tol of the levels 1e-6 .. 1e-10 and tol >= 2.5e-12
#   at level 1e-12, where s <= 8 with g <= 32 and g <= 12 serve every tol; g <= 16 (any
#   s) serves tol >= 6e-12 at level 1e-12 and every tol of the looser levels; nothing
#   else is taken.
#   The total growth overstates the loss on a strong contrast: along the hairpin at k_p
#   only gamma_p jumps across the cut, so only the field point's factor rises there,
#   like e^(s_p), s_p = z^2 k_p / (2 rho); along the hairpin at k_m only gamma_m jumps,
#   and only the source's rises, like e^(s_m), s_m = zp^2 |k_m| / (2 rho).  The other
#   gamma keeps its root, whose factor decays there when Re k_m is well above k_p; on
#   a weak ground, Re k_m < k_p, the hairpin at k_m runs where gamma_p's factor grows
#   as well (k_m = 0.7 with both sides at h = 12, g = 58: 2.2e-11 at level 1e-12, where
#   the grounds with Re k_m >= 2 k_p lose at most 3.4e-12 at g up to 962), and there
#   the rows of k_m = 0.5 - 0.05i with the source deep are too small for the reference
#   from rho kmax 300 on.  So the per-hairpin regions are taken only on grounds with
#   Re k_m >= ROUTE_HAIRPIN_MIN_RE k_p.  On 20 - 15i the box rho >= 10, z <= 10,
#   zp >= -2 has s_p, s_m <= 5 where g reaches 180.  In these growths (bench/
#   route_growth.py: the field point alone at s_p = h, the source alone at s_m = h, or
#   both at h; six grounds, k_m = 2, 4.58 - 0.98i, 20 - 2i, 5 e^-0.7i, 20 - 15i and
#   60 - 20i; rho kmax 100 .. 1e4; only rows where the route's difference is above 3
#   times the column path's difference from the batch path count), the worst per level:
#     level                  1e-6     1e-8     1e-10    1e-12
#     h = max(s_p, s_m) <= 8 1.7e-10  5.5e-11  9.1e-13  3.9e-13
#     h <= 12                8.1e-10  5.5e-11  4.6e-12  3.4e-12
#     h <= 16                4.2e-9   5.5e-11  4.9e-11  4.3e-11
#   (the worst rows: h <= 8 on k_m = 4.58 - 0.98i, 20 - 15i, 60 - 20i and 20 - 2i; h <= 12
#   on 4.58 - 0.98i and 20 - 15i; h <= 16 on 2, 20 - 15i and 20 - 2i, mostly at rho kmax
#   1e4)
#   with total growths g up to 641 (h <= 8) and 962 (h <= 12).  They are taken with
#   g <= 640 and only at the measured rho kmax, ROUTE_HAIRPIN_X_MIN ..
#   ROUTE_HAIRPIN_X_MAX: the route's table is laid for the whole height dz on both
#   hairpins, so that its node count grows with g as rho kmax falls (at rho kmax 100 on
#   60 - 20i, g = 759 would take more than the table's cap of 2^20 nodes; with g <= 640
#   over contrasts up to 300, at most 2.9e5 nodes).  So h <= 8 serves tol >= 1.2e-12 at
#   level 1e-12 and every tol of the looser levels, and h <= 12 tol >= 1.1e-11 at level
#   1e-12 and every tol of the looser levels.  tests/tall_route_reference.py checks the
#   route against mpmath rows at such points.
#   (tests/height_reference.py checks the route against mpmath at g 0.5 to 2, both
#   routes; tests/test_cut_route.py the highest columns served at each level against the
#   column path.)
# - the two vertical cuts apart: |Re k_m - k_p| >= ROUTE_CUT_SEPARATION k_p, or
#   k_m = k_p; from ROUTE_NEAR_CUTS_FROM on when they are less than ROUTE_CUTS_APART
#   k_p apart.  Nearer, the two hairpins' near-singular parts cancel, and on one line
#   the hairpin at k_p runs along the cut of k_m.  Against the column path at p = 7
#   (k_m = 1 + d + i Im k_m, d = 5e-4 and 9.9e-4, Im k_m = -1e-6, -1e-3 and -0.1, three
#   heights) the route laid for each level held 0.07 of it at rho kmax 300 and 1000, and
#   at 30 missed 1e-12 by up to 1.2 times (d = 5e-4; 0.42 of it at 9.9e-4);
# - where the worst error measured in its band at that level (ROUTE_EVIDENCE), times
#   SAFETY, is at most tol.
ROUTE_FROM = 10.0
ROUTE_TO = 1e6
ROUTE_CUT_SEPARATION = 5e-4
ROUTE_CUTS_APART = 1e-3
ROUTE_NEAR_CUTS_FROM = 100.0
# Regions of heights the route serves at each ROUTE_TOLS level it is laid for: (largest
# side growth s, largest total growth g, worst row error measured in the region).
ROUTE_HEIGHT_EVIDENCE: dict[float, tuple[tuple[float, float, float], ...]] = {
    1e-6: ((12.0, 48.0, 7.4e-10), (16.0, 16.0, 3.8e-9)),
    1e-8: ((12.0, 48.0, 3.9e-11), (16.0, 16.0, 2.6e-12)),
    1e-10: ((12.0, 48.0, 1.2e-12), (16.0, 16.0, 2.8e-12)),
    1e-12: ((8.0, 32.0, 1.3e-13), (12.0, 12.0, 3.3e-13), (12.0, 48.0, 8.2e-13),
            (16.0, 16.0, 2.0e-12)),
}
# Regions in the per-hairpin growths at each level: (largest h = max(s_p, s_m), largest
# total growth g measured in the region, worst row error measured in the region).
ROUTE_HAIRPIN_MIN_RE = 2.0
ROUTE_HAIRPIN_X_MIN = 100.0
ROUTE_HAIRPIN_X_MAX = 1e4
ROUTE_HAIRPIN_EVIDENCE: dict[float, tuple[tuple[float, float, float], ...]] = {
    1e-6: ((8.0, 640.0, 1.7e-10), (12.0, 640.0, 8.1e-10)),
    1e-8: ((8.0, 640.0, 5.5e-11), (12.0, 640.0, 5.5e-11)),
    1e-10: ((8.0, 640.0, 9.1e-13), (12.0, 640.0, 4.6e-12)),
    1e-12: ((8.0, 640.0, 3.9e-13), (12.0, 640.0, 3.4e-12)),
}

# Its cost on one thread (bench/route_cost.py, rho kmax 14 .. 1.4e4, k_m = 4.58 - 0.98i
# and 20 - 15i): 3.4e-9 to 4.1e-9 s per member and route node (one exponential and six
# products in vector lanes), and 1e-7 to 1.2e-7 s per node to lay the table (an
# H0^(2) evaluation per node pair in blocks, the kernel's six terms per node); 64 to
# 600 nodes at tol 1e-6 .. 1e-12.
ROUTE_MEMBER_NODE_SECONDS = 4.0e-9
ROUTE_TABLE_NODE_SECONDS = 1.1e-7


def route_level(tol: float) -> float:
    """The ROUTE_TOLS level the route is laid for at tol: the largest at most tol (the
    smallest level for a tol below all of them)."""
    below = [t for t in ROUTE_TOLS if t <= tol]
    return max(below) if below else min(ROUTE_TOLS)


# The Gauss rule of each level, computed once: leggauss solves an eigenproblem through
# LAPACK, whose BLAS threads would otherwise wake on every call.
ROUTE_RULES: dict[float, tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]] = {
    level: np.polynomial.legendre.leggauss(n) for level, n in ROUTE_GAUSS.items()}


def route_rule(tol: float) -> dict[str, Any]:
    """The arguments gx, gw and tol of _tables.route_rows and route_nodes for tol."""
    level = route_level(tol)
    gx, gw = ROUTE_RULES[level]
    return dict(gx=gx, gw=gw, tol=level)


def route_band_index(x: float) -> int:
    """Index of the route's band of x = rho * kmax; -1 outside [ROUTE_FROM, ROUTE_TO]."""
    return int(route_band_indices(np.array([float(x)]))[0])


def route_band_indices(x: npt.NDArray[np.float64]) -> npt.NDArray[np.intp]:
    """route_band_index of every x, by one sorted search: the number of inner band ends
    at most x, the last band closed at ROUTE_TO."""
    band = np.minimum(np.searchsorted(ROUTE_BAND_ENDS[1:], x, side="right"),
                      len(ROUTE_BAND_NAMES) - 1)
    band[~((x >= ROUTE_FROM) & (x <= ROUTE_TO))] = -1
    return band


def route_meets_all(x: npt.NDArray[np.float64], tol: float,
                    strong: bool = False) -> npt.NDArray[np.bool_]:
    """route_meets at every x."""
    level = route_level(tol)
    errors = np.array([ROUTE_EVIDENCE[level][name] for name in ROUTE_BAND_NAMES]
                      + [np.inf])                                   # the last: outside
    err = errors[route_band_indices(x)]
    if strong:
        err = np.maximum(err, CONTRAST_ROUTE_EVIDENCE[level])
        err[~((x >= CONTRAST_X_MIN) & (x <= CONTRAST_X_MAX))] = np.inf
    meets: npt.NDArray[np.bool_] = err * SAFETY <= tol
    return meets


# Above CONTRAST_MAX (_media) the route alone was measured: on its bands' evidence and
# the worst error over all the strong-contrast rows (CONTRAST_ROUTE_EVIDENCE), at rho
# kmax CONTRAST_X_MIN .. CONTRAST_X_MAX and heights z - zp up to CONTRAST_HEIGHT_REACH /
# kmax: 5 skin depths 1 / |Im k_m| on these grounds near arg k_m = -pi/4 (5 sqrt 2 =
# 7.0711 at the deepest rows; the rows: the source 0.05, 1 and 5 skin depths down, and the field point 10 /
# kmax above a source one skin depth down).  Below rho kmax 30 a row would take mpmath
# far longer (its imaginary axis runs out to 80 / rho); the rows at 30 of sea water at 1
# MHz and 10 kHz were left out for time (at 30 the other three grounds were measured).
# The real-axis paths were measured beside it (bench/contrast_reach.py: the column path
# missed by up to 1.8e-6 at p = 7 and rho kmax 3e4) and are not taken there.
CONTRAST_HEIGHT_REACH = 7.072


def route_error(x: float, tol: float, strong: bool = False) -> float:
    """The route's worst measured error in the band of x at the level laid for tol (at a
    strong contrast, the strong-contrast rows' too); inf where nothing was measured."""
    band = route_band_index(x)
    if band < 0 or (strong and not CONTRAST_X_MIN <= x <= CONTRAST_X_MAX):
        return math.inf
    level = route_level(tol)
    err = ROUTE_EVIDENCE[level][ROUTE_BAND_NAMES[band]]
    return max(err, CONTRAST_ROUTE_EVIDENCE[level]) if strong else err


def route_meets(x: float, tol: float, strong: bool = False) -> bool:
    """True when the route's worst measured error at x (route_error), at the level laid
    for tol, times SAFETY, is at most tol."""
    return route_error(x, tol, strong) * SAFETY <= tol


def route_min_tol(x: float, strong: bool = False) -> float:
    """The smallest tol the route meets at x (inf outside its measured range)."""
    best = math.inf
    levels = sorted(ROUTE_TOLS)
    for i, level in enumerate(levels):
        need = max(level, SAFETY * route_error(x, level, strong))
        if i + 1 == len(levels) or need < levels[i + 1]:
            best = min(best, need)
    return best


def band_index(x: float) -> int:
    """Index of the band of x = rho * kmax; len(BAND_ENDS) when x is beyond the last."""
    return int(band_indices(np.array([float(x)]))[0])


def band_indices(x: npt.NDArray[np.float64]) -> npt.NDArray[np.intp]:
    """band_index of every x (>= 0), by one sorted search: the number of band ends at
    most x, except band 0 at x = 0 and the last band at its closed end."""
    band = np.searchsorted(BAND_ENDS, x, side="right")
    band[x == BAND_ENDS[-1]] = len(BAND_ENDS) - 1
    band[x == 0.0] = 0
    return band


def batch_evidence(band: int, steep: bool = False) -> dict[float, float]:
    """The batch path's worst measured error per rtol in the band: on a steep ground the
    larger of the general and the steep grounds' evidence, for the rtols measured on
    both."""
    name = BAND_NAMES[band]
    if not steep:
        return BATCH_EVIDENCE[name]
    return {r: max(e, STEEP_BATCH_EVIDENCE[name][r]) for r, e in BATCH_EVIDENCE[name].items()
            if r in STEEP_BATCH_EVIDENCE[name]}


def column_evidence(band: int, steep: bool = False) -> dict[int, float]:
    """The column path's worst measured error per p in the band (see batch_evidence)."""
    name = BAND_NAMES[band]
    if not steep:
        return COLUMN_EVIDENCE[name]
    return {p: max(e, STEEP_COLUMN_EVIDENCE[name][p]) for p, e in COLUMN_EVIDENCE[name].items()
            if p in STEEP_COLUMN_EVIDENCE[name]}


def batch_rtol(band: int, tol: float, steep: bool = False) -> float | None:
    """The loosest measured rtol, at most tol, whose worst error in the band times SAFETY
    is at most tol (on a steep ground, the steep grounds' error too).  (A looser rtol
    often measured far better than tol near the origin, but an adaptive rule asked for
    less may stop early on geometries not measured.)"""
    if band >= len(BAND_NAMES):
        return None
    ok = [r for r, err in batch_evidence(band, steep).items()
          if r <= tol and err * SAFETY <= tol]
    return max(ok) if ok else None


def column_p(band: int, tol: float, steep: bool = False) -> int | None:
    """One more than the smallest measured p whose worst error in the band, times SAFETY,
    is at most tol (on a steep ground, the steep grounds' error too); None when that
    exceeds P_MAX or was not measured."""
    if band >= len(BAND_NAMES):
        return None
    evidence = column_evidence(band, steep)
    ok = [p for p, err in evidence.items() if p >= P_MIN and err * SAFETY <= tol]
    if not ok or min(ok) + P_MARGIN > P_MAX or min(ok) + P_MARGIN not in evidence:
        return None
    return min(ok) + P_MARGIN


def table_nodes(rho: npt.NDArray[np.float64], dz: npt.NDArray[np.float64], k_p: float,
                k_m: complex, p: int) -> npt.NDArray[np.float64]:
    """Estimated node count of each column's table (distance rho, smallest height dz) at
    the front door's settings.  The one place the estimate is taken from, so that a
    compiled count can replace it."""
    return _chunks.column_nodes(rho, dz, k_p, k_m, LAM_MULT, p, N_GAUSS)


def route_ground(k_p: float, k_m: complex) -> bool:
    """True for media the cut route serves: k_p > 0, a passive ground with Re eps >= 0
    (Re k_m > 0, -pi/4 <= arg k_m <= 0), and the two vertical branch cuts at least
    5e-4 k_p apart (|Re k_m - k_p| >= 5e-4 k_p) unless k_m = k_p."""
    return (math.isfinite(k_p) and k_p > 0.0 and math.isfinite(k_m.real)
            and math.isfinite(k_m.imag) and k_m.real > 0.0 and k_m.imag <= 0.0
            and -k_m.imag <= k_m.real
            and (k_m == k_p or abs(k_m.real - k_p) >= ROUTE_CUT_SEPARATION * k_p))


def route_heights(rho: npt.NDArray[np.float64], side: npt.NDArray[np.float64],
                  dz: npt.NDArray[np.float64], k_p: float, k_m: complex, tol: float,
                  top: npt.NDArray[np.float64] | None = None,
                  deep: npt.NDArray[np.float64] | None = None) -> npt.NDArray[np.bool_]:
    """True where heights (largest max(z, -zp) side, largest z - zp dz, largest z top
    and largest -zp deep, at distance rho) lie in a region of ROUTE_HEIGHT_EVIDENCE or,
    on the grounds of hairpin_ground, of ROUTE_HAIRPIN_EVIDENCE, at the level the route
    is laid for at tol, whose error times SAFETY is at most tol.  top and deep not given
    are taken as the most they can be, min(side, dz)."""
    kmax = max(abs(k_m), k_p)
    level = route_level(tol)
    ok = np.zeros(rho.shape, dtype=bool)
    bound = np.minimum(side, dz)
    top = bound if top is None else np.minimum(top, bound)
    deep = bound if deep is None else np.minimum(deep, bound)
    with np.errstate(divide="ignore", invalid="ignore"):
        side_growth = side * side * kmax / (2.0 * rho)
        growth = dz * dz * kmax / (2.0 * rho)
        hairpin = np.maximum(top * top * k_p, deep * deep * abs(k_m)) / (2.0 * rho)
    for side_max, growth_max, err in ROUTE_HEIGHT_EVIDENCE[level]:
        if err * SAFETY <= tol:
            ok |= (side_growth <= side_max) & (growth <= growth_max)
    if not hairpin_ground(k_p, k_m):
        return ok
    measured = (rho * kmax >= ROUTE_HAIRPIN_X_MIN) & (rho * kmax <= ROUTE_HAIRPIN_X_MAX)
    for hairpin_max, growth_max, err in ROUTE_HAIRPIN_EVIDENCE[level]:
        if err * SAFETY <= tol:
            ok |= measured & (hairpin <= hairpin_max) & (growth <= growth_max)
    return ok


def hairpin_ground(k_p: float, k_m: complex) -> bool:
    """True for grounds whose route heights are also measured per hairpin
    (ROUTE_HAIRPIN_EVIDENCE): Re k_m >= ROUTE_HAIRPIN_MIN_RE k_p."""
    return k_m.real >= ROUTE_HAIRPIN_MIN_RE * k_p


def route_reach(tol: float, per_hairpin: bool = False) -> str:
    """The heights the route serves at tol, in words (per_hairpin: with the regions of
    ROUTE_HAIRPIN_EVIDENCE, on the grounds of hairpin_ground)."""
    level = route_level(tol)
    regions = [f"dz^2 kmax / (2 rho) <= {g:g}" if s >= g else
               f"max(z, -zp)^2 kmax / (2 rho) <= {s:g} with dz^2 kmax / (2 rho) <= {g:g}"
               for s, g, err in ROUTE_HEIGHT_EVIDENCE[level] if err * SAFETY <= tol]
    hairpins = [h for h, g, err in ROUTE_HAIRPIN_EVIDENCE[level] if err * SAFETY <= tol]
    if hairpins and per_hairpin:
        g = max(g for h, g, err in ROUTE_HAIRPIN_EVIDENCE[level] if h == max(hairpins))
        regions.append(f"z^2 k_p / (2 rho) and zp^2 |k_m| / (2 rho) <= {max(hairpins):g} "
                       f"with dz^2 kmax / (2 rho) <= {g:g} at rho * kmax "
                       f"{ROUTE_HAIRPIN_X_MIN:g} .. {ROUTE_HAIRPIN_X_MAX:g}")
    return " or ".join(regions) if regions else "no heights"


def route_columns(rho: npt.NDArray[np.float64], side: npt.NDArray[np.float64],
                  dz_max: npt.NDArray[np.float64], k_p: float, k_m: complex,
                  tol: float, deep: npt.NDArray[np.float64] | None = None
                  ) -> npt.NDArray[np.bool_]:
    """Columns (distance rho, largest max(z, -zp) side, largest z - zp dz_max and, when
    given, largest -zp deep) that the cut route serves at tol as far as the ground and
    heights go; given single points (their own heights), the points it serves."""
    kmax = max(abs(k_m), k_p)
    if not route_ground(k_p, k_m):
        return np.zeros(rho.shape, dtype=bool)
    x = rho * kmax
    near_cuts = k_m != k_p and abs(k_m.real - k_p) < ROUTE_CUTS_APART * k_p
    start = ROUTE_NEAR_CUTS_FROM if near_cuts else ROUTE_FROM
    # With one medium both gammas jump across the one cut, so both heights rise along
    # its hairpin: the side's growth is the whole height's (at rho = 50, z = -zp = 30 the
    # route lost 1.3e-9 at tol 1e-10 when only the side counted).
    if k_m == k_p:
        side = dz_max
    served = ((x >= start) & (x <= ROUTE_TO)
              & route_heights(rho, side, dz_max, k_p, k_m, tol, deep=deep))
    if strong_contrast(k_p, k_m):
        served &= ((x >= CONTRAST_X_MIN) & (x <= CONTRAST_X_MAX)
                   & (dz_max * kmax <= CONTRAST_HEIGHT_REACH))
    return served


def route_nodes(rho: npt.NDArray[np.float64], dz_max: npt.NDArray[np.float64], k_p: float,
                k_m: complex, tol: float) -> npt.NDArray[np.float64]:
    """Node count of each column's route table laid for tol."""
    return _tables.route_nodes(rho, k_p, k_m, dz_max, **route_rule(tol))


class Plan(NamedTuple):
    """Per column: True for the column path, the batch path's rtol, the column path's p,
    True for the cut route (which overrides the other two)."""
    columns: npt.NDArray[np.bool_]
    rtol: npt.NDArray[np.float64]
    p: npt.NDArray[np.int64]
    route: npt.NDArray[np.bool_]


def plan(tol: float, rho: npt.NDArray[np.float64], dz: npt.NDArray[np.float64],
         dz_max: npt.NDArray[np.float64], members: npt.NDArray[np.int64], k_p: float,
         k_m: complex, side: npt.NDArray[np.float64] | None = None,
         deep: npt.NDArray[np.float64] | None = None) -> Plan:
    """Path and settings of every column (members points at distance rho, heights
    z - zp from dz to dz_max, max(z, -zp) up to side and -zp up to deep, both taken as
    dz_max when not given);
    ValueError when some column's band reaches tol on no path that serves it."""
    kmax = max(abs(k_m), k_p)
    x = rho * kmax
    steep = steep_ground(k_m)
    strong = strong_contrast(k_p, k_m)
    distinct, inverse = np.unique(x, return_inverse=True)
    bands = band_indices(distinct)
    band_of = bands[inverse]
    use_columns = np.zeros(rho.shape, dtype=bool)
    rtols = np.zeros(rho.shape)
    ps = np.zeros(rho.shape, dtype=np.int64)
    use_route = np.zeros(rho.shape, dtype=bool)
    served = route_columns(rho, dz_max if side is None else side, dz_max, k_p, k_m, tol,
                           deep=deep)
    # The real-axis paths' evidence holds there.
    reach_of_band = np.array([height_reach(b) for b in range(len(BAND_ENDS) + 1)])
    reach = ((dz_max * kmax <= reach_of_band[band_of])
             | tall_reach(x, dz_max, dz_max if deep is None else deep, k_p, k_m))

    # Estimated CPU seconds of the columns idx on each path: the batch path's time per
    # point; the column path's table (built once) and member sums over its nodes; the
    # cut route's likewise.
    def batch_cost(idx: npt.NDArray[np.intp], name: str, rtol: float) -> npt.NDArray[np.float64]:
        return members[idx] * np.float64(BATCH_SECONDS[name][rtol])

    def column_cost(idx: npt.NDArray[np.intp], p: int) -> npt.NDArray[np.float64]:
        return (table_nodes(rho[idx], dz[idx], k_p, k_m, p)
                * (members[idx] + TABLE_COST_MEMBERS) * MEMBER_NODE_SECONDS)

    def route_cost(idx: npt.NDArray[np.intp]) -> npt.NDArray[np.float64]:
        return (route_nodes(rho[idx], dz_max[idx], k_p, k_m, tol)
                * (members[idx] * ROUTE_MEMBER_NODE_SECONDS + ROUTE_TABLE_NODE_SECONDS))

    # Columns the route serves and whose band meets tol at the level laid for it.
    route_ok = served & route_meets_all(distinct, tol, strong)[inverse]
    for band in np.unique(band_of):
        sel = band_of == band
        # Above CONTRAST_MAX the real-axis paths hold no evidence: the route or nothing.
        name = BAND_NAMES[band] if band < len(BAND_NAMES) and not strong else None
        rtol = batch_rtol(int(band), tol, steep) if name is not None else None
        p = column_p(int(band), tol, steep) if name is not None else None
        if (sel & route_ok).any():
            idx = np.flatnonzero(sel & route_ok)
            best = np.full(idx.size, np.inf)
            if rtol is not None:
                best = np.minimum(best, batch_cost(idx, BAND_NAMES[band], rtol))
            if p is not None:
                best = np.minimum(best, column_cost(idx, p))
            use_route[idx] = (route_cost(idx) <= best) | ~reach[idx]
            sel = sel & ~use_route
            if not sel.any():
                continue
        if strong:
            worst = int(np.flatnonzero(sel)[np.argmax(dz_max[sel])])
            smallest = route_min_tol(float(x[worst]), True)
            detail = (f"tol = {tol:g} cannot be met at rho * kmax = {x[worst]:.3g} (rho = "
                      f"{rho[worst]:g}) with z - zp = {dz_max[worst]:g}: the cut route serves "
                      f"rho * kmax {CONTRAST_X_MIN:.3g} .. {CONTRAST_X_MAX:.3g} with z - zp <= "
                      f"{CONTRAST_HEIGHT_REACH:g} / kmax\n(|k_m| / k_p = {abs(k_m) / k_p:.4g}, "
                      f"kmax = {kmax:.6g})")
            if served[worst] and smallest < math.inf:
                raise ValueError(
                    f"tol = {tol:g} cannot be met at rho * kmax = {x[worst]:.3g}: loosen tol to "
                    f"at least {rounded_up(smallest):.2g} there (above |k_m| / k_p = "
                    f"{CONTRAST_MAX:g} only the cut route was measured)\n{detail}")
            raise ValueError(
                f"no tol can be met at rho * kmax = {x[worst]:.3g} with z - zp = "
                f"{dz_max[worst]:.4g}: above |k_m| / k_p = {CONTRAST_MAX:g} only the cut route "
                f"was measured, and not there; check the units\n{detail}")
        if not reach[sel].all():
            high = np.flatnonzero(sel & ~reach)
            worst = int(high[np.argmax(dz_max[high])])
            where = (f"tol = {tol:g} cannot be met at rho * kmax = {x[worst]:.3g} (rho = "
                     f"{rho[worst]:g}) with z - zp = {dz_max[worst]:g}: off the cut route no "
                     f"setting was measured above z - zp = {height_reach(int(band)):g} / kmax")
            tall = (f" (off the route, higher heights up to {TALL_REACH:g} / kmax are served "
                    f"at rho * kmax < {TALL_X_END:g} on "
                    "grounds and depths like the measured lossy ones: see six_integrals)")
            at = f"rho = {rho[worst]:.4g} with z - zp = {dz_max[worst]:.4g}"
            if served[worst] and route_min_tol(float(x[worst])) < math.inf:
                least = rounded_up(route_min_tol(float(x[worst])))
                raise ValueError(f"tol = {tol:g} cannot be met at {at}: loosen tol to at least "
                                 f"{least:.2g} there\n{where}, and the smallest tol the cut "
                                 f"route meets there is {least:.2g}{tall}")
            raise ValueError(f"no tol can be met at {at}: the point lies beyond the heights "
                             "measured against references; check the units of lengths and "
                             f"wavenumbers\n{where}, and the cut route serves only heights with "
                             f"{route_reach(tol, hairpin_ground(k_p, k_m))} at this tol, "
                             f"at rho * kmax >= "
                             f"{ROUTE_FROM:g} on passive grounds with the cuts apart{tall}")
        if rtol is None and p is None:
            worst = int(np.flatnonzero(sel)[np.argmax(x[sel])])
            where = (f"tol = {tol:g} cannot be met in double precision at rho * kmax = "
                     f"{x[worst]:.3g} (rho = {rho[worst]:g})")
            if steep:
                where = (f"tol = {tol:g} cannot be met at rho * kmax = {x[worst]:.3g} (rho = "
                         f"{rho[worst]:g}) on a steep ground (arg k_m < -pi/4, where the pole "
                         "of T2 lies just below the real axis and the cut route does not "
                         "serve)")
            smallest = route_min_tol(float(x[worst])) if served[worst] else math.inf
            if name is not None:
                smallest = min(smallest, min_tol(int(band), steep))
            if smallest == math.inf:
                limit = (ROUTE_TO if route_ground(k_p, k_m) and x[worst] > ROUTE_TO
                         else BAND_ENDS[-1])
                raise ValueError(f"no tol can be met at rho = {rho[worst]:.4g}: the distance "
                                 "lies beyond those measured against references; check the "
                                 f"units of lengths and wavenumbers\n{where}: beyond rho * "
                                 f"kmax = {limit:g} no setting was measured against references")
            raise ValueError(f"tol = {tol:g} cannot be met at rho = {rho[worst]:.4g}: loosen tol "
                             f"to at least {rounded_up(smallest):.2g} there\n{where}: the "
                             f"smallest tol met there is {rounded_up(smallest):.2g}")
        if p is None:
            rtols[sel] = rtol
            continue
        ps[sel] = p
        if rtol is None:
            use_columns[sel] = True
            continue
        rtols[sel] = rtol
        idx = np.flatnonzero(sel)
        use_columns[idx] = column_cost(idx, p) < batch_cost(idx, BAND_NAMES[band], rtol)
    return Plan(use_columns, rtols, ps, use_route)


def min_tol(band: int, steep: bool = False) -> float:
    """The smallest tol that some path meets in the band (on a steep ground, by the
    steep grounds' evidence too), rounded up to two digits."""
    evidence = column_evidence(band, steep)
    columns = [e for p, e in evidence.items()
               if P_MIN <= p <= P_MAX - P_MARGIN and p + P_MARGIN in evidence]
    return rounded_up(SAFETY * min(min(batch_evidence(band, steep).values()), *columns))


def rounded_up(tol: float) -> float:
    """tol rounded up to two digits, at least TOL_MIN."""
    unit = 10.0 ** (math.floor(math.log10(tol)) - 1)
    return max(TOL_MIN, math.ceil(tol / unit) * unit)

