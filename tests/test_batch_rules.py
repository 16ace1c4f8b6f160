"""The batch path's fixed rules checked from outside the C++ code.

- Panel sums along the detour, the real axis (backwards) and both Hankel rays against
  the same Gauss sums formed with mpmath's kernel, J0 and H0 at 30 digits.
- point_plan against a Python transcription of its rules (section ends with the
  dead-range pull and its mend, detour height, breakpoints, the adaptive rule's
  E/M/T test, the tail's first panel and quiet test, the order of every sum), built
  on the test module's single panel sums: the rows must agree bit for bit, since
  every addition is taken in the same order.  The moduli use math.hypot; the cases
  are chosen away from ties between E and T.
"""
import math

import mpmath as mp
import numpy as np
import pytest

import _near_interface_testing as nt
from sommerfeld_reference import kernel_mp

D45 = complex(0.7071067811865476, 0.7071067811865475)


def gauss_mp(t0, t1, x, w, point):
    """sum_j (half w_j) K(lambda_j) F_j with point(t) -> (lambda, F), at 30 digits."""
    with mp.workdps(30):
        half, mid = (mp.mpf(t1) - t0) / 2, (mp.mpf(t1) + t0) / 2
        out = [mp.mpc(0)] * 6
        for xj, wj in zip(x, w):
            lam, f = point(mid + half * mp.mpf(xj))
            out = [o + half * wj * k * f for o, k in zip(out, kernel_mp(lam, 1.0, 2 - 0.1j, 0.3, -0.2))]
        return np.array([complex(o) for o in out])


def detour_point(a, h, rho):
    def point(t):
        lam = t + 1j * h * mp.sin(mp.pi * t / a)
        return lam, mp.besselj(0, rho * lam) * (1 + 1j * h * (mp.pi / a) * mp.cos(mp.pi * t / a))
    return point


def ray_point(origin, d, kind, rho):
    hankel = mp.hankel1 if kind == 1 else mp.hankel2
    def point(t):
        lam = origin + t * mp.mpc(d)
        return lam, mp.mpc(d) * hankel(0, rho * lam) / 2
    return point


GX5, GW5 = np.polynomial.legendre.leggauss(5)
PANELS = [
    (lambda: nt.detour_panel_sum(1.0, 2 - 0.1j, 0.3, -0.2, 1.7, 2.4, 0.3, 0.4, 1.9, GX5, GW5),
     (0.4, 1.9, detour_point(2.4, 0.3, 1.7))),
    (lambda: nt.real_panel_sum(1.0, 2 - 0.1j, 0.3, -0.2, 1.7, 2.5, 1.2, GX5, GW5),
     (2.5, 1.2, lambda t: (t, mp.besselj(0, 1.7 * t)))),
    (lambda: nt.ray_panel_sum(1.0, 2 - 0.1j, 0.3, -0.2, 1.7, 3.0 + 0j, D45, 1, 0.5, 2.5, GX5, GW5),
     (0.5, 2.5, ray_point(3.0, D45, 1, 1.7))),
    (lambda: nt.ray_panel_sum(1.0, 2 - 0.1j, 0.3, -0.2, 1.7, 3.0 + 0j, D45.conjugate(), 2, 0.5,
                              2.5, GX5, GW5),
     (0.5, 2.5, ray_point(3.0, D45.conjugate(), 2, 1.7))),
]


@pytest.mark.parametrize("ours, ref", PANELS,
                         ids=["detour", "real-backwards", "ray-hankel-1", "ray-hankel-2"])
def test_panel_sums_against_mpmath(ours, ref):
    t0, t1, point = ref
    expected = gauss_mp(t0, t1, GX5, GW5, point)
    got = ours()
    # measured: below 6e-16 of the largest component
    assert np.abs(got - expected).max() <= 4e-15 * np.abs(expected).max()


# ---- the plan's rules, transcribed -------------------------------------------------------

SEVENTHS = [j * (1 / 7) for j in range(1, 7)]


def section_ends(k_p, k_m, lam_mult, dz):
    m = math.hypot(k_m.real, k_m.imag)
    kmax = m if m > k_p else k_p
    a, b = 1.1 * kmax, kmax * lam_mult
    if dz > 0:
        r = 60 / dz
        if not r >= b:
            a2 = a if a <= r else r
            a2 = a2 if a2 > 2.2 * k_p else 2.2 * k_p
            b2 = 1.5 * a2 if 1.5 * a2 > r else r
            if not b2 <= abs(k_m.real):  # the pull never leaves the tail left of Re k_m
                a, b = a2, b2
    return a, b


