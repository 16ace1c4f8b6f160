"""SixTable: the six integrals tabulated once per ground over a box, read at interpolation speed.

The design.  The box 0 <= rho <= rho_max, 0 <= z <= z_max, zp_min <= zp <= 0 is cut by
halving into leaves (a binary tree of axis cuts).  On each leaf the smooth part

    G(rho, z, zp) = (row(rho, z, zp) - (0, 0, 0, 0, Q5, 0)) / F,
    F = exp(-i k_p R_a) exp(i k_m zp) (1 + c / R_h)

(R_a = sqrt(rho^2 + (z + c)^2), R_h = sqrt(rho^2 + (z - zp)^2), c = 1 / kmax, Q5 the
fifth value's windowed quasi-static part: see _phase and src/table/six_table.h)

is a tensor Chebyshev series of N_TERMS[tol] terms per axis, fitted at the Chebyshev
points of the first kind (rows from six_integrals at tol / 30, see BUILD_LADDER).
The two factors take out the phase of the wave in the air and the phase and attenuation
(e^(Im k_m |zp|)) of the wave in the ground at normal incidence: G keeps the row's size
at depth, and its phase varies on the scale of the geometry instead of the wavelength.
Relative accuracy per row: a leaf's error is measured against its smallest row
(the least, over its fitting points, of the row's largest modulus).

The rule, per leaf (the evidence below):
- accepted when, along every axis, the largest term of the last two degrees is at most
  TAIL_FRACTION * tol * (smallest row); otherwise halved along each axis that fails;
- kept terms: the smallest terms are dropped while their moduli add up to at most
  TRIM_FRACTION * tol * (smallest row) (|T_k| <= 1 bounds what they change); a leaf keeps
  per (i, j) the terms k below the last one it needs;
- cut for reading: once checked, a leaf is halved further for reading alone.  Its
  series is re-expanded on each half (the same polynomial: no new rows, and the fit's
  error is the leaf's), and each half keeps its own terms within the leaf's budget,
  so every point's error bound is the leaf's.  A half needs fewer terms (its function
  varies less over it): a point reads fewer.  Halvings that save the most reading per
  stored term go first, a leaf's terms growing by at most READ_GROWTH times its own
  and the table's staying within READ_TABLE_BYTES, and only where the halves' mean is
  at most READ_GAIN of the leaf's (see _reading_tree); the cut table is checked
  against the last round's reference rows, and the fitted table kept where it missed;
- direct: a leaf that holds the corner rho = z = zp = 0 (rows like 1/R and (z - zp)/R^3,
  which no polynomial follows) once every side is at most CORNER_SIZE / kmax, and any
  leaf whose sides all fall below MIN_SIZE / kmax without meeting the rule.  Points in
  direct leaves are computed by six_integrals at tol / DIRECT_FACTOR, so tol holds there
  too.

The check.  Before a table is returned its rows are compared with six_integrals at a tol
100 times tighter (or the tightest of CHECK_LADDER that six_integrals accepts)
at CHECK_RANDOM random points, CHECK_EDGE points on each of the box's twelve edges,
CHECK_FACE on each face and CHECK_CORNER near the corner (R log-uniform from
1e-3 / kmax).  A row whose error exceeds CHECK_BOUND * tol has its leaf halved along
every axis and refitted, and the check runs again on new points and the failed ones; after
CHECK_ROUNDS rounds that still fail, the build is refused.  checked_error is the largest
error of the last round.

Evidence (k_p = 1, k_m = 4.58 - 0.98i, box rho <= 20, z <= 2, zp >= -1, tol 1e-6, 8 terms
per axis, one thread; leaves after the fit rounds, before the check):
- with the phase and attenuation factors alone: 12,277 leaves, 248 CPU s to build, worst
  error 0.02 tol on 1,000 random points against six_integrals at tol / 100 (checked
  error 0.19 tol), reading at 520 ns a point (9.8 times NumPy's exp(-ikR)/R).  Almost
  all leaves crowded the corner: 7,700 within 0.1 of it, sides about 0.004;
- with the corner's growth (1 + (c / R_h)^3) divided out: 5,852 leaves;
- with Q5 subtracted and the growth 1 + c / R_h: 4,601 leaves (the fifth value's 1/R_h^3
  part changes sign with the direction, and where it does the row's largest modulus is
  the other values' 1/R_h: the error bound there is 10 R_h^2 times smaller);
- with the corner's direct leaf grown to sides 1 / kmax (CORNER_SIZE = 1; a random point
  of the bench's box falls in it with probability 1e-6): 2,610 leaves, 55 CPU s.
- The fit's rows at tol / 1e2, / 1e4 and / 1e6 gave the same coefficients to two
  digits down to the last degree (leaves at distances 0.05, 0.4 and 0.8 from the
  corner): the trailing terms measure the function, not the rows' error, so tol / 100 is
  tight enough for TAIL_FRACTION = 0.03.
- Near the corner the terms fall by a factor 5 to 10 per degree in a leaf whose distance
  from the corner equals its side; the leaves there must be about 5 times smaller than
  their distance at 8 terms, which is what fills the corner's neighbourhood with leaves.
- The air's phase from R_a instead of sqrt(rho^2 + z^2) (whose kink along the edge
  rho = z = 0 the fit had to follow: box rho <= 200, z <= 8, zp >= -2, tol 1e-8):
  2,995 leaves and 65 CPU s became 1,615 leaves and 32 CPU s, the checked error 4e-9
  became 3.4e-10; on 20 - 15i (z <= 1.5, zp >= -0.4) the build had been refused, the
  check's rows on that edge staying 5.4e-9 off through every refinement.
The figures of bench/table.py for the full box (rho <= 200, z <= 10, zp >= -2) are in the
README.  More terms per axis take far fewer leaves for a slower reading; one count for
every tol keeps a looser table's build within a tighter one's (N_TERMS gives the
measurements, bench/table_cost.py makes them).

The cost.  A round's leaves are fitted in parts of whole rho intervals (the leaves that
share one share their columns and product grids), so each point's row, and so the
table, does not depend on how a round is cut.  With a Dask client a round's rows are
tasks of whole columns (the points of one rho value of one rho interval, whose rows
depend on those points alone), each the local build's call on a worker, so that a
round with few leaves still spreads over every worker; the coefficients are taken here
from the rows, and the table is the local build's, array for array.  After each part
the leaves the build heads for are estimated from the trailing terms of the leaves
fitted (how many halvings each failing axis needs at the fastest rate a series of n
terms can converge) and a table that would not fit the memory left is refused then
(MemoryError), from its first rounds; a tol that the check
could not reach (six_integrals refuses tol / 10 somewhere in the box, as the box's
corners and edges' midpoints show) is refused before any fit (ValueError).
"""
from __future__ import annotations

import heapq
import math
import numbers
import os
import time
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from . import _checks, _distance, _table_file, _tables
# six_integrals below its door (no table, no broadcasting): the builds and the direct
# leaves call it, and the door imports this module, never the other way round.
from ._fill import computed_rows as six_integrals
from ._media import check_convention
from ._progress import Bar, make_progress
from ._rule import plan
from ._settings import DETOUR, GW, GX, LAM_MULT

if TYPE_CHECKING:
    from distributed import Client

FORMAT_VERSION = _table_file.FORMAT_VERSION

# Chebyshev points per axis and leaf, by tol (looser tols take the entry of the
# next tighter one listed): one count for every tol, so that a looser tol never costs
# more to build than a tighter one.  With the same count a leaf that meets a tighter
# tol's tail bound meets a looser one's, so the looser tree is the first part of the
# tighter tree (never more leaves, so never more memory), and its rows, at a looser
# tol, cost less each.  With fewer terms at the looser tol that fails: 8 terms at 1e-6
# took 30,815 leaves on the nearly lossless 3 - 1e-6i (bench box) where 12 at 1e-8
# took 3,581, and on the far box of 5 - 1.67e-6i 10 terms at 1e-6 took 38,232 leaves
# where 12 at 1e-8 took 22,826 (8 ran out of memory).  The count is 12, measured
# against 10, 14 and 16 (_table_evidence.TABLE_COST, bench/table_cost.py: leaves, build
# CPU s, peak RSS and the kept terms a random point reads, the reading's cost): fewer
# terms multiply the leaves (10 at 1e-8: 4 times 12's on 4.58 - 0.98i), more terms
# build faster on the nearly lossless grounds (14 at 1e-6 on the far box: 2,086 leaves,
# 28 CPU s against 8,261 and 61) but a point reads 1.3 to 1.7 times the kept terms of
# 12 (320 against 191 at 1e-6 on 4.58 - 0.98i), and the table is for reading.  At 1e-10,
# 14 terms took 412 leaves and 16 CPU s against 12's 1,332 and 30 on 4.58 - 0.98i, but
# then a 1e-8 table could take more leaves than a 1e-10 one (385 against 412 there) and
# its reading is slower (607 against 490 ns a point).
# Earlier measurements, on the bench's box (rho <= 200, z <= 10, zp >= -2, one thread;
# leaves, build CPU s, reading ns a point with the scalar reader, on 4.58 - 0.98i and,
# where given, 20 - 15i):
#   tol 1e-4:   8: 347, 3.5, 254    10: 90, 1.9, 299    12: 52, 1.7, 370
#   tol 1e-6:   8: 2,683 / 3,170, 23 / 51, 275 / 413    10: 386 / 501, 6.5 / 18, 324 / 272
#              12: 139 / 180, 4.1 / 15, 386 / 301       14: 62 / 96, 3.4 / 12, 576 / 409
#   tol 1e-8:  10: 1,657 / 2,158, 23 / 96, 463 / 301    12: 385 / 530, 9.4 / 58, 510 / 364
#              14: 177 / 255, 6.8 / 64, 546 / 413       16: 79 / 119, 4.7 / 28, 675 / 554
#   tol 1e-10: 12: 1,332, 30, 490                       14: 412, 16, 607
# (reading times within about 20 % of each other between runs on a shared machine).
N_TERMS: dict[float, int] = {1e-4: 12, 1e-6: 12, 1e-8: 12, 1e-10: 12}

