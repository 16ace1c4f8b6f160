"""Argument checks of the package's fills, all made before any numerical work.

Two kinds.  The package's own arguments (chunk sizes, progress, client, tol) are
checked first and refused with a TypeError or ValueError that names the argument.
The extension's arguments are then refused exactly as one direct call of the
extension refuses them: the same exception type and message, decided by the same
first failing check in the extension's own order.  One rule of the package's own
comes before them: a masked array, or a complex value, given for a real argument is
refused with a TypeError naming it (real_values), where the extension's conversion
would drop the mask or the imaginary part.

For the extension's arguments the extension itself does the converting and the
checking, on calls that it refuses, or that compute nothing, before any work:

1. the caller's arrays and scalars with an empty Gauss rule: pybind11 converts every
   argument (TypeError when one does not convert), then the extension checks the
   layout of the arrays, and refuses the empty rule last ("bad Gauss rule");
2. the caller's scalars, Gauss rule and p with an empty fill: checks the rule and p;
3. the caller's geometry, converted as pybind11 converts it (float64 or int64, C
   order, unsafe casts allowed), is tested member by member with the extension's
   comparisons; the first member that fails is handed alone to the extension, which
   raises its message.

A TypeError from a conversion is raised again by a direct call with the caller's own
arguments, so that its message lists them as the caller passed them.
"""
from __future__ import annotations

import math
import numbers
import warnings
from collections.abc import Callable
from typing import Any, NamedTuple

import numpy as np
import numpy.typing as npt

import _near_interface_accel as accel

NO_RULE = np.empty(0, dtype=np.float64)  # refused by the extension's last layout check
NO_OFFSETS = np.zeros(1, dtype=np.int64)  # the offsets of a fill without columns
GAUSS_MESSAGE = "bad Gauss rule"

# Largest chunk size used as given: beyond it a size means "everything in one chunk"
# (no fill is that large), and float() of it stays finite.
MAX_CHUNK = 2**62


class ColumnFill(NamedTuple):
    rho: npt.NDArray[np.float64]
    offsets: npt.NDArray[np.int64]
    z: npt.NDArray[np.float64]
    zp: npt.NDArray[np.float64]


class BatchFill(NamedTuple):
    rho: npt.NDArray[np.float64]
    z: npt.NDArray[np.float64]
    zp: npt.NDArray[np.float64]


# ---- the package's own arguments ---------------------------------------------------

def chunk_size(name: str, value: object) -> int | None:
    """None, or a positive integer (Python or NumPy integer, not bool), capped at MAX_CHUNK."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a positive integer or None, got {value!r}")
    size = int(value)
    if size < 1:
        raise ValueError(f"{name} must be a positive integer or None, got {value!r}")
    return min(size, MAX_CHUNK)


def flag(name: str, value: object) -> bool:
    """True or False (a NumPy bool too)."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, got {value!r}")
    return bool(value)


def thread_cap(value: object) -> int:
    """An integer (not bool) that fits the extension's 32-bit thread count."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"n_threads must be an integer, not {type(value).__name__}")
    if not -2**31 <= int(value) < 2**31:
        raise ValueError(f"n_threads must fit a 32-bit integer, got {int(value)}")
    return int(value)


# The methods of a dask.distributed Client that the Dask fill calls.
CLIENT_METHODS = ("nthreads", "scatter", "submit", "cancel")


def dask_client(value: object) -> Any:
    """An object with the methods of a dask.distributed Client that the fill uses."""
    missing = [m for m in CLIENT_METHODS if not callable(getattr(value, m, None))]
    if missing:
        raise TypeError(f"client must be a dask.distributed Client, got {value!r}")
    return value


def tolerance(name: str, value: object) -> float:
    """A finite positive real number (not bool, not complex)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a positive real number, got {value!r}")
    tol = float(value)
    if not (math.isfinite(tol) and tol > 0.0):
        raise ValueError(f"{name} must be a positive finite number, got {value!r}")
    return tol


def real_values(**named: Any) -> None:
    """Refuses, with a TypeError naming the argument, a masked array (its mask would be
    ignored) or a complex value (its imaginary part would be dropped) given for a real
    argument.  The extension's own conversion takes both silently (a ComplexWarning at
    most); the package's functions refuse them before anything else of the
    extension's arguments is looked at.  A value that does not form an array is left
    to the extension's conversion, which refuses it with its own message."""
    for name, value in named.items():
        if isinstance(value, np.ma.MaskedArray):
            raise TypeError(f"{name} must not be a masked array (its mask would be ignored)")
        try:
            is_complex = np.iscomplexobj(value)
        except (TypeError, ValueError, OverflowError):
            continue
        if is_complex:
            raise TypeError(f"{name} must be real, not complex (its imaginary part would be "
                            "dropped)")


