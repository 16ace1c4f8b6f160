"""J0(z) of complex argument: the four regimes against mpmath, their seams, and
the real-path, symmetry, NaN and infinity rules.

References are mpmath's besselj(0, z) at 40 digits, cross-checked at 60 digits
(see ``ref``); arguments are exact doubles.
"""
import math

import mpmath as mp
import numpy as np
import pytest

import _near_interface_testing as nt
from mp_reference import checked, relative_error

EPS = 2.0**-52


def j0(z):
    """Our J0 at one argument, as a Python complex."""
    return complex(nt.bessel_j0(np.array([z], dtype=complex))[0])


def ref(z):
    return checked(lambda w: mp.besselj(0, w), z)


def rel_err(z):
    return relative_error(j0(z), ref(z))


def series_condition(z):
    """sum |t_k| / |J0| = I0(|z|) / |J0(z)|: how much the power series cancels."""
    with mp.workdps(40):
        return float(mp.besseli(0, abs(complex(z))) / abs(ref(z)))


def bits(v):
    return np.atleast_1d(np.asarray(v, dtype=complex)).view(np.uint64).tolist()


# ---------------------------------------------------------------------------
# Accuracy per regime.  Test points keep away from the zeros of J0, where a
# relative error says nothing about the routine.

# Power series, |z| < 8, away from the cancellation near 8.
@pytest.mark.parametrize(
    "z, rtol",
    [
        pytest.param(1e-6, 2e-15, id="real-series-at-s=1e-12"),
        pytest.param(1e-3, 2e-15, id="real-series-small"),
        pytest.param(0.5, 2e-15, id="real-0.5"),
        pytest.param(1.0, 2e-15, id="real-1"),
        pytest.param(2.0, 2e-15, id="real-2"),
        pytest.param(3.0, 2e-15, id="real-3"),
        pytest.param(3.8317059702075125, 2e-15, id="real-first-trough"),
        pytest.param(-1.7, 2e-15, id="real-negative"),
        pytest.param(1e-4 + 1e-4j, 5e-15, id="cplx-small"),
        pytest.param(1 + 1j, 5e-15, id="cplx-1+1i"),
        pytest.param(3 + 2j, 5e-15, id="cplx-3+2i"),
        pytest.param(-2.5 + 0.5j, 5e-15, id="cplx-reflected"),
        pytest.param(0.3 - 3j, 5e-15, id="cplx-near-imag-axis"),
        pytest.param(3j, 5e-15, id="cplx-imag-axis"),
        pytest.param(-1e-3 - 7.9j, 5e-15, id="cplx-imag-axis-below-8"),
    ],
)
def test_series(z, rtol):
    assert rel_err(z) <= rtol


# Power series next to |z| = 8: the alternating terms reach I0(|z|) in size and
# cancel to J0(z), so the error grows with I0(|z|)/|J0(z)| (about 1e-16 of it:
# a few parts in 1e14 up to 1e-13 just below 8).  Bound: the regime's floor
# plus 1e-16 times that cancellation factor (measured worst over 5000 random
# points in |z| < 8: 0.62 of this bound).
@pytest.mark.parametrize(
    "z, floor",
    [
        pytest.param(5.0, 2e-15, id="real-5"),
        pytest.param(6.415661870623541, 2e-15, id="real-6.42"),
        pytest.param(7.0, 2e-15, id="real-7"),
        pytest.param(7.5, 2e-15, id="real-7.5"),
        pytest.param(7.97, 2e-15, id="real-7.97"),
        pytest.param(float(np.nextafter(8.0, 0.0)), 2e-15, id="real-just-below-8"),
        pytest.param(7.906449354895452 + 0.22564596090104383j, 5e-15, id="cplx-near-8"),
        pytest.param(-6 - 4j, 5e-15, id="cplx-reflected-|z|=7.2"),
        pytest.param(5 + 6j, 5e-15, id="cplx-|z|=7.8"),
    ],
)
def test_series_cancellation_near_8(z, floor):
    assert rel_err(z) <= floor + 1e-16 * series_condition(z)