# Rows of the fit come from six_integrals at tol / BUILD_LADDER[0]; the ladder is tried in
# order where six_integrals refuses the tighter tol at some distance.  tol / 30 built
# the same tables as tol / 100 (bench box rho <= 200, z <= 10, zp >= -2, tol 1e-8:
# 1,657 leaves on 4.58 - 0.98i and 2,158 on 20 - 15i, the same terms and checked
# error either way) in less time (113.8 against 167 CPU s on 20 - 15i, where the high
# points far from the axis took the column path at p = 7 for tol / 100 and p = 6 for
# tol / 30); the check against six_integrals at tol / 100 holds the table's tol.
BUILD_LADDER = (30.0, 10.0)
TAIL_FRACTION = 0.03
# The trim's budget, against the check's bound CHECK_BOUND = 0.5 (of tol, on the
# leaf's smallest row): the dropped terms' sum bounds what they change, and they add
# with the fit's tail (TAIL_FRACTION) and the reference's error (tol / 100).  On the
# bench's box (rho <= 200, z <= 10, zp >= -2, fitted leaves, before the cut for
# reading) 0.1 and 0.3 gave these kept terms a random point reads and checked errors
# (of tol), the same trees:
#   4.58 - 0.98i  1e-6: 191 / 0.018 and 164 / 0.055   1e-8: 239 / 0.025 and 211 / 0.050
#   20 - 15i      1e-6: 114 / 0.027 and  97 / 0.063   1e-8: 156 / 0.021 and 138 / 0.089
# 0.3 reads 12 to 15 % fewer terms with the checked error at most 0.18 of the bound.
TRIM_FRACTION = 0.3
# Reading leaves (_reading_tree): a fitted leaf is halved for reading where its halves'
# mean stored terms are at most READ_GAIN of its own, for at most READ_DEPTH levels, its
# stored terms growing by at most READ_GROWTH times its own, and the table's terms
# within READ_TABLE_BYTES, the leaves taken in the order of what their first halving
# saves (READ_FIRST_BLOCK leaves a call for those first halvings), so that where the
# room runs out it went where reading gains the most.  Measured on the bench's box (bench/table.py: one thread, 1e6 random points,
# the AVX2 reader, the whole call's CPU over NumPy's exp(-ikR)/R on the same points;
# leaves, table MB, kept terms a random point reads, build CPU s on 2 threads), 4.58 -
# 0.98i at 1e-6:
#   fitted leaves alone: 139 leaves, 5.5 MB, 164 terms, 3.8 x, 14 s;
#   one budget for the whole table (the best halvings anywhere first) at READ_GAIN 0.75
#     and no growth bound: 1,586 leaves, 15 MB, 118 terms, 3.3 x; READ_GAIN 0.9: 8,806,
#     49 MB, 42 terms, 2.6 x (READ_DEPTH 6); READ_GAIN 0.9 with the table's growth at
#     most 1, 2 or 4 times its fitted terms: 701 / 1,439 / 3,227 leaves, 9.5 / 14 / 24 MB,
#     72 / 59 / 49 terms, 2.7 / 2.6 / 2.5 x, 15 / 16 / 19 s; but the halves' full series
#     held until the end took the nearly lossless 3 - 1e-6i (bench box, 1e-6, growth 4)
#     to 3.8 GB of peak memory against 282 MB for its fitted table;
#   one leaf at a time (this rule: only the leaves cut hold full series, the rest their
#     stored terms), growth 1 / 2: 659 / 1,363 leaves, 9.2 / 14 MB, 100 / 80 terms,
#     2.9-3.0 / 2.8 x, 16 / 16 s, peak RSS 110 / 130 MB.
#   At 1e-8 (fitted: 385 leaves, 15 MB, 211 terms, 4.9 x, 42 s): growth 1 / 2: 1,288 /
#     2,667 leaves, 26 / 41 MB, 144 / 115 terms, 3.7-3.9 / 3.6 x, 44 / 46 s.
#   20 - 15i, growth 1: 1e-6 841 leaves, 11 MB, 62 terms, 2.3 x, 47 s (fitted: 97 terms,
#     3.0 x, 45 s); 1e-8 1,748 leaves, 33 MB, 95 terms, 2.8 x, 150 s (138 terms, 3.9 x).
# Beyond about 60 terms a point the walk and sort by leaf, the factors, the rows' stores
# and the fresh output's pages take most of a read: more growth buys little.  The
# checked errors after the cut: 0.08 to 0.12 of tol (0.22 on 3 - 1e-6i).
READ_GAIN = 0.9
READ_GROWTH = 2.0
# The cut table's terms at most (a fitted table of more is not cut).  The table is
# read whole by every thread's chunks: beyond the last-level cache its reads wait on
# memory as threads are added.  4.58 - 0.98i at 1e-8 on the bench's box, cut without
# this bound to 41 MB: the busiest of 8 threads carried 1/2.9 of the one-thread CPU
# (the fitted 15 MB table: 1/6.2), slower in wall time than the fitted table; bound
# to 24 and 32 MB (the machine's shared cache: 32 MB): 3.6 x NumPy on one thread
# alike (3.6 at 41 MB, 4.9 fitted), 1/5.2 at 8 threads at 24 MB; 20 - 15i at 1e-8,
# 24 MB: 2.8 x (2.75 at 53 MB), 1/5.5 at 8 threads.  Without a bound the far box of
# 5 - 1.67e-6i (k_p = 5/3, rho <= 2,000, z <= 1, zp >= -1, tol 1e-8, a fitted table of
# 0.9 GB) took 249 CPU s and 8.3 GB of peak memory against 178 and 6.8.
READ_TABLE_BYTES = 24e6
READ_FIRST_BLOCK = 64
READ_DEPTH = 6
CORNER_SIZE = 1.0
MIN_SIZE = 1e-3
# A box's longest side must be at least MIN_BOX_FACTOR times the smallest distance
# six_integrals serves (_check_definition).
MIN_BOX_FACTOR = 1e3
# Points in direct leaves are computed by six_integrals at tol / DIRECT_FACTOR: within
# the check's bound (CHECK_BOUND * tol) with room for the reference's own error.
DIRECT_FACTOR = 10.0

# The fit's points of one rho go through the BLAS product grid (six_grid) where
# six_integrals would take the column path for them and they hold at least
# GRID_MIN_MEMBERS points filling GRID_MIN_FILL of the product of their z and zp values
# (the union of the leaves' grids that share the rho, siblings cut along z or zp).
# Measured on a leaf's rho values (rho kmax 1.2 .. 2.5, p = 4, one thread, k_m = 4.58 -
# 0.98i and 20 - 15i) against near_interface_six_columns on the same members: 1.12 to
# 1.16 times faster at 100 members a table, 1.5 at 400, 1.9 at 1,600; the rows agree
# to rounding (six_grid's docstring).
GRID_MIN_MEMBERS = 200
GRID_MIN_FILL = 0.7
# Rows of one part of a round (one call of six_integrals locally), in whole units (the
# leaves that share a rho interval: their points of one rho fill a product grid only
# together).  16,384 rows (9 leaves of 12^3 points) take about 0.2 to 1 s of one thread
# on the bench's grounds: long against a call's planning in Python.
PART_ROWS = 16_384
# Tasks per worker thread in a round on a Dask client, each of whole columns (the points
# of one rho value of one unit), dealt by estimated cost (_column_tasks).  A round waits
# for its slowest task, and each task costs the caller and its worker about 5 ms of CPU
# (the scheduler runs in the caller's process with a LocalCluster; 200 tasks returning
# 166 kB each on 4 workers: 2.4 ms here and 2.3 ms on the worker per task).
ROUND_TASKS_PER_THREAD = 2
# A task is given at least TASK_MIN_SECONDS of estimated work (its 5 ms then cost at most
# a tenth of it), at COLUMN_SECONDS_PER_WEIGHT seconds per unit of _column_weight: 3.3e-5
# over the 528 columns of bench/table_dask.py's build at tol 1e-6 (median 3.05e-5, tenth
# and ninetieth percentiles 1.9e-5 and 6.7e-5); tighter tols cost more a point, so their
# tasks are longer than this.
TASK_MIN_SECONDS = 0.05
COLUMN_SECONDS_PER_WEIGHT = 3.3e-5

CHECK_LADDER = (100.0, 30.0, 10.0)
CHECK_RANDOM = 1000
CHECK_EDGE = 12
CHECK_FACE = 40
CHECK_CORNER = 200
CHECK_BOUND = 0.5
CHECK_ROUNDS = 4
# A leaf halved along every axis takes its fit's error down by far more than this (a
# series of n terms on a leaf where the rows are analytic: about 2^-(n - 2) a halving);
# where the check's failed points are no better than CHECK_PROGRESS times their worst
# error after their leaves were halved, the fit's rows and the check's disagree, which
# no halving mends, and the build is refused then (the steep ground 60 - 80i, rho <= 40,
# z <= 0.02, zp >= -0.02, tol 1e-6: its check rounds went on halving, 40 then 288 then
# 2,176 leaves, past 390 CPU s).
CHECK_PROGRESS = 0.5
CHECK_SEED = 20241215

# The spot check of a loaded table (SixTable.load): SPOT_RANDOM random points, the box's
# corners and SPOT_CORNER points near the corner rho = z = zp = 0, against
# six_integrals at tol / SPOT_FACTOR, on one thread (load takes no thread count; a few
# dozen points: well under a second, measured in the README).
SPOT_RANDOM = 32
SPOT_CORNER = 8
SPOT_FACTOR = 10.0
SPOT_THREADS = 1

# Leaves a table may hold: far beyond any box measured (a few thousand), a guard
# against a box or ground that the rule cannot resolve.
MAX_LEAVES = 400_000
TERM_BYTES = 96.0  # six complex values

TOL_MIN = 1e-10  # the check needs six_integrals at tol / 100, and 1e-12 is its floor
TOL_MAX = 1e-2


def _chebyshev_points(n: int) -> npt.NDArray[np.float64]:
    """The n Chebyshev points of the first kind on [-1, 1], ascending."""
    return -np.cos(np.pi * (np.arange(n) + 0.5) / n)


def _coefficient_matrix(n: int) -> npt.NDArray[np.float64]:
    """M with c = M f: Chebyshev coefficients from values at the ascending points."""
    k = np.arange(n)[:, None]
    m = np.arange(n)[None, :]
    # Ascending points are x_m = -cos(pi (m + 1/2) / n) = cos(pi (n - m - 1/2) / n).
    mat = (2.0 / n) * np.cos(np.pi * k * (n - m - 0.5) / n)
    mat[0] *= 0.5
    return mat


def _coefficients(mat: npt.NDArray[np.float64],
                  vals: npt.NDArray[np.complex128]) -> npt.NDArray[np.complex128]:
    """c[a, b, c, q] = sum over i, j, k of M[a, i] M[b, j] M[c, k] f[i, j, k, q]: one axis
    at a time, on the real and imaginary parts as float64 pairs.  einsum's own loops
    (optimize off) do it without the BLAS, so that no thread beyond the caller's runs:
    with optimize=True it is three matrix products through NumPy's OpenBLAS, which
    spreads products this small over its whole pool, whatever n_threads: 4.5 to 5
    times the CPU of this form at 12 terms per axis and 40 to 140 times at 14, most of
    it on other threads, on a loaded 15-core machine (bench/threads.py --parts fit)."""
    n = mat.shape[0]
    f = np.ascontiguousarray(vals).view(np.float64)
    f = np.einsum("ai,ijkq->ajkq", mat, f)
    f = np.einsum("bj,ajkq->abkq", mat, f)
    f = np.einsum("ck,abkq->abcq", mat, f)
    return np.ascontiguousarray(f).view(np.complex128).reshape(n, n, n, vals.shape[3])


