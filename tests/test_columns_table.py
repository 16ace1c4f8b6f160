"""Column tables (edges, sub-panels, nodes, node factors) and member evaluation."""
import math

import mpmath
import numpy as np
import pytest

import _near_interface_testing as nt
from columns_reference import six_kernel

GX, GW = np.polynomial.legendre.leggauss(4)
RAY = complex(0.7071067811865476, 0.7071067811865475)  # exp(i pi/4) as the table uses it


def section_ends(k_p, k_m, lam_mult, dz):
    """a and b by the section-end rule (with the pull skipped when b <= |Re k_m|)."""
    kmax = max(abs(k_m), k_p)
    a, b = 1.1 * kmax, lam_mult * kmax
    if dz > 0 and not (60 / dz >= b):
        r = 60 / dz
        a2 = max(min(a, r), 2.2 * k_p)
        b2 = max(1.5 * a2, r)
        if not b2 <= abs(k_m.real):
            a, b = a2, b2
    return a, b


@pytest.mark.parametrize("edges, p, n_sub", [
    ([0.0, 1.0, 3.0], 0, 1),
    ([0.0, 1.0, 3.0], 2, 4),
    ([2.5, 0.5], 1, 2),
], ids=["p0-one-subpanel", "p2-four-subpanels", "reversed-pair"])
def test_panel_gauss_nodes(edges, p, n_sub):
    t, w = nt.panel_gauss_nodes(edges, p, GX, GW)
    assert len(t) == len(w) == (len(edges) - 1) * n_sub * len(GX)
    # Every sub-panel carries the 4-point rule scaled to it: its weights add to its
    # signed length and its nodes sit at mid + half x_k.
    k = 0
    for e0, e1 in zip(edges[:-1], edges[1:]):
        for j in range(n_sub):
            lo, hi = e0 + (e1 - e0) * j / n_sub, e0 + (e1 - e0) * (j + 1) / n_sub
            np.testing.assert_allclose(t[k:k + 4], (lo + hi) / 2 + (hi - lo) / 2 * GX, rtol=1e-15, atol=1e-15)
            np.testing.assert_allclose(w[k:k + 4], (hi - lo) / 2 * GW, rtol=1e-15)
            k += 4
    assert np.all(np.sign(w) == np.sign(edges[-1] - edges[0]))


def test_panel_gauss_nodes_needs_two_edges():
    t, w = nt.panel_gauss_nodes([1.0], 3, GX, GW)
    assert len(t) == 0 and len(w) == 0


def test_tail_edges_example():
    # rho + dz = 1, b = 10: v = sqrt(2)/4, T = 60 sqrt(2); edges (2^j - 1) v up to 255 v.
    laid, edges = nt.tail_edges(1.0, 10.0)
    v = math.sqrt(2) / 4
    assert laid
    np.testing.assert_allclose(edges, [(2**j - 1) * v for j in range(9)], rtol=1e-15)
    assert edges[-2] < 60 * math.sqrt(2) <= edges[-1]


def test_tail_edges_first_step_is_b_when_smaller():
    laid, edges = nt.tail_edges(1.0, 0.125)
    assert laid
    np.testing.assert_allclose(edges[:3], [0.0, 0.125, 0.375], rtol=1e-15)
    assert edges[-2] < 60 * math.sqrt(2) <= edges[-1]


@pytest.mark.parametrize("b", [0.0, -2.0], ids=["b-zero", "b-negative"])
def test_no_tail_when_first_step_not_positive(b):
    laid, edges = nt.tail_edges(1.0, b)
    assert not laid and len(edges) == 0


@pytest.mark.parametrize("edges, rho", [
    ([0.0, 0.5, 3.0, 100.0], 1.0),
    ([0.0, 0.5, 3.0, 100.0], 0.0),
    ([1e-3, 10.0], 0.0),
    ([0.0, 50.0], 37.0),
    ([2.2, 44.0], 0.1),
], ids=["rho-1", "rho-0-left-end-only", "tiny-left-end", "many-periods", "real-section"])
def test_refined_pieces_bounded(edges, rho):
    out = nt.refine_edges(edges, rho)
    assert set(edges) <= set(out)
    d = np.diff(out)
    assert np.all(d > 0)
    if rho > 0:
        # x = last + maxlen is rounded at the size of x
        assert np.all(d <= 2 * math.pi / rho + 2 * np.spacing(out[1:]))
    left = out[:-1]
    assert np.all(d[left > 0] <= left[left > 0])


def test_refine_reversed_pair_unchanged():
    np.testing.assert_array_equal(nt.refine_edges([5.0, 2.0], 1.0), [5.0, 2.0])


