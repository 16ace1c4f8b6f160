"""The media: wavenumbers from physical inputs, the time convention, and the range of
wavenumbers the evidence covers.

The convention.  Fields vary in time as e^(+j omega t).  A medium of relative
permittivity eps_r, conductivity sigma (S/m) and relative permeability mu_r has the
complex permittivity eps_c = eps_0 (eps_r - j sigma / (omega eps_0)) and the wavenumber
k = omega sqrt(mu_r mu_0 eps_c), the principal root: Re k > 0 >= Im k, so that a wave
e^(-j k d) decays along d.  The air above the interface is vacuum: k_p = omega / c.
"""
from __future__ import annotations

import math
import numbers
import warnings
from typing import Any, overload

import numpy as np
import numpy.typing as npt

# SI constants, CODATA 2018: the speed of light is exact; the vacuum permeability is
# measured (1.25663706212e-6 N/A^2, relative uncertainty 1.5e-10) and the permittivity
# follows from the two, eps_0 = 1 / (mu_0 c^2).
SPEED_OF_LIGHT = 299_792_458.0          # m/s
MU_0 = 1.25663706212e-6                 # N/A^2
EPS_0 = 1.0 / (MU_0 * SPEED_OF_LIGHT**2)  # F/m, 8.8541878128e-12

CONVENTION = ("this package uses e^(+jwt), where a passive ground has Re k_m > 0 >= Im k_m; "
              "near_interface_accel.wavenumbers gives k_m from eps_r, sigma and the "
              "frequency")

# The media the evidence covers.  Every reference was measured in units (k_p = 1) and
# scaled by 2^-10 and 2^6; the integrals scale exactly with the units (k -> s k, lengths
# -> lengths / s), and with s a power of 2 so does the arithmetic: the reference rows of
# the tests scaled by 2^10, 2^20 and 2^30 came back bit for bit the rows in units, and
# scaled by 2^-20 and 2^-30 bit for bit the rows scaled by 2^-10 (at tol 1e-8 and
# 1e-10), so k_p from 2^-30 to 2^30 is covered.  The contrasts |k_m| / k_p run from
# 0.5025 (k_m = 0.5 - 0.05i) to 301.5 (k_m = 300 - 30i).  Outside, nothing was measured,
# and the cut route's node count grows without bound with the contrast (at rho = 152,
# k_m = 3: 5.6e4 nodes at k_p = 1e-3, 3.3e9 at 1e-8).
KP_MIN = 2.0**-30
KP_MAX = 2.0**30
CONTRAST_MIN = 0.5
CONTRAST_MAX = 301.5
# Stronger contrasts, up to CONTRAST_ROUTE_MAX, were measured on the cut route alone
# (bench/contrast_reach.py, _contrast_evidence.py: mpmath rows of wet ground at 1 kHz
# and sea water at 1 MHz .. 10 kHz, |k_m| / k_p 268 .. 2681, and 1e4): a ground there is
# taken only where the route serves it (a passive ground, -pi/4 <= arg k_m <= 0), and
# a point only where the route meets tol (see _rule.strong_contrast).
CONTRAST_ROUTE_MAX = 1e4

# Steep grounds: arg k_m < -pi/4 (-Im k_m > Re k_m), as a magnetic or dispersive model
# can give.  There the pole of T2 lies on the principal sheet just below the real axis
# near k_p, and the real-axis paths were measured on their own (bench/steep_grounds.py,
# _steep_evidence.py): arg k_m from -pi/4 - 0.035 to STEEP_ARG_MIN (and 212 - 213i, just
# past -pi/4), contrasts STEEP_CONTRAST_MIN to 300.  A steeper ground, or a weaker
# contrast on a steep one, was not measured and is refused.
STEEP_ARG_MIN = -math.pi / 2 + 0.1
STEEP_CONTRAST_MIN = 2.0


def steep_ground(k_m: complex) -> bool:
    """True for a lossy ground steeper than -pi/4: Im k_m < 0 and -Im k_m > Re k_m."""
    return k_m.imag < 0.0 and -k_m.imag > k_m.real


def check_k_p(k_p: float) -> None:
    """ValueError for a finite k_p <= 0 or outside KP_MIN .. KP_MAX."""
    if not k_p > 0.0:
        raise ValueError(f"k_p must be > 0, got {k_p!r}")
    if not KP_MIN <= k_p <= KP_MAX:
        raise ValueError(f"k_p = {k_p:g} is outside {KP_MIN:.4g} .. {KP_MAX:.4g}, the range "
                         "measured against references: check the units, or choose a unit of "
                         "length that brings k_p into it\n(the integrals scale exactly with "
                         "the unit of length)")


