"""Chunked fills in this process: one extension call per chunk, progress between calls.

Each chunk is one call of the extension on a whole number of columns (or triples),
so Python checks for signals between calls and a Ctrl-C raises KeyboardInterrupt
as soon as the running chunk returns.  Nothing here catches it: the result array
of an interrupted fill is dropped and never returned.

Argument handling (_checks): the package's own arguments first, then every argument
of the extension, refused with the exception and message of one direct call before
any work; then the size check of one direct call over the whole fill.
"""
from __future__ import annotations

import os
import time
from collections.abc import Callable

import numpy as np
import numpy.typing as npt

import _near_interface_accel as accel

from . import _checks, _chunks, _tables
from ._checks import ColumnFill
from ._media import warn_convention
from ._progress import make_progress

Rows = npt.NDArray[np.complex128]

# Wall time one chunk is meant to take; the driver re-measures the speed after
# every chunk and sizes the next one to this.
CHUNK_SECONDS = 0.4


def over_budget(fill: ColumnFill, k_p: object, k_m: object, lam_mult: object, p: object,
                n_gauss: int, n_threads: object) -> bool:
    """The size check of one call over the whole fill, made ahead of the chunks: True
    when the tables held at once by one direct call are estimated to exceed the memory
    available (an infinite or unreadable estimate included).  Such a fill goes to one
    direct call, which refuses it with MemoryError before any work, as it would refuse
    the same fill unchunked; chunks that each passed the check would otherwise run
    for a long time before one of them failed."""
    try:
        sizes = _chunks.table_bytes(fill.rho, fill.offsets, fill.z, fill.zp, float(k_p),  # type: ignore[arg-type]
                                    complex(k_m), float(lam_mult), int(p), n_gauss)  # type: ignore[arg-type,call-overload]
        threads = call_threads(int(n_threads))  # type: ignore[call-overload]
    except (TypeError, ValueError, OverflowError):
        return True
    need = _chunks.peak_table_bytes(sizes, np.diff(fill.offsets), threads)
    return not need <= _chunks.table_room(threads)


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
    Arguments are refused as that call refuses them, with its exception and message,
    except a masked array or a complex value given for a real argument, which the call
    would take without its mask or imaginary part: TypeError naming the argument.
    A ground outside the package's convention (Re k_m > 0 >= Im k_m, time as e^(+jwt))
    is computed as given, the rows still the extension's, with one UserWarning per call
    that says so.

    See Also
    --------
    near_interface_six_columns : one call over the whole fill.
    six_columns_dask : the same chunks as tasks on a Dask cluster.

    Examples
    --------
    >>> import numpy as np
    >>> import near_interface_accel as nia
    >>> gx, gw = np.polynomial.legendre.leggauss(16)
    >>> rng = np.random.default_rng(0)
    >>> sizes = rng.integers(1, 50, 40)                  # 40 columns of 1 to 49 members
    >>> offsets = np.concatenate([[0], np.cumsum(sizes)])
    >>> fill = dict(k_p=1.0, k_m=4.58 - 0.98j, rho=rng.uniform(0.0, 5.0, sizes.size),
    ...             offsets=offsets, z=rng.uniform(0.0, 0.5, offsets[-1]),
    ...             zp=-rng.uniform(0.0, 0.5, offsets[-1]), lam_mult=2.0, p=3,
    ...             detour=0.5, n_threads=1, gx=gx, gw=gw)
    >>> rows = nia.six_columns_chunked(**fill, chunk_members=200)
    >>> bool(np.array_equal(rows, nia.near_interface_six_columns(**fill)))
    True
    """
    chunk = _checks.chunk_size("chunk_members", chunk_members)
    show = _checks.flag("progress", progress)
    fill = _checks.column_fill(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads,
                               gx, gw)
    warn_convention(k_m)
    gxa, gwa = _checks.as_f64(gx), _checks.as_f64(gw)
    if len(fill.z) == 0 or over_budget(fill, k_p, k_m, lam_mult, p, gxa.size, n_threads):
        # Nothing to compute, or tables too large to hold: one direct call, which
        # returns the empty rows or refuses with its own MemoryError.
        return accel.near_interface_six_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p,
                                                detour, n_threads, gx, gw)
    members = np.diff(fill.offsets)
    if chunk is not None:
        cum = _chunks.cumulative(members)
        fixed = _chunks.balanced_bounds(cum, float(chunk))
        return run_columns(k_p, k_m, fill, lam_mult, p, detour, n_threads, gxa, gwa, cum, 0.0,
                           fixed, show)
    try:
        work = _chunks.column_work(fill.rho, fill.offsets, fill.z, fill.zp, float(k_p),
                                   complex(k_m), float(lam_mult), int(p), gxa.size)
        threads = call_threads(int(n_threads))
    except (TypeError, ValueError, OverflowError):
        # A scalar the estimate cannot read (the extension took it): chunks by members.
        work, threads = members.astype(np.float64), 1
    cum = _chunks.cumulative(work)
    first = _chunks.MEMBER_NODES_PER_SECOND * CHUNK_SECONDS / 4

    def place(lo: int, budget: float) -> int:
        return _chunks.placed_end(cum, work, members, lo, budget, threads)

    return run_columns(k_p, k_m, fill, lam_mult, p, detour, n_threads, gxa, gwa, cum, first,
                       None, show, place)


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
                      *, chunk_triples: int | None = None, progress: bool = False,
                      n_threads: int = 0) -> Rows:
    """near_interface_six_batch in chunks of triples, one extension call each.

    The arguments are those of near_interface_six_batch.  chunk_triples=None sizes the
    chunks from the speed measured on the chunks so far, so that each call takes about
    0.4 s; an integer gives chunks of that many triples.  n_threads > 0 caps the
    threads of each call (<= 0: OpenMP's count, as near_interface_six_batch takes it).
    progress, Ctrl-C and errors as in six_columns_chunked; a RuntimeError of one chunk
    ends the fill with no result.  The rows are bit-identical to one
    near_interface_six_batch call, whatever n_threads.

    See Also
    --------
    near_interface_six_batch : one call over the whole fill.
    six_integrals : rows to a requested accuracy, settings chosen.

    Examples
    --------
    >>> import numpy as np
    >>> import near_interface_accel as nia
    >>> gx, gw = np.polynomial.legendre.leggauss(16)
    >>> rho = np.linspace(0.1, 10.0, 50)
    >>> z, zp = np.full(50, 0.3), np.full(50, -0.2)
    >>> args = (1.0, 4.58 - 0.98j, rho, z, zp, 1e-10, 2.0, 40, 0.5, gx, gw)
    >>> rows = nia.six_batch_chunked(*args, chunk_triples=16, n_threads=1)
    >>> bool(np.array_equal(rows, nia.near_interface_six_batch(*args)))
    True
    """
    chunk = _checks.chunk_size("chunk_triples", chunk_triples)
    show = _checks.flag("progress", progress)
    threads = _checks.thread_cap(n_threads)
    fill = _checks.batch_fill(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw)
    warn_convention(k_m)
    n = len(fill.rho)
    if n == 0:
        # The empty result of the same checks; the entry point would open a region on
        # OpenMP's default team for it, whatever n_threads.
        return _tables.batch_rows(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw,
                                  threads)
    gxa, gwa = _checks.as_f64(gx), _checks.as_f64(gw)
    cum = _chunks.cumulative(np.ones(n))
    fixed = None if chunk is None else _chunks.balanced_bounds(cum, float(chunk))
    out = np.empty((n, 6), dtype=np.complex128)

    def run(lo: int, hi: int) -> int:
        # The extension's batch loop with a thread cap (its own face has none).
        out[lo:hi] = _tables.batch_rows(k_p, k_m, fill.rho[lo:hi], fill.z[lo:hi],
                                        fill.zp[lo:hi], rtol, lam_mult, depth, detour, gxa,
                                        gwa, threads)
        return hi - lo

    drive(n, cum, _chunks.TRIPLES_PER_SECOND * CHUNK_SECONDS / 4, fixed, run, show, n,
          "triples")
    return out


# The cut route's cost per member and per table, in members (a table costs about as much
# as 30 members: 110 against 4 ns per node), for sizing its chunks; members per second
# at the largest tables the front door lays (about 600 nodes).
ROUTE_TABLE_MEMBERS = 30.0
ROUTE_MEMBERS_PER_SECOND = 400000.0


def six_route_chunked(k_p: float, k_m: complex, rho: npt.NDArray[np.float64],
                      offsets: npt.NDArray[np.int64], z: npt.NDArray[np.float64],
                      zp: npt.NDArray[np.float64], gx: npt.NDArray[np.float64],
                      gw: npt.NDArray[np.float64], tol: float, n_threads: int,
                      *, progress: bool = False) -> Rows:
    """_tables.route_rows in chunks of whole columns, about CHUNK_SECONDS each, with
    progress between them.  The arguments are checked by the caller (six_integrals); the
    rows do not depend on the chunks."""
    fill = ColumnFill(rho, offsets, z, zp)
    out = np.empty((len(z), 6), dtype=np.complex128)
    cum = _chunks.cumulative(np.diff(offsets) + ROUTE_TABLE_MEMBERS)

    def run(lo: int, hi: int) -> int:
        part, m0, m1 = column_slice(fill, lo, hi)
        out[m0:m1] = _tables.route_rows(k_p, k_m, part.rho, part.offsets, part.z, part.zp,
                                        gx, gw, tol, n_threads)
        return m1 - m0

    drive(len(rho), cum, ROUTE_MEMBERS_PER_SECOND * CHUNK_SECONDS, None, run, progress,
          len(z), "members")
    return out
