"""Independent mpmath references for the six integrals of the batch path.

I_c = integral over lambda in [0, inf) of T_c(lambda) J0(rho lambda), with
    gamma(l, k) = sqrt(i (l + k)) sqrt(i (k - l))          (principal roots)
    e  = exp(zp gamma_m - z gamma_p),  N = 2 l e
    T1 = N / (gamma_p + gamma_m),  T2 = N / (k_m^2 gamma_p + k_p^2 gamma_m)
    P  = T2 (gamma_p - gamma_m)
    T  = [T1, T2, P, -gamma_p P, -gamma_p gamma_m T2, gamma_m P].

The contour is deliberately not the one of the C++ code: a trapezoid above the
real axis from 0 to a2 = 1.3 max(|k_m|, k_p) (height h2 = min(0.2 a2, 1/(1 + rho))),
then straight from a2 along e^{+i pi/6} with H0^(1)/2 and along e^{-i pi/6} with
H0^(2)/2 (J0 = (H0^(1) + H0^(2))/2), or, for rho = 0, one ray along e^{+i pi/6}
with J0 = 1.  J0, the Hankel functions and K0 are mpmath's.
Both contours stay clear of the branch cuts (vertical lines below k_p and k_m)
and the integrand has no pole on this sheet, so they give the same integral.

six_reference_gauss evaluates the same contour in double precision with a fixed
composite Gauss-Legendre rule (numpy kernel, scipy.special J0 and Hankel functions),
cheap enough for whole grids of geometries; its agreement with the mpmath version is
itself tested.

Run as a script to print the mpmath table stored in test_batch_accuracy.py.
"""
import functools

import mpmath as mp
import numpy as np
import scipy.special as sc

DPS = 20


def _gamma(lam, k):
    return mp.sqrt(1j * (lam + k)) * mp.sqrt(1j * (k - lam))


def kernel_mp(lam, k_p, k_m, z, zp):
    """The six kernel components at lambda in mpmath, at the caller's working precision."""
    lam, k_p, k_m = mp.mpc(lam), mp.mpc(k_p), mp.mpc(k_m)
    gp, gm = _gamma(lam, k_p), _gamma(lam, k_m)
    n = 2 * lam * mp.exp(zp * gm - z * gp)
    t1 = n / (gp + gm)
    t2 = n / (k_m**2 * gp + k_p**2 * gm)
    p = t2 * (gp - gm)
    return [t1, t2, p, -gp * p, -gp * gm * t2, gm * p]


def _half_hankel(kind, w):
    """H0 of the given kind at w, halved.  Large |w| through K0's asymptotic series,
    H0^(1)(w) = 2/(pi i) K0(-i w), H0^(2)(w) = 2i/pi K0(i w); small |w| directly."""
    if abs(w) > 40:
        if kind == 1:
            return mp.besselk(0, -1j * w) / (mp.pi * 1j)
        return 1j * mp.besselk(0, 1j * w) / mp.pi
    return (mp.hankel1(0, w) if kind == 1 else mp.hankel2(0, w)) / 2


def six_reference(k_p, k_m, rho, z, zp):
    """The six integrals as Python complex numbers, computed at DPS digits."""
    with mp.workdps(DPS):
        k_p, k_m = mp.mpf(k_p), mp.mpc(k_m)
        rho, z, zp = mp.mpf(rho), mp.mpf(z), mp.mpf(zp)
        a2 = mp.mpf("1.3") * max(abs(k_m), k_p)
        h2 = min(a2 / 5, 1 / (1 + rho))
        corners = [mp.mpc(0), mp.mpc(0.15 * a2, h2), mp.mpc(0.85 * a2, h2), mp.mpc(a2)]

        def integrate(piece, pts):
            # One quadrature per component; the six share kernel values through the cache.
            cached = functools.lru_cache(maxsize=None)(piece)
            return [mp.quad(lambda t: cached(t)[c], pts) for c in range(6)]

        total = [mp.mpc(0)] * 6
        for p0, p1 in zip(corners[:-1], corners[1:]):
            dl = p1 - p0

            def seg(u, p0=p0, dl=dl):
                lam = p0 + u * dl
                f = mp.besselj(0, rho * lam) * dl
                return [v * f for v in kernel_mp(lam, k_p, k_m, z, zp)]

            total = [s + v for s, v in zip(total, integrate(seg, [0, 0.5, 1]))]

        up, down = mp.expjpi(mp.mpf(1) / 6), mp.expjpi(-mp.mpf(1) / 6)
        decay = (z - zp) * mp.cos(mp.pi / 6) + rho * mp.sin(mp.pi / 6)
        # e^(-decay t) below e^-60 beyond the last point: the rest is far below the digits kept
        pts = [0] + [mp.mpf(4) ** j / decay for j in range(-1, 3)] + [60 / decay]
        if rho == 0:
            rays = [(up, lambda w: 1)]
        else:
            rays = [(up, lambda w: _half_hankel(1, w)), (down, lambda w: _half_hankel(2, w))]
        for d, half_hankel in rays:
            def ray(t, d=d, f=half_hankel):
                lam = a2 + t * d
                g = f(rho * lam) * d
                return [v * g for v in kernel_mp(lam, k_p, k_m, z, zp)]

            total = [s + v for s, v in zip(total, integrate(ray, pts))]
        return [complex(v) for v in total]


