"""six_integrals: the six integrals to a requested accuracy, settings and path chosen
by the rule of _rule.py from its measured evidence (_evidence.py, _route_evidence.py,
_reach.py), the work done by _fill.py; with a table, the points inside its box read
from it."""
from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from . import _distinct
from ._fill import check_ground, checked_own, checked_points, rows_without_table
from ._local import Rows
from ._six_table import SixTable

if TYPE_CHECKING:
    from distributed import Client


def six_integrals(k_p: float, k_m: complex, rho: npt.ArrayLike, z: npt.ArrayLike,
                  zp: npt.ArrayLike, tol: float = 1e-10, n_threads: int = 0,
                  progress: bool = False, client: Client | None = None,
                  table: SixTable | None = None) -> Rows:
    """The six integrals at the points (rho, z, zp) to a requested accuracy.

    Parameters
    ----------
    k_p : float
        Wavenumber of the upper medium (the air: real, > 0), in rad per unit length.
    k_m : complex
        Wavenumber of the lower medium (the ground) in the same unit, in this package's
        convention: time varies as e^(+jwt), and a passive ground has Re k_m > 0 >=
        Im k_m (the principal root of k_m^2).  ``wavenumbers(frequency, eps_r, sigma)``
        gives both from physical inputs.
    rho, z, zp : array_like
        Horizontal distance (>= 0), field-point height (z >= 0) and source height
        (zp <= 0) of each point, in the unit of length of 1 / k_p; anything NumPy
        broadcasts together, scalars included.
    tol : float, optional
        Requested accuracy of each row, between 1e-12 and 1e-2: the largest error of a
        row's six values relative to the row's largest modulus.
    n_threads : int, optional
        Most threads of each call on every path (<= 0: OpenMP's count,
        ``OMP_NUM_THREADS``; never raised above it).  With a client, the threads of
        each task on its worker.
    progress : bool, optional
        Show one bar per call over the points, with the time left (tqdm when installed,
        else a plain line on stderr).
    client : distributed.Client, optional
        Run the whole fill as tasks on this Dask client's workers: the column path,
        the cut route and the batch path, each in chunks balanced by estimated work.
        The rows are bit-identical to a call without a client.
    table : SixTable, optional
        Serve the points inside the table's box from it when tol is no tighter than the
        table's; the rest as without it.  Repeated points are read or computed once, as
        without a table.  The table must hold this ground (k_p, k_m), else ValueError.

    Returns
    -------
    numpy.ndarray of complex128, shape broadcast_shape + (6,)
        One row of six values per point: rows[..., c] is the integral c + 1; with 1-D
        inputs of length n, shape (n, 6), in the input order.  The rows are bit-identical
        to those of the same points passed flat.

    Raises
    ------
    TypeError
        A bad tol, n_threads, progress, client or table, naming the argument; a k_p or
        k_m that is not a number (a one-element array included); a rho, z or zp that is
        not a real number or array of them (a masked array, or complex values, too).
    ValueError
        A point outside the geometry, naming the argument, the first offending index and
        its value ("z[2] = -0.2 < 0: the field point must be at z >= 0 (did you swap z
        and zp?)"): NaN or infinite coordinates, rho < 0, z < 0, zp > 0, rho = z = zp =
        0; or rho, z and zp that do not broadcast together.
    ValueError
        For a point closer to the source than R = sqrt(rho^2 + (z - zp)^2) = 1e-24 / kmax
        (bench/tiny_distance.py: the batch path's tail is not resolved below about
        1e-25 / kmax), naming R and that distance.  (A rho far below the integrand's
        scales, rho (4 kmax + 100 / (z - zp)) < 2^-26, gives the rows at rho = 0: J0
        rounds to 1 there, and subnormal rho had given NaN rows.)
    ValueError
        Before any planning, for a ground outside the convention (Im k_m > 0: pass
        k_m.conjugate() when your code uses e^(-iwt); Re k_m <= 0, k_m^2 = -k_p^2
        included: pass the principal root), and for finite media outside the measured
        range: k_p <= 0, k_p outside 2^-30 .. 2^30 (about 9.3e-10 .. 1.07e9), |k_m| / k_p
        outside 0.5 .. 1e4, |k_m| / k_p above 301.5 on a ground that is not passive (arg
        k_m outside -pi/4 .. 0), or a steep ground (arg k_m < -pi/4) with arg k_m below
        -pi/2 + 0.1 or |k_m| / k_p below 2.
    ValueError
        At |k_m| / k_p above 301.5 (measured up to 1e4 on the cut route alone, against
        mpmath rows of wet ground and sea water at LF and VLF), for a point the cut route
        does not serve: rho * kmax outside 30 .. 3e5, z - zp above 7.072 / kmax (5 skin
        depths 1 / |Im k_m| there), or a tol below the smallest the route's measured
        error allows (the message gives it).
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
        there max(z, -zp) counts as z - zp.  On grounds with Re k_m >= 2 k_p at
        rho * kmax 100 .. 1e4 it also serves, per hairpin, z^2 k_p / (2 rho) and
        zp^2 |k_m| / (2 rho) <= 8 with dz^2 kmax / (2 rho) <= 640 from tol 1.2e-12 on,
        and both <= 12 from tol 1.1e-11 on.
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
        1e6, where nothing was measured.  On steep grounds (arg k_m < -pi/4, where the
        pole of T2 lies just below the real axis and the cut route does not serve) the
        real-axis paths' error measured there counts too: for rho * kmax in [100, 300)
        below 3.6e-12, [300, 1e3) 3e-11, [1e3, 2e3) 3e-10, [2e3, 4e3) 3.3e-9, [4e3, 7e3)
        3e-8, [7e3, 1e4) 1.5e-8, [1e4, 1.5e4) 1.3e-7, [1.5e4, 2.5e4) 1.7e-7, [2.5e4, 5e4]
        3e-5.  The first line of the message says what to do: loosen tol to the
        smallest met there, or, where no tol can be met, check the units; the measured
        detail follows on later lines.

    See Also
    --------
    wavenumbers : k_p and k_m from a frequency and a ground's constants.
    SixTable : a table for many points of one ground, read at interpolation speed.
    six_grid : every z with every zp at each rho, settings given.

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

    Examples
    --------
    Air over a lossy ground in units of 1/k_0 (k_p = 1); field points above the
    interface, sources below it:

    >>> import numpy as np
    >>> import near_interface_accel as nia
    >>> rho = np.linspace(0.0, 30.0, 301)
    >>> z, zp = np.full(rho.size, 0.5), np.full(rho.size, -0.2)
    >>> rows = nia.six_integrals(1.0, 4.58 - 0.98j, rho, z, zp, tol=1e-10)
    >>> rows.shape
    (301, 6)

    In one medium the first integral is exp(-ikR)/R and the second that over k^2:

    >>> same = nia.six_integrals(1.0, 1.0 + 0j, rho, z, zp, tol=1e-10)
    >>> R = np.hypot(rho, z - zp)
    >>> err = np.abs(same[:, 0] - np.exp(-1j * R) / R) / np.abs(same).max(axis=1)
    >>> bool(err.max() <= 1e-10)
    True

    A tol that double precision cannot deliver at a point is refused, before any
    work:

    >>> nia.six_integrals(1.0, 4.58 - 0.98j, [0.5], [0.1], [-0.1], tol=1e-13)
    Traceback (most recent call last):
    ...
    ValueError: tol must be between 1e-12 and 0.01, got 1e-13
    """
    t = checked_own(tol, n_threads, progress, client)
    if table is not None and not isinstance(table, SixTable):
        raise TypeError(f"table must be a SixTable, not {type(table).__name__}")
    kp, km, shape, r, zz, w = checked_points(k_p, k_m, rho, z, zp)
    if table is None:
        rows = rows_without_table(kp, km, r, zz, w, t, int(n_threads), bool(progress), client)
    else:
        rows = rows_with_table(table, kp, km, r, zz, w, t, int(n_threads), bool(progress),
                               client)
    return rows.reshape(shape + (6,))


