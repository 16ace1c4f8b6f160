"""The media: the range of wavenumbers the evidence covers."""
from __future__ import annotations

import math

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
                         "measured against references (the integrals scale with the units: "
                         "choose a unit of length that brings k_p into it)")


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
                         f"{CONTRAST_ROUTE_MAX:g}, the contrasts measured against references")
    passive = k_m.real > 0.0 and k_m.imag <= 0.0 and -k_m.imag <= k_m.real
    if contrast > CONTRAST_MAX and not passive:
        raise ValueError(f"|k_m| / k_p = {contrast:.3g} is served only on passive grounds "
                         f"(-pi/4 <= arg k_m <= 0): above {CONTRAST_MAX:g} only the cut route "
                         f"was measured, and it serves no other ground\n(here k_m = {k_m:g})")
    if steep_ground(k_m):
        angle = math.atan2(k_m.imag, k_m.real)
        if angle < STEEP_ARG_MIN or contrast < STEEP_CONTRAST_MIN:
            raise ValueError(
                f"k_m = {k_m:g} is a steep ground (arg k_m = {angle:.3f} < -pi/4) outside "
                f"the steep grounds measured: arg k_m >= {STEEP_ARG_MIN:.4f} (-pi/2 + 0.1) "
                f"with |k_m| / k_p >= {STEEP_CONTRAST_MIN:g}; check the ground's model "
                f"(a passive non-magnetic ground has -pi/4 <= arg k_m <= 0)\n"
                f"(here |k_m| / k_p = {contrast:.3g})")