def _kernel_np(lam, k_p, k_m, z, zp):
    def gamma(k):
        return np.sqrt(1j * (lam + k)) * np.sqrt(1j * (k - lam))

    gp, gm = gamma(k_p), gamma(k_m)
    n = 2 * lam * np.exp(zp * gm - z * gp)
    t1 = n / (gp + gm)
    t2 = n / (k_m**2 * gp + k_p**2 * gm)
    p = t2 * (gp - gm)
    return np.array([t1, t2, p, -gp * p, -gp * gm * t2, gm * p])


def _panels(t_end, count, nodes=24):
    """Nodes and weights of count equal Gauss panels on [0, t_end]."""
    x, w = np.polynomial.legendre.leggauss(nodes)
    edges = np.linspace(0.0, t_end, count + 1)
    half = np.diff(edges)[:, None] / 2
    t = (edges[:-1, None] + half) + half * x
    return t.ravel(), (half * w).ravel()


def six_reference_gauss(k_p, k_m, rho, z, zp, refine=1):
    """The same contour as six_reference, in double precision (numpy and scipy.special)."""
    k_m = complex(k_m)
    a2 = 1.3 * max(abs(k_m), k_p)
    h2 = min(a2 / 5, 1 / (1 + rho))
    corners = [0j, complex(0.15 * a2, h2), complex(0.85 * a2, h2), complex(a2, 0.0)]
    total = np.zeros(6, dtype=complex)
    for p0, p1 in zip(corners[:-1], corners[1:]):
        u, w = _panels(1.0, refine * (4 + int(rho * abs(p1 - p0))))
        lam = p0 + u * (p1 - p0)
        total += _kernel_np(lam, k_p, k_m, z, zp) @ (w * sc.jv(0, rho * lam) * (p1 - p0))
    up, down = np.exp(1j * np.pi / 6), np.exp(-1j * np.pi / 6)
    decay = (z - zp) * np.cos(np.pi / 6) + rho * np.sin(np.pi / 6)
    step = min(1 / decay, 2 * np.pi / (rho + (z - zp)), a2) / 2
    t, w = _panels(60 / decay, refine * int(np.ceil(60 / decay / step)))
    if rho == 0:
        rays = [(up, lambda x: np.ones_like(x))]
    else:
        rays = [(up, lambda x: sc.hankel1(0, x) / 2), (down, lambda x: sc.hankel2(0, x) / 2)]
    for d, half_hankel in rays:
        lam = a2 + t * d
        total += _kernel_np(lam, k_p, k_m, z, zp) @ (w * half_hankel(rho * lam) * d)
    return total


if __name__ == "__main__":
    import sys
    cases = [
        (1.0, 5 - 0.1j, 1.0, 0.0, -20.0),
        (1.0, 2 - 0.1j, 0.0, 0.3, -0.2),
        (1.0, 1.5 - 0.5j, 0.0, 0.005, -0.005),
        (1.0, 2 - 0.1j, 0.3, 0.01, 0.0),
        (1.0, 1.5 - 0.5j, 1.0, 0.5, -0.5),
        (1.0, 2 - 0.1j, 3.0, 2.0, -3.0),
        (1.0, 1.5 - 0.5j, 2.0, 0.05, -0.05),
        (1.0, 1.5 - 0.5j, 30.0, 2.0, -3.0),
    ]
    for case in cases:
        vals = six_reference(*case)
        print(f"    ({case!r},\n     {vals!r}),")
        sys.stdout.flush()
