"""six_integrals: the six integrals to a requested accuracy, settings and path chosen here.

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
import numbers
from typing import TYPE_CHECKING, Any, NamedTuple

import numpy as np
import numpy.typing as npt

import _near_interface_accel as accel

from . import _checks, _chunks, _distinct, _tables
from ._dask import six_batch_dask, six_columns_dask, six_route_dask
from ._local import Rows, six_batch_chunked, six_columns_chunked, six_route_chunked
from ._route_evidence import ROUTE_EVIDENCE, ROUTE_GAUSS

if TYPE_CHECKING:
    from distributed import Client

    from ._six_table import SixTable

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

# The evidence (bench/rule_evidence.py --emit, lam_mult 2, detour 0.5, 16-point rule):
# BATCH_EVIDENCE[band][rtol] and COLUMN_EVIDENCE[band][p] are the worst row errors
# measured in the band over all reference rows, BATCH_SECONDS[band][rtol] the median
# CPU seconds of one triple on one thread.  Below rho kmax = 100 the worst rows are the
# smallest heights; beyond 100 they are the weak contrast (k_m = 0.5 - 0.05i) and, at
# [4e3, 7e3), k_m = 2 - 0.1i.  The batch path's error there is not bounded by its rtol
# (rtol 1e-6 gave up to 7e-5): its error estimate misses the rounding of the real
# section's cancellation, which only the measured tables see.
BATCH_EVIDENCE: dict[str, dict[float, float]] = {
    "0": {1e-06: 1.3e-13, 1e-08: 2.3e-15, 1e-09: 2.3e-15, 1e-10: 2.3e-15},
    "(0, 1)": {1e-06: 1.3e-13, 1e-08: 5.8e-15, 1e-09: 5.8e-15, 1e-10: 5.8e-15},
    "[1, 10)": {1e-06: 1.6e-09, 1e-08: 1.6e-14, 1e-09: 1.6e-14, 1e-10: 1.6e-14},
    "[10, 100)": {1e-06: 1.6e-09, 1e-08: 1.4e-11, 1e-09: 1.3e-12, 1e-10: 2.6e-14},
    "[100, 300)": {1e-06: 1.1e-06, 1e-08: 1.6e-09, 1e-09: 5.6e-11, 1e-10: 2.1e-11},
    "[300, 1e3)": {1e-06: 1.4e-06, 1e-08: 1.3e-08, 1e-09: 3.1e-10, 1e-10: 7.1e-11},
    "[1e3, 2e3)": {1e-06: 5.0e-06, 1e-08: 2.0e-08, 1e-09: 6.6e-10, 1e-10: 4.0e-10},
    "[2e3, 4e3)": {1e-06: 3.6e-05, 1e-08: 6.8e-09, 1e-09: 2.8e-09, 1e-10: 2.1e-09},
    "[4e3, 7e3)": {1e-06: 1.1e-05, 1e-08: 3.3e-08, 1e-09: 9.7e-09, 1e-10: 1.0e-08},
    "[7e3, 1e4)": {1e-06: 2.8e-05, 1e-08: 1.4e-08, 1e-09: 4.9e-09, 1e-10: 1.1e-08},
    "[1e4, 1.5e4)": {1e-06: 7.6e-06, 1e-08: 5.4e-08, 1e-09: 4.3e-08, 1e-10: 4.4e-08},
    "[1.5e4, 2.5e4)": {1e-06: 6.8e-05, 1e-08: 2.0e-07, 1e-09: 5.4e-08, 1e-10: 7.0e-08},
    "[2.5e4, 5e4]": {1e-06: 6.6e-05, 1e-08: 2.0e-07, 1e-09: 2.5e-07, 1e-10: 2.5e-07},
}
COLUMN_EVIDENCE: dict[str, dict[int, float]] = {
    "0": {3: 3.4e-16, 4: 7.2e-16, 5: 1.1e-15, 6: 1.3e-15, 7: 1.2e-15},
    "(0, 1)": {3: 7.5e-16, 4: 1.5e-15, 5: 1.3e-15, 6: 1.3e-15, 7: 2.0e-15},
    "[1, 10)": {3: 6.9e-15, 4: 7.0e-15, 5: 6.2e-15, 6: 7.3e-15, 7: 5.2e-15},
    "[10, 100)": {3: 2.1e-14, 4: 2.3e-14, 5: 2.2e-14, 6: 2.3e-14, 7: 2.3e-14},
    "[100, 300)": {3: 6.2e-12, 4: 1.7e-12, 5: 7.7e-13, 6: 2.6e-13, 7: 2.6e-13},
    "[300, 1e3)": {3: 1.3e-08, 4: 1.0e-10, 5: 5.4e-11, 6: 5.0e-12, 7: 3.2e-12},
    "[1e3, 2e3)": {3: 8.2e-09, 4: 1.2e-10, 5: 5.0e-11, 6: 2.6e-11, 7: 1.7e-11},
    "[2e3, 4e3)": {3: 5.1e-09, 4: 2.1e-09, 5: 3.6e-10, 6: 1.2e-10, 7: 1.0e-10},
    "[4e3, 7e3)": {3: 3.0e-08, 4: 7.1e-09, 5: 1.7e-09, 6: 5.6e-10, 7: 1.5e-10},
    "[7e3, 1e4)": {3: 3.0e-08, 4: 3.9e-09, 5: 1.6e-09, 6: 3.2e-10, 7: 1.2e-10},
    "[1e4, 1.5e4)": {3: 1.3e-07, 4: 5.2e-08, 5: 1.1e-08, 6: 2.3e-09, 7: 4.4e-10},
    "[1.5e4, 2.5e4)": {3: 3.8e-06, 4: 1.9e-07, 5: 1.4e-07, 6: 5.3e-08, 7: 3.2e-08},
    "[2.5e4, 5e4]": {3: 3.9e-06, 4: 1.1e-06, 5: 6.0e-07, 6: 1.7e-07, 7: 1.4e-08},
}
BATCH_SECONDS: dict[str, dict[float, float]] = {
    "0": {1e-06: 9.2e-05, 1e-08: 1.0e-04, 1e-09: 1.2e-04, 1e-10: 1.2e-04},
    "(0, 1)": {1e-06: 2.5e-04, 1e-08: 2.7e-04, 1e-09: 3.0e-04, 1e-10: 3.0e-04},
    "[1, 10)": {1e-06: 2.0e-04, 1e-08: 2.6e-04, 1e-09: 2.6e-04, 1e-10: 2.6e-04},
    "[10, 100)": {1e-06: 2.5e-04, 1e-08: 3.3e-04, 1e-09: 3.3e-04, 1e-10: 3.4e-04},
    "[100, 300)": {1e-06: 2.6e-04, 1e-08: 3.6e-04, 1e-09: 3.9e-04, 1e-10: 4.0e-04},
    "[300, 1e3)": {1e-06: 5.1e-04, 1e-08: 6.4e-04, 1e-09: 6.9e-04, 1e-10: 7.2e-04},
    "[1e3, 2e3)": {1e-06: 9.9e-04, 1e-08: 1.2e-03, 1e-09: 1.3e-03, 1e-10: 1.3e-03},
    "[2e3, 4e3)": {1e-06: 1.8e-03, 1e-08: 2.1e-03, 1e-09: 2.3e-03, 1e-10: 2.4e-03},
    "[4e3, 7e3)": {1e-06: 3.4e-03, 1e-08: 3.7e-03, 1e-09: 4.3e-03, 1e-10: 4.3e-03},
    "[7e3, 1e4)": {1e-06: 4.8e-03, 1e-08: 6.3e-03, 1e-09: 6.7e-03, 1e-10: 6.8e-03},
    "[1e4, 1.5e4)": {1e-06: 7.1e-03, 1e-08: 8.4e-03, 1e-09: 8.7e-03, 1e-10: 9.0e-03},
    "[1.5e4, 2.5e4)": {1e-06: 1.2e-02, 1e-08: 1.3e-02, 1e-09: 1.4e-02, 1e-10: 1.5e-02},
    "[2.5e4, 5e4]": {1e-06: 2.2e-02, 1e-08: 2.4e-02, 1e-09: 2.6e-02, 1e-10: 2.7e-02},
}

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
#   lost.  Two growths measure it: the total g = dz^2 kmax / (2 rho) (dz = z - zp, the
#   route's own limit is g <= 64) and the side's s = max(z, -zp)^2 kmax / (2 rho).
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
#   else is taken.  (tests/height_reference.py checks the route against mpmath at g 0.5
#   to 2, both routes; tests/test_cut_route.py the highest columns served at each level
#   against the column path.)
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

ROUTE_BAND_ENDS = (10.0, 100.0, 300.0, 1e3, 2e3, 4e3, 7e3, 1e4, 1.5e4, 2.5e4, 5e4, 1e5,
                   3e5, 1e6)
ROUTE_BAND_NAMES = ("[10, 100)", "[100, 300)", "[300, 1e3)", "[1e3, 2e3)",
                    "[2e3, 4e3)", "[4e3, 7e3)", "[7e3, 1e4)", "[1e4, 1.5e4)", "[1.5e4, 2.5e4)",
                    "[2.5e4, 5e4)", "[5e4, 1e5)", "[1e5, 3e5)", "[3e5, 1e6]")
ROUTE_TOLS = (1e-6, 1e-8, 1e-10, 1e-12)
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
    if not ROUTE_FROM <= x <= ROUTE_TO:
        return -1
    for i, end in enumerate(ROUTE_BAND_ENDS[1:]):
        if x < end:
            return i
    return len(ROUTE_BAND_NAMES) - 1


def route_meets(x: float, tol: float) -> bool:
    """True when the route's worst measured error in the band of x, at the level laid
    for tol, times SAFETY, is at most tol."""
    band = route_band_index(x)
    if band < 0:
        return False
    return ROUTE_EVIDENCE[route_level(tol)][ROUTE_BAND_NAMES[band]] * SAFETY <= tol


def route_min_tol(x: float) -> float:
    """The smallest tol the route meets in the band of x (inf outside its range)."""
    band = route_band_index(x)
    if band < 0:
        return math.inf
    best = math.inf
    levels = sorted(ROUTE_TOLS)
    for i, level in enumerate(levels):
        need = max(level, SAFETY * ROUTE_EVIDENCE[level][ROUTE_BAND_NAMES[band]])
        if i + 1 == len(levels) or need < levels[i + 1]:
            best = min(best, need)
    return best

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

# The media the evidence covers.  Every reference was measured in units (k_p = 1) and
# scaled by 2^-10 and 2^6; the integrals scale exactly with the units (k -> s k, lengths
# -> lengths / s), and with s a power of 2 so does the arithmetic: the reference rows of
# the tests scaled by 2^10, 2^20 and 2^30 came back bit for bit the rows in units, and
# scaled by 2^-20 and 2^-30 bit for bit the rows scaled by 2^-10 (at tol 1e-8 and
# 1e-10), so k_p from 2^-30 to 2^30 is covered.  The contrasts |k_m| / k_p run from
# 0.5025 (k_m = 0.5 - 0.05i) to 301.5 (k_m = 300 - 30i).  Outside, nothing was measured,
# and the cut route's node count grows without bound with the contrast (at rho = 152,
# k_m = 3: 5.6e4 nodes at k_p = 1e-3, 3.3e9 at 1e-8).
KP_MIN = 2.0**-30
KP_MAX = 2.0**30
CONTRAST_MIN = 0.5
CONTRAST_MAX = 301.5


def band_index(x: float) -> int:
    """Index of the band of x = rho * kmax; len(BAND_ENDS) when x is beyond the last."""
    if x == 0.0:
        return 0
    for i, end in enumerate(BAND_ENDS[1:], start=1):
        if x < end or (i == len(BAND_ENDS) - 1 and x <= end):
            return i
    return len(BAND_ENDS)


def batch_rtol(band: int, tol: float) -> float | None:
    """The loosest measured rtol, at most tol, whose worst error in the band times SAFETY
    is at most tol.  (A looser rtol often measured far better than tol near the origin,
    but an adaptive rule asked for less may stop early on geometries not measured.)"""
    if band >= len(BAND_NAMES):
        return None
    ok = [r for r, err in BATCH_EVIDENCE[BAND_NAMES[band]].items()
          if r <= tol and err * SAFETY <= tol]
    return max(ok) if ok else None


def column_p(band: int, tol: float) -> int | None:
    """One more than the smallest measured p whose worst error in the band, times SAFETY,
    is at most tol; None when that exceeds P_MAX."""
    if band >= len(BAND_NAMES):
        return None
    ok = [p for p, err in COLUMN_EVIDENCE[BAND_NAMES[band]].items()
          if p >= P_MIN and err * SAFETY <= tol]
    return min(ok) + P_MARGIN if ok and min(ok) + P_MARGIN <= P_MAX else None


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


def check_k_p(k_p: float) -> None:
    """ValueError for a finite k_p <= 0 or outside KP_MIN .. KP_MAX."""
    if not k_p > 0.0:
        raise ValueError(f"k_p must be > 0, got {k_p!r}")
    if not KP_MIN <= k_p <= KP_MAX:
        raise ValueError(f"k_p = {k_p:g} is outside {KP_MIN:.4g} .. {KP_MAX:.4g}, the range "
                         "measured against references (the integrals scale with the units: "
                         "choose a unit of length that brings k_p into it)")


def check_media(k_p: float, k_m: complex) -> None:
    """ValueError for finite media outside the evidence: k_p <= 0, k_p outside KP_MIN ..
    KP_MAX, or a contrast |k_m| / k_p outside CONTRAST_MIN .. CONTRAST_MAX."""
    check_k_p(k_p)
    contrast = abs(k_m) / k_p
    if not CONTRAST_MIN <= contrast <= CONTRAST_MAX:
        raise ValueError(f"|k_m| / k_p = {contrast:.3g} is outside {CONTRAST_MIN:g} .. "
                         f"{CONTRAST_MAX:g}, the contrasts measured against references")


def route_heights(rho: npt.NDArray[np.float64], side: npt.NDArray[np.float64],
                  dz: npt.NDArray[np.float64], kmax: float,
                  tol: float) -> npt.NDArray[np.bool_]:
    """True where heights (largest max(z, -zp) side, largest z - zp dz, at distance
    rho) lie in a region of ROUTE_HEIGHT_EVIDENCE, at the level the route is laid for at
    tol, whose error times SAFETY is at most tol."""
    ok = np.zeros(rho.shape, dtype=bool)
    with np.errstate(divide="ignore", invalid="ignore"):
        side_growth = side * side * kmax / (2.0 * rho)
        growth = dz * dz * kmax / (2.0 * rho)
    for side_max, growth_max, err in ROUTE_HEIGHT_EVIDENCE[route_level(tol)]:
        if err * SAFETY <= tol:
            ok |= (side_growth <= side_max) & (growth <= growth_max)
    return ok


def route_reach(tol: float) -> str:
    """The heights the route serves at tol, in words."""
    regions = [f"dz^2 kmax / (2 rho) <= {g:g}" if s >= g else
               f"max(z, -zp)^2 kmax / (2 rho) <= {s:g} with dz^2 kmax / (2 rho) <= {g:g}"
               for s, g, err in ROUTE_HEIGHT_EVIDENCE[route_level(tol)] if err * SAFETY <= tol]
    return " or ".join(regions) if regions else "no heights"


def route_columns(rho: npt.NDArray[np.float64], side: npt.NDArray[np.float64],
                  dz_max: npt.NDArray[np.float64], k_p: float, k_m: complex,
                  tol: float) -> npt.NDArray[np.bool_]:
    """Columns (distance rho, largest max(z, -zp) side and largest z - zp dz_max) that
    the cut route serves at tol as far as the ground and heights go; given single points
    (their own heights), the points it serves."""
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
    return (x >= start) & (x <= ROUTE_TO) & route_heights(rho, side, dz_max, kmax, tol)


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
    distinct, inverse = np.unique(x, return_inverse=True)
    bands = np.array([band_index(float(v)) for v in distinct])
    band_of = bands[inverse]
    use_columns = np.zeros(rho.shape, dtype=bool)
    rtols = np.zeros(rho.shape)
    ps = np.zeros(rho.shape, dtype=np.int64)
    use_route = np.zeros(rho.shape, dtype=bool)
    served = route_columns(rho, dz_max if side is None else side, dz_max, k_p, k_m, tol)
    # The real-axis paths' evidence holds there.
    reach = ((dz_max * kmax <= np.array([height_reach(int(b)) for b in bands])[inverse])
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
    route_ok = served & np.array([route_meets(float(v), tol) for v in distinct])[inverse]
    for band in np.unique(band_of):
        sel = band_of == band
        name = BAND_NAMES[band] if band < len(BAND_NAMES) else None
        rtol = batch_rtol(int(band), tol) if name is not None else None
        p = column_p(int(band), tol) if name is not None else None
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
        if not reach[sel].all():
            high = np.flatnonzero(sel & ~reach)
            worst = int(high[np.argmax(dz_max[high])])
            where = (f"tol = {tol:g} cannot be met at rho * kmax = {x[worst]:.3g} (rho = "
                     f"{rho[worst]:g}) with z - zp = {dz_max[worst]:g}: off the cut route no "
                     f"setting was measured above z - zp = {height_reach(int(band)):g} / kmax")
            tall = (f" (off the route, higher heights up to {TALL_REACH:g} / kmax are served "
                    f"at rho * kmax < {TALL_X_END:g} on "
                    "grounds and depths like the measured lossy ones: see six_integrals)")
            if served[worst] and route_min_tol(float(x[worst])) < math.inf:
                raise ValueError(f"{where}, and the smallest tol the cut route meets there is "
                                 f"{rounded_up(route_min_tol(float(x[worst]))):.2g}{tall}")
            raise ValueError(f"{where}, and the cut route serves only heights with "
                             f"{route_reach(tol)} at this tol, at rho * kmax >= "
                             f"{ROUTE_FROM:g} on passive grounds with the cuts apart{tall}")
        if rtol is None and p is None:
            worst = int(np.flatnonzero(sel)[np.argmax(x[sel])])
            where = (f"tol = {tol:g} cannot be met in double precision at rho * kmax = "
                     f"{x[worst]:.3g} (rho = {rho[worst]:g})")
            smallest = route_min_tol(float(x[worst])) if served[worst] else math.inf
            if name is not None:
                smallest = min(smallest, min_tol(int(band)))
            if smallest == math.inf:
                limit = (ROUTE_TO if route_ground(k_p, k_m) and x[worst] > ROUTE_TO
                         else BAND_ENDS[-1])
                raise ValueError(f"{where}: beyond rho * kmax = {limit:g} no setting was "
                                 "measured against references")
            raise ValueError(f"{where}: the smallest tol met there is "
                             f"{rounded_up(smallest):.2g}")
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


def min_tol(band: int) -> float:
    """The smallest tol that some path meets in the band, rounded up to two digits."""
    name = BAND_NAMES[band]
    columns = [e for p, e in COLUMN_EVIDENCE[name].items() if P_MIN <= p <= P_MAX - P_MARGIN]
    return rounded_up(SAFETY * min(min(BATCH_EVIDENCE[name].values()), *columns))


def rounded_up(tol: float) -> float:
    """tol rounded up to two digits, at least TOL_MIN."""
    unit = 10.0 ** (math.floor(math.log10(tol)) - 1)
    return max(TOL_MIN, math.ceil(tol / unit) * unit)


def _check_own(tol: object, n_threads: object, progress: object, client: object) -> float:
    """The front door's own arguments, before anything else; returns tol as a float."""
    if isinstance(tol, bool) or not isinstance(tol, numbers.Real):
        raise TypeError(f"tol must be a real number, not {type(tol).__name__}")
    t = float(tol)
    if not TOL_MIN <= t <= TOL_MAX:   # NaN fails too
        raise ValueError(f"tol must be between {TOL_MIN:g} and {TOL_MAX:g}, got {t!r}")
    _checks.thread_cap(n_threads)
    _checks.flag("progress", progress)
    if client is not None:
        _checks.dask_client(client)
    return t