# ---- the extension's arguments -------------------------------------------------

def as_f64(x: object) -> npt.NDArray[np.float64]:
    """x converted as pybind11 converts a float64 argument with forcecast (unsafe casts,
    C order, a copy only when needed); its warnings were shown by the extension's own
    conversion already."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.asarray(x, dtype=np.float64, order="C")


def as_i64(x: object) -> npt.NDArray[np.int64]:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.asarray(x, dtype=np.int64, order="C")


def refused_layout(error: ValueError) -> bool:
    """True when a probe with the empty Gauss rule failed before reaching the rule."""
    return str(error) != GAUSS_MESSAGE


def geometry_bad(rho: npt.NDArray[np.float64], z: npt.NDArray[np.float64],
                 zp: npt.NDArray[np.float64]) -> npt.NDArray[np.bool_]:
    """Members the extension refuses, with its comparisons as written (NaN fails them):
    not z >= 0, zp > 0, not rho >= 0, not (z - zp) + rho > 0."""
    with np.errstate(invalid="ignore", over="ignore"):
        ok = (z >= 0.0) & ~(zp > 0.0) & (rho >= 0.0) & ((z - zp) + rho > 0.0)
    bad: npt.NDArray[np.bool_] = ~ok
    return bad


def probe(layout: Callable[[], object], scalars: Callable[[], object],
          direct: Callable[[], object]) -> None:
    """The two extension calls that check without computing: `layout` (the caller's
    arrays with the empty Gauss rule, refused last for the rule) and `scalars` (the
    caller's scalars, rule and p on an empty fill).  A refusal other than the empty
    rule's is raised as it stands; a conversion TypeError is raised again by `direct`,
    the call with the caller's own arguments, so that its message lists them."""
    try:
        layout()
    except TypeError:
        direct()
        raise
    except ValueError as e:
        if refused_layout(e):
            raise
    try:
        scalars()
    except TypeError:
        direct()
        raise


def column_fill(k_p: Any, k_m: Any, rho: Any, offsets: Any, z: Any, zp: Any, lam_mult: Any,
                p: Any, detour: Any, n_threads: Any, gx: Any, gw: Any) -> ColumnFill:
    """The converted column arrays, once the extension has accepted every argument; else
    the extension's own exception for the first check that fails."""
    real_values(k_p=k_p, rho=rho, offsets=offsets, z=z, zp=zp, lam_mult=lam_mult,
                detour=detour, gx=gx, gw=gw)
    cols = accel.near_interface_six_columns

    def direct() -> None:
        cols(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw)

    probe(lambda: cols(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads,
                       NO_RULE, NO_RULE),
          lambda: cols(k_p, k_m, NO_RULE, NO_OFFSETS, NO_RULE, NO_RULE, lam_mult, p, detour,
                       n_threads, gx, gw),
          direct)
    fill = ColumnFill(as_f64(rho), as_i64(offsets), as_f64(z), as_f64(zp))
    sizes = np.diff(fill.offsets)
    bad = geometry_bad(np.repeat(fill.rho, sizes), fill.z, fill.zp)
    if bad.any():
        k = int(np.argmax(bad))
        c = int(np.searchsorted(fill.offsets, k, side="right")) - 1
        # That member alone, in a column of its own: refused with its message.
        cols(k_p, k_m, fill.rho[c:c + 1], [0, 1], fill.z[k:k + 1], fill.zp[k:k + 1], lam_mult, p,
             detour, n_threads, gx, gw)
        direct()  # not reached while the comparisons above are the extension's
    return fill


def batch_fill(k_p: Any, k_m: Any, rho: Any, z: Any, zp: Any, rtol: Any, lam_mult: Any,
               depth: Any, detour: Any, gx: Any, gw: Any) -> BatchFill:
    """As column_fill, for the batch path."""
    real_values(k_p=k_p, rho=rho, z=z, zp=zp, rtol=rtol, lam_mult=lam_mult, detour=detour,
                gx=gx, gw=gw)
    batch = accel.near_interface_six_batch

    def direct() -> None:
        batch(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw)

    probe(lambda: batch(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, NO_RULE, NO_RULE),
          lambda: batch(k_p, k_m, NO_RULE, NO_RULE, NO_RULE, rtol, lam_mult, depth, detour,
                        gx, gw),
          direct)
    fill = BatchFill(as_f64(rho), as_f64(z), as_f64(zp))
    bad = geometry_bad(fill.rho, fill.z, fill.zp)
    if bad.any():
        i = int(np.argmax(bad))
        batch(k_p, k_m, fill.rho[i:i + 1], fill.z[i:i + 1], fill.zp[i:i + 1], rtol, lam_mult,
              depth, detour, gx, gw)
        direct()
    return fill


# ---- the package's own checks of points and wavenumbers ----------------------------

def wavenumber_args(k_p: object, k_m: object) -> tuple[float, complex]:
    """k_p as a float and k_m as a complex: a Python or NumPy number, or a 0-d array of
    one; anything else is a TypeError naming the argument."""
    def scalar(name: str, value: object, kind: type, what: str) -> Any:
        if isinstance(value, np.ndarray) and value.ndim == 0:
            value = value[()]
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, kind):
            shape = f" of shape {value.shape}" if isinstance(value, np.ndarray) else ""
            raise TypeError(f"{name} must be {what}, not {type(value).__name__}{shape}")
        return value
    real_values(k_p=k_p)
    kp = scalar("k_p", k_p, numbers.Real, "a real number")
    km = scalar("k_m", k_m, numbers.Complex, "a complex number")
    return float(kp), complex(km)


