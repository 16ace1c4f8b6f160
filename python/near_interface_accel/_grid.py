"""six_grid: the six integrals over a product grid of distances and heights.

For each rho the grid's members (every z with every zp) share one column table, the
one near_interface_six_columns builds for a column holding all of them, and their
six sums are complex matrix products over the table's nodes (the compiled core in
near_interface_accel._tables).  The distances are handed to the core a few at a
time, so a progress bar can move between calls; Ctrl-C stops the running call
itself within a fraction of a second.
"""
from __future__ import annotations

import time

import numpy as np
import numpy.typing as npt

import _near_interface_accel as accel

from . import _checks, _chunks, _tables
from ._local import call_threads
from ._media import warn_convention
from ._progress import make_progress

Grid = npt.NDArray[np.complex128]

# Wall time one call of the core is meant to take once the speed is known: long
# enough that the call's overhead is nothing, short enough for a lively bar.
GROUP_SECONDS = 0.4

# Table bytes one call may hold at once (all its tables live until its products
# are done); a single distance whose table is larger is still one call.
GROUP_TABLE_BYTES = 1.0e9
# The table's bytes per node as the column path counts them, and its live-node index.
TABLE_BYTES_PER_NODE = _chunks.TABLE_BYTES_PER_NODE + 8.0

# Members a block of the first-failure search looks at together.
CHECK_BLOCK_MEMBERS = 1 << 20

INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1


def _refused(k_p: object, k_m: object, rho: object, z: object, zp: object, lam_mult: object,
             p: object, detour: object, gx: object, gw: object) -> Exception:
    """What near_interface_six_columns raises for arguments that do not convert: one
    call with the caller's own objects, which fails in its conversion."""
    try:
        accel.near_interface_six_columns(k_p, k_m, rho, [0], z, zp, lam_mult, p, detour,  # type: ignore[arg-type]
                                         0, gx, gw)  # type: ignore[arg-type]
    except Exception as error:  # noqa: BLE001 - handed back to be raised
        return error
    return TypeError("rho, z and zp must convert to float64 arrays")