# Backward recurrence 8 <= |z| < 25 and Hankel's expansion |z| >= 25.
@pytest.mark.parametrize(
    "z, rtol",
    [
        pytest.param(8.0, 2e-15, id="real-recur-at-8"),
        pytest.param(10.173468135062722, 2e-15, id="real-recur-crest-10.17"),
        pytest.param(13.323691936314223, 2e-15, id="real-recur-crest-13.32"),
        pytest.param(16.470630050877634, 2e-15, id="real-recur-crest-16.47"),
        pytest.param(19.615858510468243, 2e-15, id="real-recur-crest-19.62"),
        pytest.param(22.760084380592772, 2e-15, id="real-recur-crest-22.76"),
        pytest.param(-13.323691936314223, 2e-15, id="real-recur-negative-crest"),
        pytest.param(24.9, 2e-15, id="real-recur-below-25"),
        pytest.param(25.0, 2e-15, id="real-asym-at-25"),
        pytest.param(30.0, 2e-15, id="real-asym-30"),
        pytest.param(-40.0, 2e-15, id="real-asym-negative"),
        pytest.param(1000.0, 2e-15, id="real-asym-1e3"),
        pytest.param(123456.789, 2e-15, id="real-asym-1e5"),
        pytest.param(1e10, 2e-15, id="real-asym-1e10"),
        pytest.param(10 + 3j, 5e-15, id="cplx-recur-10+3i"),
        pytest.param(20 - 1j, 5e-15, id="cplx-recur-20-1i"),
        pytest.param(-15 + 2.5j, 5e-15, id="cplx-recur-reflected"),
        pytest.param(6.4 + 4.8j, 5e-15, id="cplx-recur-at-|z|=8"),
        pytest.param(24 + 3j, 5e-15, id="cplx-recur-near-25"),
        pytest.param(26 + 2j, 5e-15, id="cplx-asym-26+2i"),
        pytest.param(24 + 7j, 5e-15, id="cplx-asym-at-|z|=25"),
        pytest.param(-300 - 3j, 5e-15, id="cplx-asym-reflected"),
        pytest.param(100 + 50j, 5e-15, id="cplx-asym-large-imag"),
        pytest.param(25j, 5e-15, id="cplx-asym-imag-axis"),
        pytest.param(5 + 400j, 5e-15, id="cplx-asym-cosh-1e173"),
        pytest.param(5 + 700j, 5e-15, id="cplx-asym-cosh-near-overflow"),
        pytest.param(0.5 + 709.9j, 5e-15, id="cplx-asym-scaled-cosh"),
    ],
)
def test_recurrence_and_asymptotic(z, rtol):
    assert rel_err(z) <= rtol


def test_recurrence_real_dense_against_envelope():
    # Over the whole recurrence range the absolute error stays within a few
    # rounding units of the envelope sqrt(2/(pi x)) (measured worst 2.8e-15 of it),
    # including next to the zeros where a relative error is meaningless.
    xs = np.linspace(8.0, 25.0, 341)[:-1]
    got = nt.bessel_j0(xs.astype(complex)).real
    for x, v in zip(xs, got):
        err = abs(v - float(ref(x).real))
        assert err <= 4e-15 * math.sqrt(2.0 / (math.pi * x)), x


# The normalisation 1 = J0 + 2(J2 + J4 + ...) sums terms of size e^|Im z| to 1,
# so the recurrence loses about 1e-16 e^|Im z| relative.  Measured: 2.0e-14 at
# 10i, 5.6e-13 at 7.45 + 10i, 1.8e-9 at 20i, 8.9e-9 at 8.49 + 20i, 2.9e-7 at
# 24.9i, 9.5e-7 at 0.98 + 24.9i.  Loose bound 1e-15 e^|Im z|.
@pytest.mark.parametrize(
    "z",
    [
        pytest.param(10j, id="imag-10"),
        pytest.param(7.448610012646198 + 10j, id="off-axis-10"),
        pytest.param(-5 - 15j, id="off-axis-15"),
        pytest.param(20j, id="imag-20"),
        pytest.param(8.491724137931033 + 20j, id="off-axis-20"),
        pytest.param(0.9776819198837313 + 24.9j, id="off-axis-24.9"),
    ],
)
def test_recurrence_normalisation_loss(z):
    assert rel_err(z) <= 1e-15 * math.exp(abs(z.imag))


