"""Accuracy of the column rows: the homogeneous closed form, and an independent
mpmath contour integral where the dead-range rule pulls the sections in."""
import functools

import mpmath
import numpy as np
import pytest

import _near_interface_accel as accel
from columns_reference import homogeneous_row

GX16, GW16 = np.polynomial.legendre.leggauss(16)


def columns(k_p, k_m, rho, z, zp, p, lam_mult=20.0, detour=0.5):
    return accel.near_interface_six_columns(k_p, k_m, [rho], [0, len(z)], z, zp, lam_mult, p,
                                            detour, 0, GX16, GW16)


@pytest.mark.parametrize("rho", [0.0, 0.5, 1.0, 3.0], ids=["rho-0", "rho-0.5", "rho-1", "rho-3"])
def test_homogeneous_closed_form(rho):
    # k_p = k_m = 1, lam_mult = 20: b = 20, and every member has z - zp <= 3, so
    # 60/dz >= b and the dead-range rule leaves a = 1.1 and b = 20.
    k = 1.0
    z = np.array([0.5, 0.0, 1.0, 0.25, 2.0])
    zp = np.array([-0.5, -1.5, 0.0, -0.25, -1.0])
    rows = columns(k, k, rho, z, zp, p=3)
    for m in range(len(z)):
        ref = homogeneous_row(k, rho, z[m], zp[m])
        err = np.abs(rows[m] - ref).max() / np.abs(ref).max()
        assert err <= 1e-12, (m, err)


# Dead-range case: k_p = 1, k_m = 4 - 0.01i, rho = 1, z = 0, zp = -16.  dz = 16
# gives R = 60/16 = 3.75 < b, so a = 3.75 and b = 5.625 with |Re k_m| = 4 between
# them: the real section has no edge at the branch point and the rule converges
# only as p grows.
# The same geometry at rho = 0 probes the rule without Hankel factors.
PULLED = dict(k_p=1.0, k_m=4.0 - 0.01j, z=0.0, zp=-16.0)


@functools.lru_cache(maxsize=None)
def pulled_reference(rho):
    """The six integrals by mpmath (30 digits): the integrand along the sine detour
    t + 0.5 i sin(pi t / 6) over [0, 6] (above both branch points), then the real
    axis over [6, 12], where e^(-16 Re gamma_m) is below e^-180."""
    mp = mpmath.mp
    with mpmath.workdps(30):
        k_p, k_m = mp.mpf(PULLED["k_p"]), mp.mpc(PULLED["k_m"])
        rho, z, zp = mp.mpf(rho), mp.mpf(PULLED["z"]), mp.mpf(PULLED["zp"])

        def gamma(lam, k):
            u = mp.mpc(-(mp.im(k) + mp.im(lam)), mp.re(k) + mp.re(lam))
            v = mp.mpc(mp.im(lam) - mp.im(k), mp.re(k) - mp.re(lam))
            return mp.sqrt(u) * mp.sqrt(v)

        @functools.lru_cache(maxsize=None)
        def integrand(lam):
            gp, gm = gamma(lam, k_p), gamma(lam, k_m)
            e = mp.exp(zp * gm - z * gp)
            num = 2 * lam * e
            t1 = num / (gp + gm)
            t2 = num / (k_m**2 * gp + k_p**2 * gm)
            pp = t2 * (gp - gm)
            j0 = mp.besselj(0, rho * lam)
            return [v * j0 for v in (t1, t2, pp, -gp * pp, -gp * gm * t2, gm * pp)]

        a, h = mp.mpf(6), mp.mpf("0.5")

        def on_detour(c, t):
            lam = t + 1j * h * mp.sin(mp.pi * t / a)
            return integrand(lam)[c] * (1 + 1j * h * mp.pi / a * mp.cos(mp.pi * t / a))

        out = []
        for c in range(6):
            s = mp.quad(lambda t: on_detour(c, t), mp.linspace(0, a, 13))
            s += mp.quad(lambda t: integrand(mp.mpc(t))[c], [a, 8, 10, 12])
            out.append(complex(s))
    return np.array(out)


@pytest.mark.parametrize("rho", [1.0, 0.0], ids=["rho-1", "rho-0"])
@pytest.mark.parametrize("p, tol", [(3, 3e-4), (5, 1e-7), (7, 1e-13)], ids=["p3", "p5", "p7"])
def test_dead_range_pull_converges_with_p(p, tol, rho):
    ref = pulled_reference(rho)
    row = columns(PULLED["k_p"], PULLED["k_m"], rho, [PULLED["z"]], [PULLED["zp"]], p)[0]
    err = np.abs(row - ref).max() / np.abs(ref).max()
    assert err <= tol, err


needs_batch = pytest.mark.skipif(not hasattr(accel, "near_interface_six_batch"),
                                 reason="the batch path is not in this build")


@needs_batch
@pytest.mark.parametrize("k_m, rho", [
    (1.0, 0.0), (1.0, 1.0), (2.0 - 0.1j, 0.0), (2.0 - 0.1j, 0.7), (1.5 - 0.5j, 3.0),
], ids=["homogeneous-rho-0", "homogeneous-rho-1", "lossy-rho-0", "lossy-rho-0.7", "lossy-rho-3"])
def test_agrees_with_batch_path(k_m, rho):
    # Members with z - zp > 0 and small enough that the dead-range rule leaves a
    # and b alone (60 / (z - zp) >= 20 kmax); the column rule at p = 6 and the
    # adaptive batch rule at rtol 1e-13 integrate the same contour.
    z = np.array([0.1, 0.3, 0.0, 0.5])
    zp = np.array([-0.1, -0.2, -0.05, -0.4])
    rows = columns(1.0, k_m, rho, z, zp, p=6)
    ref = accel.near_interface_six_batch(1.0, k_m, np.full(len(z), rho), z, zp, 1e-13, 20.0, 30,
                                         0.5, GX16, GW16)
    scale = np.abs(ref).max(axis=1, keepdims=True)
    assert np.all(np.abs(rows - ref) <= 1e-10 * scale)
