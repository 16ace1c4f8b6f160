"""Kernel values and the batch path's plan: section ends, breakpoints, rays, panel counts.

Expected values come from mpmath evaluations of the defining formulas or from the
rules written out in Python; counts come from counting paths in the test module.
"""
import cmath
import math

import mpmath as mp
import numpy as np
import pytest

import _near_interface_testing as nt
from sommerfeld_reference import kernel_mp

GX, GW = np.polynomial.legendre.leggauss(6)
SEVENTHS = [0.14285714285714285, 0.2857142857142857, 0.42857142857142855,
            0.5714285714285714, 0.7142857142857142, 0.8571428571428571]
D45 = complex(0.7071067811865476, 0.7071067811865475)


def gamma_mp(lam, k):
    """vertical_gamma at 30 digits: sqrt(i (lam + k)) sqrt(i (k - lam)), principal roots."""
    with mp.workdps(30):
        lam, k = mp.mpc(lam), mp.mpc(k)
        return complex(mp.sqrt(1j * (lam + k)) * mp.sqrt(1j * (k - lam)))


@pytest.mark.parametrize(
    "lam, k, expected",
    [(1.0, 2.0, 1j * math.sqrt(3.0)), (3.0, 2.0, math.sqrt(5.0)), (2.0, 2.0, 0j),
     (0.0, 2.0, 2j), (0.0, 2 - 0.1j, 1j * (2 - 0.1j)),
     (-3 + 0.5j, 2.0, gamma_mp(-3 + 0.5j, 2.0)), (1 - 0.5j, 2 - 0.1j, gamma_mp(1 - 0.5j, 2 - 0.1j)),
     (2.5 - 0.2j, 2.0, gamma_mp(2.5 - 0.2j, 2.0)), (4 + 3j, 1.5 - 0.5j, gamma_mp(4 + 3j, 1.5 - 0.5j))],
    ids=["below-k", "above-k", "at-k", "zero", "zero-complex-k", "left-half-plane",
         "below-axis-left-of-cut", "below-axis-right-of-cut", "upper-right"],
)
def test_vertical_gamma(lam, k, expected):
    got = complex(nt.vertical_gamma(np.array([lam], dtype=complex), k)[0])
    assert abs(got - expected) <= 2e-15 * max(1.0, abs(expected))


def test_vertical_gamma_differs_from_single_root_across_the_cut():
    # Left of the cut below k the single root sqrt(lam^2 - k^2) takes the other branch.
    lam, k = 1.0 - 0.5j, 2.0
    got = complex(nt.vertical_gamma(np.array([lam]), k)[0])
    assert abs(got + cmath.sqrt(lam * lam - k * k)) < 1e-14


def kernel_c(lam, k_p, k_m, z, zp):
    with mp.workdps(30):
        return [complex(v) for v in kernel_mp(lam, k_p, k_m, z, zp)]


@pytest.mark.parametrize(
    "lam, k_m, z, zp",
    [(0.7 + 0.2j, 2 - 0.1j, 0.3, -0.2), (1.8, 1.5 - 0.5j, 0.0, -1.0),
     (12.0 - 3.0j, 2 - 0.1j, 0.1, -0.4), (0.3, 2 + 0.1j, 0.2, 0.0)],
    ids=["detour-point", "real-between-branch-points", "lower-ray-point", "gain-medium"],
)
def test_six_kernel_against_mpmath(lam, k_m, z, zp):
    got = nt.six_kernel(1.0, k_m, z, zp, np.array([lam]))[0]
    ref = np.array(kernel_c(lam, 1.0, k_m, z, zp))
    np.testing.assert_allclose(got, ref, rtol=5e-14, atol=1e-300)


def test_six_kernel_at_zero_is_zero():
    got = nt.six_kernel(1.0, 2 - 0.1j, 0.3, -0.2, np.array([0j]))
    assert np.all(got == 0)


def test_six_kernel_at_k_p():
    k_m, z, zp = 2 - 0.1j, 0.3, -0.2
    got = nt.six_kernel(1.0, k_m, z, zp, np.array([1.0 + 0j]))[0]
    gm = gamma_mp(1.0, k_m)
    n = 2 * complex(mp.exp(zp * mp.mpc(gm)))
    t2 = n / gm
    np.testing.assert_allclose(got[[0, 1, 2]], [n / gm, t2, -gm * t2], rtol=1e-14)
    assert got[3] == 0 and got[4] == 0


def test_six_kernel_far_out_underflows_to_zero():
    got = nt.six_kernel(1.0, 2 - 0.1j, 0.5, -0.5, np.array([800.0, 5e3]))
    assert np.all(got == 0)


def test_six_kernel_without_decay_approaches_its_limits():
    k_m = 2 - 0.1j
    got = nt.six_kernel(1.0, k_m, 0.0, 0.0, np.array([1e7]))[0]
    assert abs(got[0] - 1) < 1e-12 and abs(got[1] - 2 / (k_m**2 + 1)) < 1e-12