def _first_failure(rho0: float, z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64]) -> str:
    """Message of the first refused member of the column at rho0, whose members are
    (z[a], zp[b]) a-major; there is one."""
    rows = max(1, CHECK_BLOCK_MEMBERS // len(zp))
    with np.errstate(invalid="ignore"):
        zp_bad = zp > 0
        rho_bad = not (rho0 >= 0)
        for a0 in range(0, len(z), rows):
            za = z[a0:a0 + rows, None]
            bad_heights = ~(za >= 0) | zp_bad[None, :]
            bad = bad_heights | rho_bad | ~((za - zp[None, :]) + rho0 > 0)
            if bad.any():
                first = np.unravel_index(int(np.argmax(bad)), bad.shape)
                return "need z >= 0 >= zp" if bad_heights[first] else "need R > 0"
    raise AssertionError("no refused member in the column")


def _geometry_message(rho: npt.NDArray[np.float64], z: npt.NDArray[np.float64],
                      zp: npt.NDArray[np.float64]) -> str | None:
    """The message near_interface_six_columns gives for the flattened grid, or None.

    It checks the members column after column (rho in order), in each column (z[a],
    zp[b]) a-major: z >= 0, zp <= 0, then rho >= 0 and (z - zp) + rho > 0, the first
    failure deciding.  A refused height fails in every column, so then the first
    column holds the first failure.  Otherwise only "need R > 0" is left, and a
    column fails when rho is negative or NaN, some zp is NaN, or its smallest
    (z - zp) + rho, at min z - max zp (rounding is monotone), is not positive."""
    if len(rho) == 0 or len(z) == 0 or len(zp) == 0:
        return None  # no member: nothing is examined
    with np.errstate(invalid="ignore"):
        if not (z >= 0).all() or (zp > 0).any():
            return _first_failure(float(rho[0]), z, zp)
        if np.isnan(zp).any():
            return "need R > 0"
        separation = (z.min() - zp.max()) + rho
        if not ((rho >= 0) & (separation > 0)).all():
            return "need R > 0"
    return None


def six_grid(k_p: float, k_m: complex, rho: npt.ArrayLike, z: npt.ArrayLike, zp: npt.ArrayLike,
             lam_mult: float, p: int, detour: float, gx: npt.ArrayLike, gw: npt.ArrayLike,
             n_threads: int = 0, progress: bool = False) -> Grid:
    """The six integrals over the product grid rho x z x zp.

    Parameters
    ----------
    k_p, k_m, lam_mult, p, detour, gx, gw
        As for near_interface_six_columns.
    rho, z, zp : array_like, 1-D
        Horizontal distances, field heights (z >= 0) and source heights (zp <= 0).
        Every z is paired with every zp at every rho.
    n_threads : int, optional
        Cap on the threads; 0 or negative uses OpenMP's count.
    progress : bool, optional
        Show a bar over the distances (tqdm when installed, else a line on stderr).

    Returns
    -------
    ndarray of complex128, shape (len(rho), len(z), len(zp), 6)
        Entry [r, a, b] is the row near_interface_six_columns gives for the member
        (z[a], zp[b]) in a column at rho[r] holding the whole grid: the same table
        (smallest separation min z - max zp), the sums formed as matrix products, so
        the rows agree with the column path's to rounding rather than bit for bit:
        below 3e-15 of each row's largest modulus up to rho kmax = 100; beyond, as
        the table's sums cancel more, up to 2e-11 at rho kmax 700 and 2e-10 at
        8,000 with lam_mult 20 (2e-13 and 3e-12 with lam_mult 1.5), well below the
        error both rows share with their table.

    A ground outside the package's convention (Re k_m > 0 >= Im k_m, time as e^(+jwt))
    is computed as given, with one UserWarning per call that says so.

    Raises
    ------
    TypeError, ValueError
        For arguments near_interface_six_columns would refuse on the flattened grid,
        the same exception with the same message, before any work (rho, z and zp must
        be 1-D: a scalar or a 0-d array is refused, "rho, offsets, z and zp must be
        1-D"); for n_threads or progress of the wrong type or range, an exception
        naming the argument; a TypeError naming the argument for a masked array, or a
        complex value, given for a real argument.
    MemoryError
        When the tables of a call cannot be held, before any is built; the message
        gives the size needed at once, the number of tables and the largest (the table
        size the column path gives for the same grid, where it holds one table per
        thread instead).
    KeyboardInterrupt
        On Ctrl-C, within a fraction of a second; nothing partial is returned.

    See Also
    --------
    near_interface_six_columns : the same rows, one member at a time.
    six_integrals : rows to a requested accuracy, settings chosen.

    Examples
    --------
    Two vertical wires, one on each side of the interface: every field height
    with every source height at each distance.

    >>> import numpy as np
    >>> import near_interface_accel as nia
    >>> gx, gw = np.polynomial.legendre.leggauss(16)
    >>> rho = np.array([0.5, 2.0])
    >>> z, zp = np.linspace(0.1, 0.5, 4), -np.linspace(0.1, 0.3, 3)
    >>> grid = nia.six_grid(1.0, 4.58 - 0.98j, rho, z, zp, lam_mult=2.0, p=4, detour=0.5,
    ...                     gx=gx, gw=gw)
    >>> grid.shape                                   # [rho, z, zp, component]
    (2, 4, 3, 6)

    In one medium the first integral is exp(-ikR)/R:

    >>> same = nia.six_grid(1.0, 1.0 + 0j, rho, z, zp, 2.0, 4, 0.5, gx, gw)
    >>> R = np.hypot(rho[:, None, None], z[None, :, None] - zp[None, None, :])
    >>> bool(np.allclose(same[..., 0], np.exp(-1j * R) / R, rtol=1e-10, atol=0))
    True
    """
    if isinstance(n_threads, (bool, np.bool_)) or not isinstance(n_threads, (int, np.integer)):
        raise TypeError(f"n_threads must be an integer, not {type(n_threads).__name__}")
    if not INT32_MIN <= int(n_threads) <= INT32_MAX:
        raise ValueError("n_threads must fit in a 32-bit integer")
    if not isinstance(progress, (bool, np.bool_)):
        raise TypeError(f"progress must be True or False, not {type(progress).__name__}")

    _checks.real_values(k_p=k_p, rho=rho, z=z, zp=zp, lam_mult=lam_mult, detour=detour,
                        gx=gx, gw=gw)

    # The checks of near_interface_six_columns in its order: conversion of every
    # argument, dimensions, the Gauss rule, p, then the members.  An empty fill
    # converts and checks the scalars, the Gauss rule and p; on one thread, since a
    # call with more opens an OpenMP team even for no columns.
    scalar_error: Exception | None = None
    try:
        accel.near_interface_six_columns(k_p, k_m, [], [0], [], [], lam_mult, p, detour, 1,
                                         gx, gw)
    except TypeError:
        raise _refused(k_p, k_m, rho, z, zp, lam_mult, p, detour, gx, gw) from None
    except ValueError as error:
        scalar_error = error
    try:
        # asarray, not ascontiguousarray, which would turn a 0-d array or a scalar into
        # a 1-d array of one element: the column path refuses those as not 1-D.
        rho_a, z_a, zp_a = (np.asarray(x, dtype=np.float64, order="C") for x in (rho, z, zp))
    except (TypeError, ValueError, OverflowError):
        raise _refused(k_p, k_m, rho, z, zp, lam_mult, p, detour, gx, gw) from None
    if rho_a.ndim != 1 or z_a.ndim != 1 or zp_a.ndim != 1:
        raise ValueError("rho, offsets, z and zp must be 1-D")
    if scalar_error is not None:
        raise scalar_error
    message = _geometry_message(rho_a, z_a, zp_a)
    if message is not None:
        raise ValueError(message)
    warn_convention(k_m)

    n_rho, n_z, n_zp = len(rho_a), len(z_a), len(zp_a)
    out = np.empty((n_rho, n_z, n_zp, 6), dtype=np.complex128)
    if out.size == 0:
        return out
    gxa = np.ascontiguousarray(gx, dtype=np.float64)
    gwa = np.ascontiguousarray(gw, dtype=np.float64)

    # Each distance's table size, from the same count the core uses.
    dz = float(z_a.min() - zp_a.max())
    nodes = _tables.column_nodes(rho_a, k_p, k_m, np.full(n_rho, dz), lam_mult, p, len(gxa))
    nodes = np.nan_to_num(nodes, nan=0.0, posinf=0.0)  # undefined tables: NaN rows, no work
    cum_work = _chunks.cumulative(nodes + 1.0)
    cum_bytes = _chunks.cumulative(nodes * TABLE_BYTES_PER_NODE)
    threads = call_threads(int(n_threads))

    bar = make_progress(bool(progress), n_rho, "distances")
    try:
        lo, budget, spent, done = 0, 0.0, 0.0, 0.0
        while lo < n_rho:
            if budget > 0:
                hi = _chunks.next_end(cum_work, lo, budget)
            else:
                hi = min(n_rho, lo + threads)  # the first call: one distance per thread
            fits = int(np.searchsorted(cum_bytes, cum_bytes[lo] + GROUP_TABLE_BYTES, side="right")) - 1
            hi = max(lo + 1, min(hi, fits))
            t0 = time.perf_counter()
            _tables.grid_rows(k_p, k_m, rho_a[lo:hi], z_a, zp_a, lam_mult, p, detour, gxa, gwa,
                              int(n_threads), out[lo:hi])
            spent += time.perf_counter() - t0
            done += float(cum_work[hi] - cum_work[lo])
            if spent > 0:
                budget = done / spent * GROUP_SECONDS
            bar.update(hi - lo)
            lo = hi
    finally:
        bar.close()
    return out