def _phase(k_p: float, k_m: complex, rho: npt.NDArray[np.float64], z: npt.NDArray[np.float64],
           zp: npt.NDArray[np.float64]) -> tuple[npt.NDArray[np.complex128], npt.NDArray[np.complex128]]:
    """F and Q5 with row = G F + (0, 0, 0, 0, Q5, 0) (src/table/table_lanes.cpp forms the same
    for reading): F = exp(-i k_p R_a) exp(i k_m zp) (1 + c / R_h) and
    Q5 = -(2 / (k_m^2 + k_p^2)) (2 h^2 - rho^2) / R_h^5 exp(-(R_h / c)^2), h = z - zp,
    R_h = sqrt(rho^2 + h^2), c = 1 / kmax, and R_a = sqrt(rho^2 + (z + c)^2), the distance
    from a point c below the interface: sqrt(rho^2 + z^2) has a kink along the edge
    rho = z = 0, and dividing its phase out put a ridge into G there (on k_m = 20 - 15i,
    tol 1e-8, the check's rows on that edge stayed 5.4e-9 off through every refinement)."""
    c = 1.0 / max(k_p, abs(k_m))
    h = z - zp
    r = np.hypot(rho, h)
    f: npt.NDArray[np.complex128] = (np.exp(-1j * k_p * np.hypot(rho, z + c)) * np.exp(1j * k_m * zp)
                                     * (1.0 + c / r)).astype(np.complex128)
    shape = (2.0 * h * h - rho * rho) / r ** 5 * np.exp(-(r / c) ** 2)
    q5: npt.NDArray[np.complex128] = -2.0 * shape / (k_m * k_m + k_p * k_p)
    return f, q5


def _row_error(got: npt.NDArray[np.complex128], ref: npt.NDArray[np.complex128]) -> npt.NDArray[np.float64]:
    """Per row: largest |error| over the row's largest modulus."""
    err: npt.NDArray[np.float64] = (np.abs(got - ref).max(axis=1)
                                    / np.abs(ref).max(axis=1))
    return err


class _Leaf:
    """A box of the build's tree: a leaf (axis -1) or halved at `cut` along `axis` into
    `kids` (at or below the cut, above it)."""
    __slots__ = ("lo", "hi", "coef", "direct", "scale", "axis", "cut", "kids", "packed")

    def __init__(self, lo: npt.NDArray[np.float64], hi: npt.NDArray[np.float64]) -> None:
        self.lo, self.hi = lo, hi
        self.coef: npt.NDArray[np.complex128] | None = None
        self.direct = False
        self.scale = 0.0
        self.axis = -1
        self.cut = 0.0
        self.kids: list[_Leaf] = []
        # A leaf cut for reading holds its stored terms alone (_packed), not coef.
        self.packed: tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]] | None = None

    def halves(self, axes: list[int]) -> list[_Leaf]:
        """Halves this leaf along axes[0], its halves along axes[1], ...; the new leaves."""
        if not axes:
            return [self]
        a = axes[0]
        mid = 0.5 * (self.lo[a] + self.hi[a])
        lo2, hi1 = self.lo.copy(), self.hi.copy()
        lo2[a] = hi1[a] = mid
        self.axis, self.cut, self.coef = a, mid, None
        self.kids = [_Leaf(self.lo.copy(), hi1), _Leaf(lo2, self.hi.copy())]
        return self.kids[0].halves(axes[1:]) + self.kids[1].halves(axes[1:])

    def holds_corner(self) -> bool:
        return bool(self.lo[0] == 0.0 and self.lo[1] == 0.0 and self.hi[2] == 0.0)

    def leaf_at(self, at: tuple[float, float, float]) -> _Leaf:
        node = self
        while node.axis >= 0:
            node = node.kids[1 if at[node.axis] > node.cut else 0]
        return node

    def leaves(self) -> list[_Leaf]:
        out, stack = [], [self]
        while stack:
            node = stack.pop()
            if node.axis < 0:
                out.append(node)
            else:
                stack.extend(reversed(node.kids))
        return out


def _ladder_rows(six_integrals: Any, k_p: float, k_m: complex, rho: npt.NDArray[np.float64],
                 z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64], tol: float,
                 ladder: tuple[float, ...], n_threads: int, client: Any) -> tuple[npt.NDArray[np.complex128], float]:
    """Rows from six_integrals at the tightest tol / factor of the ladder it accepts,
    and that tol.  ValueError when it accepts none."""
    last: ValueError | None = None
    for factor in ladder:
        t = _ladder_tol(tol, factor)
        try:
            return six_integrals(k_p, k_m, rho, z, zp, tol=t, n_threads=n_threads,
                                 client=client), t
        except ValueError as error:
            last = error
    assert last is not None
    raise ValueError(f"tol = {tol:g} cannot be met and checked in this box: {last}")


