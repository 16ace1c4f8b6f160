"""Chunked fills in this process: one extension call per chunk, progress between calls.

Each chunk is one call of the extension on a whole number of columns (or triples),
so Python checks for signals between calls and a Ctrl-C raises KeyboardInterrupt
as soon as the running chunk returns.  Nothing here catches it: the result array
of an interrupted fill is dropped and never returned.

Argument handling: the arrays are converted as the extension converts them
(float64 or int64, C order).  Any argument that does not convert, or a fill whose
layout or geometry the extension would refuse, is handed to one direct call of the
extension, which raises its own exception with its own message before any
numerical work.  The scalars, the Gauss rule and p are first tried on an empty
fill, which checks them and computes nothing.
"""
from __future__ import annotations

import os
import time
from collections.abc import Callable
from typing import NamedTuple

import numpy as np
import numpy.typing as npt

import _near_interface_accel as accel

from . import _chunks
from ._progress import make_progress

Rows = npt.NDArray[np.complex128]

# Wall time one chunk is meant to take; the driver re-measures the speed after
# every chunk and sizes the next one to this.
CHUNK_SECONDS = 0.4


class ColumnFill(NamedTuple):
    rho: npt.NDArray[np.float64]
    offsets: npt.NDArray[np.int64]
    z: npt.NDArray[np.float64]
    zp: npt.NDArray[np.float64]


class BatchFill(NamedTuple):
    rho: npt.NDArray[np.float64]
    z: npt.NDArray[np.float64]
    zp: npt.NDArray[np.float64]


def _as_f64(x: object) -> npt.NDArray[np.float64]:
    return np.ascontiguousarray(x, dtype=np.float64)


def column_layout(rho: object, offsets: object, z: object, zp: object) -> ColumnFill | None:
    """The converted column arrays, or None when the extension would refuse their layout
    (dimensions, lengths, offsets that do not span 0 .. len(z) in order)."""
    try:
        fill = ColumnFill(_as_f64(rho), np.ascontiguousarray(offsets, dtype=np.int64),
                          _as_f64(z), _as_f64(zp))
    except (TypeError, ValueError, OverflowError):
        return None
    if any(a.ndim != 1 for a in fill):
        return None
    c, m = len(fill.rho), len(fill.z)
    if len(fill.offsets) != c + 1 or len(fill.zp) != m:
        return None
    if fill.offsets[0] != 0 or fill.offsets[c] != m or np.any(np.diff(fill.offsets) < 0):
        return None
    return fill


def columns_geometry_ok(fill: ColumnFill) -> bool:
    """Every member has z >= 0 >= zp and (z - zp) + rho > 0 with rho >= 0 of its column."""
    rho_m = np.repeat(fill.rho, np.diff(fill.offsets))
    with np.errstate(invalid="ignore"):
        ok = (fill.z >= 0) & ~(fill.zp > 0) & (rho_m >= 0) & ((fill.z - fill.zp) + rho_m > 0)
    return bool(ok.all())


def batch_layout(rho: object, z: object, zp: object) -> BatchFill | None:
    try:
        fill = BatchFill(_as_f64(rho), _as_f64(z), _as_f64(zp))
    except (TypeError, ValueError, OverflowError):
        return None
    if any(a.ndim != 1 for a in fill) or not len(fill.rho) == len(fill.z) == len(fill.zp):
        return None
    return fill


def batch_geometry_ok(fill: BatchFill) -> bool:
    with np.errstate(invalid="ignore"):
        ok = (fill.z >= 0) & ~(fill.zp > 0) & (fill.rho >= 0) & ((fill.z - fill.zp) + fill.rho > 0)
    return bool(ok.all())


def columns_scalars_ok(k_p: object, k_m: object, lam_mult: object, p: object, detour: object,
                       n_threads: object, gx: object, gw: object) -> bool:
    """The extension accepts the scalars, the Gauss rule and p: a call on an empty fill
    converts and checks them and computes nothing."""
    try:
        accel.near_interface_six_columns(k_p, k_m, [], [0], [], [], lam_mult, p, detour,  # type: ignore[arg-type]
                                         n_threads, gx, gw)  # type: ignore[arg-type]
    except Exception:
        return False
    return True


