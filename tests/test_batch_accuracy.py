"""Accuracy of near_interface_six_batch against references from outside the code.

- One medium (k_m = k_p = k real): the Sommerfeld identity gives component 1 as
  exp(-i k R)/R, component 2 as that over k^2, components 3, 4, 6 as exactly zero
  (gamma_p = gamma_m), and component 5 as -(1/k^2) d^2/d(z - zp)^2 of exp(-i k R)/R.
- Lossy lower medium: mpmath quadrature along a different contour (trapezoid detour,
  rays at +-30 degrees from 1.3 kmax, mpmath's J0/H0), stored below; and the same
  contour in double precision with a fixed composite Gauss rule and scipy.special
  (tests/sommerfeld_reference.py) for whole grids of geometries.
Accuracy settings: rtol = 1e-10, depth = 40, lam_mult = 20, 16-point Gauss-Legendre,
detour = 0.5.  Errors are measured relative to the row's largest modulus.
"""
import numpy as np
import pytest

import _near_interface_accel as accel
from columns_reference import homogeneous_row
from sommerfeld_reference import six_reference_gauss

GX, GW = np.polynomial.legendre.leggauss(16)
SETTINGS = dict(rtol=1e-10, lam_mult=20.0, depth=40, detour=0.5, gx=GX, gw=GW)
TOL = 2e-9  # "near 1e-9" of the row's largest modulus; measured worst is about 5e-11

RHO = [0.0, 0.3, 1.0, 3.0, 10.0, 30.0]
DZ = [0.01, 0.1, 1.0, 10.0]
GRID = [(r, 0.4 * d, -0.6 * d) for d in DZ for r in RHO]


def row_errors(got, ref):
    return np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)


def homogeneous(k, rho, z, zp):
    d = z - zp
    r = np.hypot(rho, d)
    g = np.exp(-1j * k * r) / r
    g1 = -(1j * k + 1 / r) * g                      # dg/dr
    g2 = ((1j * k + 1 / r) ** 2 + 1 / r**2) * g     # d^2g/dr^2
    gdd = g2 * d**2 / r**2 + g1 * (1 / r - d**2 / r**3)  # d^2g/dd^2, r = hypot(rho, d)
    zero = np.zeros_like(g)
    return np.stack([g, g / k**2, zero, zero, -gdd / k**2, zero], axis=1)


@pytest.mark.parametrize("k", [1.0, 2.5], ids=["k-1", "k-2.5"])
def test_one_medium_is_the_sommerfeld_identity(k):
    rho, z, zp = map(np.array, zip(*GRID))
    got = accel.near_interface_six_batch(k_p=k, k_m=complex(k), rho=rho, z=z, zp=zp, **SETTINGS)
    assert np.all(got[:, [2, 3, 5]] == 0)
    err = row_errors(got, homogeneous(k, rho, z, zp))
    assert err.max() < TOL, (err.max(), GRID[err.argmax()])


# Reference table: mpmath at 20 digits along the independent contour, printed by
#   python tests/sommerfeld_reference.py
# (six_reference(k_p, k_m, rho, z, zp) in that file).
MPMATH_TABLE = [
    ((1.0, (5-0.1j), 1.0, 0.0, -20.0),
     [(0.010117276136516355+0.004757074347090861j), (0.001789023062882241+0.0011921840300333877j), (0.004852404077099997-0.007011989322662736j), (-0.008328253073634113-0.0035648903170574734j), (0.010652427995785125+0.0039076237203700395j), (0.03578259423494423+0.023246581500561254j)]),
    ((1.0, (2-0.1j), 0.0, 0.3, -0.2),
     [(1.3982257323181673-1.2885150901167624j), (0.6693236886269958-0.4570435415608638j), (-0.08111413874356321-0.5241035637764877j), (-0.7289020436911714+0.8314715485558987j), (-6.37983697877582-1.1728479034786028j), (1.0895583686792005-0.8028181161618825j)]),
    ((1.0, (1.5-0.5j), 0.0, 0.005, -0.005),
     [(99.71047576253439-1.2526334091126745j), (53.602833514730946+25.98826516524635j), (1.4010435627060083-1.6753525194068337j), (-46.10764224780344+27.240898574359026j), (-1066659.7321858031-533346.2968246961j), (46.47758901479704-27.175086532491047j)]),
    ((1.0, (2-0.1j), 0.3, 0.01, 0.0),
     [(2.9087615967018836-1.4542949427113994j), (1.2666257407262584-0.37948747004885736j), (0.4840239826262265-0.9045025987698568j), (-1.6421358559756252+1.074807472662542j), (16.632438761120945+0.20981428807509994j), (1.9932801207763446-0.5665103590740449j)]),
    ((1.0, (1.5-0.5j), 1.0, 0.5, -0.5),
     [(-0.08443474296717665-0.4724567549317049j), (0.07602947662590487-0.3133805736489846j), (-0.21233702471181287+0.029551467095773398j), (0.16046421959308152+0.1590761812827203j), (-0.23108418684811868-0.1650683462638391j), (-0.23357716425449052-0.2683486073051216j)]),
    ((1.0, (2-0.1j), 3.0, 2.0, -3.0),
     [(-0.10808336942265487-0.020623387460540616j), (-0.05471148754830074-0.01853378008589728j), (-0.023512886422525695+0.06038105819584474j), (0.05337188187435412+0.0020896073746433375j), (-0.08060025244375175+0.0022136435062578784j), (-0.11762897792942402-0.03144180006286923j)]),
    ((1.0, (1.5-0.5j), 2.0, 0.05, -0.05),
     [(-0.2150872470155502-0.18502973158554104j), (-0.08166654832488238-0.22486347055841366j), (-0.24368970590638395+0.13313168246691723j), (0.13342069869066783-0.039833738972872644j), (0.05793267933503437-0.027170610283446736j), (-0.28554105547183506-0.14219738704396273j)]),
    ((1.0, (1.5-0.5j), 30.0, 2.0, -3.0),
     [(-0.00025990405235969827-0.000578328486220556j), (-0.0004183419572329494-0.0005166719124082332j), (-0.00035761672695543004+0.0009751967659188947j), (-0.00015843790487325113+6.165657381232294e-05j), (0.00021351555029789287-9.916010980603164e-05j), (-0.0013517877307185502+0.00017249759725351392j)]),
]
MPMATH_IDS = ["deep-source-dense-ground-mend", "rho-0", "rho-0-close-to-interface",
              "small-rho-field-on-interface", "rho-1-heavy-loss", "rho-3-far-from-interface",
              "rho-2-close-to-interface", "rho-30-heavy-loss"]