class SixTable:
    """The six integrals tabulated over a box of geometries, read at interpolation speed.

    Parameters
    ----------
    k_p : float
        Wavenumber of the upper medium (real, > 0).
    k_m : complex
        Wavenumber of the lower medium, on the square-root branch the caller chose.
    rho_max, z_max : float
        The box: 0 <= rho <= rho_max, 0 <= z <= z_max (both > 0).
    zp_min : float
        The box: zp_min <= zp <= 0 (zp_min < 0).
    tol : float, optional
        Accuracy of every row in the box, between 1e-10 and 1e-2, by six_integrals'
        measure (largest |error| of the row's six values over its largest modulus).
        1e-8 by default, not six_integrals' 1e-10: a table is checked against
        six_integrals at tol / 100, so 1e-10 is the tightest tol a table can have, at
        six_integrals' own floor of 1e-12, where boxes reaching far from the axis are
        refused (or checked at tol / 30 or / 10 where six_integrals serves that); 1e-8
        leaves that check room everywhere six_integrals serves 1e-10.  On 20 - 15i the
        box rho <= 200, z <= 10, zp >= -2 builds at 1e-10 (1,753 leaves, 267 CPU s on six
        threads; worst error over 20,000 random points 0.022 tol against six_integrals
        at tol / 30).
    n_threads : int, optional
        Threads of the build's calls (<= 0: OpenMP's count).
    progress : bool, optional
        Show one bar over the whole build, in leaves fitted (its total grows as the
        rounds halve leaves).
    client : distributed.Client, optional
        Compute the fit's rows as tasks on this Dask client's workers (whole columns of
        points of one rho a task, product grids included: the table is the one a local
        build makes) and the check's rows there, one task each.

    Attributes
    ----------
    k_p, k_m, rho_max, z_max, zp_min, tol
        As given.
    checked_error : float
        The largest row error the build's final check saw (against six_integrals at
        reference_tol).
    reference_tol : float
        The tol of the check's reference rows.
    nbytes : int
        Bytes of the table's arrays.
    build_seconds : float
        CPU seconds of the build (every thread of this process).
    n_leaves, n_direct, n_terms : int
        Leaves, leaves served by six_integrals (at the corner), stored terms.

    Raises
    ------
    TypeError, ValueError
        An argument of the wrong type or range, naming it; a tol that six_integrals
        cannot check in this box.
    MemoryError
        When the table would not fit in the memory the process has left.
    RuntimeError
        When the check still fails after its refinement rounds.
    KeyboardInterrupt
        On Ctrl-C, within a fraction of a second; nothing is returned.

    See Also
    --------
    six_integrals : the rows it is fitted to and checked against; with ``table=``,
        the points inside the box from the table.

    Notes
    -----
    Calling ``t(rho, z, zp)`` returns the complex128 rows at rho, z and zp broadcast
    together, of shape broadcast_shape + (6,); points outside the box are refused
    (ValueError naming the point and the box), as are points outside the geometry (z <
    0, zp > 0, NaN, R = 0) and points closer to the source than six_integrals serves
    (R below 1e-24 / kmax).  A table pickles and deep-copies (to a process pool or a
    Dask task), its rows bit-identical after the round trip.  ``t.save(path,
    key=None)`` writes a table atomically to a NumPy ``.npz`` file with a format
    version, the ground, the box, tol, a SHA-256 checksum and, with a key, an HMAC keyed
    digest; ``SixTable.load(path, verify=True, key=None)`` reads one from anyone,
    checked before use so that no file can crash the process or read outside its
    arrays, its rows spot-checked against six_integrals (what this catches and cannot:
    load).

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np
    >>> import near_interface_accel as nia
    >>> table = nia.SixTable(1.0, 4.58 - 0.98j, rho_max=0.5, z_max=0.1, zp_min=-0.1,
    ...                      tol=1e-4)
    >>> rho, z, zp = np.array([0.1, 0.45]), np.array([0.05, 0.1]), np.array([-0.02, -0.1])
    >>> rows = table(rho, z, zp)                     # (2, 6), in input order
    >>> ref = nia.six_integrals(1.0, 4.58 - 0.98j, rho, z, zp, tol=1e-8)
    >>> bool((np.abs(rows - ref).max(axis=1) / np.abs(ref).max(axis=1)).max() <= 1e-4)
    True
    >>> table(np.array([0.6]), np.array([0.05]), np.array([-0.05]))
    Traceback (most recent call last):
    ...
    ValueError: point [0] (rho, z, zp) = (0.6, 0.05, -0.05) lies outside the table's box ...

    A saved table loads back with its rows bit for bit:

    >>> path = os.path.join(tempfile.mkdtemp(), "ground.npz")
    >>> table.save(path)
    >>> bool(np.array_equal(nia.SixTable.load(path)(rho, z, zp), rows))
    True
    """

    k_p: float
    k_m: complex
    rho_max: float
    z_max: float
    zp_min: float
    tol: float
    _arrays: dict[str, npt.NDArray[Any]]
    _core: Any
    checked_error: float
    reference_tol: float
    build_seconds: float

    def __init__(self, k_p: float, k_m: complex, rho_max: float, z_max: float, zp_min: float,
                 tol: float = 1e-8, n_threads: int = 0, progress: bool = False,
                 client: Client | None = None) -> None:
        kp, km, box, t = _check_definition(k_p, k_m, rho_max, z_max, zp_min, tol)
        if isinstance(n_threads, (bool, np.bool_)) or not isinstance(n_threads, numbers.Integral):
            raise TypeError(f"n_threads must be an integer, not {type(n_threads).__name__}")
        if not -2**31 <= int(n_threads) < 2**31:
            raise ValueError(f"n_threads must fit a 32-bit integer, got {int(n_threads)}")
        _checks.flag("progress", progress)
        if client is not None:
            _checks.dask_client(client)
        self.k_p, self.k_m = kp, km
        self.rho_max, self.z_max, self.zp_min = box
        self.tol = t
        start = time.process_time()
        self._arrays, self.checked_error, self.reference_tol = _build(
            kp, km, box, t, int(n_threads), bool(progress), client)
        self._core = _core_of(kp, km, self._arrays)
        self.build_seconds = time.process_time() - start

    # ---- reading ------------------------------------------------------------------

    def __call__(self, rho: npt.ArrayLike, z: npt.ArrayLike, zp: npt.ArrayLike,
                 n_threads: int = 0) -> npt.NDArray[np.complex128]:
        """The complex128 rows at the points (rho, z, zp), broadcast together: shape
        broadcast_shape + (6,), one row of six values per point.

        Raises TypeError for an argument that is not a real number or array, and
        ValueError for a point outside the box or the geometry (z < 0, zp > 0, NaN, R =
        0), naming the argument, the first offending index and its value."""
        _checks.thread_cap(n_threads)
        shape, r, zz, w = _checks.points(rho, z, zp)
        outside = self.outside(r, zz, w)
        if outside.any():
            i = int(np.argmax(outside))
            at = ", ".join(str(int(k)) for k in np.unravel_index(i, shape)) if shape else ""
            raise ValueError(
                f"point [{at}] (rho, z, zp) = ({r[i]:g}, {zz[i]:g}, {w[i]:g}) lies outside "
                f"the table's box {self.box_text()}: build a table of a larger box, or call "
                "six_integrals for it")
        return self._rows(r, zz, w, int(n_threads)).reshape(shape + (6,))

    # A table pickles (and deep-copies) as its defining values and arrays; the reader is
    # made anew from them, with the same checks as at load.
    def __getstate__(self) -> dict[str, Any]:
        state = self.__dict__.copy()
        del state["_core"]
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__dict__.update(state)
        self._core = _core_of(self.k_p, self.k_m, self._arrays)

    def _rows(self, rho: npt.NDArray[np.float64], z: npt.NDArray[np.float64],
              zp: npt.NDArray[np.float64], n_threads: int) -> npt.NDArray[np.complex128]:
        """Rows of checked points inside the box; direct leaves through six_integrals."""
        rows, kind = self._core.rows(rho, z, zp, n_threads)
        if (kind == 2).any():
            raise RuntimeError("the table's tree sent a point to a leaf that does not hold it")
        direct = np.flatnonzero(kind == 1)
        if direct.size:
            rows[direct] = six_integrals(self.k_p, self.k_m, rho[direct], z[direct], zp[direct],
                                         tol=max(self.tol / DIRECT_FACTOR, 1e-12),
                                         n_threads=n_threads)
        out: npt.NDArray[np.complex128] = rows
        return out

    def outside(self, rho: npt.NDArray[np.float64], z: npt.NDArray[np.float64],
                zp: npt.NDArray[np.float64]) -> npt.NDArray[np.bool_]:
        """True for checked points (z >= 0 >= zp, rho >= 0) outside the box."""
        out: npt.NDArray[np.bool_] = (rho > self.rho_max) | (z > self.z_max) | (zp < self.zp_min)
        return out

    def box_text(self) -> str:
        return (f"0 <= rho <= {self.rho_max:g}, 0 <= z <= {self.z_max:g}, "
                f"{self.zp_min:g} <= zp <= 0")

    # ---- what it is -----------------------------------------------------------------

    @property
    def nbytes(self) -> int:
        return int(sum(a.nbytes for a in self._arrays.values()))

    @property
    def n_leaves(self) -> int:
        return int(self._arrays["leaf_direct"].size)

    @property
    def n_direct(self) -> int:
        return int(self._arrays["leaf_direct"].sum())

    @property
    def n_terms(self) -> int:
        return int(self._arrays["coef"].size // 12)

    def __repr__(self) -> str:
        return (f"SixTable(k_p={self.k_p!r}, k_m={self.k_m!r}, box {self.box_text()}, "
                f"tol={self.tol:g}, leaves={self.n_leaves} ({self.n_direct} direct), "
                f"terms={self.n_terms}, nbytes={self.nbytes}, "
                f"checked_error={self.checked_error:.2g})")

    # ---- save and load ----------------------------------------------------------------

    def save(self, path: str | os.PathLike[str], key: bytes | str | None = None) -> None:
        """Writes the table to `path`: a NumPy .npz (no pickled objects) with a format
        version, the ground, the box, tol, the build's check and a SHA-256 checksum of
        it all; with `key` (bytes, or str as UTF-8) also an HMAC-SHA256 keyed digest,
        which load then requires the same key to match.

        The write is atomic: a temporary file in the target's directory, flushed to
        disk and renamed over the target, so a failure (a full disk, Ctrl-C) leaves
        the old file as it was and no temporary file behind.  A symlink at `path` is
        replaced by the file, not written through.

        Raises
        ------
        OSError
            When the file cannot be written (a missing or read-only directory, a full
            disk, a directory at `path`), naming the path; errno as the system gave it.
        TypeError, ValueError
            For a key that is not bytes or str, or is empty.
        """
        _table_file.write(path, {**self._arrays, **self._meta()}, _table_file.checked_key(key))

    def _meta(self) -> dict[str, npt.NDArray[Any]]:
        return {
            "format_version": np.array(FORMAT_VERSION, dtype=np.int64),
            "ground": np.array([self.k_p, self.k_m.real, self.k_m.imag]),
            "box": np.array([self.rho_max, self.z_max, self.zp_min]),
            "tol": np.array(self.tol),
            "check": np.array([self.checked_error, self.reference_tol, self.build_seconds]),
        }

    @classmethod
    def load(cls, path: str | os.PathLike[str], verify: bool = True,
             key: bytes | str | None = None) -> SixTable:
        """A table saved by save(), from a file that may come from anyone.

        Before anything is inflated the file must be a regular file (never a FIFO or
        a device: nothing blocks), a zip of exactly the table's members, each of its
        dtype and shape, their declared sizes agreeing with each other and fitting in
        memory (no inflation bomb).  Then its checksum (and with `key` its keyed
        digest) must match, and the C++ reader checks the whole structure (one path
        to every leaf, bounded depth, each leaf's box the one its cuts make, every
        index and offset inside its array), so that no file can crash the process or
        make a read leave the table's arrays.

        With `verify` (the default) rows are then spot-checked: at SPOT_RANDOM random
        points of the box, its corners and SPOT_CORNER points near the corner
        rho = z = zp = 0, against six_integrals at tol / 10; a row that misses tol
        refuses the file, naming the point.  This costs a fraction of a second.

        What these catch and what they cannot.  The checksum catches damage (a
        truncated or flipped file), not a deliberate change: anyone can recompute it.
        The spot check catches changes that reach many rows: coefficients scaled, the
        ground or tol relabelled, the box stretched, the tree rearranged.  Neither can
        catch a file altered in one leaf, or by an amount below tol where no spot
        lands, nor metadata such as checked_error made smaller.  For files from
        others, save with a key only you and they hold and load with that key
        (the digest then fails for any change made without it), or rebuild the table.
        verify=False skips the spot check and trusts the rows to be the build's.

        Raises
        ------
        ValueError
            Naming the file, for anything but an intact table file of this format
            version (another version, a file that is not a regular file, a damaged,
            altered or inconsistent file, a failed spot check, a digest that does not
            match the key, a key given for a file without a digest or none for one
            with it).
        OSError
            When the file cannot be opened (missing, unreadable), naming it.
        MemoryError
            When the file's arrays do not fit in the memory left.
        TypeError
            For a key that is not bytes or str, or a verify that is not a bool.
        """
        _checks.flag("verify", verify)
        secret = _table_file.checked_key(key)
        name = os.fspath(path)
        arrays, meta = _table_file.read(path, secret, _tables.table_room(1))
        kp, kmr, kmi = (float(v) for v in meta["ground"])
        rho_max, z_max, zp_min = (float(v) for v in meta["box"])
        checked_error, reference_tol, build_seconds = (float(v) for v in meta["check"])
        try:
            kp, km, box, tol = _check_definition(kp, complex(kmr, kmi), rho_max, z_max, zp_min,
                                                 float(meta["tol"]))
            if not (0.0 <= checked_error <= CHECK_BOUND * tol and 0.0 < reference_tol <= tol
                    and 0.0 <= build_seconds < math.inf):
                raise ValueError(f"its check (checked_error {checked_error!r}, reference_tol "
                                 f"{reference_tol!r}, build_seconds {build_seconds!r}) is not "
                                 f"one a build of tol {tol:g} passes")
            table = cls.__new__(cls)
            table.k_p, table.k_m = kp, km
            table.rho_max, table.z_max, table.zp_min = box
            table.tol = tol
            table.checked_error, table.reference_tol = checked_error, reference_tol
            table.build_seconds = build_seconds
            table._arrays = arrays
            table._core = _core_of(kp, km, table._arrays)
        except (TypeError, ValueError) as error:
            raise ValueError(f"{name!s} is damaged: {error}") from None
        if verify:
            problem = _spot_check(table)
            if problem:
                raise ValueError(f"{name!s} fails the spot check of its rows: {problem}; "
                                 f"its rows are not the ones a build of this ground and box "
                                 f"makes (rebuild the table, or load a file from its source)")
        return table


def _spot_points(table: SixTable, rng: np.random.Generator) -> tuple[npt.NDArray[np.float64], ...]:
    """SPOT_RANDOM random points of the table's box, its seven corners off the
    singular one, and SPOT_CORNER points near that one (R log-uniform from
    1e-3 / kmax, or the box's shortest side if less, to that side)."""
    lo = np.array([0.0, 0.0, table.zp_min])
    hi = np.array([table.rho_max, table.z_max, 0.0])
    pts: list[npt.NDArray[np.float64]] = [lo + (hi - lo) * rng.random((SPOT_RANDOM, 3))]
    ends = np.array([[(lo, hi)[(c >> a) & 1][a] for a in range(3)] for c in range(8)])
    pts.append(ends)   # the singular one, rho = z = zp = 0, is left out below
    kmax = max(abs(table.k_m), table.k_p)
    side = min(table.rho_max, table.z_max, -table.zp_min)
    r = np.exp(rng.uniform(math.log(min(1e-3 / kmax, side)), math.log(side), SPOT_CORNER))
    d = np.abs(rng.normal(size=(SPOT_CORNER, 3))) + 1e-3
    d /= np.linalg.norm(d, axis=1)[:, None]
    corner: npt.NDArray[np.float64] = d * r[:, None]
    corner[:, 2] *= -1.0
    pts.append(corner)
    allp = np.clip(np.concatenate(pts), lo, hi)
    allp = allp[np.hypot(allp[:, 0], allp[:, 1] - allp[:, 2]) >= _distance.smallest_distance(kmax)]
    return allp[:, 0].copy(), allp[:, 1].copy(), allp[:, 2].copy()


def _spot_check(table: SixTable) -> str:
    """Empty when the table's rows at fresh random spots (_spot_points) are within its
    tol of six_integrals at tol / 10, else what failed.  The spots are drawn afresh
    at every load, so a file cannot be made to pass by avoiding known points."""
    rho, z, zp = _spot_points(table, np.random.default_rng())
    ref_tol = max(table.tol / SPOT_FACTOR, 1e-12)
    try:
        ref = six_integrals(table.k_p, table.k_m, rho, z, zp, tol=ref_tol, n_threads=SPOT_THREADS)
    except ValueError as error:
        return f"six_integrals cannot check it at tol {ref_tol:g}: {error}"
    try:
        got = table._rows(rho, z, zp, SPOT_THREADS)
    except RuntimeError as error:
        return f"reading it failed: {error}"
    err = _row_error(got, ref)
    bad = np.flatnonzero(~(err <= table.tol))
    if bad.size == 0:
        return ""
    i = bad[int(np.argmax(np.where(np.isnan(err[bad]), np.inf, err[bad])))]
    return (f"{bad.size} of {err.size} rows miss tol = {table.tol:g}, the worst by "
            f"{err[i]:.3g} at (rho, z, zp) = ({rho[i]:.6g}, {z[i]:.6g}, {zp[i]:.6g}) against "
            f"six_integrals at tol {ref_tol:g}")


def _core_of(k_p: float, k_m: complex, arrays: dict[str, npt.NDArray[Any]]) -> Any:
    return _tables.TableCore(k_p, k_m, **arrays)


def _check_definition(k_p: object, k_m: object, rho_max: object, z_max: object, zp_min: object,
                      tol: object) -> tuple[float, complex, tuple[float, float, float], float]:
    """The table's defining arguments, checked and converted."""
    if isinstance(k_p, (bool, np.bool_)) or not isinstance(k_p, numbers.Real):
        raise TypeError(f"k_p must be a real number, not {type(k_p).__name__}")
    if isinstance(k_m, (bool, np.bool_)) or not isinstance(k_m, numbers.Complex):
        raise TypeError(f"k_m must be a complex number, not {type(k_m).__name__}")
    kp, km = float(k_p), complex(k_m)
    if not (math.isfinite(kp) and kp > 0.0):
        raise ValueError(f"k_p must be finite and positive, got {kp!r}")
    if not (math.isfinite(km.real) and math.isfinite(km.imag)):
        raise ValueError(f"k_m must be finite, got {km!r}")
    check_convention(km)
    box = []
    for name, value, sign in (("rho_max", rho_max, 1), ("z_max", z_max, 1), ("zp_min", zp_min, -1)):
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
            raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
        v = float(value)
        if not (math.isfinite(v) and sign * v > 0.0):
            rel = "> 0" if sign > 0 else "< 0"
            raise ValueError(f"{name} must be finite and {rel}, got {v!r}")
        box.append(v)
    if isinstance(tol, (bool, np.bool_)) or not isinstance(tol, numbers.Real):
        raise TypeError(f"tol must be a real number, not {type(tol).__name__}")
    t = float(tol)
    if not TOL_MIN <= t <= TOL_MAX:   # NaN fails too
        raise ValueError(f"tol must be between {TOL_MIN:g} and {TOL_MAX:g}, got {t!r}")
    # The first fit's Chebyshev points lie at least 0.003 of each side from the box's
    # faces (1 - cos(pi / 28) of the half side at 14 points), so they stay beyond
    # six_integrals' smallest distance when the longest side is 1e3 times that.
    least = MIN_BOX_FACTOR * _distance.smallest_distance(max(kp, abs(km)))
    longest = max(box[0], box[1], -box[2])
    if not longest >= least:
        raise ValueError(
            f"the box 0 <= rho <= {box[0]:g}, 0 <= z <= {box[1]:g}, {box[2]:g} <= zp <= 0 is "
            f"too small to tabulate: make its longest side at least {least:.3g} "
            f"({MIN_BOX_FACTOR:g} times the smallest distance six_integrals serves, "
            f"{_distance.R_MIN_KMAX:g} / kmax)")
    return kp, km, (box[0], box[1], box[2]), t


def _terms_for(tol: float) -> int:
    """Chebyshev points per axis for tol: the entry of the loosest listed tol <= tol."""
    listed = sorted(N_TERMS)
    fit = [t for t in listed if t <= tol]
    return N_TERMS[fit[-1]] if fit else N_TERMS[listed[0]]


# ---- the build ----------------------------------------------------------------------

def _fit_points(leaves: list[_Leaf], n: int) -> tuple[npt.NDArray[np.float64],
                                                      npt.NDArray[np.float64],
                                                      npt.NDArray[np.float64]]:
    """The leaves' Chebyshev points, n^3 a leaf in leaf order, each leaf's rho-major (its
    n rho values one after the other, n^2 points each)."""
    x = _chebyshev_points(n)
    pts = []
    for leaf in leaves:
        mid, half = 0.5 * (leaf.lo + leaf.hi), 0.5 * (leaf.hi - leaf.lo)
        axes = [mid[a] + half[a] * x for a in range(3)]
        r, zz, w = np.meshgrid(*axes, indexing="ij")
        pts.append((r.ravel(), zz.ravel(), w.ravel()))
    return (np.concatenate([p[0] for p in pts]), np.concatenate([p[1] for p in pts]),
            np.concatenate([p[2] for p in pts]))


def _ladder_tol(tol: float, factor: float) -> float:
    """The tol of six_integrals' rows at one step of a ladder: tol / factor, at least the
    smallest six_integrals accepts."""
    return max(tol / factor, 1e-12)


def _fit_call(k_p: float, k_m: complex, rho: npt.NDArray[np.float64],
              z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64], tol: float,
              n_threads: int, client: None) -> npt.NDArray[np.complex128]:
    """six_integrals' call of a fit in this process, with product grids where they serve
    (_fit_rows); client is None (_ladder_rows passes one)."""
    return _fit_rows(six_integrals, k_p, k_m, rho, z, zp, tol, n_threads, client)


