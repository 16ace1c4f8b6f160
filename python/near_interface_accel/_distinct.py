"""The distinct points of a fill: each (rho, z, zp) computed once, its row copied out.

Points are equal when their three coordinates are equal as numbers: -0.0 and +0.0 are
one point (the caller turns -0.0 into +0.0 before it asks, so both compute one row).
NaN coordinates never reach this module: the front door refuses them first, as the
extension does.

The search sorts one 64-bit key per point, a hash of the three coordinates' bit
patterns, and compares neighbours.  CPU seconds per million points (bench/front_door.py
--parts distinct, numpy 2.5, one thread, medians of 5): 0.05 when all are distinct,
0.18 when half repeat others, 0.17 on two parallel wires of 1,000 segments (1,000
distinct points), where np.unique over the (n, 3) rows takes 1.7, 1.4 and 1.1 and a
lexsort of the three columns 0.6, 0.56 and 0.04 (one distinct z and zp there).

Equal points have equal keys, so after the sort they are neighbours unless a different
point shares their key; every pair of equal neighbouring keys is checked on the
coordinates themselves, and a key shared by two different points (about n^2 / 2^65 of
them in a fill of n) sends the search to the exact lexsort of the coordinates, so the
result never depends on the hash.
"""
from __future__ import annotations

import numpy as np
import numpy.typing as npt

# Odd 64-bit multipliers (the golden ratio's and two of the MurmurHash finalisers'
# constants): multiplying by an odd number permutes 2^64, so each coordinate's bits
# spread over the whole key before the three are combined.
_MIX = (np.uint64(0x9E3779B97F4A7C15), np.uint64(0xC2B2AE3D27D4EB4F),
        np.uint64(0x165667B19E3779F9))


class Distinct:
    """first: input index of the first occurrence of each distinct point, ascending
    (so the distinct points keep the input order); inverse: for each input point, the
    position of its point in first."""

    __slots__ = ("first", "inverse")

    def __init__(self, first: npt.NDArray[np.intp], inverse: npt.NDArray[np.intp]) -> None:
        self.first, self.inverse = first, inverse


def _bits(a: npt.NDArray[np.float64]) -> npt.NDArray[np.uint64]:
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def distinct_points(rho: npt.NDArray[np.float64], z: npt.NDArray[np.float64],
                    zp: npt.NDArray[np.float64]) -> Distinct | None:
    """The distinct points of (rho, z, zp) (float64 arrays of one length, no NaN and no
    -0.0), or None when every point is distinct."""
    n = rho.size
    if n < 2:
        return None
    bits = [_bits(a) for a in (rho, z, zp)]
    with np.errstate(over="ignore"):
        key = (bits[0] * _MIX[0]) ^ (bits[1] * _MIX[1]) ^ (bits[2] * _MIX[2])
    order = np.argsort(key)
    sorted_key = key[order]
    repeat = sorted_key[1:] == sorted_key[:-1]        # same key as the point before
    if not repeat.any():
        return None
    # Equal keys must mean equal points: compare the coordinates of those neighbours.
    later, earlier = order[1:][repeat], order[:-1][repeat]
    same = np.ones(later.size, dtype=bool)
    for b in bits:
        same &= b[later] == b[earlier]
    if not same.all():
        order = np.lexsort(bits[::-1])               # exact: rho, then z, then zp
        repeat = np.ones(n - 1, dtype=bool)
        for b in bits:
            s = b[order]
            repeat &= s[1:] == s[:-1]
        if not repeat.any():
            return None
    starts = np.flatnonzero(np.concatenate([[True], ~repeat]))
    # Each group's first occurrence is its smallest input index (the sort need not be
    # stable); sorting them gives the distinct points in input order.
    heads = np.minimum.reduceat(order, starts)
    rank = np.argsort(heads)
    position = np.empty(starts.size, dtype=np.intp)
    position[rank] = np.arange(starts.size)
    inverse = np.empty(n, dtype=np.intp)
    inverse[order] = np.repeat(position, np.diff(np.append(starts, n)))
    return Distinct(heads[rank], inverse)