def six_integrals(k_p: float, k_m: complex, rho: npt.ArrayLike, z: npt.ArrayLike,
                  zp: npt.ArrayLike, tol: float = 1e-10, n_threads: int = 0,
                  progress: bool = False, client: Client | None = None,
                  table: SixTable | None = None) -> Rows:
    """The six integrals at n points (rho[i], z[i], zp[i]) to a requested accuracy.

    Parameters
    ----------
    k_p : float
        Wavenumber of the upper medium (real).
    k_m : complex
        Wavenumber of the lower medium, on the square-root branch the caller chose
        (Im k_m <= 0 for a passive lossy medium).
    rho, z, zp : array_like, shape (n,)
        Horizontal distance (>= 0), field-point height (z >= 0) and source height
        (zp <= 0) of each point.
    tol : float, optional
        Requested accuracy of each row, between 1e-12 and 1e-2: the largest error of a
        row's six values relative to the row's largest modulus.
    n_threads : int, optional
        Most threads of each call on every path (<= 0: OpenMP's count,
        ``OMP_NUM_THREADS``; never raised above it).  With a client, the threads of
        each task on its worker.
    progress : bool, optional
        Show a bar per call (tqdm when installed, else a plain line on stderr).
    client : distributed.Client, optional
        Run the whole fill as tasks on this Dask client's workers: the column path,
        the cut route and the batch path, each in chunks balanced by estimated work.
        The rows are bit-identical to a call without a client.
    table : SixTable, optional
        Serve the points inside the table's box from it when tol is no tighter than the
        table's; the rest as without it.  The table must hold this ground (k_p, k_m),
        else ValueError.

    Returns
    -------
    numpy.ndarray of complex128, shape (n, 6)
        One row per point, in the input order.

    Raises
    ------
    TypeError, ValueError
        A bad tol, n_threads, progress or client, naming the argument.  A masked array,
        or a complex value, given for k_p, rho, z or zp raises TypeError naming it.
        Arguments that the extension refuses (lengths, dimensions, z < 0 or zp > 0,
        R = 0, a k_p or k_m that does not convert) raise the extension's own exception
        and message.
    ValueError
        Before any planning, for finite media outside the measured range: k_p <= 0,
        k_p outside 2^-30 .. 2^30 (about 9.3e-10 .. 1.07e9), or |k_m| / k_p outside
        0.5 .. 301.5.
    ValueError
        For a point with z - zp above 50 / kmax at rho * kmax < 100, or above 10 / kmax
        farther out (the heights the real-axis paths were measured at), that neither
        their tall reach nor the cut route serves at tol, whatever tol.  The tall reach:
        z - zp up to 300 / kmax at rho * kmax < 4e3 on grounds with Re k_m > 0,
        0 <= -Im k_m <= 0.75 Re k_m and |k_m| <= 25 k_p, where -Im k_m >= 0.2 Re k_m or
        1.09 Re k_m <= max(min(60 / (z - zp), 1.1 kmax), 2.2 k_p), and where the depth
        -zp times Re gamma_m(k_p) - Re gamma_m(0) (gamma_m = sqrt(lambda^2 - k_m^2)) is
        at most 2.  The cut route: on the grounds and distances below
        the route serves max(z, -zp)^2 kmax / (2 rho) <= 12 with dz^2 kmax / (2 rho)
        <= 48 (dz = z - zp) from tol 2.5e-12 on (below it, <= 8 with <= 32, or
        dz^2 kmax / (2 rho) <= 12), and from tol 6e-12 on also any dz^2 kmax / (2 rho)
        <= 16; with one medium (k_m = k_p) both heights rise on its one hairpin, so
        there max(z, -zp) counts as z - zp.
    ValueError
        When tol cannot be delivered in double precision at some point's distance
        (kmax = max(|k_m|, k_p)): below 1e-12 anywhere; at points that the cut route
        serves (10 <= rho * kmax <= 1e6, Re k_m > 0, -pi/4 <= arg k_m <= 0,
        |Re k_m - k_p| >= 5e-4 k_p (from rho * kmax = 100 on below 1e-3 k_p) or
        k_m = k_p, and heights as above) none from 1e-12 on; at other points, for
        rho * kmax in [300, 1e3) below 1.5e-11, [1e3, 2e3) 7.8e-11, [2e3, 4e3) 3.6e-10
        (the default 1e-10 is refused from rho * kmax = 2e3 on), [4e3, 7e3) 1.7e-9,
        [7e3, 1e4) 9.6e-10, [1e4, 1.5e4) 6.9e-9, [1.5e4, 2.5e4) 1.6e-7, [2.5e4, 5e4]
        5.1e-7, and any tol beyond rho * kmax = 5e4; and any tol beyond rho * kmax =
        1e6, where nothing was measured.  The message gives the smallest tol met there.

    Notes
    -----
    Identical points (equal rho, z and zp; -0.0 and +0.0 count as equal, and both are
    computed as +0.0) are computed once and their row copied to each: the rows are
    bit-identical to those of the same call without the repeats.  The distinct points
    are grouped by exactly equal rho into columns (members in input order), and a
    column is split in two where the cut route serves some of its members and not
    others (their heights), so that one high member does not take the others off it.
    For each column the settings (lam_mult, rtol or p, depth, detour, Gauss rule) are
    chosen from tol and rho * kmax by a rule measured against independent references
    (mpmath far-field rows, mpmath rows at 42 distances per ground from rho * kmax =
    1e2 to 5e4 on five grounds, the one-medium closed form, mpmath rows for contrasts
    |k_m|/k_p of 0.5 to 300, lossless ground, heights down to 1e-5 and on the
    interface, and all of these in scaled units with k_p from 2^-30 to 2^30), with a
    safety margin of 3 on the worst measured error and one step of p more than the
    measurements ask for on the column path.  Every measured row, and every row of a
    held-out set of random geometries on other grounds, met tol wherever the rule
    accepted it.  Each column runs on the cheapest path by estimated CPU time that
    meets tol: the column path (one table for all members), the batch path (adaptive,
    per point), or, for the columns it serves, the cut route (the integral turned off
    the real axis around the branch cuts, where nothing cancels, laid for tol: 1e-12
    and better at any distance).  The work goes through chunked calls of each path, in
    this process (six_columns_chunked, six_batch_chunked and the cut route's) or as
    tasks on the client's workers, so Ctrl-C stops it within a chunk's time
    (outstanding tasks are cancelled) and nothing partial is returned.
    """
    t = _check_own(tol, n_threads, progress, client)
    if table is not None:
        from ._six_table import rows_with_table
        return rows_with_table(table, k_p, k_m, rho, z, zp, t, int(n_threads), bool(progress),
                               client)
    # Arguments the extension refuses raise its own exception and message here,
    # before any work.
    fill = _checks.batch_fill(k_p, k_m, rho, z, zp, 1e-6, LAM_MULT, DEPTH, DETOUR, GX, GW)
    kp, km = float(k_p), complex(k_m)
    n = len(fill.rho)
    out = np.empty((n, 6), dtype=np.complex128)
    if n == 0:
        return out
    if math.isfinite(kp):
        # A finite k_p outside the measured range is refused whatever k_m is.
        check_k_p(kp)
    if not (math.isfinite(kp) and math.isfinite(km.real) and math.isfinite(km.imag)):
        # The integrals have no value; the extension's paths give NaN rows as well.
        out[:] = complex(math.nan, math.nan)
        return out
    check_media(kp, km)
    # -0.0 and +0.0 are one point: adding +0.0 turns -0.0 into +0.0 (round to nearest)
    # and leaves every other value as it is, so both signs compute the same row.  NaN
    # coordinates were refused above.
    prho, pz, pzp = fill.rho + 0.0, fill.z + 0.0, fill.zp + 0.0
    # Identical points are computed once, in the order of their first occurrence, and
    # their rows copied out: the rows are those of the call without the repeats.
    distinct = _distinct.distinct_points(prho, pz, pzp)
    if distinct is None:
        return distinct_rows(kp, km, prho, pz, pzp, t, int(n_threads), bool(progress), client)
    first = distinct.first
    rows = distinct_rows(kp, km, prho[first], pz[first], pzp[first], t, int(n_threads),
                         bool(progress), client)
    return rows[distinct.inverse]