def _fit(leaves: list[_Leaf], k_p: float, k_m: complex, tol: float, n: int,
         n_threads: int) -> None:
    """Rows at every leaf's Chebyshev points, their coefficients and smallest row, in this
    process."""
    rho, z, zp = _fit_points(leaves, n)
    try:
        rows, _ = _ladder_rows(_fit_call, k_p, k_m, rho, z, zp, tol, BUILD_LADDER[:1],
                               n_threads, None)
    except ValueError:
        # Refused somewhere at the tightest tol: down the ladder one rho interval at a
        # time (the leaves that share it share their columns, so that each point's row
        # does not depend on which other leaves the call holds).
        parts = []
        m = n ** 3
        for unit in _units(leaves):
            lo, hi = m * leaves.index(unit[0]), m * (leaves.index(unit[-1]) + 1)
            parts.append(_ladder_rows(_fit_call, k_p, k_m, rho[lo:hi], z[lo:hi], zp[lo:hi],
                                      tol, BUILD_LADDER, n_threads, None)[0])
        rows = np.concatenate(parts)
    _fit_coefficients(leaves, k_p, k_m, n, rho, z, zp, rows)


def _fit_coefficients(leaves: list[_Leaf], k_p: float, k_m: complex, n: int,
                      rho: npt.NDArray[np.float64], z: npt.NDArray[np.float64],
                      zp: npt.NDArray[np.float64], rows: npt.NDArray[np.complex128]) -> None:
    """Each leaf's coefficients and smallest row from the rows at its points (_fit_points
    order), the phase and the fifth value's quasi-static part taken out."""
    f, q5 = _phase(k_p, k_m, rho, z, zp)
    rows[:, 4] -= q5
    g = rows / f[:, None]
    mat = _coefficient_matrix(n)
    m = n ** 3
    for i, leaf in enumerate(leaves):
        vals = g[i * m:(i + 1) * m].reshape(n, n, n, 6)
        leaf.scale = float(np.abs(vals).max(axis=3).min())
        leaf.coef = _coefficients(mat, vals)


def _fit_rows(six_integrals: Any, k_p: float, k_m: complex, rho: npt.NDArray[np.float64],
              z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64], tol: float,
              n_threads: int, client: Any) -> npt.NDArray[np.complex128]:
    """six_integrals' rows at tol, where it would take the column path for the points of
    one rho that (nearly) fill the product of their z and zp values computed as that
    product grid (six_grid: one column table per rho, the sums as complex matrix
    products through the BLAS).  ValueError where six_integrals refuses tol."""
    from ._grid import six_grid
    out = np.empty((len(rho), 6), dtype=np.complex128)
    rest: list[npt.NDArray[np.intp]] = []
    grids: list[tuple[float, npt.NDArray[np.float64], npt.NDArray[np.float64],
                      npt.NDArray[np.intp]]] = []
    order = np.argsort(rho, kind="stable")
    sorted_rho = rho[order]
    starts = np.flatnonzero(np.concatenate([[True], sorted_rho[1:] != sorted_rho[:-1]]))
    for s, e in zip(starts, np.append(starts[1:], len(rho))):
        idx = order[s:e]
        if client is None and e - s >= GRID_MIN_MEMBERS:
            zs, zps = np.unique(z[idx]), np.unique(zp[idx])
            if zs.size * zps.size * GRID_MIN_FILL <= e - s:
                grids.append((float(sorted_rho[s]), zs, zps, idx))
                continue
        rest.append(idx)
    if grids:
        g_rho = np.array([g[0] for g in grids])
        top = np.array([g[1][-1] for g in grids])
        deep = np.array([-g[2][0] for g in grids])
        chosen = plan(tol, g_rho, np.array([g[1][0] - g[2][-1] for g in grids]), top + deep,
                      np.array([g[1].size * g[2].size for g in grids], dtype=np.int64),
                      k_p, k_m, np.maximum(top, deep), deep)
        by_grid: dict[tuple[int, bytes, bytes], list[int]] = {}
        for i, (_, zs, zps, idx) in enumerate(grids):
            if chosen.columns[i] and not chosen.route[i]:
                by_grid.setdefault((int(chosen.p[i]), zs.tobytes(), zps.tobytes()), []).append(i)
            else:
                rest.append(idx)
        for (p, _, _), members in by_grid.items():
            zs, zps = grids[members[0]][1], grids[members[0]][2]
            sums = six_grid(k_p, k_m, g_rho[members], zs, zps, LAM_MULT, p, DETOUR, GX, GW,
                            n_threads=n_threads)
            for j, i in enumerate(members):
                idx = grids[i][3]
                out[idx] = sums[j, np.searchsorted(zs, z[idx]), np.searchsorted(zps, zp[idx])]
    if rest:
        idx = np.concatenate(rest)
        out[idx] = six_integrals(k_p, k_m, rho[idx], z[idx], zp[idx], tol=tol,
                                 n_threads=n_threads, client=client)
    return out


def _tail_excess(leaf: _Leaf, tol: float) -> npt.NDArray[np.float64]:
    """Per axis: the largest term of the last two degrees over TAIL_FRACTION * tol *
    smallest row (the leaf fails along an axis where this exceeds 1)."""
    assert leaf.coef is not None
    size = np.abs(leaf.coef).max(axis=3)
    bound = TAIL_FRACTION * tol * leaf.scale
    return np.array([np.take(size, [-2, -1], axis=a).max() / bound for a in range(3)])


def _failing_axes(leaf: _Leaf, tol: float) -> list[int]:
    """Axes whose last two degrees hold a term above TAIL_FRACTION * tol * smallest row."""
    excess = _tail_excess(leaf, tol)
    return [a for a in range(3) if not excess[a] <= 1.0]