@pytest.mark.parametrize("case, ref", MPMATH_TABLE, ids=MPMATH_IDS)
def test_lossy_against_mpmath(case, ref):
    k_p, k_m, rho, z, zp = case
    got = accel.near_interface_six_batch(k_p=k_p, k_m=k_m, rho=[rho], z=[z], zp=[zp], **SETTINGS)
    err = row_errors(got, np.array([ref]))[0]
    assert err < TOL, err


def test_mend_case_component_1():
    # A deep source under dense ground: the tail must start right of Re k_m.
    got = accel.near_interface_six_batch(k_p=1.0, k_m=5 - 0.1j, rho=[1.0], z=[0.0], zp=[-20.0],
                                         **SETTINGS)
    assert abs(got[0, 0] - (0.0101173 + 0.0047571j)) < 1e-7


@pytest.mark.parametrize("case, ref", MPMATH_TABLE, ids=MPMATH_IDS)
def test_double_precision_reference_agrees_with_mpmath(case, ref):
    err = row_errors(six_reference_gauss(*case)[None, :], np.array([ref]))[0]
    assert err < 1e-13, err


@pytest.mark.parametrize("k_m", [2 - 0.1j, 1.5 - 0.5j], ids=["km-2-0.1i", "km-1.5-0.5i"])
def test_lossy_grid(k_m):
    grid = [g for g in GRID if g[0] in (0.0, 0.3, 3.0, 30.0)]
    rho, z, zp = map(np.array, zip(*grid))
    got = accel.near_interface_six_batch(k_p=1.0, k_m=k_m, rho=rho, z=z, zp=zp, **SETTINGS)
    ref = np.array([six_reference_gauss(1.0, k_m, *g) for g in grid])
    err = row_errors(got, ref)
    assert err.max() < TOL, (err.max(), grid[err.argmax()])


def test_rtol_0_with_rho_walks_into_nan_without_error():
    # The Hankel factor goes NaN once rho * lambda leaves its range; NaN totals count
    # as quiet, so the row comes back NaN instead of raising.
    got = accel.near_interface_six_batch(k_p=1.0, k_m=2 - 0.1j, rho=[1.0], z=[0.3], zp=[-0.2],
                                         rtol=0.0, lam_mult=20.0, depth=2, detour=0.5,
                                         gx=GX, gw=GW)
    assert np.all(np.isnan(got))


# Far from the interface the tail rays' totals underflow: at lambda = b the decay factor
# is about e^-(z - zp) 3.1, below the smallest normal double for z - zp near 230, and
# rtol times such a total is zero.  A panel of exact zeros must still count as quiet;
# were it loud (0 >= 0), the ray would double its panels until rho |lambda| passed the
# Hankel factor's largest argument (2^51) and end NaN, a NaN row where the integral has
# a value (all but z = -zp = 113 came back NaN so; there the total, 2e-311, keeps
# rtol times it above zero).  One medium: the closed form exp(-i k R)/R (rows to
# rounding, 7e-14 at worst).
@pytest.mark.parametrize("rho, h", [(1.0, 115.0), (1.0, 113.0), (1.0, 117.0), (10.0, 115.0),
                                    (100.0, 116.0), (1000.0, 115.0)],
                         ids=["rho-1", "rho-1-lower", "rho-1-higher", "rho-10", "rho-100",
                              "rho-1000"])
def test_rows_whose_tails_underflow_are_not_nan(rho, h):
    got = accel.near_interface_six_batch(1.0, 1.0, [rho], [h], [-h], 1e-10, 2.0, 40, 0.5, GX, GW)
    ref = np.array([homogeneous_row(1.0, rho, h, -h)])
    assert row_errors(got, ref).max() <= 1e-12


# The reported rows (z - zp = 316 / kmax, rho kmax 1e4 and 5e4, cuts on one line or
# nearly): finite now.  Their values are rounding noise (detour sums of 1e-53 cancel to
# rows of 1e-67; against the cut route in mpmath they are off by 0.3 to 50 times their
# size), which is why six_integrals refuses these points rather than return them.
@pytest.mark.parametrize("k_m", [1 - 1j, 1.0005 - 1j, 1 - 1.0000001j],
                         ids=["cuts-on-one-line", "cuts-5e-4-apart", "cuts-1e-7-apart"])
@pytest.mark.parametrize("x", [1e4, 5e4], ids=["rho-kmax-1e4", "rho-kmax-5e4"])
def test_reported_rows_far_from_the_interface_are_finite(k_m, x):
    kmax = max(abs(k_m), 1.0)
    rho, dz = x / kmax, 316.0 / kmax
    got = accel.near_interface_six_batch(1.0, k_m, [rho] * 3, [dz / 2, 0.0, 0.01],
                                         [-dz / 2, -0.0, -0.01], 1e-6, 2.0, 40, 0.5, GX, GW)
    assert np.isfinite(got).all()
