"""Planning of chunks: whole columns (or triples) grouped by estimated work.

A chunk is a half-open range [lo, hi) of columns or triples.  Rows do not depend
on how a fill is cut: a column's table is built from that column's own members
only, and a triple's row from that triple only, so any cut gives the same rows.
"""
from __future__ import annotations

import heapq
import math
from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

from . import _tables

# Work units: one member evaluated at one table node.  Building and finishing a
# table costs about this many member evaluations per node (one Bessel or Hankel
# evaluation and the kernel terms against one decay factor and six sums).
TABLE_COST_MEMBERS = 24.0

# Member-node evaluations per second on one thread, a round figure of the column
# benchmark on a current x86-64 core; it only sets the size of the first chunk
# and the chunks of a cluster fill, where no timing of this machine is at hand.
MEMBER_NODES_PER_SECOND = 4.0e8

# Triples of the batch path per second on one thread at moderate tolerance; the
# batch cost per triple varies widely with rtol and rho, so the local driver
# re-measures it after every chunk.
TRIPLES_PER_SECOND = 2.0e3


def column_nodes(rho: npt.NDArray[np.float64], dz: npt.NDArray[np.float64], k_p: float,
                 k_m: complex, lam_mult: float, p: int, n_gauss: int) -> npt.NDArray[np.float64]:
    """Node count of each column's table, as the extension counts it before building
    (column_table_nodes); a column whose table has no finite count (a NaN wavenumber
    or section end) is weighed as 64 pieces, an infinite one as 1e9 pieces."""
    per_piece = float(2 ** max(0, min(int(p), 20))) * max(1, n_gauss)
    nodes: npt.NDArray[np.float64] = np.nan_to_num(
        _tables.column_nodes(rho, k_p, k_m, dz, lam_mult, max(0, min(int(p), 20)), max(1, n_gauss)),
        nan=64.0 * per_piece, posinf=1e9 * per_piece)
    return nodes


def column_work(rho: npt.NDArray[np.float64], offsets: npt.NDArray[np.int64],
                z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64], k_p: float,
                k_m: complex, lam_mult: float, p: int, n_gauss: int) -> npt.NDArray[np.float64]:
    """Estimated work of each column: nodes times (members + table cost); 0 when empty."""
    sizes = np.diff(offsets)
    dz = np.full(rho.shape, np.inf)
    full = sizes > 0
    if full.any():
        dz[full] = np.minimum.reduceat(z - zp, offsets[:-1][full])
    nodes = column_nodes(rho, dz, k_p, k_m, lam_mult, p, n_gauss)
    return np.where(full, nodes * (sizes + TABLE_COST_MEMBERS), 0.0)


# Largest weight of one item.  An estimate above it, infinite or NaN (a column at
# rho = 1e300, say) stands for "more than any chunk": one item is then a chunk of
# its own, and the running totals of a fill stay finite.
WEIGHT_CAP = 1e30