def _leaves_below(leaf: _Leaf, excess: npt.NDArray[np.float64], n: int, kmax: float) -> float:
    """The leaves a failing leaf will end as, estimated from its trailing terms: along
    each failing axis, halvings until the tail meets its bound if each halving took it
    down by 2^(n - 2), the fastest a series of n terms converges as its leaf shrinks
    (a function analytic around the leaf: its terms fall like rho^-k and halving the
    leaf doubles rho), and no more halvings than take the side to MIN_SIZE / kmax; at
    least the leaf's halves."""
    total = 1.0
    for a in range(3):
        if not excess[a] <= 1.0:
            most = max(1.0, math.floor(math.log2(max((leaf.hi[a] - leaf.lo[a]) * kmax / MIN_SIZE,
                                                     2.0))))
            need = math.ceil(math.log2(min(excess[a], 1e300)) / (n - 2)) if math.isfinite(
                excess[a]) else most
            total *= 2.0 ** min(max(need, 1), most)
    return total


def _settle(leaf: _Leaf, fails: list[int], kmax: float) -> list[_Leaf]:
    """Accepted (no failing axis), direct (at the corner or too small) or halved."""
    if not fails:
        return []
    sides = (leaf.hi - leaf.lo) * kmax
    if (leaf.holds_corner() and sides.max() <= CORNER_SIZE) or sides.max() <= MIN_SIZE:
        leaf.direct, leaf.coef = True, None
        return []
    if leaf.holds_corner():
        # Halve the longest sides only: the corner's leaves stay near cubes.
        fails = [a for a in range(3) if sides[a] >= 0.5 * sides.max()]
    return leaf.halves(fails)


def _check_room(leaves: int, n: int, n_threads: int, tol: float, round_no: int) -> None:
    """MemoryError when the leaves the table is heading for (`leaves`: those settled,
    the estimate for those still failing, and the leaves of the round not yet fitted)
    would not fit, or exceed MAX_LEAVES.  Each leaf holds its n^3 coefficients until
    the table is packed, and packing copies the kept ones."""
    need = leaves * n ** 3 * TERM_BYTES * 2.0
    room = _tables.table_room(max(1, n_threads))
    if leaves > MAX_LEAVES or need > room:
        what = (f"{need / 1e9:.3g} GB, more than the {room / 1e9:.3g} GB of memory available"
                if need > room else f"more than the {MAX_LEAVES} leaves a table may hold")
        raise MemoryError(
            f"the table of this box at tol = {tol:g} is too large: take a smaller box "
            f"(or several), or a looser tol\n"
            f"after {round_no} rounds of refinement the trailing terms of its leaves call "
            f"for about {leaves} leaves of {n}^3 terms, {what}")


def _columns_task(rho: npt.NDArray[np.float64], z: npt.NDArray[np.float64],
                  zp: npt.NDArray[np.float64], k_p: float, k_m: complex, tol: float,
                  n_threads: int) -> npt.NDArray[np.complex128]:
    """Whole columns of a round's fit on a Dask worker, at tol: the local build's call
    (product grids included), so each point gets the local build's row."""
    return _fit_call(k_p, k_m, rho, z, zp, tol, n_threads, None)


def _unit_task(k_p: float, k_m: complex, rho: npt.NDArray[np.float64],
               z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64], tol: float,
               n_threads: int) -> npt.NDArray[np.complex128]:
    """One unit's rows down BUILD_LADDER on a Dask worker, as the local build takes a unit
    whose part six_integrals refused at the ladder's first tol; ValueError as there."""
    return _ladder_rows(_fit_call, k_p, k_m, rho, z, zp, tol, BUILD_LADDER, n_threads, None)[0]


def _column_weight(rho: float, points: int, kmax: float) -> float:
    """Estimated cost of a fit's column (the points of one rho value of one unit): points
    times (rho kmax)^(-1/3).  Measured over the 528 columns of bench/table_dask.py's
    build (4.58 - 0.98i, box rho <= 40, z <= 4, zp >= -1, tol 1e-6, one thread; 1 to 56 ms
    each): a least-squares fit of log CPU time gave points^0.96 (rho kmax)^-0.34, the
    columns within a factor 1.7 of it (standard deviation of the log), against 2.2 for
    the points alone; the smallest height z - zp added nothing (exponent 0.06)."""
    return float(points * max(rho * kmax, 1e-6) ** (-1.0 / 3.0))


def _column_tasks(parts: list[list[_Leaf]], n: int, rho: npt.NDArray[np.float64],
                  kmax: float, threads: int) -> list[list[tuple[int, npt.NDArray[np.intp]]]]:
    """A round's columns dealt to ROUND_TASKS_PER_THREAD tasks per worker thread (fewer
    where the round holds less than TASK_MIN_SECONDS of estimated work a task), heaviest
    first, each to the task with the least estimated cost so far (_column_weight); per
    task its columns as (unit number, the columns' point indices in _fit_points order of
    the round's leaves)."""
    m, per_rho = n ** 3, n * n
    columns: list[tuple[float, int, npt.NDArray[np.intp]]] = []
    first = 0
    unit_no = 0
    for part in parts:
        for unit in _units(part):
            leaf_starts = m * (first + np.arange(len(unit)))
            for j in range(n):
                idx = (leaf_starts[:, None] + j * per_rho + np.arange(per_rho)).ravel()
                columns.append((_column_weight(float(rho[idx[0]]), idx.size, kmax), unit_no,
                                idx))
            first += len(unit)
            unit_no += 1
    columns.sort(key=lambda c: -c[0])   # stable: ties keep the round's order
    seconds = sum(c[0] for c in columns) * COLUMN_SECONDS_PER_WEIGHT
    tasks = min(ROUND_TASKS_PER_THREAD * threads, math.floor(seconds / TASK_MIN_SECONDS),
                len(columns))
    loads = [(0.0, t) for t in range(max(1, tasks))]
    dealt: list[list[tuple[int, npt.NDArray[np.intp]]]] = [[] for _ in loads]
    for weight, unit_no, idx in columns:
        load, t = heapq.heappop(loads)
        dealt[t].append((unit_no, idx))
        heapq.heappush(loads, (load + weight, t))
    return [d for d in dealt if d]


def _fitted_parts(parts: list[list[_Leaf]], k_p: float, k_m: complex, tol: float, n: int,
                  n_threads: int, client: Any
                  ) -> Iterator[list[tuple[_Leaf, npt.NDArray[np.float64]]]]:
    """The parts of a round, each fitted, in order, each leaf with its tail's excess
    (_tail_excess): locally one after the other; with a client the whole round's rows as
    tasks at once, then each part's coefficients here as its rows arrive.  An error or
    Ctrl-C cancels the tasks still out."""
    if client is None:
        for part in parts:
            _fit(part, k_p, k_m, tol, n, n_threads)
            yield [(leaf, _tail_excess(leaf, tol)) for leaf in part]
        return
    yield from _fitted_on_client(parts, k_p, k_m, tol, n, n_threads, client)


def _fitted_on_client(parts: list[list[_Leaf]], k_p: float, k_m: complex, tol: float, n: int,
                      n_threads: int, client: Any
                      ) -> Iterator[list[tuple[_Leaf, npt.NDArray[np.float64]]]]:
    """_fitted_parts on a client.  A round's rows are tasks of whole columns (the points
    of one rho value of one unit: one column of six_integrals and of the product grids,
    whose rows depend on its own points alone), so that a round's work spreads over every
    worker thread however few units it has.  A unit any of whose tasks six_integrals
    refuses at the ladder's first tol is taken whole down the ladder by one task, as the
    local build takes it; the rows, so the coefficients, are the local build's."""
    import distributed
    as_completed: Any = distributed.as_completed   # distributed's functions carry no annotations

    leaves = [leaf for part in parts for leaf in part]
    rho, z, zp = _fit_points(leaves, n)
    m = n ** 3
    unit_span: list[tuple[int, int]] = []   # point range of each unit
    unit_part: list[int] = []
    first = 0
    for p, part in enumerate(parts):
        for unit in _units(part):
            unit_span.append((m * first, m * (first + len(unit))))
            unit_part.append(p)
            first += len(unit)
    part_span = []
    first = 0
    for part in parts:
        part_span.append((m * first, m * (first + len(part))))
        first += len(part)
    try:
        threads = max(1, int(sum(client.nthreads().values())))
    except (TypeError, ValueError, AttributeError):
        threads = 1
    dealt = _column_tasks(parts, n, rho, max(abs(k_m), k_p), threads)
    t0 = _ladder_tol(tol, BUILD_LADDER[0])
    rows = np.empty((len(rho), 6), dtype=np.complex128)
    # Per part: the columns and whole units still to come.
    waiting = [0] * len(parts)
    for task in dealt:
        for unit_no, _ in task:
            waiting[unit_part[unit_no]] += 1
    # One map for the round: the scheduler takes the tasks in one message (about 1.3 ms
    # less of the caller's CPU a task than one submit each, 200 tasks on 4 workers).
    idx_of = [np.concatenate([i for _, i in task]) for task in dealt]
    mapped = client.map(_columns_task, [rho[i] for i in idx_of], [z[i] for i in idx_of],
                        [zp[i] for i in idx_of], k_p=k_p, k_m=k_m, tol=t0,
                        n_threads=n_threads, pure=False)
    futures: dict[Any, tuple[str, Any]] = {f: ("columns", task) for f, task in zip(mapped, dealt)}
    del mapped   # a task's rows are released on its worker once taken here
    laddered: set[int] = set()
    next_part = 0
    try:
        done = as_completed(list(futures))
        for future in done:
            kind, what = futures.pop(future)
            try:
                got = future.result()
            except ValueError:
                if kind != "columns":
                    raise
                # Some column refused at the first tol: its units go down the ladder
                # whole; their columns that came back at the first tol are dropped.
                for unit_no, _ in what:
                    waiting[unit_part[unit_no]] -= 1
                    if unit_no not in laddered:
                        laddered.add(unit_no)
                        lo, hi = unit_span[unit_no]
                        waiting[unit_part[unit_no]] += 1
                        f = client.submit(_unit_task, k_p, k_m, rho[lo:hi], z[lo:hi],
                                          zp[lo:hi], tol, n_threads, pure=False)
                        futures[f] = ("unit", unit_no)
                        done.add(f)
                got = None
            if got is not None:
                if kind == "columns":
                    at = 0
                    for unit_no, idx in what:
                        waiting[unit_part[unit_no]] -= 1
                        if unit_no not in laddered:
                            rows[idx] = got[at:at + idx.size]
                        at += idx.size
                else:
                    lo, hi = unit_span[what]
                    rows[lo:hi] = got
                    waiting[unit_part[what]] -= 1
            while next_part < len(parts) and waiting[next_part] == 0:
                # Rows of a laddered unit's columns from the first tol may still arrive
                # after its own task: a part is taken only when nothing of it is out.
                part = parts[next_part]
                lo, hi = part_span[next_part]
                _fit_coefficients(part, k_p, k_m, n, rho[lo:hi], z[lo:hi], zp[lo:hi],
                                  rows[lo:hi])
                next_part += 1
                yield [(leaf, _tail_excess(leaf, tol)) for leaf in part]
    except BaseException:
        client.cancel(list(futures))
        raise


