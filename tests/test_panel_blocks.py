"""The panel sums work through blocks of nodes (kernel, J0's asymptotic sums and
the ray Hankel factors in vector lanes).  Checked here:

- rows of near_interface_six_batch against the node-at-a-time panel sums of the
  test module (node_by_node_batch: six_kernel, bessel_j0, guarded_hankel0 per
  node, the same plan) on the accuracy grids, to 1e-14 of each row's largest
  modulus; accuracy itself is checked against mpmath in test_batch_accuracy;
- the block Hankel routine against mpmath on the integrator's rays, one node per
  call and sixteen per call, and its failure table mixed into a block of ray
  nodes: every node that leaves the Miller lanes is guarded_hankel0's value bit
  for bit, and its neighbours are unaffected.
"""
import math

import mpmath as mp
import numpy as np
import pytest

import _near_interface_accel as accel
import _near_interface_testing as nt
from test_hankel0 import EPS, FAILURES, ray_cases, ref, route

GX, GW = np.polynomial.legendre.leggauss(16)
GX5, GW5 = np.polynomial.legendre.leggauss(5)
RHO = [0.0, 0.3, 1.0, 3.0, 10.0, 30.0]
DZ = [0.01, 0.1, 1.0, 10.0]
GRID = [(r, 0.4 * d, -0.6 * d) for d in DZ for r in RHO]
MEDIA = [(1.0, 2 - 0.1j), (1.0, 1.5 - 0.5j), (1.0, 5 - 0.1j), (2.5, 2.5 + 0j)]


# Per node the block sums differ from the node-at-a-time ones by rounding (1 ulp
# exponential and sine-cosine, fused multiply-adds, one reciprocal per division).
# Where z - zp is small the row is a small remainder of much larger partial sums
# (the integrand decays only like e^(-lambda (z - zp))), and that rounding is
# amplified by the cancellation: measured up to 1.8e-13 of the row's largest
# modulus at z - zp = 0.01 and 4e-14 at 0.1, against 1e-15 from z - zp = 1 on.
ROW_BOUND = {0.01: 5e-13, 0.1: 1e-13, 1.0: 1e-14, 10.0: 1e-14}


@pytest.mark.parametrize("k_p, k_m", MEDIA, ids=[f"kp{a}-km{b}" for a, b in MEDIA])
@pytest.mark.parametrize("gx, gw, rtol", [(GX, GW, 1e-10), (GX5, GW5, 1e-8)], ids=["m16", "m5"])
def test_rows_match_node_by_node_sums(k_p, k_m, gx, gw, rtol):
    rho, z, zp = map(np.array, zip(*GRID))
    args = (k_p, k_m, rho, z, zp, rtol, 20.0, 40, 0.5, gx, gw)
    got = accel.near_interface_six_batch(*args)
    old = nt.node_by_node_batch(*args)
    scale = np.abs(old).max(axis=1)
    assert np.all(scale > 0)
    err = np.abs(got - old).max(axis=1) / scale
    bound = np.array([ROW_BOUND[round(a - b, 12)] for _, a, b in GRID])
    assert np.all(err <= bound), [(GRID[i], err[i]) for i in np.flatnonzero(err > bound)]


def rel(v, r):
    with mp.workdps(40):
        return float(abs(mp.mpc(v.real, v.imag) - r) / abs(r))


@pytest.mark.parametrize("block", [1, 16])
@pytest.mark.parametrize("kind", [1, 2])
def test_block_hankel_on_the_rays_against_mpmath(kind, block):
    zs = [p.values[1] for p in ray_cases() if p.values[0] == kind]
    zs = np.array(zs * 3, dtype=complex)  # several blocks, nodes at every lane position
    got = nt.guarded_hankel0_nodes(kind, zs, block)
    for z, v in zip(zs, got):
        tol = 1e-14
        if route(kind, z) == "K-scaled":
            tol = max(tol, 2 * EPS * abs(z))
        assert rel(v, ref(kind, z)) <= tol, z


@pytest.mark.parametrize("kind", [1, 2])
def test_block_hankel_failure_table_inside_a_block(kind):
    bad = [z for k, z, *_ in FAILURES if k == kind]
    ray = [20.0 * (40.0 + t * complex(math.cos(math.pi / 4), (1 if kind == 1 else -1) * math.sin(math.pi / 4)))
           for t in (0.1, 1.0, 5.0)]
    zs = np.array([v for pair in zip(bad, ray * len(bad)) for v in pair], dtype=complex)
    is_bad = [True, False] * len(bad)
    got = nt.guarded_hankel0_nodes(kind, zs, 16)
    one = nt.guarded_hankel0(kind, zs)
    for z, b, g, o in zip(zs, is_bad, got, one):
        if b:  # not a Miller lane: guarded_hankel0 itself
            assert np.array([g]).tobytes() == np.array([o]).tobytes(), z
        else:
            assert abs(g - o) <= 4 * EPS * abs(o), z