def distinct_rows(kp: float, km: complex, rho: npt.NDArray[np.float64],
                  z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64], t: float,
                  n_threads: int, progress: bool, client: Client | None) -> Rows:
    """The rows of six_integrals at checked points (finite wavenumbers, at least one
    point), each path's part in chunked calls, locally or as tasks on the client."""
    n = len(rho)
    out = np.empty((n, 6), dtype=np.complex128)
    # Columns: points of exactly equal rho, members in input order (stable sort), split
    # by what can serve each member: the points the cut route serves apart from those
    # higher above the interface, so that one high member does not take the others off
    # the route.
    dz_points = z - zp
    side_points = np.maximum(z, -zp)
    on_route = route_columns(rho, side_points, dz_points, kp, km, t)
    order = np.lexsort((~on_route, rho))
    srho, sroute = rho[order], on_route[order]
    starts = np.flatnonzero(np.concatenate([[True], (srho[1:] != srho[:-1])
                                            | (sroute[1:] != sroute[:-1])]))
    offsets = np.append(starts, n).astype(np.int64)
    col_rho = srho[starts]
    dz_sorted = dz_points[order]
    col_dz = np.minimum.reduceat(dz_sorted, starts)
    col_dz_max = np.maximum.reduceat(dz_sorted, starts)
    col_side = np.maximum.reduceat(side_points[order], starts)
    col_deep = np.maximum.reduceat(-zp[order], starts)
    sizes = np.diff(offsets)

    chosen = plan(t, col_rho, col_dz, col_dz_max, sizes, kp, km, col_side, col_deep)
    col_of = np.repeat(np.arange(len(col_rho)), sizes)      # column of each sorted point

    def points_of(cols: npt.NDArray[np.intp]) -> tuple[npt.NDArray[np.intp], npt.NDArray[np.int64]]:
        """The input indices of the columns' points (columns in ascending rho, members
        in input order) and the columns' offsets among them."""
        return (order[np.isin(col_of, cols)],
                np.concatenate([[0], np.cumsum(sizes[cols])]).astype(np.int64))

    # Route part: one chunked fill, or tasks balanced by the estimated cost per column.
    if chosen.route.any():
        cols = np.flatnonzero(chosen.route)
        idx, sub_off = points_of(cols)
        rule = route_rule(t)
        if client is not None:
            work = (route_nodes(col_rho[cols], col_dz_max[cols], kp, km, t)
                    * (sizes[cols] * ROUTE_MEMBER_NODE_SECONDS + ROUTE_TABLE_NODE_SECONDS))
            out[idx] = six_route_dask(client, kp, km, col_rho[cols], sub_off, z[idx], zp[idx],
                                      rule["gx"], rule["gw"], rule["tol"], n_threads, work,
                                      progress=progress)
        else:
            out[idx] = six_route_chunked(kp, km, col_rho[cols], sub_off, z[idx], zp[idx],
                                         rule["gx"], rule["gw"], rule["tol"], n_threads,
                                         progress=progress)

    # Column part: one chunked fill per p.
    path_columns = chosen.columns & ~chosen.route
    for p in np.unique(chosen.p[path_columns]):
        cols = np.flatnonzero(path_columns & (chosen.p == p))
        idx, sub_off = points_of(cols)
        args: dict[str, Any] = dict(k_p=kp, k_m=km, rho=col_rho[cols], offsets=sub_off,
                                    z=z[idx], zp=zp[idx], lam_mult=LAM_MULT,
                                    p=int(p), detour=DETOUR, n_threads=n_threads,
                                    gx=GX, gw=GW)
        if client is not None:
            out[idx] = six_columns_dask(client, **args, progress=progress)
        else:
            out[idx] = six_columns_chunked(**args, progress=progress)

    # Batch part: one chunked fill per rtol, or tasks balanced by the measured time per
    # triple in each point's band.
    path_batch = ~chosen.columns & ~chosen.route
    for rtol in np.unique(chosen.rtol[path_batch]):
        cols = np.flatnonzero(path_batch & (chosen.rtol == rtol))
        idx, _ = points_of(cols)
        if client is not None:
            kmax = max(abs(km), kp)
            seconds = np.array([BATCH_SECONDS[BAND_NAMES[band_index(float(r) * kmax)]][float(rtol)]
                                for r in col_rho[cols]])
            work = np.repeat(seconds, sizes[cols])
            out[idx] = six_batch_dask(client, kp, km, rho[idx], z[idx], zp[idx], float(rtol),
                                      LAM_MULT, DEPTH, DETOUR, GX, GW, n_threads, work,
                                      progress=progress)
        else:
            out[idx] = six_batch_chunked(kp, km, rho[idx], z[idx], zp[idx],
                                         float(rtol), LAM_MULT, DEPTH, DETOUR, GX, GW,
                                         progress=progress, n_threads=n_threads)
    return out