def strong_contrast(k_p: float, k_m: complex) -> bool:
    """True for a contrast |k_m| / k_p above CONTRAST_MAX (served by the cut route only)."""
    return abs(k_m) > CONTRAST_MAX * k_p


def check_media(k_p: float, k_m: complex) -> None:
    """ValueError for finite media outside the evidence: k_p <= 0, k_p outside KP_MIN ..
    KP_MAX, a contrast |k_m| / k_p outside CONTRAST_MIN .. CONTRAST_ROUTE_MAX (above
    CONTRAST_MAX on a ground that is not passive), or a steep ground steeper than
    STEEP_ARG_MIN or weaker than STEEP_CONTRAST_MIN."""
    check_k_p(k_p)
    contrast = abs(k_m) / k_p
    if not CONTRAST_MIN <= contrast <= CONTRAST_ROUTE_MAX:
        raise ValueError(f"|k_m| / k_p = {contrast:.3g} is outside {CONTRAST_MIN:g} .. "
                         f"{CONTRAST_ROUTE_MAX:g}, the contrasts measured against references: "
                         "no tol can be met here; check the units of k_p and k_m")
    passive = k_m.real > 0.0 and k_m.imag <= 0.0 and -k_m.imag <= k_m.real
    if contrast > CONTRAST_MAX and not passive:
        raise ValueError(f"|k_m| / k_p = {contrast:.3g} is served only on passive grounds "
                         f"(-pi/4 <= arg k_m <= 0): above {CONTRAST_MAX:g} only the cut route "
                         f"was measured, and it serves no other ground\n(here k_m = {k_m:g})")
    if steep_ground(k_m):
        angle = math.atan2(k_m.imag, k_m.real)
        if angle < STEEP_ARG_MIN or contrast < STEEP_CONTRAST_MIN:
            raise ValueError(
                f"k_m = {k_m:g} lies outside the steep grounds measured: no tol can be met "
                "here; check the ground's model\n"
                f"(arg k_m = {angle:.3f} < -pi/4, a steep ground; measured: arg k_m >= "
                f"{STEEP_ARG_MIN:.4f} (-pi/2 + 0.1) with |k_m| / k_p >= "
                f"{STEEP_CONTRAST_MIN:g}; here |k_m| / k_p = {contrast:.3g}; a passive "
                "non-magnetic ground has -pi/4 <= arg k_m <= 0)")


def convention_problem(k_m: complex) -> str | None:
    """Why a finite k_m lies outside the package's convention (Re k_m > 0 >= Im k_m), the
    first line saying what to pass instead; None when it lies inside."""
    if not k_m.real > 0.0:
        return (f"k_m = {k_m!r} has Re k_m <= 0: pass the principal root, with Re k_m > 0 "
                f"(-k_m if you took the other one)\n{CONVENTION}")
    if k_m.imag > 0.0:
        return (f"k_m = {k_m!r} has Im k_m > 0: this package uses e^(+jwt), where a lossy "
                f"ground has Im k_m < 0; with e^(-iwt) pass k_m.conjugate()\n{CONVENTION}")
    return None


def check_convention(k_m: complex) -> None:
    """ValueError for a finite k_m outside Re k_m > 0 >= Im k_m.  The tol the front door
    and the tables promise rests on references of passive grounds only, and k_m^2 =
    -k_p^2 (k_m = -j k_p, Re k_m = 0) zeroes the kernel's denominator."""
    problem = convention_problem(k_m)
    if problem is not None:
        raise ValueError(problem)


def warn_convention(k_m: object, stacklevel: int = 3) -> None:
    """A UserWarning, once per call, when k_m is a finite number outside Re k_m > 0 >=
    Im k_m: the fills that mirror the extension's arguments compute such a ground as
    given, and warn instead of refusing.  A k_m that is not a number is left to the
    extension's own conversion."""
    if isinstance(k_m, (bool, np.bool_)) or not isinstance(k_m, numbers.Complex):
        return
    km = complex(k_m)
    if not (math.isfinite(km.real) and math.isfinite(km.imag)):
        return
    problem = convention_problem(km)
    if problem is not None:
        warnings.warn(problem, UserWarning, stacklevel=stacklevel)