def test_components_4_and_6_are_z_and_zp_derivatives_of_3():
    k_m, lam = 1.5 - 0.5j, np.array([0.4 + 0.1j, 1.2, 3.0 - 0.3j])
    got = nt.six_kernel(1.0, k_m, 0.2, -0.7, lam)
    gp = nt.vertical_gamma(lam, 1.0)
    gm = nt.vertical_gamma(lam, k_m)
    np.testing.assert_allclose(got[:, 3], -gp * got[:, 2], rtol=1e-15)
    np.testing.assert_allclose(got[:, 5], gm * got[:, 2], rtol=1e-15)


# ---- section ends, detour height, breakpoints --------------------------------------------

def pulled(k_p, kmax, a, dz):
    r = 60.0 / dz
    a2 = max(min(a, r), 2.2 * k_p)
    return a2, max(1.5 * a2, r)


@pytest.mark.parametrize(
    "k_p, k_m, lam_mult, dz, expected",
    [
        (1.0, 2 + 0.1j, 20.0, 0.2, (1.1 * abs(2 + 0.1j), abs(2 + 0.1j) * 20.0)),
        (2.0, 1 - 0.1j, 50.0, 2.0, (4.4, 30.0)),
        (1.0, 2 - 0.1j, 20.0, 20.0, (1.1 * abs(2 - 0.1j), 1.5 * 1.1 * abs(2 - 0.1j))),
        (1.0, 1.5 - 0.1j, 20.0, 40.0, (2.2, 3.3000000000000003)),
        (1.0, 30 - 1j, 20.0, 2.0, (30.0, 45.0)),
        (1.0, 5 - 0.1j, 20.0, 20.0, (1.1 * abs(5 - 0.1j), 20.0 * abs(5 - 0.1j))),
        (1.0, 2 - 0.1j, 1e9, 0.0, (1.1 * abs(2 - 0.1j), 1e9 * abs(2 - 0.1j))),
        (1.0, 2 - 0.1j, 1.0, 0.2, (1.1 * abs(2 - 0.1j), abs(2 - 0.1j))),
        (3.0, complex(math.nan, 0), 20.0, 0.2, (3.3000000000000003, 60.0)),
    ],
    ids=["no-pull", "pull-floor-2.2kp", "pull-keeps-a", "pull-a-then-floor", "pull-a-to-R",
         "mend-skips-pull-left-of-Re-km", "dz-zero-no-pull", "lam-mult-1-b-below-a",
         "nan-km-takes-kp"],
)
def test_section_ends(k_p, k_m, lam_mult, dz, expected):
    assert nt.section_ends(k_p, k_m, lam_mult, dz) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize(
    "a, detour, rho, expected",
    [(2.0, 0.5, 0.0, 0.7), (2.0, 0.5, 2.0, 0.25), (2.0, 0.0, 1.0, 2e-6), (2.0, -1.0, 1.0, 2e-6),
     (2.0, 0.5, 1e6, 2e-6), (2.0, math.nan, 1.0, math.nan)],
    ids=["rho-0-cap", "quotient", "zero-detour-floor", "negative-detour-floor",
         "far-floor", "nan-detour-kept"],
)
def test_detour_height(a, detour, rho, expected):
    got = nt.detour_height(a, detour, rho)
    assert (math.isnan(got) and math.isnan(expected)) or got == pytest.approx(expected, rel=1e-15)


def test_worked_breakpoint_example():
    lay = nt.plan_layout(1.0, 2 + 0.1j, 0.5, 0.1, -0.1, 20.0, 0.5)
    a = 1.1 * math.hypot(2.0, 0.1)
    expected = sorted([0.0, a] + [a * c for c in SEVENTHS]
                      + [1.0, 0.85, 1.15, 0.6, 1.4] + [2.0, 1.7, 1.2])
    assert len(expected) == 16
    assert lay["breaks"] == expected
    assert lay["a"] == a and lay["b"] == math.hypot(2.0, 0.1) * 20.0


def test_equal_media_collapse_the_second_group():
    lay = nt.plan_layout(1.0, 1.0 + 0j, 0.5, 0.1, -0.1, 20.0, 0.5)
    a = 1.1
    assert lay["breaks"] == sorted([0.0, a] + [a * c for c in SEVENTHS] + [1.0, 0.85, 0.6])


def test_dead_range_pull_in_the_plan():
    # z = 1, zp = -1: R = 30 below kmax lam_mult = 100.
    lay = nt.plan_layout(2.0, 1 - 0.1j, 0.5, 1.0, -1.0, 50.0, 0.5)
    assert (lay["a"], lay["b"]) == (4.4, 30.0)
    assert lay["breaks"][-1] == 4.4 and lay["breaks"][0] == 0.0