def cumulative(weights: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """cum[i] = total weight of items 0 .. i-1, so cum[hi] - cum[lo] is a chunk's weight.
    Each weight is first clipped to 0 .. WEIGHT_CAP (NaN counts as WEIGHT_CAP)."""
    w = np.nan_to_num(np.asarray(weights, dtype=np.float64), nan=WEIGHT_CAP, posinf=WEIGHT_CAP)
    return np.concatenate([[0.0], np.cumsum(np.clip(w, 0.0, WEIGHT_CAP))])


def next_end(cum: npt.NDArray[np.float64], lo: int, budget: float) -> int:
    """End of the chunk that starts at lo: the first item at which the chunk's weight
    reaches budget is its last, so a chunk holds at least one item."""
    n = len(cum) - 1
    hi = int(np.searchsorted(cum, cum[lo] + budget, side="left"))
    return min(n, max(hi, lo + 1))


# Most chunks a balanced cut is asked for; any more would cut every column apart anyway.
MAX_CHUNKS = 1e15


def balanced_bounds(cum: npt.NDArray[np.float64], budget: float) -> list[tuple[int, int]]:
    """Cut into K = ceil(total / budget) chunks of about equal weight: chunk k ends at the
    item where the running weight reaches k / K of the total.  Items of zero weight (empty
    columns) join the chunk after them, or the last chunk."""
    n = len(cum) - 1
    if n == 0:
        return []
    total = float(cum[-1])
    ratio = total / budget if total > 0 and budget > 0 else 1.0
    chunks = max(1, math.ceil(min(ratio, MAX_CHUNKS)))
    if chunks <= 2 * n:
        targets = total * np.arange(1, chunks) / chunks
        ends = np.searchsorted(cum, targets, side="left")
    else:
        # More targets than items: counted, not listed, so that the plan's cost follows
        # the fill's length and never its estimated work.  Item e ends a chunk when a
        # target k total / chunks (0 < k < chunks) falls in (cum[e-1], cum[e]].
        reached = np.minimum(np.floor(cum * (chunks / total)), chunks - 1)
        ends = np.flatnonzero(np.diff(reached) > 0) + 1
    # A cut with no weight after it would leave a chunk of empty columns alone.
    cuts = sorted({0, n, *(int(e) for e in ends if 0 < e < n and cum[e] < total)})
    return list(zip(cuts[:-1], cuts[1:]))


def bounds_from_cuts(n: int, cuts: Sequence[int]) -> list[tuple[int, int]]:
    """Chunks between the given cut positions (0 < cut < n), in order."""
    points = sorted({0, n, *(int(c) for c in cuts if 0 < c < n)})
    return list(zip(points[:-1], points[1:]))


# Cuts are placed by simulating the schedule only for chunks of at most this many
# columns, at most this many candidate ends each: a few thousand heap steps, a
# millisecond against a chunk's 0.4 s.
PLACED_COLUMNS = 128
PLACED_CANDIDATES = 32


def makespan(work: npt.NDArray[np.float64], members: npt.NDArray[np.int64], threads: int) -> float:
    """Estimated span of one column call on `threads` threads: columns of at most
    ceil(M / T) members are handed out in order, one at a time, to the thread that
    is free first; larger ones are spread over all threads."""
    total = int(members.sum())
    share = -(-total // threads)
    small = (members > 0) & (members <= share)
    free = [0.0] * threads
    for w in work[small]:
        t = heapq.heappop(free)
        heapq.heappush(free, t + float(w))
    return max(free) + float(work[~small].sum()) / threads


def placed_end(cum: npt.NDArray[np.float64], work: npt.NDArray[np.float64],
               members: npt.NDArray[np.int64], lo: int, budget: float, threads: int) -> int:
    """End of the column chunk that starts at lo, between 0.6 and 1.4 budgets of work,
    where the threads' estimated idle time at the chunk's end is the smallest share of
    its work.  A call ends when its last column is done, so a chunk that ends with a
    long column leaves the other threads idle; one cut per call makes that cost recur."""
    n = len(cum) - 1
    first = max(lo + 1, int(np.searchsorted(cum, cum[lo] + 0.6 * budget)))
    last = min(n, max(first, int(np.searchsorted(cum, cum[lo] + 1.4 * budget))))
    if threads <= 1 or first >= last or last - lo > PLACED_COLUMNS:
        # One thread idles never; over many columns the dynamic schedule leaves
        # little idle time, and simulating it would cost more than it saves.
        return next_end(cum, lo, budget)
    best, end = math.inf, first
    for hi in range(first, last + 1, max(1, (last - first) // PLACED_CANDIDATES)):
        done = float(cum[hi] - cum[lo])
        if done <= 0:
            continue
        idle = (makespan(work[lo:hi], members[lo:hi], threads) - done / threads) / done
        if idle < best:
            best, end = idle, hi
    return end


# ---- the size check of one call over a whole fill ---------------------------------

# Bytes a column table takes per node at its largest, the extension's own figure
# (node, factor, parameter and weight lists and the six completed term lists).
TABLE_BYTES_PER_NODE = 176.0


def column_dz(offsets: npt.NDArray[np.int64], z: npt.NDArray[np.float64],
              zp: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """The smallest z - zp of each column's members; +inf for an empty column."""
    sizes = np.diff(offsets)
    dz = np.full(sizes.shape, np.inf)
    full = sizes > 0
    if full.any():
        dz[full] = np.minimum.reduceat(z - zp, offsets[:-1][full])
    return dz


def table_bytes(rho: npt.NDArray[np.float64], offsets: npt.NDArray[np.int64],
                z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64], k_p: float,
                k_m: complex, lam_mult: float, p: int, n_gauss: int) -> npt.NDArray[np.float64]:
    """Estimated size of each column's table; 0 for an empty column, and for every column
    when a wavenumber is not finite (the extension then builds no table: NaN rows)."""
    if not (math.isfinite(k_p) and math.isfinite(k_m.real) and math.isfinite(k_m.imag)):
        return np.zeros(rho.shape)
    with np.errstate(all="ignore"):
        nodes = column_nodes(rho, column_dz(offsets, z, zp), k_p, k_m, lam_mult, p, n_gauss)
        sizes: npt.NDArray[np.float64] = nodes * TABLE_BYTES_PER_NODE
    return np.where(np.diff(offsets) > 0, sizes, 0.0)


def peak_table_bytes(sizes: npt.NDArray[np.float64], members: npt.NDArray[np.int64],
                     threads: int) -> float:
    """Most table memory one call over these columns holds at once, as the extension
    counts it: the `threads` largest tables of columns of at most ceil(M / T) members
    (one per thread), or the largest table of a bigger column (one at a time)."""
    share = -(-int(members.sum()) // threads)
    small = np.sort(sizes[(members > 0) & (members <= share)])[::-1]
    big = sizes[members > share]
    with np.errstate(over="ignore"):
        small_peak = float(small[:threads].sum())
    return max(small_peak, float(big.max()) if big.size else 0.0)


def table_room(threads: int) -> float:
    """Bytes of column tables a call on `threads` threads could hold now, as the
    compiled check counts them (the memory left, less its margin)."""
    return float(_tables.table_room(threads))
