"""The media: the range of wavenumbers the evidence covers."""
from __future__ import annotations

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


def check_k_p(k_p: float) -> None:
    """ValueError for a finite k_p <= 0 or outside KP_MIN .. KP_MAX."""
    if not k_p > 0.0:
        raise ValueError(f"k_p must be > 0, got {k_p!r}")
    if not KP_MIN <= k_p <= KP_MAX:
        raise ValueError(f"k_p = {k_p:g} is outside {KP_MIN:.4g} .. {KP_MAX:.4g}, the range "
                         "measured against references (the integrals scale with the units: "
                         "choose a unit of length that brings k_p into it)")


def check_media(k_p: float, k_m: complex) -> None:
    """ValueError for finite media outside the evidence: k_p <= 0, k_p outside KP_MIN ..
    KP_MAX, or a contrast |k_m| / k_p outside CONTRAST_MIN .. CONTRAST_MAX."""
    check_k_p(k_p)
    contrast = abs(k_m) / k_p
    if not CONTRAST_MIN <= contrast <= CONTRAST_MAX:
        raise ValueError(f"|k_m| / k_p = {contrast:.3g} is outside {CONTRAST_MIN:g} .. "
                         f"{CONTRAST_MAX:g}, the contrasts measured against references")


