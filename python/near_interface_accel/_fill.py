"""The rows of six_integrals at checked distinct points: columns of equal rho, each on
the path the rule picks, in chunked calls in this process or as tasks on a Dask client."""
from __future__ import annotations

import math
import numbers
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from . import _checks, _distinct
from ._dask import six_batch_dask, six_columns_dask, six_route_dask
from ._evidence import BATCH_SECONDS
from ._local import Rows, six_batch_chunked, six_columns_chunked, six_route_chunked
from ._rule import (ROUTE_MEMBER_NODE_SECONDS, ROUTE_TABLE_NODE_SECONDS, band_index, plan,
                    route_columns, route_nodes, route_rule)
from ._media import check_convention, check_k_p, check_media
from ._progress import make_progress, shared
from ._settings import BAND_NAMES, DEPTH, DETOUR, GW, GX, LAM_MULT, TOL_MAX, TOL_MIN

if TYPE_CHECKING:
    from distributed import Client


def checked_own(tol: object, n_threads: object, progress: object, client: object) -> float:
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



def checked_points(k_p: Any, k_m: Any, rho: Any, z: Any,
                   zp: Any) -> tuple[float, complex, tuple[int, ...], npt.NDArray[np.float64],
                                     npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """The door's checks of the wavenumbers and points: k_p, k_m, the broadcast shape of
    rho, z and zp, and the three flat."""
    kp, km = _checks.wavenumber_args(k_p, k_m)
    shape, r, zz, w = _checks.points(rho, z, zp)
    return kp, km, shape, r, zz, w


def check_ground(kp: float, km: complex) -> bool:
    """Refuses (ValueError) a ground outside the evidence; False when the wavenumbers are
    not finite, where the integrals have no value (NaN rows, as the extension gives)."""
    if math.isfinite(kp):
        # A finite k_p outside the measured range is refused whatever k_m is.
        check_k_p(kp)
    if not (math.isfinite(kp) and math.isfinite(km.real) and math.isfinite(km.imag)):
        return False
    check_convention(km)
    check_media(kp, km)
    return True


def rows_without_table(kp: float, km: complex, rho: npt.NDArray[np.float64],
                       z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64], t: float,
                       n_threads: int, progress: bool, client: Client | None) -> Rows:
    """six_integrals' rows without a table at checked flat points, tol t; one bar over
    the points."""
    n = len(rho)
    out = np.empty((n, 6), dtype=np.complex128)
    if not check_ground(kp, km):
        out[:] = complex(math.nan, math.nan)
        return out
    if n == 0:
        return out
    # -0.0 and +0.0 are one point: adding +0.0 turns -0.0 into +0.0 (round to nearest)
    # and leaves every other value as it is, so both signs compute the same row.  NaN
    # coordinates were refused by the checks.
    prho, pz, pzp = rho + 0.0, z + 0.0, zp + 0.0
    # Identical points are computed once, in the order of their first occurrence, and
    # their rows copied out: the rows are those of the call without the repeats.
    distinct = _distinct.distinct_points(prho, pz, pzp)
    first = None if distinct is None else distinct.first
    m = n if first is None else len(first)
    bar = make_progress(progress, n, "points")
    try:
        with shared(bar, n / m) as share:
            if first is None:
                rows = distinct_rows(kp, km, prho, pz, pzp, t, n_threads, progress, client)
            else:
                rows = distinct_rows(kp, km, prho[first], pz[first], pzp[first], t, n_threads,
                                     progress, client)
        if share.sent < n:
            bar.update(n - share.sent)
    finally:
        bar.close()
    return rows if distinct is None else rows[distinct.inverse]


def computed_rows(k_p: Any, k_m: Any, rho: Any, z: Any, zp: Any, tol: float = 1e-10,
                  n_threads: int = 0, progress: bool = False,
                  client: Client | None = None) -> Rows:
    """six_integrals without a table, its arguments checked as the door checks them;
    rows of shape broadcast_shape + (6,)."""
    t = checked_own(tol, n_threads, progress, client)
    kp, km, shape, r, zz, w = checked_points(k_p, k_m, rho, z, zp)
    rows = rows_without_table(kp, km, r, zz, w, t, int(n_threads), bool(progress), client)
    return rows.reshape(shape + (6,))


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
