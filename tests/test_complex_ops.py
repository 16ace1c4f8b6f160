"""Complex division, square root, exponential and logarithm with their corner cases.

References are exact by construction (signed zeros, infinities, NaN) or from
exact rational arithmetic; nothing is taken from the code under test.
"""
import math

import mpmath as mp

import numpy as np
import pytest

import _near_interface_testing as nt

INF, NAN = math.inf, math.nan


def same(x, y):
    """Bitwise-style equality of two floats: NaN equals NaN, zeros compare by sign."""
    if math.isnan(x) or math.isnan(y):
        return math.isnan(x) and math.isnan(y)
    return x == y and math.copysign(1.0, x) == math.copysign(1.0, y)


@pytest.mark.parametrize(
    "n, d, expected",
    [
        (complex(1, 2), complex(3, 4), complex(11 / 25, 2 / 25)),
        (complex(1, 2), complex(0.5, -8), complex((0.5 - 16) / 64.25, (1 + 8) / 64.25)),
        # |c|^2 + |d|^2 overflows in the textbook formula; the scaled method does not.
        (complex(1e300, 1e300), complex(1e300, 1e300), complex(1, 0)),
        (complex(3e-310, 0), complex(0, 1e-310), complex(0, -3)),
    ],
    ids=["ordinary", "ordinary-imag-dominant", "no-overflow-near-max", "subnormal-divisor"],
)
def test_cdiv_values(n, d, expected):
    got = nt.cdiv(n, d)
    assert abs(got - expected) <= 4e-16 * abs(expected)


@pytest.mark.parametrize(
    "n, d, expected",
    [
        (complex(1, 1), complex(NAN, 1), (NAN, NAN)),
        (complex(1, 1), complex(1, NAN), (NAN, NAN)),
        (complex(0, 0), complex(NAN, 0), (NAN, NAN)),
        # an exactly zero divisor divides each part by that zero
        (complex(1, -1), complex(0, 0), (INF, -INF)),
        (complex(-2, 0), complex(0, 0), (-INF, NAN)),
        (complex(0, 0), complex(0, 0), (NAN, NAN)),
        # both parts infinite: the scaled denominator is NaN
        (complex(1, 1), complex(INF, INF), (NAN, NAN)),
        # one part infinite: the quotient is a signed zero
        (complex(1, 1), complex(INF, 1), (0.0, 0.0)),
        (complex(0, 1), complex(-INF, INF), (NAN, NAN)),
    ],
    ids=["nan-real-divisor", "nan-imag-divisor", "zero-over-nan", "zero-divisor",
         "zero-divisor-zero-imag", "zero-over-zero", "inf-inf-divisor", "inf-real-divisor",
         "inf-opposite-signs-divisor"],
)
def test_cdiv_nan_and_zero_rules(n, d, expected):
    got = nt.cdiv(n, d)
    assert same(got.real, expected[0]) and same(got.imag, expected[1]), got


@pytest.mark.parametrize(
    "z, expected",
    [
        (complex(-4.0, 0.0), (0.0, 2.0)),
        (complex(-4.0, -0.0), (0.0, -2.0)),
        (complex(4.0, -0.0), (2.0, -0.0)),
        (complex(4.0, 0.0), (2.0, 0.0)),
        (complex(0.0, 0.0), (0.0, 0.0)),
        (complex(0.0, -0.0), (0.0, -0.0)),
        (complex(-0.0, 0.0), (0.0, 0.0)),
        (complex(-0.0, -0.0), (0.0, -0.0)),
        (complex(-3.0, -4.0), (1.0, -2.0)),
        (complex(-3.0, 4.0), (1.0, 2.0)),
        (complex(0.0, 2.0), (1.0, 1.0)),
        (complex(0.0, -2.0), (1.0, -1.0)),
        (complex(NAN, 0.0), (NAN, NAN)),
    ],
    ids=["cut-upper-side", "cut-lower-side", "positive-minus-zero", "positive-plus-zero",
         "zero", "zero-minus-imag", "minus-zero", "minus-zero-minus-imag",
         "third-quadrant", "second-quadrant", "positive-imag-axis", "negative-imag-axis",
         "nan"],
)
def test_csqrt_principal_with_signed_zeros(z, expected):
    got = complex(nt.csqrt(np.array([z]))[0])
    assert same(got.real, expected[0]) and same(got.imag, expected[1]), got


@pytest.mark.parametrize(
    "z, expected",
    [
        (complex(0.0, 0.0), complex(1.0, 0.0)),
        (complex(1.0, math.pi / 2), complex(0.0, math.e)),
        (complex(-800.0, 1.0), complex(0.0, 0.0)),  # e^-800 underflows: an exact zero
    ],
    ids=["zero", "quarter-turn", "underflow"],
)
def test_cexp(z, expected):
    assert abs(nt.cexp(z) - expected) <= 4e-16 * max(1.0, abs(expected))


@pytest.mark.parametrize(
    "z, expected",
    [
        (complex(-1.0, 0.0), (0.0, math.pi)),
        (complex(-1.0, -0.0), (0.0, -math.pi)),
        (complex(1e300, 1e300), (math.log(1e300) + 0.5 * math.log(2.0), math.pi / 4)),
    ],
    ids=["cut-upper-side", "cut-lower-side", "no-overflow-in-modulus"],
)
def test_clog_principal(z, expected):
    got = nt.clog(z)
    assert same(got.imag, expected[1]) or abs(got.imag - expected[1]) <= 4e-16
    assert abs(got.real - expected[0]) <= 4e-16 * max(1.0, abs(expected[0]))


# The square root and the modulus (through clog's real part) take sqrt(x^2 + y^2)
# where the squares stay in range and the library routines beyond: both sides of
# that switch against mpmath at 30 digits.
@pytest.mark.parametrize(
    "z",
    [
        complex(3.0, 4.0), complex(-3.0, 4.0), complex(-2.5, -1e-9), complex(1e-9, -7.0),
        complex(1e-140, 3e-141), complex(-1e-160, 2e-161), complex(1e140, -3e140),
        complex(-1e200, 1e199), complex(5e-324, 1.0), complex(1.0, 5e-324),
    ],
    ids=["ordinary", "second-quadrant", "near-cut", "near-imag-axis", "small-in-range",
         "tiny-library", "large-in-range", "huge-library", "subnormal-real", "subnormal-imag"],
)
def test_csqrt_and_modulus_against_mpmath(z):
    with mp.workdps(30):
        w = mp.mpc(z.real, z.imag)
        root, log = mp.sqrt(w), mp.log(w)
        got_root = complex(nt.csqrt(np.array([z]))[0])
        got_log = complex(nt.clog(z))
        assert abs(mp.mpc(got_root.real, got_root.imag) - root) <= 4e-16 * abs(root)
        assert abs(got_log.real - log.real) <= 4e-16 * max(1.0, abs(float(log.real)))
        assert abs(got_log.imag - log.imag) <= 4e-16 * abs(log.imag)