# ---------------------------------------------------------------------------
# Seams: the values on both sides of each regime bound, compared after taking
# out the true change of J0 between the two neighbouring doubles.

def seam_mismatch(z_on, z_in):
    v_on, v_in = j0(z_on), j0(z_in)
    r_on, r_in = ref(z_on), ref(z_in)
    with mp.workdps(60):
        d = (mp.mpc(v_on.real, v_on.imag) - mp.mpc(v_in.real, v_in.imag)) - (r_on - r_in)
        return float(abs(d) / abs(r_on))


def below(z):
    """The neighbouring argument with both parts one double closer to zero."""
    z = complex(z)
    return complex(np.nextafter(z.real, 0.0), np.nextafter(z.imag, 0.0) if z.imag else z.imag)


@pytest.mark.parametrize(
    "z_on, s_bound, tol",
    [
        # s = 1e-12 exactly (two terms just inside, series on it): rounding of 1
        pytest.param(1e-6, 1e-12, 2.3e-16, id="two-term/series-real"),
        pytest.param(6e-7 + 8.000000000000001e-7j, 1e-12, 2.3e-16, id="two-term/series-cplx"),
        # |z| = 8: series just inside, recurrence on it; the series' cancellation decides
        pytest.param(8.0, 64.0, 5e-14, id="series/recur-real"),
        pytest.param(6.4 + 4.8j, 64.0, 5e-14, id="series/recur-cplx"),
        pytest.param(8j, 64.0, 5e-14, id="series/recur-imag-axis"),
        # |z| = 25: recurrence just inside, expansion on it
        pytest.param(25.0, 625.0, 2e-15, id="recur/asym-real"),
        pytest.param(24 + 7j, 625.0, 5e-15, id="recur/asym-cplx"),
    ],
)
def test_seams(z_on, s_bound, tol):
    z_on = complex(z_on)
    z_in = below(z_on)
    # the two arguments really straddle the bound on s = x*x + y*y
    assert z_in.real**2 + z_in.imag**2 < s_bound <= z_on.real**2 + z_on.imag**2
    assert seam_mismatch(z_on, z_in) <= tol


def test_two_term_series_seam_is_continuous_in_value():
    # At s = 1e-12 the neglected z^4/64 is 1.6e-26: both sides equal 1 - z^2/4 to rounding.
    z_on = 1e-6
    z_in = float(np.nextafter(1e-6, 0.0))
    assert j0(z_on).real == pytest.approx(1.0 - 0.25 * z_on * z_on, rel=EPS, abs=0.0)
    assert j0(z_in).real == pytest.approx(1.0 - 0.25 * z_in * z_in, rel=EPS, abs=0.0)


# ---------------------------------------------------------------------------
# Exact values, signed zeros, symmetry, NaN and infinity.

def test_exact_one_at_zero():
    for z in (0j, complex(-0.0, 0.0), complex(0.0, -0.0), complex(-0.0, -0.0)):
        assert j0(z).real == 1.0


@pytest.mark.parametrize(
    "x",
    [
        pytest.param(1e-7, id="two-term-positive"),
        pytest.param(-1e-7, id="two-term-negative"),
        pytest.param(3e-300, id="two-term-tiny"),
    ],
)
def test_two_term_signed_imaginary_zero(x):
    # Inside the two-term regime the imaginary part is the signed zero -x*y/2.
    for y in (0.0, -0.0):
        v = j0(complex(x, y))
        assert v.real == 1.0 - 0.25 * x * x
        assert v.imag == 0.0
        assert math.copysign(1.0, v.imag) == math.copysign(1.0, -x * y / 2)