def _units(leaves: list[_Leaf]) -> list[list[_Leaf]]:
    """The leaves by their rho interval, in order of first appearance.  Leaves of
    different rho intervals share no rho among their points, so no column of
    six_integrals nor product grid: the rows of a unit's points do not depend on the
    other units fitted in the same call."""
    units: dict[tuple[float, float], list[_Leaf]] = {}
    for leaf in leaves:
        units.setdefault((float(leaf.lo[0]), float(leaf.hi[0])), []).append(leaf)
    return list(units.values())


def _parts(leaves: list[_Leaf], per_part: int) -> list[list[_Leaf]]:
    """A round's leaves in parts of about per_part leaves, of whole units (_units); a
    part's leaves contiguous in the order given to _fit."""
    parts: list[list[_Leaf]] = []
    for unit in _units(leaves):
        if parts and len(parts[-1]) + len(unit) <= per_part:
            parts[-1].extend(unit)
        else:
            parts.append(list(unit))
    return parts


def _part_size(n: int) -> int:
    """Leaves a part holds: PART_ROWS rows."""
    return max(1, PART_ROWS // n ** 3)


def _refine(pending: list[_Leaf], k_p: float, k_m: complex, tol: float,
            n: int, n_threads: int, bar: Bar, client: Any, settled: int = 0) -> int:
    """Fits pending leaves round after round until each is accepted or direct, with
    `settled` leaves of the tree already final; the final leaves of the tree.  The
    build's one bar counts the leaves fitted, its total growing by each round's.  Each
    round's leaves are fitted in parts of whole units (_parts, _part_size): the rows, so
    the tree, are the same for any parts, locally or on a client.  After each part the
    leaves the table will end with, as the fitted leaves' trailing terms tell
    (_leaves_below), are checked against the memory left (_check_room), so that a box
    too large for tol is refused from its first rounds."""
    kmax = max(abs(k_m), k_p)
    round_no = 0
    while pending:
        round_no += 1
        _check_room(settled + len(pending), n, n_threads, tol, round_no)
        bar.grow(len(pending))
        nxt: list[_Leaf] = []
        done = 0
        ahead = 0.0
        parts = _parts(pending, _part_size(n))
        for part in _fitted_parts(parts, k_p, k_m, tol, n, n_threads, client):
            for leaf, excess in part:
                kids = _settle(leaf, [a for a in range(3) if not excess[a] <= 1.0], kmax)
                settled += not kids
                if kids:
                    ahead += max(float(len(kids)), _leaves_below(leaf, excess, n, kmax))
                nxt.extend(kids)
            done += len(part)
            _check_room(settled + int(ahead) + len(pending) - done, n, n_threads, tol,
                        round_no)
            bar.update(len(part))
        pending = nxt
    return settled


def _check_points(box: tuple[float, float, float], kmax: float,
                  rng: np.random.Generator) -> tuple[npt.NDArray[np.float64], ...]:
    """Random points in the box, on its edges and faces, and near its corner."""
    hi = np.array([box[0], box[1], 0.0])
    lo = np.array([0.0, 0.0, box[2]])
    pts: list[npt.NDArray[np.float64]] = [lo + (hi - lo) * rng.random((CHECK_RANDOM, 3))]
    for a in range(3):   # edges along axis a: the other two axes at either end
        others = [b for b in range(3) if b != a]
        for ends in ((0, 0), (0, 1), (1, 0), (1, 1)):
            p = lo + (hi - lo) * rng.random((CHECK_EDGE, 3))
            for b, end in zip(others, ends):
                p[:, b] = (lo, hi)[end][b]
            pts.append(p)
        for e in (lo, hi):   # faces normal to axis a
            p = lo + (hi - lo) * rng.random((CHECK_FACE, 3))
            p[:, a] = e[a]
            pts.append(p)
    # Near the corner: R log-uniform from 1e-3 / kmax (or the box's shortest side, if that
    # is shorter) to that side, directions in the octant.
    side = min(box[0], box[1], -box[2])
    r = np.exp(rng.uniform(math.log(min(1e-3 / kmax, side)), math.log(side), CHECK_CORNER))
    d = np.abs(rng.normal(size=(CHECK_CORNER, 3)))
    d /= np.linalg.norm(d, axis=1)[:, None]
    corner = d * r[:, None]
    corner[:, 2] *= -1.0
    pts.append(corner)
    allp = np.concatenate(pts)
    allp = np.clip(allp, lo, hi)
    # Points closer to the source than six_integrals serves (only in a box with a very
    # short side) are left out: R = 0 and below the smallest distance.
    keep = np.hypot(allp[:, 0], allp[:, 1] - allp[:, 2]) >= _distance.smallest_distance(kmax)
    allp = allp[keep]
    return allp[:, 0].copy(), allp[:, 1].copy(), allp[:, 2].copy()


def _build(k_p: float, k_m: complex, box: tuple[float, float, float], tol: float,
           n_threads: int, progress: bool, client: Any) -> tuple[dict[str, npt.NDArray[Any]], float, float]:
    """The table's arrays (the tree of leaves, fitted, refined, checked and cut for
    reading); the check's worst error and reference tol."""
    n = _terms_for(tol)
    # The check needs six_integrals at tol / 10 at least, everywhere in the box; where it
    # refuses that, the box's corners and edges' midpoints show it in a fraction of a
    # second, before the build spends minutes on rows it could not check (the steep
    # ground 60 - 80i on rho <= 40 at tol 1e-8 was refused by its check after 180 CPU s).
    ends = np.array([(r, zz, w) for r in (0.0, 0.5 * box[0], box[0])
                     for zz in (0.0, 0.5 * box[1], box[1]) for w in (box[2], 0.5 * box[2], 0.0)
                     if math.hypot(r, zz - w) >= _distance.smallest_distance(
                         max(k_p, abs(k_m)))])
    try:
        _ladder_rows(six_integrals, k_p, k_m, ends[:, 0].copy(), ends[:, 1].copy(),
                     ends[:, 2].copy(), tol, CHECK_LADDER, n_threads, None)
    except ValueError as error:
        raise ValueError(f"tol = {tol:g} cannot be checked in this box on this ground: take a "
                         f"looser tol or a smaller box\n{error}") from None
    root = _Leaf(np.array([0.0, 0.0, box[2]]), np.array([box[0], box[1], 0.0]))
    bar = make_progress(progress, 0, "leaves")
    try:
        return _refined_and_checked(root, k_p, k_m, box, tol, n, n_threads, bar, client)
    finally:
        bar.close()


def _one_task(client: Any, fn: Any, *args: Any) -> Any:
    """fn(*args) here without a client, else as one task on it (cancelled when waiting
    for it ends in an error or Ctrl-C).  The check's calls go as one task each: a few
    thousand points, a fraction of a second of one thread, where six_integrals' own fill on
    the client would scatter its inputs and cut each path into tasks, at about 5 ms of CPU
    a task."""
    if client is None:
        return fn(*args)
    future = client.submit(fn, *args, pure=False)
    try:
        return future.result()
    except BaseException:
        client.cancel([future])
        raise


def _refined_and_checked(root: _Leaf, k_p: float, k_m: complex, box: tuple[float, float, float],
                         tol: float, n: int, n_threads: int, bar: Bar,
                         client: Any) -> tuple[dict[str, npt.NDArray[Any]], float, float]:
    """_build's rounds: the fit from the root, then the checks with their refinements,
    then the leaves cut for reading."""
    kmax = max(abs(k_m), k_p)
    rng = np.random.default_rng(CHECK_SEED)
    first = _check_points(box, kmax, rng)
    # The first check's points do not depend on the tree: on a client their reference
    # rows are one task that runs while the leaves are fitted (the same rows as the
    # local call's).
    early = None if client is None else client.submit(
        _ladder_rows, six_integrals, k_p, k_m, *first, tol, CHECK_LADDER, n_threads, None,
        pure=False)
    try:
        settled = _refine([root], k_p, k_m, tol, n, n_threads, bar, client)
    except BaseException:
        if early is not None:
            client.cancel([early])
        raise
    failed = (np.empty(0), np.empty(0), np.empty(0))
    failed_worst = math.inf
    for check_round in range(CHECK_ROUNDS):
        pts = first if check_round == 0 else _check_points(box, kmax, rng)
        rho, z, zp = (np.concatenate([f, p]) for f, p in zip(failed, pts))
        if check_round == 0 and early is not None:
            ref, ref_tol = early.result()
        else:
            ref, ref_tol = _one_task(client, _ladder_rows, six_integrals, k_p, k_m, rho, z,
                                     zp, tol, CHECK_LADDER, n_threads, None)
        arrays = _pack(root, tol)
        core = _core_of(k_p, k_m, arrays)
        got, kind = core.rows(rho, z, zp, n_threads)
        direct = np.flatnonzero(kind == 1)
        if direct.size:
            got[direct] = _one_task(client, six_integrals, k_p, k_m, rho[direct], z[direct],
                                    zp[direct], max(tol / DIRECT_FACTOR, 1e-12), n_threads)
        err = _row_error(got, ref)
        worst = float(err.max())
        again = err[:failed[0].size]
        if again.size and not again.max() <= CHECK_PROGRESS * failed_worst:
            raise RuntimeError(
                f"the table cannot meet tol = {tol:g} in this box: take a looser tol or a "
                f"smaller box\nhalving the leaves of the points its check failed left their "
                f"worst error at {again.max():.3g} (it was {failed_worst:.3g}): there the "
                f"fit's rows (six_integrals at tol / {BUILD_LADDER[0]:g}) and the check's (at "
                f"{ref_tol:g}) disagree")
        bad = np.flatnonzero(~(err <= CHECK_BOUND * tol))
        if bad.size == 0:
            # The leaves cut for reading hold the same series, each within the same
            # bound; their rows are compared with the same reference rows (direct
            # leaves are not cut: their points and rows are the same), and the fitted
            # tree is kept if they missed.
            if arrays["coef"].nbytes >= READ_TABLE_BYTES:
                return arrays, worst, ref_tol
            del core
            cut = _reading_tree(root, tol, n_threads)
            if cut is not root:
                cut_arrays = _pack(cut, tol)
                cut_got, cut_kind = _core_of(k_p, k_m, cut_arrays).rows(rho, z, zp, n_threads)
                cut_got[direct] = got[direct]
                cut_err = _row_error(cut_got, ref)
                if (cut_kind == kind).all() and cut_err.max() <= CHECK_BOUND * tol:
                    return cut_arrays, max(worst, float(cut_err.max())), ref_tol
            return arrays, worst, ref_tol
        failed = (rho[bad], z[bad], zp[bad])
        failed_worst = float(err[bad].max())
        split = {id(lf): lf for lf in (root.leaf_at((rho[i], z[i], zp[i])) for i in bad)}
        pending = []
        for leaf in split.values():
            if leaf.direct:
                raise RuntimeError("six_integrals disagrees with itself at a corner point")
            pending.extend(leaf.halves([0, 1, 2]))
        settled = _refine(pending, k_p, k_m, tol, n, n_threads, bar, client,
                          settled - len(split))
    raise RuntimeError(f"the table missed tol = {tol:g} after {CHECK_ROUNDS} rounds of "
                       f"refinement (worst row error {worst:.3g})")


def _half_maps(n: int) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """S_lo, S_hi with c' = S c along one axis: the Chebyshev coefficients, on the lower
    and the upper half of a leaf's side, of the series with coefficients c on the whole
    side (exact for the n-term series: its values at the half's n points, fitted)."""
    x = _chebyshev_points(n)
    mat = _coefficient_matrix(n)
    maps = []
    for shift in (-1.0, 1.0):
        u = 0.5 * (x + shift)
        values = np.cos(np.arange(n)[None, :] * np.arccos(u)[:, None])  # T_m at the half's points
        maps.append(mat @ values)
    return maps[0], maps[1]


def _reading_tree(root: _Leaf, tol: float, n_threads: int) -> _Leaf:
    """The fitted tree with its leaves cut further for reading: a leaf's series is
    re-expanded on its halves (the same polynomial, so the fit's error is unchanged), and
    each half keeps its own terms within the leaf's budget TRIM_FRACTION * tol * scale, so
    the error bound of every point is the leaf's.  A half's series needs fewer terms than
    the whole leaf's (its function varies less over it), so a point reads fewer.  One
    fitted leaf at a time, level by level, a leaf is halved along the axis where its
    stored terms reach the highest degree (on 4.58 - 0.98i the one whose halves store
    the fewest terms for 69 % of the fitted leaves, 1.5 % more terms in all, at a third
    of the cost of trying all three), where the halves' mean is at most READ_GAIN of the
    leaf's; the halvings that save the most reading per stored term go first, while the
    leaf's stored terms grow by at most READ_GROWTH times its own and the table's stay
    within READ_TABLE_BYTES.  The leaves of the cut hold their stored terms alone; the
    fitted tree is not changed."""
    fitted = [lf for lf in root.leaves() if lf.coef is not None and not lf.direct]
    if not fitted:
        return root
    maps = np.stack(_half_maps(fitted[0].coef.shape[0]))  # type: ignore[union-attr]
    # The first halving of every fitted leaf, READ_FIRST_BLOCK leaves a call on the
    # build's threads; the leaves are then cut in the order of what their first halving
    # saves per stored term, so that where room runs out it went where reading gains
    # the most, and the leaves left over cost nothing more.
    first = [_tables.half_terms(np.stack([lf.coef for lf in fitted[b:b + READ_FIRST_BLOCK]]),
                                np.array([TRIM_FRACTION * tol * lf.scale
                                          for lf in fitted[b:b + READ_FIRST_BLOCK]]), maps, n_threads)
             for b in range(0, len(fitted), READ_FIRST_BLOCK)]
    own = np.concatenate([f[0] for f in first])
    axis0 = np.concatenate([f[1] for f in first])
    halves0 = np.concatenate([f[2] for f in first])
    pair0 = halves0.sum(axis=1)
    vol0 = np.array([np.prod(lf.hi - lf.lo) for lf in fitted])
    order = np.argsort(-vol0 * (own - 0.5 * pair0) / np.maximum(pair0 - own, 1), kind="stable")
    room_left = READ_TABLE_BYTES / TERM_BYTES - float(own.sum())
    tops: dict[int, _Leaf] = {}
    for at in order:
        if room_left <= 0:
            break
        lf = fitted[at]
        top = _Leaf(lf.lo.copy(), lf.hi.copy())
        top.coef, top.scale = lf.coef, lf.scale
        tops[id(lf)] = top
        room = min(READ_GROWTH * float(own[at]), room_left)
        extra = 0.0
        frontier, terms = [top], own[at:at + 1]
        for level in range(READ_DEPTH):
            if level == 0:
                axis, halves = axis0[at:at + 1], halves0[at:at + 1]
            else:
                budget = np.full(len(frontier), TRIM_FRACTION * tol * lf.scale)
                _, axis, halves = _tables.half_terms(np.stack([f.coef for f in frontier]),
                                                     budget, maps, 1)
            pair = halves.sum(axis=1)
            vol = np.array([np.prod(f.hi - f.lo) for f in frontier])
            gain = vol * (terms - 0.5 * pair)
            cost = pair - terms
            worth = np.flatnonzero(pair <= 2.0 * READ_GAIN * terms)
            worth = worth[np.argsort(-gain[worth] / np.maximum(cost[worth], 1), kind="stable")]
            taken = []
            for i in worth:
                if extra + cost[i] <= room:
                    extra += float(cost[i])
                    taken.append(int(i))
            series = (_tables.series_halves(np.stack([frontier[i].coef for i in taken]),
                                            axis[taken], maps) if taken else None)
            nxt: list[_Leaf] = []
            nxt_terms: list[int] = []
            for t, i in enumerate(taken):
                f = frontier[i]
                for h, kid in enumerate(f.halves([int(axis[i])])):
                    kid.coef, kid.scale = series[t, h], lf.scale  # type: ignore[index]
                    nxt.append(kid)
                    nxt_terms.append(int(halves[i, h]))
            for i in set(range(len(frontier))) - set(taken):
                _pack_leaf(frontier[i], tol)
            frontier, terms = nxt, np.array(nxt_terms, dtype=np.int64)
            if not frontier:
                break
        for f in frontier:
            _pack_leaf(f, tol)
        room_left -= extra

    def copied(node: _Leaf) -> _Leaf:
        if node.axis < 0:
            return tops.get(id(node), node)
        out = _Leaf(node.lo, node.hi)
        out.axis, out.cut = node.axis, node.cut
        out.kids = [copied(kid) for kid in node.kids]
        return out

    return copied(root)


def _pack_leaf(lf: _Leaf, tol: float) -> None:
    """A leaf's stored terms in place of its full series: its term counts per axis and
    per (i, j) the count stored (records where it is not zero), and the terms' twelve
    doubles in storage order."""
    stored = _stored(lf, tol)
    assert lf.coef is not None
    counts = np.array(stored.shape + (0,), dtype=np.int64)
    lf.packed = (np.concatenate([counts[:3], stored.sum(axis=2).ravel()]),
                 np.ascontiguousarray(lf.coef[stored]).view(np.float64).reshape(-1, 12))
    lf.coef = None


def _pack(root: _Leaf, tol: float) -> dict[str, npt.NDArray[Any]]:
    """The tree and the leaves' kept terms as the core's arrays (children after parents)."""
    node_dim: list[int] = [0]
    node_cut: list[float] = [0.0]
    node_next: list[int] = [0]
    leaves: list[_Leaf] = []
    queue = [(0, root)]
    while queue:
        slot, node = queue.pop()
        if node.axis < 0:
            node_dim[slot], node_next[slot] = -1, len(leaves)
            leaves.append(node)
            continue
        first = len(node_dim)
        node_dim[slot], node_cut[slot], node_next[slot] = node.axis, node.cut, first
        node_dim.extend([0, 0])
        node_cut.extend([0.0, 0.0])
        node_next.extend([0, 0])
        queue.extend([(first + 1, node.kids[1]), (first, node.kids[0])])

    leaf_n, leaf_rec = [], [0]
    rec_i: list[int] = []
    rec_j: list[int] = []
    rec_nk: list[int] = []
    rec_off: list[int] = []
    coefs: list[npt.NDArray[np.float64]] = []
    n_terms = 0
    for lf in leaves:
        if lf.packed is not None:
            counts, rows = lf.packed
            ni, nj, nk_all = (int(v) for v in counts[:3])
            nk = counts[3:].reshape(ni, nj)
        elif lf.direct or lf.coef is None:
            leaf_n.extend([1, 1, 1])
            leaf_rec.append(leaf_rec[-1])
            continue
        else:
            stored = _stored(lf, tol)
            ni, nj, nk_all = stored.shape
            nk = stored.sum(axis=2)
            rows = np.ascontiguousarray(lf.coef[stored]).view(np.float64).reshape(-1, 12)
        leaf_n.extend([ni, nj, nk_all])
        ii, jj = np.nonzero(nk)
        run = nk[ii, jj]
        rec_i.extend(ii.tolist())
        rec_j.extend(jj.tolist())
        rec_nk.extend(run.tolist())
        rec_off.extend((n_terms + np.cumsum(run) - run).tolist())
        coefs.append(rows)
        n_terms += int(run.sum())
        leaf_rec.append(leaf_rec[-1] + ii.size)
    coef = np.concatenate(coefs).ravel() if coefs else np.zeros(0, dtype=np.float64)
    return {
        "node_dim": np.array(node_dim, dtype=np.int32),
        "node_cut": np.array(node_cut, dtype=np.float64),
        "node_next": np.array(node_next, dtype=np.int32),
        "leaf_lo": np.array([lf.lo for lf in leaves], dtype=np.float64).ravel(),
        "leaf_hi": np.array([lf.hi for lf in leaves], dtype=np.float64).ravel(),
        "leaf_n": np.array(leaf_n, dtype=np.int32),
        "leaf_direct": np.array([lf.direct for lf in leaves], dtype=np.uint8),
        "leaf_rec": np.array(leaf_rec, dtype=np.int64),
        "rec_i": np.array(rec_i, dtype=np.int32), "rec_j": np.array(rec_j, dtype=np.int32),
        "rec_nk": np.array(rec_nk, dtype=np.int32), "rec_off": np.array(rec_off, dtype=np.int64),
        "coef": np.ascontiguousarray(coef, dtype=np.float64),
    }


def _stored(lf: _Leaf, tol: float) -> npt.NDArray[np.bool_]:
    """The terms a fitted leaf stores: _kept's, and per (i, j) every k below the last one
    kept; (0, 0) stores one at least (src/table/series_halves.cpp counts the same)."""
    assert lf.coef is not None
    keep = _kept(np.abs(lf.coef).max(axis=3), TRIM_FRACTION * tol * lf.scale)
    nk_all = keep.shape[2]
    nk = np.where(keep.any(axis=2), nk_all - np.argmax(keep[:, :, ::-1], axis=2), 0)
    nk[0, 0] = max(int(nk[0, 0]), 1)
    out: npt.NDArray[np.bool_] = np.arange(nk_all)[None, None, :] < nk[:, :, None]
    return out


def _kept(size: npt.NDArray[np.float64], budget: float) -> npt.NDArray[np.bool_]:
    """Terms kept: all but the smallest, whose moduli add up to at most `budget`."""
    flat = size.ravel()
    order = np.argsort(flat, kind="stable")
    dropped = np.cumsum(flat[order]) <= budget
    keep = np.ones(flat.size, dtype=bool)
    keep[order[dropped]] = False
    out: npt.NDArray[np.bool_] = keep.reshape(size.shape)
    return out