@pytest.mark.parametrize(
    "rho, rays",
    [(0.0, [(0, D45)]), (1e-300, [(1, D45), (2, D45.conjugate())]),
     (3.0, [(1, D45), (2, D45.conjugate())])],
    ids=["rho-0-one-plain-ray", "tiny-rho-two-hankel-rays", "two-hankel-rays"],
)
def test_tail_rays(rho, rays):
    lay = nt.plan_layout(1.0, 2 - 0.1j, rho, 0.3, -0.2, 20.0, 0.5)
    assert lay["rays"] == rays
    assert lay["s"] == math.sqrt(2.0) / ((0.3 + 0.2) + rho)


# ---- panel counts -----------------------------------------------------------------------

@pytest.mark.parametrize(
    "t0, t1, rtol, depth, count",
    [(1.1, 20.0, 1e-10, 0, 3), (1.1, 20.0, -1.0, 3, 3 + 2 * 14), (1.1, 20.0, 0.0, 2, 3 + 2 * 6),
     (5.0, 5.0, 0.0, 10, 3), (20.0, 1.1, -1.0, 1, 3 + 2 * 2)],
    ids=["depth-0-three-sums", "negative-rtol-full-tree", "zero-rtol-full-tree",
         "zero-length-no-refinement", "backwards-interval"],
)
def test_adaptive_panel_counts(t0, t1, rtol, depth, count):
    _, got = nt.adaptive_real(1.0, 2 - 0.1j, 0.3, -0.2, 0.0, t0, t1, rtol, depth, GX, GW)
    assert got == count


def test_depth_0_returns_the_two_half_sum():
    args = (1.0, 2 - 0.1j, 0.3, -0.2, 1.5)
    got, _ = nt.adaptive_real(*args, 1.1, 20.0, 1e-10, 0, GX, GW)
    left = nt.real_panel_sum(*args, 1.1, 10.55, GX, GW)
    right = nt.real_panel_sum(*args, 10.55, 20.0, GX, GW)
    assert got.tobytes() == (right + left).tobytes()


def test_plan_pieces_and_counts():
    # The plan taken apart with counting paths gives point_plan's row bit for bit; with
    # depth 0 every adaptive call costs three panel sums.
    args = (1.0, 2 - 0.1j, 0.0, 0.3, -0.2, 1e-6, 20.0, 0, 0.5, GX, GW)
    ok, row = nt.point_plan(*args)
    ok2, row2, counts = nt.counted_point_plan(*args)
    lay = nt.plan_layout(1.0, 2 - 0.1j, 0.0, 0.3, -0.2, 20.0, 0.5)
    assert ok and ok2 and row.tobytes() == row2.tobytes()
    assert counts["detour"] == 3 * (len(lay["breaks"]) - 1) and counts["real"] == 3
    assert counts["ray"] % 3 == 0 and counts["ray"] >= 6


@pytest.mark.parametrize(
    "b, z, zp, rtol, ok, panels",
    [(1e4, 5.0, -5.0, 1e-8, True, 2), (2.0, 0.3, -0.2, 0.0, False, 90)],
    ids=["vanishing-integrand-two-quiet-panels", "rtol-0-exhausts-budget"],
)
def test_rotated_tail_panels(b, z, zp, rtol, ok, panels):
    s = math.sqrt(2.0) / (z - zp)
    got_ok, total, count = nt.rotated_tail(1.0, 2 - 0.1j, z, zp, 0.0, b, s, D45, 0, rtol, 0,
                                           GX, GW)
    assert got_ok is ok and count == 3 * panels
    if ok:
        assert np.all(total == 0)


def test_point_plan_fails_for_unquiet_rho_0_tail():
    ok, _ = nt.point_plan(1.0, 2 - 0.1j, 0.0, 0.3, -0.2, 0.0, 20.0, 1, 0.5, GX, GW)
    assert ok is False


def test_kind_0_ray_sum_is_the_plain_gauss_sum():
    # No Hankel factor: the sum is sum_j (half w_j) K(lambda_j) d, checked against mpmath.
    z, zp, t0, t1 = 0.3, -0.2, 0.5, 2.5
    got = nt.ray_panel_sum(1.0, 2 - 0.1j, z, zp, 0.0, 3.0 + 0j, D45, 0, t0, t1, GX, GW)
    half, mid = (t1 - t0) / 2, (t1 + t0) / 2
    ref = sum(half * w * np.array(kernel_c(3.0 + (mid + half * x) * D45, 1.0, 2 - 0.1j, z, zp))
              * D45 for x, w in zip(GX, GW))
    np.testing.assert_allclose(got, ref, rtol=1e-13)


def test_empty_rule_gives_zero_sums():
    e = np.array([])
    assert np.all(nt.real_panel_sum(1.0, 2 - 0.1j, 0.3, -0.2, 1.0, 0.0, 1.0, e, e) == 0)
    assert np.all(nt.detour_panel_sum(1.0, 2 - 0.1j, 0.3, -0.2, 1.0, 2.2, 0.5, 0.0, 1.0, e, e) == 0)
