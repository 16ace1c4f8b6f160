"""Fills spread over the workers of a dask.distributed client: the column path
(six_columns_dask), and for six_integrals the cut route and the batch path.

The converted arrays are scattered to every worker once; each chunk of whole columns
(or triples) is one task that slices its items out of them, rebases their offsets to
0 and calls the extension (or _tables) on the worker with the caller's n_threads.
Results come back in chunk order and are written into one array, so the rows are
bit-identical to one local call.  six_columns_dask checks every argument first, as one
direct call checks it (_checks), and so the size of the tables one direct call would
hold at once: whatever a direct call refuses is refused here with its exception and
message, before anything is sent to the workers (the cut route's and the batch path's
fills are checked by six_integrals before it plans them).  The plan's cost follows the number of columns, never their estimated
work.  An exception raised in a task (MemoryError on a worker short of memory, say)
is raised again here with its message; when several chunks fail, the first in fill
order decides.
"""
from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

import _near_interface_accel as accel

from . import _checks, _chunks, _tables
from ._checks import ColumnFill
from ._local import Rows, column_slice, over_budget
from ._media import warn_convention
from ._progress import make_progress

if TYPE_CHECKING:
    from distributed import Client

# Wall time one task is meant to take on one worker thread: long against the
# scheduler's per-task cost (milliseconds), short enough to balance the workers.
TASK_SECONDS = 0.5
# At least this many tasks per worker thread when the fill is large enough, so
# that a slow chunk does not leave the other workers idle at the end.
TASKS_PER_THREAD = 4


def columns_task(k_p: float, k_m: complex, rho: npt.NDArray[np.float64],
                 offsets: npt.NDArray[np.int64], z: npt.NDArray[np.float64],
                 zp: npt.NDArray[np.float64], gx: npt.NDArray[np.float64],
                 gw: npt.NDArray[np.float64], lo: int, hi: int, lam_mult: float, p: int,
                 detour: float, n_threads: int) -> Rows:
    """One chunk, run on a worker: columns lo .. hi-1 of the scattered fill."""
    part, _, _ = column_slice(ColumnFill(rho, offsets, z, zp), lo, hi)
    return accel.near_interface_six_columns(k_p, k_m, part.rho, part.offsets, part.z, part.zp,
                                            lam_mult, p, detour, n_threads, gx, gw)


