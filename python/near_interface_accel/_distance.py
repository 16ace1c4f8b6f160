"""The front door's rule for tiny distances, applied to checked points before any path.

Two cases, R = sqrt(rho^2 + (z - zp)^2), h = z - zp, kmax = max(k_p, |k_m|):

- rho far below every scale of the integrand: the rows are those at rho = 0.  J0(x) =
  1 - x^2 / 4 + ... rounds to 1 for x < J0_ONE (x^2 / 4 below half an ulp of 1), and
  the integrand matters only for lambda up to LAMBDA_TOP = 4 kmax + 100 / h (beyond a
  few kmax it decays like e^(-lambda h), and the paths drop it below e^-60).  So rho <
  J0_ONE / LAMBDA_TOP changes no J0 value the integration sees, and is taken as 0.  The
  paths themselves need it: their Hankel halves H0(rho lambda) on the rays are refused
  below |rho lambda| ~ 1e-305 (the Amos routine's underflow limit), which gave NaN rows
  at rho < 2.4e-306 on the batch path and at rho = 1e-310 on the column path.
- R below R_MIN_KMAX / kmax: refused (ValueError naming R and the smallest R served).
  The batch path's rotated tail runs out of its panel budget below about 1e-25 / kmax
  (it must follow the integrand out to lambda ~ 60 / R by doubling panels);
  R_MIN_KMAX is ten times the largest R kmax at which any ground, direction or tol of
  bench/tiny_distance.py failed (_distance_evidence.py), and down to there the one
  medium's rows met tol against its closed form.
"""
from __future__ import annotations

import numpy as np
import numpy.typing as npt

from ._distance_evidence import R_MIN_KMAX as R_MIN_KMAX  # the bench lifts it here

# J0(x) rounds to 1 in double precision below this x: x^2 / 4 < 2^-54.
J0_ONE = 2.0 ** -26
# The top of the integrand's lambda range, LAMBDA_KMAX kmax + LAMBDA_DECAY / h.
LAMBDA_KMAX = 4.0
LAMBDA_DECAY = 100.0


def rho_as_zero(rho: npt.NDArray[np.float64], h: npt.NDArray[np.float64],
                kmax: float) -> npt.NDArray[np.bool_]:
    """True where rho > 0 is below J0_ONE / (LAMBDA_KMAX kmax + LAMBDA_DECAY / h): its rows
    are those at rho = 0 to the last bit of every J0 value the integration takes."""
    with np.errstate(divide="ignore"):
        top = LAMBDA_KMAX * kmax + LAMBDA_DECAY / h
    out: npt.NDArray[np.bool_] = (rho > 0.0) & (rho * top < J0_ONE)
    return out


def smallest_distance(kmax: float) -> float:
    """The smallest R six_integrals serves."""
    return R_MIN_KMAX / kmax


def settle(k_p: float, k_m: complex, rho: npt.NDArray[np.float64], z: npt.NDArray[np.float64],
           zp: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """rho with the values rho_as_zero takes set to 0 (a new array only when one is), for
    points the extension's checks passed.  ValueError for a point whose R is below
    smallest_distance, naming it and that distance."""
    kmax = max(float(k_p), abs(complex(k_m)))
    h = z - zp
    r = np.hypot(rho, h)
    least = smallest_distance(kmax)
    close = r < least
    if close.any():
        i = int(np.argmax(close))
        raise ValueError(
            f"point {i} lies too close to the source: R = sqrt(rho^2 + (z - zp)^2) = {r[i]:.3g} "
            f"is below the smallest distance served, {least:.3g} ({R_MIN_KMAX:g} / kmax): move "
            f"it at least that far from the source (below it the integrals' tail is not "
            f"resolved in double precision)")
    zero = rho_as_zero(rho, h, kmax)
    if zero.any():
        rho = np.where(zero, 0.0, rho)
    return rho