def detour_edges(a, k_p, k_m):
    e = [0.0, a] + [(i * a) * (1 / 7) for i in range(1, 7)]
    for d in (k_p, abs(k_m.real)):
        for f in (0, -0.15, 0.15, -0.4, 0.4):
            u = d + d * f
            if 0 < u < a:
                e.append(u)
    return sorted(set(e))


def piece_counts(rho, k_p, k_m, dz, lam_mult):
    a, b = section_ends(k_p, k_m, lam_mult, dz)
    detour = len(nt.refine_edges(detour_edges(a, k_p, k_m), rho)) - 1
    real = len(nt.refine_edges([a, b], rho)) - 1
    tail = len(nt.tail_edges(rho + dz, b)[1]) - 1
    return a, b, detour, real, tail


@pytest.mark.parametrize("p", [0, 2], ids=["p0", "p2"])
def test_rho_zero_single_ray_with_factors_w_d(p):
    k_p, k_m, dz, lam_mult = 1.0, 2.0 - 0.1j, 0.2, 20.0
    a, b, detour, real, tail = piece_counts(0.0, k_p, k_m, dz, lam_mult)
    table = nt.column_table(0.0, k_p, k_m, dz, lam_mult, p, 0.5, GX, GW)
    nodes, factors = table["nodes"], table["factors"]
    per_piece = 2**p * len(GX)
    assert len(nodes) == (detour + real + tail) * per_piece
    ray, c = nodes[-tail * per_piece:], factors[-tail * per_piece:]
    # On the ray b + t exp(i pi/4), t from 0 to the last tail edge, factors w d.
    np.testing.assert_allclose(ray.imag, ray.real - b, rtol=1e-14, atol=1e-13)
    w = (c / RAY).real
    np.testing.assert_allclose((c / RAY).imag, 0.0, atol=1e-16)
    assert np.all(w > 0)
    np.testing.assert_allclose(w.sum(), nt.tail_edges(dz, b)[1][-1], rtol=1e-13)


def test_two_rays_for_positive_rho():
    k_p, k_m, dz, lam_mult, rho = 1.0, 2.0 - 0.1j, 0.2, 20.0, 0.7
    a, b, detour, real, tail = piece_counts(rho, k_p, k_m, dz, lam_mult)
    nodes = nt.column_table(rho, k_p, k_m, dz, lam_mult, 1, 0.5, GX, GW)["nodes"]
    per_piece = 2 * len(GX)
    assert len(nodes) == (detour + real + 2 * tail) * per_piece
    upper = nodes[(detour + real) * per_piece:(detour + real + tail) * per_piece]
    lower = nodes[(detour + real + tail) * per_piece:]
    assert np.all(upper.imag > 0)
    np.testing.assert_array_equal(lower, upper.conj())


def test_detour_nodes_follow_the_sine():
    # lambda = t + i h sin(pi t / a) with h = min(0.35 a, detour / rho) here.
    k_p, k_m, dz, lam_mult, rho, detour = 1.0, 2.0 - 0.1j, 0.2, 20.0, 2.0, 0.5
    a, b, n_detour, real, tail = piece_counts(rho, k_p, k_m, dz, lam_mult)
    nodes = nt.column_table(rho, k_p, k_m, dz, lam_mult, 0, detour, GX, GW)["nodes"]
    d = nodes[:n_detour * len(GX)]
    h = min(0.35 * a, detour / rho)
    np.testing.assert_allclose(d.imag, h * np.sin(np.pi * d.real / a), rtol=1e-14, atol=1e-16)
    assert np.all(np.diff(d.real) > 0) and d.real[-1] < a


@pytest.mark.parametrize("detour", [float("nan"), 0.0, -1.0],
                         ids=["nan-detour-takes-floor", "zero-detour", "negative-detour"])
def test_detour_height_floor(detour):
    # A NaN, zero or negative requested height leaves the detour at its floor
    # h = 1e-6 a (a NaN quotient is not kept: the rows stay finite).
    k_p, k_m, dz, lam_mult, rho = 1.0, 2.0 - 0.1j, 0.2, 20.0, 2.0
    a, b, n_detour, real, tail = piece_counts(rho, k_p, k_m, dz, lam_mult)
    table = nt.column_table(rho, k_p, k_m, dz, lam_mult, 0, detour, GX, GW)
    d = table["nodes"][:n_detour * len(GX)]
    np.testing.assert_allclose(d.imag, 1e-6 * a * np.sin(np.pi * d.real / a), rtol=1e-14, atol=1e-22)
    assert np.isfinite(table["factors"]).all()