def six_columns_dask(client: Client, k_p: float, k_m: complex, rho: npt.ArrayLike,
                     offsets: npt.ArrayLike, z: npt.ArrayLike, zp: npt.ArrayLike,
                     lam_mult: float, p: int, detour: float, n_threads: int,
                     gx: npt.ArrayLike, gw: npt.ArrayLike, *,
                     chunk_members: int | None = None, progress: bool = False) -> Rows:
    """near_interface_six_columns as tasks on the workers of a dask.distributed Client.

    The arguments after client are those of near_interface_six_columns; n_threads is
    the thread count of each task on its worker.  chunk_members as in
    six_columns_chunked; None balances the chunks by estimated work, at least four per
    worker thread when the fill is large enough.  progress=True shows a bar over the
    members, advanced as each chunk's rows arrive (tqdm when installed, else a plain
    line on stderr).  Rows are bit-identical to one local call.  Arguments are refused
    before any task, as in six_columns_chunked.  A task's exception is
    raised here with its message; Ctrl-C while waiting cancels the outstanding tasks.

    See Also
    --------
    six_columns_chunked : the same chunks in this process.
    six_integrals : its client argument sends every path to the cluster.

    Examples
    --------
    A cluster of threads in this process (a script would rather start worker
    processes, under an ``if __name__ == "__main__":`` guard):

    >>> import numpy as np
    >>> from distributed import Client, LocalCluster
    >>> import near_interface_accel as nia
    >>> gx, gw = np.polynomial.legendre.leggauss(16)
    >>> offsets = np.array([0, 3, 5])
    >>> fill = dict(k_p=1.0, k_m=4.58 - 0.98j, rho=np.array([0.5, 2.0]), offsets=offsets,
    ...             z=np.array([0.1, 0.4, 1.0, 0.2, 0.3]),
    ...             zp=np.array([-0.1, -0.1, -0.5, -0.2, -0.6]), lam_mult=2.0, p=3,
    ...             detour=0.5, n_threads=1, gx=gx, gw=gw)
    >>> with LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
    ...                   dashboard_address=None) as cluster, Client(cluster) as client:
    ...     rows = nia.six_columns_dask(client, **fill)
    >>> bool(np.array_equal(rows, nia.near_interface_six_columns(**fill)))
    True
    """
    chunk = _checks.chunk_size("chunk_members", chunk_members)
    show = _checks.flag("progress", progress)
    cluster: Any = _checks.dask_client(client)  # distributed's own methods carry no annotations
    fill = _checks.column_fill(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads,
                               gx, gw)
    warn_convention(k_m)
    gxa, gwa = _checks.as_f64(gx), _checks.as_f64(gw)
    if len(fill.z) == 0 or over_budget(fill, k_p, k_m, lam_mult, p, gxa.size, n_threads):
        # Nothing to compute, or tables one call could not hold: one local call, which
        # returns the empty rows or refuses with its MemoryError before any work.
        return accel.near_interface_six_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p,
                                                detour, n_threads, gx, gw)
    if chunk is not None:
        cum = _chunks.cumulative(np.diff(fill.offsets))
        bounds = _chunks.balanced_bounds(cum, float(chunk))
    else:
        try:
            work = _chunks.column_work(fill.rho, fill.offsets, fill.z, fill.zp, float(k_p),
                                       complex(k_m), float(lam_mult), int(p), gxa.size)
        except (TypeError, ValueError, OverflowError):
            work = np.diff(fill.offsets).astype(np.float64)
        bounds = task_bounds(cluster, work, _chunks.MEMBER_NODES_PER_SECOND * TASK_SECONDS)

    return run_tasks(cluster, columns_task, (fill.rho, fill.offsets, fill.z, fill.zp, gxa, gwa),
                     bounds, fill.offsets, (k_p, k_m), (lam_mult, p, detour, n_threads),
                     len(fill.z), show)


def run_tasks(cluster: Any, task: Callable[..., Rows], arrays: Sequence[npt.NDArray[Any]],
              bounds: list[tuple[int, int]], offsets: npt.NDArray[np.int64],
              head: tuple[Any, ...], tail: tuple[Any, ...], n_rows: int, progress: bool,
              unit: str = "members") -> Rows:
    """One task per chunk (lo, hi) of items, task(*head, *arrays, lo, hi, *tail) on a
    worker, its rows written to out[offsets[lo]:offsets[hi]] in chunk order.  The
    arrays are scattered to every worker once: tasks go where their data is, so inputs
    held by one worker would draw every task to it.  Each call scatters its own copy
    (no content hashing), so that releasing it never touches another call's data.
    progress shows a bar over the rows, advanced as each chunk's rows arrive."""
    scattered = [cluster.scatter(a, broadcast=True, hash=False) for a in arrays]
    futures: list[Any] = [cluster.submit(task, *head, *scattered, lo, hi, *tail, pure=False)
                          for lo, hi in bounds]
    out = np.empty((n_rows, 6), dtype=np.complex128)
    bar = make_progress(progress, n_rows, unit)
    try:
        for (lo, hi), future in zip(bounds, futures):
            m0, m1 = int(offsets[lo]), int(offsets[hi])
            out[m0:m1] = future.result()
            bar.update(m1 - m0)
    except BaseException:
        # An error or an interrupt: nothing outstanding keeps running.  Re-raised as is.
        cluster.cancel(futures)
        raise
    finally:
        bar.close()
    # The results and the scattered inputs are released with the last reference.
    return out