def batch_scalars_ok(k_p: object, k_m: object, rtol: object, lam_mult: object, depth: object,
                     detour: object, gx: object, gw: object) -> bool:
    """As columns_scalars_ok, for the batch path."""
    try:
        accel.near_interface_six_batch(k_p, k_m, [], [], [], rtol, lam_mult, depth, detour,  # type: ignore[arg-type]
                                       gx, gw)  # type: ignore[arg-type]
    except Exception:
        return False
    return True


def column_slice(fill: ColumnFill, lo: int, hi: int) -> tuple[ColumnFill, int, int]:
    """Columns lo .. hi-1 as a fill of their own (offsets rebased to 0), and their member range."""
    m0, m1 = int(fill.offsets[lo]), int(fill.offsets[hi])
    part = ColumnFill(fill.rho[lo:hi], fill.offsets[lo:hi + 1] - m0, fill.z[m0:m1], fill.zp[m0:m1])
    return part, m0, m1


def call_threads(n_threads: int) -> int:
    """The team size a call will likely get: OpenMP's count (OMP_NUM_THREADS, else the
    usable cores), lowered by n_threads > 0.  Only used to place the cuts."""
    try:
        count = int(os.environ.get("OMP_NUM_THREADS", "").split(",")[0])
    except ValueError:
        count = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    if 0 < n_threads < count:
        count = n_threads
    return max(1, count)


def drive(count: int, cum: npt.NDArray[np.float64], first_budget: float,
          fixed: list[tuple[int, int]] | None, run: Callable[[int, int], int],
          progress: bool, total: int, unit: str,
          place: Callable[[int, float], int] | None = None) -> None:
    """Run chunks [lo, hi) in order.  With fixed bounds, those; otherwise each chunk's
    weight budget is the speed measured so far (weight per second of wall time) times
    CHUNK_SECONDS, the first one first_budget, and place(lo, budget) (when given)
    chooses the end near that budget.  run(lo, hi) returns the progress units it
    completed."""
    bar = make_progress(progress, total, unit)
    try:
        if fixed is not None:
            for lo, hi in fixed:
                bar.update(run(lo, hi))
            return
        lo, budget, spent, done = 0, first_budget, 0.0, 0.0
        while lo < count:
            hi = place(lo, budget) if place is not None else _chunks.next_end(cum, lo, budget)
            t0 = time.perf_counter()
            bar.update(run(lo, hi))
            spent += time.perf_counter() - t0
            done += float(cum[hi] - cum[lo])
            if spent > 0 and done > 0:
                budget = done / spent * CHUNK_SECONDS
            lo = hi
    finally:
        bar.close()


def six_columns_chunked(k_p: float, k_m: complex, rho: npt.ArrayLike, offsets: npt.ArrayLike,
                        z: npt.ArrayLike, zp: npt.ArrayLike, lam_mult: float, p: int,
                        detour: float, n_threads: int, gx: npt.ArrayLike, gw: npt.ArrayLike,
                        *, chunk_members: int | None = None, progress: bool = False) -> Rows:
    """near_interface_six_columns in chunks of whole columns, one extension call each.

    The arguments are those of near_interface_six_columns.  chunk_members=None sizes
    the chunks by estimated work (members times table nodes) so that each call takes
    about 0.4 s, each cut placed where the threads idle least at the call's end; an
    integer cuts the fill into chunks of about that many members (a chunk still holds
    whole columns, so one big column makes one big chunk).
    progress=True shows a bar over the members (tqdm when installed, else a plain line
    on stderr).  Ctrl-C raises KeyboardInterrupt when the running chunk returns, and
    no partial result is returned.  The rows are bit-identical to one
    near_interface_six_columns call over the whole fill, whatever the chunking.
    """
    fill = column_layout(rho, offsets, z, zp)
    if (fill is None or len(fill.z) == 0 or not columns_geometry_ok(fill)
            or not columns_scalars_ok(k_p, k_m, lam_mult, p, detour, n_threads, gx, gw)):
        # Empty, or refused by the extension before any work: one direct call,
        # which raises the extension's own exception for these very arguments.
        return accel.near_interface_six_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p,
                                                detour, n_threads, gx, gw)
    gxa, gwa = _as_f64(gx), _as_f64(gw)
    if chunk_members is not None:
        if chunk_members < 1:
            raise ValueError("chunk_members must be at least 1")
        cum = _chunks.cumulative(np.diff(fill.offsets))
        fixed: list[tuple[int, int]] | None = _chunks.balanced_bounds(cum, float(chunk_members))
        first = 0.0
    else:
        try:
            work = _chunks.column_work(fill.rho, fill.offsets, fill.z, fill.zp, float(k_p),
                                       complex(k_m), float(lam_mult), int(p), gxa.size)
        except (TypeError, ValueError, OverflowError):
            # A scalar the estimate cannot read: the extension decides in one call.
            return accel.near_interface_six_columns(k_p, k_m, rho, offsets, z, zp, lam_mult,
                                                    p, detour, n_threads, gx, gw)
        cum = _chunks.cumulative(work)
        fixed, first = None, _chunks.MEMBER_NODES_PER_SECOND * CHUNK_SECONDS / 4
        members = np.diff(fill.offsets)
        try:
            threads = call_threads(int(n_threads))
        except (TypeError, ValueError, OverflowError):
            threads = 1

        def place(lo: int, budget: float) -> int:
            return _chunks.placed_end(cum, work, members, lo, budget, threads)

        return run_columns(k_p, k_m, fill, lam_mult, p, detour, n_threads, gxa, gwa, cum,
                           first, fixed, progress, place)
    return run_columns(k_p, k_m, fill, lam_mult, p, detour, n_threads, gxa, gwa, cum, first,
                       fixed, progress)