def detour_height(a, detour, rho):
    q = detour / (1e-12 if 1e-12 > rho else rho)
    low = 0.35 * a if 0.35 * a < q else q
    return 1e-6 * a if 1e-6 * a > low else low


def breakpoints(a, k_p, k_m):
    pts = [0.0, a] + [a * c for c in SEVENTHS]
    for x in (k_p, abs(k_m.real)):
        if 28 - len(pts) >= 5:
            pts += [c for c in (x, 0.85 * x, 1.15 * x, 0.6 * x, 1.4 * x) if c > 0 and not c >= a]
    pts.sort()
    return [v for i, v in enumerate(pts) if i == 0 or v != pts[i - 1]]


def largest(v):
    best = 0.0
    for x in v:
        if abs(x) > best:
            best = abs(x)
    return best


def adaptive(panel, t0, t1, rtol, depth, whole=None):
    if whole is None:
        whole = panel(t0, t1)
    mid = (t1 + t0) * 0.5
    left, right = panel(t0, mid), panel(mid, t1)
    both = right + left
    if depth > 0 and largest(both - whole) > rtol * max(largest(both), 1e-300):
        return (adaptive(panel, t0, mid, rtol, depth - 1, left)
                + adaptive(panel, mid, t1, rtol, depth - 1, right))
    return both


def tail(panel, b, s, rtol, depth):
    total, quiet, t = np.zeros(6, complex), 0, 0.0
    length = b if b < 0.25 * s else 0.25 * s
    for _ in range(90):
        piece = adaptive(panel, t, t + length, rtol, depth)
        total = total + piece
        tot = largest(total)
        quiet = quiet + 1 if tot == 0 or not largest(piece) >= rtol * tot else 0
        if quiet == 2:
            return True, total
        t, length = t + length, 2 * length
    return False, None


def plan(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw):
    a, b = section_ends(k_p, k_m, lam_mult, z - zp)
    h = detour_height(a, detour, rho)
    pts = breakpoints(a, k_p, k_m)
    bend = lambda t0, t1: nt.detour_panel_sum(k_p, k_m, z, zp, rho, a, h, t0, t1, gx, gw)
    real = lambda t0, t1: nt.real_panel_sum(k_p, k_m, z, zp, rho, t0, t1, gx, gw)
    seg = None
    for t0, t1 in zip(pts, pts[1:]):
        piece = adaptive(bend, t0, t1, rtol, depth)
        seg = piece if seg is None else seg + piece
    ab = adaptive(real, a, b, rtol, depth)
    s = math.sqrt(2) / ((z - zp) + rho)
    rays = [(0, D45)] if rho == 0 else [(1, D45), (2, D45.conjugate())]
    total = None
    for kind, d in rays:
        ray = lambda t0, t1, kind=kind, d=d: nt.ray_panel_sum(k_p, k_m, z, zp, rho, complex(b, 0),
                                                              d, kind, t0, t1, gx, gw)
        ok, piece = tail(ray, b, s, rtol, depth)
        if not ok:
            return False, None
        total = piece if total is None else total + piece
    return True, (ab + seg) + total


GX8, GW8 = np.polynomial.legendre.leggauss(8)


@pytest.mark.parametrize(
    "args",
    [(1.0, 2 - 0.1j, 0.5, 0.1, -0.1, 1e-6, 20.0, 12, 0.5),
     (1.0, 2 + 0.1j, 0.0, 0.3, -0.2, 1e-5, 20.0, 10, 0.5),
     (1.0, 5 - 0.1j, 1.0, 0.0, -20.0, 1e-6, 20.0, 12, 0.5),
     (2.0, 1 - 0.1j, 3.0, 1.0, -1.0, 1e-6, 50.0, 12, 0.5),
     (1.0, 1.5 - 0.5j, 2.0, 0.05, -0.05, 1e-7, 1.0, 12, 0.0),
     (1.0, 1.0 + 0j, 4.0, 0.2, -0.3, 1e-6, 20.0, 12, -1.0)],
    ids=["sixteen-breakpoints", "rho-0-one-ray", "dead-range-mend", "dead-range-pull",
         "lam-mult-1-backwards-flat-detour", "equal-media-collapse"],
)
def test_point_plan_follows_its_rules_bit_for_bit(args):
    ok, row = nt.point_plan(*args, GX8, GW8)
    ok_ref, row_ref = plan(*args, GX8, GW8)
    assert ok and ok_ref
    assert np.asarray(row).tobytes() == row_ref.tobytes()