def test_backward_real_section_has_negative_weights():
    # lam_mult = 1: b = kmax < a = 1.1 kmax; at rho = 0 the real-section factors are
    # the parameter weights themselves (J0(0) = 1), negative from a down to b.
    k_p, k_m, dz, lam_mult = 1.0, 2.0 - 0.1j, 0.2, 1.0
    a, b, detour, real, tail = piece_counts(0.0, k_p, k_m, dz, lam_mult)
    assert b < a and real == 1
    table = nt.column_table(0.0, k_p, k_m, dz, lam_mult, 1, 0.5, GX, GW)
    sl = slice(detour * 2 * len(GX), (detour + real) * 2 * len(GX))
    nodes, factors = table["nodes"][sl], table["factors"][sl]
    assert np.all((nodes.real < a) & (nodes.real > b)) and np.all(nodes.imag == 0)
    assert np.all(np.diff(nodes.real) < 0)
    np.testing.assert_allclose(factors.real.sum(), b - a, rtol=1e-14)
    assert np.all(factors.real < 0) and np.all(factors.imag == 0)
    # The tails start at b.
    ray = table["nodes"][(detour + real) * 2 * len(GX):]
    np.testing.assert_allclose(ray.imag, ray.real - b, rtol=1e-14, atol=1e-13)


# ---- member evaluation -------------------------------------------------------

def lists_row(x_block0, term0, z=0.0, zp=-1.0):
    """Two blocks of 64 nodes: block 0 with decay exponent x_block0 at every node and
    terms term0, block 1 with exponent 0 and terms 1."""
    gm = np.concatenate([np.full(64, x_block0 / zp), np.zeros(64)]).astype(complex)
    gp = np.zeros(128, complex)
    terms = np.ones((6, 128), complex)
    terms[:, :64] = term0
    return nt.evaluate_member_lists(gp, gm, terms, z, zp)


def test_no_nodes_gives_zero_row():
    row = nt.evaluate_member_lists(np.zeros(0, complex), np.zeros(0, complex),
                                   np.zeros((6, 0), complex), 0.3, -0.2)
    np.testing.assert_array_equal(row, np.zeros(6))


@pytest.mark.parametrize("x0, expect_nan", [
    (-746.0, True),
    (np.nextafter(-746.0, -np.inf), False),
    (-1e4, False),
], ids=["exactly-minus-746-evaluated", "just-below-skipped", "far-below-skipped"])
def test_dead_block_boundary(x0, expect_nan):
    # A NaN term in block 0: it poisons the row only when the block is evaluated
    # (e^-746 is 0, and NaN * 0 is NaN); a skipped block adds nothing.
    row = lists_row(x0, complex(np.nan, 0.0))
    if expect_nan:
        assert np.isnan(row).all()
    else:
        np.testing.assert_array_equal(row, np.full(6, 64.0))


def test_member_at_interface_sums_terms():
    # z = zp = 0: every exponent is 0, E_i = 1, so the row is the plain sum of terms.
    rng = np.random.default_rng(3)
    n = 200
    gp = rng.normal(size=n) + 1j * rng.normal(size=n)
    gm = rng.normal(size=n) + 1j * rng.normal(size=n)
    terms = rng.normal(size=(6, n)) + 1j * rng.normal(size=(6, n))
    row = nt.evaluate_member_lists(gp, gm, terms, 0.0, 0.0)
    np.testing.assert_allclose(row, terms.sum(axis=1), rtol=1e-13)


def kernel_sum(nodes, factors, k_p, k_m, z, zp):
    k = six_kernel(nodes, k_p, k_m, z, zp)
    return (k * factors).sum(axis=1), (np.abs(k * factors)).sum(axis=1)


@pytest.mark.parametrize("k_p, k_m", [(1.0, 2.0 - 0.1j), (3.0, 1.5 - 0.5j), (1.0, 1.0)],
                         ids=["km-larger", "kp-larger", "homogeneous"])
def test_rows_equal_factor_times_kernel_sums(k_p, k_m):
    # Nodes scattered over the region the contours visit (detour above the axis,
    # real axis, both rays), arbitrary factors, members from shallow to deep.
    rng = np.random.default_rng(11)
    n = 300
    nodes = rng.uniform(0, 40, n) + 1j * rng.uniform(-10, 10, n)
    nodes[:50] = rng.uniform(0, 4, 50) + 1j * rng.uniform(0, 0.5, 50)
    nodes[50:100] = rng.uniform(0, 40, 50)
    factors = rng.normal(size=n) + 1j * rng.normal(size=n)
    z = np.array([0.0, 0.05, 0.3, 2.0, 0.0, 20.0])
    zp = np.array([0.0, -0.02, -0.7, 0.0, -5.0, -3.0])
    rows = nt.rows_from_nodes(nodes, factors, k_p, k_m, z, zp)
    for m in range(len(z)):
        ref, scale = kernel_sum(nodes, factors, k_p, k_m, z[m], zp[m])
        assert np.all(np.abs(rows[m] - ref) <= 1e-13 * scale), m


