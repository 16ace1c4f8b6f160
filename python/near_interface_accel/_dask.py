"""A column fill spread over the workers of a dask.distributed client.

The converted arrays are scattered to every worker once; each chunk of whole columns
is one task that slices its columns out of them, rebases their offsets to 0 and calls
the extension on the worker with the caller's n_threads.  Results come back in chunk
order and are written into one array, so the rows are bit-identical to one local call.
Every argument is checked here first, as one direct call checks it (_checks), and so
is the size of the tables one direct call would hold at once: whatever a direct call
refuses is refused here with its exception and message, before anything is sent to
the workers.  The plan's cost follows the number of columns, never their estimated
work.  An exception raised in a task (MemoryError on a worker short of memory, say)
is raised again here with its message; when several chunks fail, the first in fill
order decides.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

import _near_interface_accel as accel

from . import _checks, _chunks
from ._checks import ColumnFill
from ._local import Rows, column_slice, over_budget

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
                 zp: npt.NDArray[np.float64], lo: int, hi: int, lam_mult: float, p: int,
                 detour: float, n_threads: int, gx: npt.NDArray[np.float64],
                 gw: npt.NDArray[np.float64]) -> Rows:
    """One chunk, run on a worker: columns lo .. hi-1 of the scattered fill."""
    part, _, _ = column_slice(ColumnFill(rho, offsets, z, zp), lo, hi)
    return accel.near_interface_six_columns(k_p, k_m, part.rho, part.offsets, part.z, part.zp,
                                            lam_mult, p, detour, n_threads, gx, gw)


def six_columns_dask(client: Client, k_p: float, k_m: complex, rho: npt.ArrayLike,
                     offsets: npt.ArrayLike, z: npt.ArrayLike, zp: npt.ArrayLike,
                     lam_mult: float, p: int, detour: float, n_threads: int,
                     gx: npt.ArrayLike, gw: npt.ArrayLike, *,
                     chunk_members: int | None = None) -> Rows:
    """near_interface_six_columns as tasks on the workers of a dask.distributed Client.

    The arguments after client are those of near_interface_six_columns; n_threads is
    the thread count of each task on its worker.  chunk_members as in
    six_columns_chunked; None balances the chunks by estimated work, at least four per
    worker thread when the fill is large enough.  Rows are bit-identical to one local
    call.  Arguments are refused before any task, as in six_columns_chunked.  A task's
    exception is raised here with its message; Ctrl-C while waiting cancels the
    outstanding tasks.
    """
    chunk = _checks.chunk_size("chunk_members", chunk_members)
    cluster: Any = _checks.dask_client(client)  # distributed's own methods carry no annotations
    fill = _checks.column_fill(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads,
                               gx, gw)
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
        cum = _chunks.cumulative(work)
        try:
            threads = max(1, int(sum(cluster.nthreads().values())))
        except (TypeError, ValueError, AttributeError):
            threads = 1
        budget = min(_chunks.MEMBER_NODES_PER_SECOND * TASK_SECONDS,
                     float(cum[-1]) / (TASKS_PER_THREAD * threads))
        bounds = _chunks.balanced_bounds(cum, budget)

    # Every worker gets the inputs once: tasks go where their data is, so inputs held
    # by one worker would draw every task to it.  Each call scatters its own copy
    # (no content hashing), so that releasing it never touches another call's data.
    scattered = [cluster.scatter(a, broadcast=True, hash=False)
                 for a in (fill.rho, fill.offsets, fill.z, fill.zp, gxa, gwa)]
    rho_f, off_f, z_f, zp_f, gx_f, gw_f = scattered
    futures: list[Any] = [
        cluster.submit(columns_task, k_p, k_m, rho_f, off_f, z_f, zp_f, lo, hi, lam_mult, p,
                      detour, n_threads, gx_f, gw_f, pure=False)
        for lo, hi in bounds
    ]
    out = np.empty((len(fill.z), 6), dtype=np.complex128)
    try:
        for (lo, hi), future in zip(bounds, futures):
            out[int(fill.offsets[lo]):int(fill.offsets[hi])] = future.result()
    except BaseException:
        # An error or an interrupt: nothing outstanding keeps running.  Re-raised as is.
        cluster.cancel(futures)
        raise
    # The results and the scattered inputs are released with the last reference.
    return out