@pytest.mark.parametrize(
    "x",
    [
        pytest.param(1e-6, id="series-at-bound"),
        pytest.param(-2.0, id="series-negative"),
        pytest.param(7.9, id="series-near-8"),
        pytest.param(8.0, id="recur-at-8"),
        pytest.param(-17.0, id="recur-negative"),
        pytest.param(25.0, id="asym-at-25"),
        pytest.param(-1e6, id="asym-negative"),
        pytest.param(math.inf, id="plus-inf"),
        pytest.param(-math.inf, id="minus-inf"),
    ],
)
def test_real_argument_gives_plus_zero_imaginary(x):
    for y in (0.0, -0.0):
        v = j0(complex(x, y))
        assert v.imag == 0.0 and not math.copysign(1.0, v.imag) < 0.0


@pytest.mark.parametrize(
    "z",
    [
        pytest.param(3e-7, id="real-two-term"),
        pytest.param(3.0, id="real-series"),
        pytest.param(12.5, id="real-recur"),
        pytest.param(77.7, id="real-asym"),
        pytest.param(3e-7 + 2e-7j, id="cplx-two-term"),
        pytest.param(3 + 2j, id="cplx-series"),
        pytest.param(-3 + 2j, id="cplx-series-second-quadrant"),
        pytest.param(10 + 3j, id="cplx-recur"),
        pytest.param(-10 + 3j, id="cplx-recur-second-quadrant"),
        pytest.param(26 + 2j, id="cplx-asym"),
        pytest.param(-26 + 2j, id="cplx-asym-second-quadrant"),
        pytest.param(1.5 - 20j, id="cplx-recur-large-imag"),
    ],
)
def test_even_bit_for_bit(z):
    # J0(-z) = J0(z): real arguments fold to |x|, complex ones with Re z < 0 to -z.
    # The real parts must match bit for bit everywhere; outside the two-term regime
    # (whose imaginary part is the odd -xy/2) the imaginary parts too.
    z = complex(z)
    got = nt.bessel_j0(np.array([z, -z]))
    assert got[0].real.tobytes() == got[1].real.tobytes()
    if abs(z) >= 1e-6:
        assert bits(got[0]) == bits(got[1])


@pytest.mark.parametrize(
    "z",
    [
        pytest.param(complex(math.nan, 0.0), id="nan-real"),
        pytest.param(complex(0.0, math.nan), id="nan-imag-zero-real"),
        pytest.param(complex(30.0, math.nan), id="nan-imag"),
        pytest.param(complex(math.nan, 30.0), id="nan-real-large-imag"),
        pytest.param(complex(math.nan, math.nan), id="nan-both"),
        pytest.param(complex(math.nan, math.inf), id="nan-and-inf"),
    ],
)
def test_nan_in_either_part_gives_nan_in_both(z):
    v = j0(z)
    assert math.isnan(v.real) and math.isnan(v.imag)


@pytest.mark.parametrize("x", [math.inf, -math.inf], ids=["plus-inf", "minus-inf"])
def test_real_infinity(x):
    v = j0(complex(x, 0.0))
    assert math.isnan(v.real)
    assert v.imag == 0.0 and math.copysign(1.0, v.imag) == 1.0


# ---------------------------------------------------------------------------
# The binding: any shape, forcecast, scalars.

def test_binding_keeps_shape_and_matches_elementwise():
    z = np.array([[0.5, 9 + 1j, 30 - 2j], [-4j, 1e-8, -27.5]], dtype=complex)
    got = nt.bessel_j0(z)
    assert got.shape == (2, 3) and got.dtype == np.complex128
    for zi, gi in zip(z.ravel(), got.ravel()):
        assert bits(gi) == bits(j0(zi))
    strided = nt.bessel_j0(z.T)  # non-contiguous input is copied, not misread
    assert bits(strided) == bits(np.ascontiguousarray(got.T))


def test_binding_accepts_real_arrays_and_scalars():
    x = np.array([3.0, 12.0, 40.0])
    assert bits(nt.bessel_j0(x)) == bits(nt.bessel_j0(x.astype(complex)))
    s = nt.bessel_j0(3.0)
    assert np.asarray(s).size == 1
    assert complex(np.asarray(s).ravel()[0]) == j0(3.0)
    assert nt.bessel_j0(np.empty((0, 4))).shape == (0, 4)