def _at(name: str, shape: tuple[int, ...], flat_index: int) -> str:
    """name[i, j] for the element flat_index of an array of that shape (name alone for a
    scalar)."""
    if not shape:
        return name
    index = np.unravel_index(flat_index, shape)
    return f"{name}[{', '.join(str(int(k)) for k in index)}]"


def points(rho: object, z: object, zp: object) -> tuple[tuple[int, ...], npt.NDArray[np.float64],
                                                         npt.NDArray[np.float64],
                                                         npt.NDArray[np.float64]]:
    """rho, z and zp broadcast together and checked: the broadcast shape and the three
    as flat float64 arrays.  A value that is not a real number refuses its argument
    with a TypeError; a point outside the geometry (NaN or infinite coordinates, rho <
    0, z < 0, zp > 0, rho = z = zp = 0) with a ValueError naming the argument, the
    first offending index and its value."""
    real_values(rho=rho, z=z, zp=zp)
    arrays = {}
    for name, value in (("rho", rho), ("z", z), ("zp", zp)):
        if isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{name} must be a real number or array, not bool")
        try:
            a = as_f64(value)
        except (TypeError, ValueError):
            raise TypeError(f"{name} must be a real number or array of them, not "
                            f"{type(value).__name__}") from None
        arrays[name] = a
    for name, a in arrays.items():
        bad = ~np.isfinite(a)
        if bad.any():
            k = int(np.argmax(bad))
            raise ValueError(f"{_at(name, a.shape, k)} = {float(a.flat[k])!r}: every coordinate "
                             "must be a finite number")
    checks = (("rho", -1.0, "< 0: the horizontal distance must be >= 0"),
              ("z", -1.0, "< 0: the field point must be at z >= 0 (did you swap z and zp?)"),
              ("zp", 1.0, "> 0: the source must be at zp <= 0 (did you swap z and zp?)"))
    for name, wrong_side, text in checks:
        a = arrays[name]
        bad = wrong_side * a > 0.0
        if bad.any():
            k = int(np.argmax(bad))
            raise ValueError(f"{_at(name, a.shape, k)} = {float(a.flat[k])!r} {text}")
    try:
        shape = np.broadcast_shapes(*(a.shape for a in arrays.values()))
    except ValueError:
        raise ValueError("rho, z and zp must broadcast together, got shapes "
                         + ", ".join(str(a.shape) for a in arrays.values())) from None
    flat = [np.ascontiguousarray(np.broadcast_to(a, shape).ravel()) for a in arrays.values()]
    origin = (flat[0] == 0.0) & (flat[1] == 0.0) & (flat[2] == 0.0)
    if origin.any():
        k = int(np.argmax(origin))
        index = [str(int(i)) for i in np.unravel_index(k, shape)] if shape else []
        where = ("the point" if not index else f"point {index[0]}" if len(index) == 1
                 else f"point ({', '.join(index)})")
        raise ValueError(f"{where} is at rho = z = zp = 0, where the integrals are infinite")
    return shape, flat[0], flat[1], flat[2]
