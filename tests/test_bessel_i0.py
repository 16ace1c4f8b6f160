"""I0(u) for Re u >= 0 (ZBINU: series, Miller, asymptotic expansion) against
mpmath: the seams |u| = 2 and |u| = RL, the imaginary axis against J0, the
overflow guard, the e^-2u term on the real axis, and a spread per method.

References: mpmath's besseli(0, u) at 40 digits, checked against 60 digits.
"""
import math

import mpmath as mp
import numpy as np
import pytest

import _near_interface_testing as nt
from mp_reference import checked, relative_error

RL = 21.784271729432426  # |u| from which the asymptotic expansion is used


def i0(u):
    return complex(nt.bessel_i0(np.array([u], dtype=complex))[0])


def ref(u):
    return checked(lambda w: mp.besseli(0, w), u)


def rel_err(u):
    return relative_error(i0(u), ref(u))


@pytest.mark.parametrize(
    "u",
    [
        pytest.param(2.0, id="2-series"),
        pytest.param(2.0 * (1 + 1e-15), id="2(1+1e-15)-miller"),
        pytest.param(complex(0.0, 2.0), id="2i-series"),
        pytest.param(complex(0.0, math.nextafter(2.0, 3.0)), id="2i-above-miller"),
        pytest.param(RL, id="RL-asymptotic"),
        pytest.param(math.nextafter(RL, 0.0), id="below-RL-miller"),
        pytest.param(complex(0.0, RL), id="RL-i-asymptotic"),
        pytest.param(complex(0.0, math.nextafter(RL, 0.0)), id="below-RL-i-miller"),
        pytest.param(complex(RL * math.cos(1.0), RL * math.sin(1.0)), id="RL-diagonal"),
    ],
)
def test_seams(u):
    assert rel_err(u) <= 1e-14


@pytest.mark.parametrize("t", [10.0, 30.0, 705.0])
def test_imaginary_axis_is_j0(t):
    """I0(i t) = J0(t): real, so the imaginary part is rounding only."""
    v = i0(complex(0.0, t))
    with mp.workdps(40):
        j = mp.besselj(0, t)
    assert abs(v.real - float(j)) <= 1e-14 * abs(float(j))
    assert abs(v.imag) <= 1e-16


def test_overflow_guard_at_705():
    """|Re u| > ELIM with |u| >= RL: NZ = -1, NaN here."""
    v = i0(705.0)
    assert math.isnan(v.real) and math.isnan(v.imag)
    assert not math.isnan(i0(700.0).real)


def test_real_axis_drops_the_exp_minus_2u_term():
    """u = 30 + 0i: the expansion's e^-2u term has the factor P1 = 0."""
    v = i0(complex(30.0, 0.0))
    assert v.imag == 0.0
    assert rel_err(30.0) <= 1e-14


SPREAD = [
    (1e-200, "series-tiny-below-RTR1"),
    (1e-8 + 1e-8j, "series-tiny"),
    (0.5 - 1.2j, "series"),
    (1.4 + 1.4j, "series-edge"),
    (2.5 + 0.1j, "miller-near-2"),
    (3.0 - 7.0j, "miller"),
    (0.01 + 13.9j, "miller-near-axis"),
    (0.011185459902091712 - 20.41401460344658j, "miller-near-axis-worst-seen"),
    (15.0 + 15.0j, "miller-diagonal"),
    (21.0, "miller-real"),
    (25.0 - 3.0j, "asymptotic"),
    (5.0 + 80.0j, "asymptotic-near-axis"),
    (300.0 - 200.0j, "asymptotic-large"),
    (650.0 + 0.5j, "asymptotic-near-ELIM"),
    (1e-3 + 1e5j, "asymptotic-far-axis"),
]


@pytest.mark.parametrize("u", [pytest.param(u, id=i) for u, i in SPREAD])
def test_spread(u):
    assert rel_err(u) <= 1e-14