def rows_with_table(table: SixTable, kp: float, km: complex, rho: npt.NDArray[np.float64],
                    z: npt.NDArray[np.float64], zp: npt.NDArray[np.float64], tol: float,
                    n_threads: int, progress: bool, client: Client | None) -> Rows:
    """six_integrals with a table at checked flat points: each distinct point once, those
    inside the table's box from it when tol is no tighter than the table's, the rest by
    six_integrals itself."""
    check_ground(kp, km)
    if kp != table.k_p or km != table.k_m:
        raise ValueError(f"the table holds k_p = {table.k_p!r}, k_m = {table.k_m!r}, not "
                         f"k_p = {kp!r}, k_m = {km!r}: pass the table of this ground, or no "
                         "table")
    # The table's ground was checked when it was built or loaded; -0.0 and +0.0 are one
    # point, as without a table.
    prho, pz, pzp = rho + 0.0, z + 0.0, zp + 0.0
    distinct = _distinct.distinct_points(prho, pz, pzp)
    if distinct is not None:
        first = distinct.first
        prho, pz, pzp = prho[first], pz[first], pzp[first]
    out = np.empty((len(prho), 6), dtype=np.complex128)
    inside = (~table.outside(prho, pz, pzp) if tol >= table.tol
              else np.zeros(len(prho), dtype=bool))
    rest = np.flatnonzero(~inside)
    if rest.size:
        out[rest] = rows_without_table(kp, km, prho[rest], pz[rest], pzp[rest], tol, n_threads,
                                       progress, client)
    served = np.flatnonzero(inside)
    if served.size:
        out[served] = table._rows(prho[served], pz[served], pzp[served], n_threads)
    return out if distinct is None else out[distinct.inverse]