def test_builds_agree():
    # The generic, AVX2 and AVX-512 builds of the block loops perform the same
    # operations in the same order; the two vector builds also fuse the same
    # products into multiply-adds (bit-identical), the generic build rounds some
    # of them separately.  187 nodes: two full blocks and a short one.
    rng = np.random.default_rng(12)
    n = 187
    nodes = rng.uniform(0, 30, n) + 1j * rng.uniform(-5, 5, n)
    factors = rng.normal(size=n) + 1j * rng.normal(size=n)
    z, zp = np.array([0.0, 0.1, 1.5, 30.0]), np.array([0.0, -0.3, -0.2, -1.0])
    rows = [nt.rows_in_build(nodes, factors, 1.0, 2.0 - 0.1j, z, zp, b) for b in (0, 1, 2)]
    assert rows[0] is not None
    if rows[1] is not None:
        scale = np.abs(rows[0]).max(axis=1, keepdims=True)
        assert np.all(np.abs(rows[1] - rows[0]) <= 1e-14 * scale)
    if rows[2] is not None:
        np.testing.assert_array_equal(rows[2], rows[1])


def test_table_rows_equal_factor_times_kernel_sums():
    # The same identity on a real table of a column (needs J0 and H0).
    k_p, k_m, rho, lam_mult = 1.0, 2.0 - 0.1j, 0.8, 20.0
    z = np.array([0.1, 0.3, 1.0, 0.0])
    zp = np.array([-0.1, 0.0, -2.0, -0.15])
    dz = float(np.min(z - zp))
    table = nt.column_table(rho, k_p, k_m, dz, lam_mult, 2, 0.5, GX, GW)
    rows = nt.column_rows(rho, k_p, k_m, dz, lam_mult, 2, 0.5, GX, GW, z, zp)
    assert np.isfinite(table["factors"]).all()
    for m in range(len(z)):
        ref, scale = kernel_sum(table["nodes"], table["factors"], k_p, k_m, z[m], zp[m])
        assert np.all(np.abs(rows[m] - ref) <= 1e-13 * scale), m


# ---- the block exponential and sine-cosine -----------------------------------

def ulps(got, ref):
    ref = np.asarray(ref)
    return np.abs(got - ref) / np.spacing(np.abs(ref))


def test_block_exp_accuracy():
    # Reference: mpmath at 40 digits, rounded to double.
    rng = np.random.default_rng(5)
    x = np.concatenate([rng.uniform(-746, 0, 3000), rng.uniform(-30, 30, 1000),
                        rng.uniform(-746, -700, 500), rng.uniform(700, 709.78, 100),
                        [0.0, -0.0, 1e-300, -1e-17, -745.13, -708.4, -745.2, 709.78]])
    with mpmath.workdps(40):
        ref = np.array([float(mpmath.exp(mpmath.mpf(v))) for v in x])
    got = nt.block_exp(x)
    assert ulps(got, ref).max() <= 1.0


@pytest.mark.parametrize("x, expected", [
    (float("nan"), float("nan")), (-np.inf, 0.0), (np.inf, np.inf), (-746.0, 0.0),
    (-1e5, 0.0), (710.0, np.inf), (1e5, np.inf),
], ids=["nan", "minus-inf", "plus-inf", "minus-746", "very-negative", "overflow", "far-overflow"])
def test_block_exp_special_values(x, expected):
    got = nt.block_exp(np.full(5, x))
    np.testing.assert_array_equal(got, np.full(5, expected))


def test_block_sincos_accuracy():
    rng = np.random.default_rng(6)
    near = np.arange(1, 2000) * 53.0
    phi = np.concatenate([rng.uniform(-10, 10, 1500), rng.uniform(-2e4, 2e4, 1500),
                          rng.uniform(-2**20, 2**20, 300),
                          np.array([float(mpmath.pi / 2 * k) for k in near[:300]]),
                          [0.0, -0.0, 1e-300, 2**20, 2**20 + 0.5, 1e7, 1e15]])
    with mpmath.workdps(60):
        s_ref = np.array([float(mpmath.sin(mpmath.mpf(v))) for v in phi])
        c_ref = np.array([float(mpmath.cos(mpmath.mpf(v))) for v in phi])
    s, c = nt.block_sincos(phi)
    assert ulps(s, s_ref).max() <= 1.5
    assert ulps(c, c_ref).max() <= 1.5


def test_block_sincos_special_values():
    # sin(-0) comes back as +0 (the polynomial drops the sign of a zero).
    s, c = nt.block_sincos(np.array([np.nan, np.inf, -np.inf, -0.0]))
    assert np.isnan(s[:3]).all() and np.isnan(c[:3]).all()
    assert s[3] == 0.0 and c[3] == 1.0