def run_columns(k_p: float, k_m: complex, fill: ColumnFill, lam_mult: float, p: int,
                detour: float, n_threads: int, gx: npt.NDArray[np.float64],
                gw: npt.NDArray[np.float64], cum: npt.NDArray[np.float64], first: float,
                fixed: list[tuple[int, int]] | None, progress: bool,
                place: Callable[[int, float], int] | None = None) -> Rows:
    out = np.empty((len(fill.z), 6), dtype=np.complex128)

    def run(lo: int, hi: int) -> int:
        part, m0, m1 = column_slice(fill, lo, hi)
        out[m0:m1] = accel.near_interface_six_columns(k_p, k_m, part.rho, part.offsets, part.z,
                                                      part.zp, lam_mult, p, detour, n_threads,
                                                      gx, gw)
        return m1 - m0

    drive(len(fill.rho), cum, first, fixed, run, progress, len(fill.z), "members", place)
    return out


def six_batch_chunked(k_p: float, k_m: complex, rho: npt.ArrayLike, z: npt.ArrayLike,
                      zp: npt.ArrayLike, rtol: float, lam_mult: float, depth: int,
                      detour: float, gx: npt.ArrayLike, gw: npt.ArrayLike,
                      *, chunk_triples: int | None = None, progress: bool = False) -> Rows:
    """near_interface_six_batch in chunks of triples, one extension call each.

    The arguments are those of near_interface_six_batch.  chunk_triples=None sizes the
    chunks from the speed measured on the chunks so far, so that each call takes about
    0.4 s; an integer gives chunks of that many triples.  progress, Ctrl-C and errors as
    in six_columns_chunked; a RuntimeError of one chunk ends the fill with no result.
    The rows are bit-identical to one near_interface_six_batch call.
    """
    fill = batch_layout(rho, z, zp)
    if (fill is None or len(fill.rho) == 0 or not batch_geometry_ok(fill)
            or not batch_scalars_ok(k_p, k_m, rtol, lam_mult, depth, detour, gx, gw)):
        return accel.near_interface_six_batch(k_p, k_m, rho, z, zp, rtol, lam_mult, depth,
                                              detour, gx, gw)
    gxa, gwa = _as_f64(gx), _as_f64(gw)
    n = len(fill.rho)
    cum = _chunks.cumulative(np.ones(n))
    fixed: list[tuple[int, int]] | None = None
    if chunk_triples is not None:
        if chunk_triples < 1:
            raise ValueError("chunk_triples must be at least 1")
        fixed = _chunks.balanced_bounds(cum, float(chunk_triples))
    out = np.empty((n, 6), dtype=np.complex128)

    def run(lo: int, hi: int) -> int:
        out[lo:hi] = accel.near_interface_six_batch(k_p, k_m, fill.rho[lo:hi], fill.z[lo:hi],
                                                    fill.zp[lo:hi], rtol, lam_mult, depth,
                                                    detour, gxa, gwa)
        return hi - lo

    drive(n, cum, _chunks.TRIPLES_PER_SECOND * CHUNK_SECONDS / 4, fixed, run, progress, n,
          "triples")
    return out