def task_bounds(cluster: Any, work: npt.NDArray[np.float64], budget: float) -> list[tuple[int, int]]:
    """Chunks of items of estimated work `work`: about `budget` (the work of
    TASK_SECONDS) each, and at least TASKS_PER_THREAD per worker thread when the fill
    is large enough."""
    cum = _chunks.cumulative(work)
    try:
        threads = max(1, int(sum(cluster.nthreads().values())))
    except (TypeError, ValueError, AttributeError):
        threads = 1
    budget = min(budget, float(cum[-1]) / (TASKS_PER_THREAD * threads))
    return _chunks.balanced_bounds(cum, budget)


def route_task(k_p: float, k_m: complex, rho: npt.NDArray[np.float64],
               offsets: npt.NDArray[np.int64], z: npt.NDArray[np.float64],
               zp: npt.NDArray[np.float64], gx: npt.NDArray[np.float64],
               gw: npt.NDArray[np.float64], lo: int, hi: int, tol: float,
               n_threads: int) -> Rows:
    """One chunk of the cut route laid for tol, run on a worker: columns lo .. hi-1."""
    part, _, _ = column_slice(ColumnFill(rho, offsets, z, zp), lo, hi)
    return _tables.route_rows(k_p, k_m, part.rho, part.offsets, part.z, part.zp, gx, gw,
                              tol, n_threads)


def six_route_dask(client: Any, k_p: float, k_m: complex, rho: npt.NDArray[np.float64],
                   offsets: npt.NDArray[np.int64], z: npt.NDArray[np.float64],
                   zp: npt.NDArray[np.float64], gx: npt.NDArray[np.float64],
                   gw: npt.NDArray[np.float64], tol: float, n_threads: int,
                   work: npt.NDArray[np.float64], *, progress: bool = False) -> Rows:
    """_tables.route_rows (laid for tol) as tasks on the client's workers, in chunks of whole columns
    balanced by `work` (each column's estimated CPU seconds).  The arguments are checked
    by the caller (six_integrals); rows, errors and Ctrl-C as in six_columns_dask."""
    if len(z) == 0:
        return np.empty((0, 6), dtype=np.complex128)
    bounds = task_bounds(client, work, TASK_SECONDS)
    return run_tasks(client, route_task, (rho, offsets, z, zp, gx, gw), bounds, offsets,
                     (k_p, k_m), (tol, n_threads), len(z), progress)


def batch_task(k_p: float, k_m: complex, rho: npt.NDArray[np.float64],
               z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64],
               gx: npt.NDArray[np.float64], gw: npt.NDArray[np.float64], lo: int, hi: int,
               rtol: float, lam_mult: float, depth: int, detour: float, n_threads: int) -> Rows:
    """One chunk of the batch path, run on a worker: triples lo .. hi-1."""
    return _tables.batch_rows(k_p, k_m, rho[lo:hi], z[lo:hi], zp[lo:hi], rtol, lam_mult, depth,
                              detour, gx, gw, n_threads)


def six_batch_dask(client: Any, k_p: float, k_m: complex, rho: npt.NDArray[np.float64],
                   z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64], rtol: float,
                   lam_mult: float, depth: int, detour: float, gx: npt.NDArray[np.float64],
                   gw: npt.NDArray[np.float64], n_threads: int, work: npt.NDArray[np.float64],
                   *, progress: bool = False) -> Rows:
    """The batch path's _tables.batch_rows as tasks on the client's workers, in chunks of
    triples balanced by `work` (each triple's estimated CPU seconds).  The arguments are
    checked by the caller (six_integrals); rows, errors and Ctrl-C as in
    six_columns_dask."""
    n = len(rho)
    if n == 0:
        return np.empty((0, 6), dtype=np.complex128)
    bounds = task_bounds(client, work, TASK_SECONDS)
    return run_tasks(client, batch_task, (rho, z, zp, gx, gw), bounds,
                     np.arange(n + 1, dtype=np.int64), (k_p, k_m),
                     (rtol, lam_mult, depth, detour, n_threads), n, progress, "triples")