def _positive(name: str, value: Any, allow_zero: bool = False) -> npt.NDArray[np.float64]:
    """value as a float64 array of finite values > 0 (>= 0 with allow_zero), else a
    TypeError or ValueError naming the argument."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a real number or array, not bool")
    try:
        if np.iscomplexobj(value):
            raise TypeError(f"{name} must be real, not complex")
        a = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as error:
        if isinstance(error, TypeError) and str(error).startswith(name):
            raise
        raise TypeError(f"{name} must be a real number or array, not "
                        f"{type(value).__name__}") from None
    bad = ~(np.isfinite(a) & ((a >= 0.0) if allow_zero else (a > 0.0)))
    if bad.any():
        i = np.unravel_index(int(np.argmax(bad)), a.shape) if a.ndim else ()
        at = f"{name}[{', '.join(str(int(k)) for k in i)}]" if a.ndim else name
        rel = ">= 0" if allow_zero else "> 0"
        raise ValueError(f"{at} = {float(a[i])!r} must be finite and {rel}")
    return a


@overload
def wavenumbers(frequency: float, eps_r: float, sigma: float,
                mu_r: float = 1.0) -> tuple[float, complex]: ...
@overload
def wavenumbers(frequency: npt.ArrayLike, eps_r: npt.ArrayLike, sigma: npt.ArrayLike,
                mu_r: npt.ArrayLike = 1.0) -> tuple[Any, Any]: ...


def wavenumbers(frequency: Any, eps_r: Any, sigma: Any, mu_r: Any = 1.0) -> tuple[Any, Any]:
    """Wavenumbers (k_p, k_m) in rad/m of the air and of a ground, in this package's
    convention.

    Parameters
    ----------
    frequency : float or array_like
        Frequency in Hz (> 0).
    eps_r : float or array_like
        The ground's relative permittivity (> 0).
    sigma : float or array_like
        The ground's conductivity in S/m (>= 0).
    mu_r : float or array_like, optional
        The ground's relative permeability (> 0); 1 by default.

    Returns
    -------
    k_p : float or numpy.ndarray of float64
        omega / c, the wavenumber of the air (taken as vacuum).
    k_m : complex or numpy.ndarray of complex128
        omega sqrt(mu_r mu_0 eps_0 (eps_r - j sigma / (omega eps_0))), the principal
        root: Re k_m > 0 >= Im k_m.  The arguments broadcast together; with scalars
        only, the results are a float and a complex.

    Raises
    ------
    TypeError
        For an argument that is not a real number or array, naming it.
    ValueError
        For a value out of range (frequency <= 0, eps_r <= 0, sigma < 0, mu_r <= 0,
        NaN or infinite), naming the argument and the first offending index.

    See Also
    --------
    six_integrals : the six integrals at points over the ground these give.
    SixTable : a table of them over a box of geometries.

    Notes
    -----
    Time varies as e^(+j omega t) (the engineering convention, j = sqrt(-1)): a lossy
    ground has Im k_m < 0.  A code in the physics convention e^(-i omega t) uses the
    complex conjugate of this k_m.  SI constants of CODATA 2018: c = 299,792,458 m/s
    (exact), mu_0 = 1.25663706212e-6 N/A^2, eps_0 = 1 / (mu_0 c^2).

    Examples
    --------
    Wet ground (eps_r 15, sigma 0.01 S/m) at 30 MHz:

    >>> import near_interface_accel as nia
    >>> k_p, k_m = nia.wavenumbers(30e6, 15.0, 0.01)
    >>> round(k_p, 6)
    0.628754
    >>> complex(round(k_m.real, 6), round(k_m.imag, 6))
    (2.481483-0.477276j)

    Sea water (eps_r 80, sigma 4 S/m) over a band of frequencies:

    >>> k_p, k_m = nia.wavenumbers([1e4, 1e5, 1e6], 80.0, 4.0)
    >>> (abs(k_m) / k_p).round(0)
    array([2681.,  848.,  268.])
    """
    f = _positive("frequency", frequency)
    er = _positive("eps_r", eps_r)
    sg = _positive("sigma", sigma, allow_zero=True)
    mr = _positive("mu_r", mu_r)
    f, er, sg, mr = np.broadcast_arrays(f, er, sg, mr)
    omega = 2.0 * math.pi * f
    k_p = omega / SPEED_OF_LIGHT
    # The principal root of a number with Im <= 0 has Re >= 0 >= Im; eps_r > 0 keeps
    # Re k_m > 0.
    k_m = k_p * np.sqrt(mr * (er - 1j * (sg / (omega * EPS_0))))
    if k_p.ndim == 0:
        return float(k_p), complex(k_m)
    return k_p, k_m
