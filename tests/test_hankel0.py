"""H0^(1) and H0^(2) of complex argument: both routes and every K0 regime
against mpmath, the integrator's 45-degree rays, the seams |zn| = 2 and R2,
the whole failure table with its (nz, ierr) and status codes, signed zeros,
the real axis, and (H0^(1) + H0^(2))/2 = J0.

References: mpmath's hankel1/hankel2.  They form J0 +- i Y0, which cancels to
nothing where H0 is exponentially small (large |Im z| on the decaying side,
where the rays run), so the working precision is raised by 0.9 digits per
unit of |Im z| on top of 40 digits, and every reference is checked against a
second evaluation 20 digits higher (``ref``).  The scaled K0 value at 680i is
checked against besselk(0, 680) as well.
"""
import math

import mpmath as mp
import numpy as np
import pytest

import _near_interface_testing as nt

EPS = 2.0**-52
R2 = 28.666666666666664  # |zn| from which the Miller start index comes from a forward recurrence
ALIM = 664.8716455337102  # Re zn beyond which K0 is formed scaled by e^zn
NAN = float("nan")
INF = float("inf")


def h0(kind, z):
    return complex(nt.guarded_hankel0(kind, np.array([z], dtype=complex))[0])


def ref(kind, z):
    """H0 of the given kind at the exact double z, as an mpmath number.

    On the decaying half-plane of each kind (Im z > 0 for kind 1, Im z < 0 for
    kind 2) by the K0 relation, H0^(1)(z) = -(2i/pi) K0(-iz) and
    H0^(2)(z) = (2i/pi) K0(iz), since hankel1/hankel2 form J0 +- i Y0 and
    cancel there (all digits lost by |Im z| = 40 at 40 digits; they would need
    0.9 extra digits per unit of |Im z|); elsewhere, where H0 grows with
    |Im z| like J0 and Y0, by hankel1/hankel2.  Checked against a second
    evaluation 20 digits higher."""
    z = complex(z)
    decaying = (kind == 1 and z.imag > 0) or (kind == 2 and z.imag < 0)

    def value():
        w = mp.mpc(z.real, z.imag)
        if decaying:
            s = -1 if kind == 1 else 1
            return s * 2j / mp.pi * mp.besselk(0, s * 1j * w)
        return (mp.hankel1 if kind == 1 else mp.hankel2)(0, w)

    with mp.workdps(40):
        lo = value()
    with mp.workdps(60):
        hi = value()
        assert abs(lo - hi) <= mp.mpf("1e-30") * abs(hi), "reference not settled"
        return hi


def rel_err(kind, z):
    v = h0(kind, z)
    r = ref(kind, z)
    with mp.workdps(40):
        return float(abs(mp.mpc(v.real, v.imag) - r) / abs(r))


def route(kind, z):
    """Which route and K0 regime the argument takes (for the ids and checks)."""
    fmm = 3 - 2 * kind
    zn = complex(fmm * z.imag, -fmm * z.real)
    az = math.hypot(z.real, z.imag)
    if zn.real < 0 or (zn.real == 0 and zn.imag < 0 and kind == 2):
        return "continuation"
    if az <= 2:
        return "K-series"
    if zn.real > ALIM:
        return "K-scaled"
    return "K-miller" if az < R2 else "K-forward"


# ---------------------------------------------------------------------------
# Accuracy off the rays: each K0 regime and the continuation route (which
# uses I0 by series, Miller and the asymptotic expansion), both kinds.

SPREAD = [
    # (kind, z, id)
    (1, 0.3 + 0.2j, "K-series-small"),
    (1, -1.5 + 1.2j, "K-series-left"),
    (2, 1.9 - 0.1j, "K-series-near-seam"),
    (1, 1e-5 + 1e-5j, "K-series-tiny"),
    (1, 3.0 + 0.5j, "K-miller-near-real"),
    (2, -2.1 - 0.3j, "K-miller-small"),
    (1, 0.2 + 2.5j, "K-miller-imag-axis"),
    (2, 12.0 - 9.0j, "K-miller-mid"),
    (1, -20.0 + 15.0j, "K-miller-upper-left"),
    (1, 30.0 + 1.0j, "K-forward-near-real"),
    (2, -80.0 - 45.0j, "K-forward-lower-left"),
    (1, 5.0 + 300.0j, "K-forward-decayed-1e-131"),
    (2, 2e3 - 100.0j, "K-forward-large"),
    (1, 1e6 + 5.0j, "K-forward-1e6"),
    (1, 0.5 - 0.5j, "cont-I0-series"),
    (2, -1.0 + 0.3j, "cont-I0-series-left"),
    (1, 6.0 - 2.0j, "cont-I0-miller"),
    (2, -15.0 + 4.0j, "cont-I0-miller-left"),
    (1, 3.0 - 14.0j, "cont-I0-miller-grows"),
    (2, 40.0 + 10.0j, "cont-I0-asymptotic"),
    (1, -25.0 - 30.0j, "cont-I0-asymptotic-left"),
    (2, 3.0 + 500.0j, "cont-I0-asymptotic-grows-1e215"),
    (1, 13.88946177501411 - 0.011287852723260765j, "cont-near-real-worst-seen"),
    (2, -5.0, "cont-negative-real-axis"),
    (1, 3e6 - 2.0j, "cont-large"),
]


@pytest.mark.parametrize("kind, z", [pytest.param(k, z, id=i) for k, z, i in SPREAD])
def test_accuracy_off_the_rays(kind, z):
    assert route(kind, z).split("-")[0] in ("K", "continuation")
    assert rel_err(kind, z) <= 1e-14


# ---------------------------------------------------------------------------
# The integrator's rays: z = rho (b + t e^{+-i pi/4}); kind 1 on +pi/4 and
# kind 2 on -pi/4 take the K route (H0 decays), the other kind on each ray
# the continuation route (H0 grows).  The scaled K0 branch (Re zn > ALIM)
# rounds ln|K0 e^zn| and the phase at the scale of |zn|: both errors are of
# the size of the unit roundoff of |zn|, so there the bound is 2 eps |z|.


def ray_cases():
    cases = []
    for rho, b, t in [
        (0.1, 40.0, 3.0),
        (0.1, 40.0, 300.0),
        (0.5, 1.1, 0.5),
        (1.0, 40.0, 0.0),
        (1.0, 40.0, 7.0),
        (1.0, 40.0, 60.0),
        (2.5, 12.0, 25.0),
        (10.0, 40.0, 30.0),
        (10.0, 4.0, 80.0),
        (0.3, 100.0, 2000.0),
    ]:
        for sign in (1, -1):
            z = rho * (b + t * complex(math.cos(math.pi / 4), sign * math.sin(math.pi / 4)))
            if abs(z.imag) > 690:  # continuation route NaN there (see the failure table)
                continue
            for kind in (1, 2):
                decaying = (kind == 1) == (sign == 1)
                label = f"{'K' if decaying else 'cont'}-k{kind}-{'+' if sign > 0 else '-'}pi/4-rho{rho}-b{b}-t{t}"
                cases.append(pytest.param(kind, z, id=label))
    return cases


@pytest.mark.parametrize("kind, z", ray_cases())
def test_accuracy_on_the_rays(kind, z):
    tol = 1e-14
    if route(kind, z) == "K-scaled":
        tol = max(tol, 2 * EPS * abs(z))
    assert rel_err(kind, z) <= tol


def test_scaled_branch_ray_point_reaches_its_bound():
    """A ray point on the scaled branch: error above 1e-14 but inside 2 eps |z|
    (documents the known limit rather than hiding it behind the bound)."""
    z = 787.3372210894877 + 682.8986660267651j
    assert route(1, z) == "K-scaled"
    err = rel_err(1, z)
    assert 1e-14 < err <= 2 * EPS * abs(z)


# ---------------------------------------------------------------------------
# Seams: |zn| = 2 (series against Miller) and |zn| = R2 (start index by the
# formula against the forward recurrence).  Both sides of each seam, on the
# imaginary axis (zn real), on the real axis and along a diagonal.


def seam_cases():
    cases = []
    for seam, name in ((2.0, "2"), (R2, "R2")):
        below = math.nextafter(seam, 0.0)
        above = math.nextafter(seam, INF)
        for r, side in ((below, "below"), (seam, "at"), (above, "above")):
            for kind, z, where in (
                (1, complex(0.0, r), "imag-axis"),
                (2, complex(0.0, -r), "imag-axis"),
                (1, complex(r, 0.0), "real-axis"),
                (2, complex(r * math.cos(0.7), -r * math.sin(0.7)), "diagonal"),
            ):
                cases.append(pytest.param(kind, z, seam, side, id=f"{name}-{side}-{where}-k{kind}"))
    return cases


@pytest.mark.parametrize("kind, z, seam, side", seam_cases())
def test_seams_agree_with_K0(kind, z, seam, side):
    az = math.hypot(z.real, z.imag)
    if side != "at" or z.real == 0.0 or z.imag == 0.0:  # the diagonal's modulus rounds
        assert {"below": az < seam, "at": az == seam, "above": az > seam}[side]
    assert rel_err(kind, z) <= 1e-14


# ---------------------------------------------------------------------------
# Failure table: value, (nz, ierr) of the driver and the status code.


def is_nan_pair(v):
    return math.isnan(v.real) and math.isnan(v.imag)


FAILURES = [
    # kind, z, expected result, expected (nz, ierr) or None (driver not reached)
    (1, complex(0.0, 0.0), "nan", (0, 1), "k1-zero"),
    (1, complex(0.0, -0.0), "nan", (0, 1), "k1-zero-negative-imag"),
    (2, complex(0.0, 0.0), "nan-1e300", None, "k2-zero"),
    (2, complex(0.0, -0.0), "nan-1e300", None, "k2-zero-negative-imag"),
    (2, complex(-0.0, 0.0), "nan-1e300", None, "k2-zero-negative-real"),
    (1, complex(NAN, 1e300), "nan", None, "k1-nan-real"),
    (2, complex(NAN, 1e300), "nan", None, "k2-nan-real-1e300-imag"),
    (1, complex(1.0, NAN), "nan", None, "k1-nan-imag"),
    (2, complex(NAN, 0.0), "nan", None, "k2-nan-real-zero-imag"),
    (1, complex(1e-306, 0.0), "nan", (0, 2), "k1-below-UFL"),
    (2, complex(0.0, -1e-306), "nan", (0, 2), "k2-below-UFL"),
    (1, complex(3e15, 0.0), "nan", (0, 4), "k1-above-AA"),
    (2, complex(0.0, 3e15), "nan", (0, 4), "k2-above-AA"),
    (1, complex(INF, 0.0), "nan", (0, 4), "k1-infinite-real"),
    (2, complex(1.0, -INF), "nan", (0, 4), "k2-infinite-imag"),
    (1, complex(1e8, 0.0), "value", (0, 3), "k1-IERR3-range"),
    (2, complex(-6e7, -4.0), "value", (0, 3), "k2-IERR3-range"),
    (1, complex(0.0, 1000.0), "zero", (1, 0), "k1-K0-underflow-1000i"),
    (2, complex(0.0, -1000.0), "zero", (1, 0), "k2-K0-underflow-minus-1000i"),
    (1, complex(0.0, 1e8), "zero", (1, 3), "k1-underflow-in-IERR3-range"),
    (1, complex(0.0, -698.0), "nan", (0, 2), "k1-continuation-K0-of-minus-zn-underflows"),
    (2, complex(0.0, 698.0), "nan", (0, 2), "k2-continuation-K0-of-minus-zn-underflows"),
    (1, complex(5.0, -1000.0), "nan", (0, 2), "k1-continuation-far"),
]

STATUS = {(0, 0): 0, (0, 1): 7, (0, 2): 3, (0, 3): 5, (0, 4): 6, (1, 0): 2, (1, 3): 2}


@pytest.mark.parametrize(
    "kind, z, expect, driver", [pytest.param(k, z, e, d, id=i) for k, z, e, d, i in FAILURES]
)
def test_failure_table(kind, z, expect, driver):
    v = h0(kind, z)
    if expect == "nan":
        assert is_nan_pair(v)
    elif expect == "nan-1e300":
        assert math.isnan(v.real) and v.imag == 1e300
    elif expect == "zero":
        assert v.real == 0.0 and v.imag == 0.0
    else:
        assert rel_err(kind, z) <= 1e-14
    if driver is not None:
        _, nz, ierr = nt.zbesh(kind, z)
        assert (nz, ierr) == driver
        assert nt.hankel_status(nz, ierr) == STATUS[driver]


@pytest.mark.parametrize(
    "nz, ierr, status",
    [(0, 0, 0), (0, 1, 7), (0, 2, 3), (0, 3, 5), (0, 4, 6), (0, 5, 6), (0, 6, 10), (0, 9, 0),
     (1, 0, 2), (1, 3, 2), (-2, 0, 2), (-2, 5, 2)],
)
def test_hankel_status_codes(nz, ierr, status):
    assert nt.hankel_status(nz, ierr) == status


def test_continuation_route_still_finite_just_before_its_limit():
    """The continuation route gives up near |Im z| = 698 (K0(-zn) underflows or
    fails the underflow screen, counted as overflow); at 697 on the imaginary
    axis and at 695 off it it still delivers H0 ~ 1e301."""
    assert rel_err(1, complex(0.0, -697.0)) <= 1e-14
    assert rel_err(2, complex(3.0, 695.0)) <= 1e-14


def test_scaled_branch_at_680i():
    """Re zn = 680 > ALIM: the scaled branch returns -(2i/pi) K0(680), a normal
    number near 1e-297, within its rounding of ln K0 at the scale of 680."""
    v, nz, ierr = nt.zbesh(1, 680j)
    assert (nz, ierr) == (0, 0)
    with mp.workdps(40):
        r = -2j / mp.pi * mp.besselk(0, 680)
    assert float(abs(mp.mpc(v.real, v.imag) - r) / abs(r)) <= 2 * EPS * 680
    assert 1e-298 < abs(v) < 1e-296
    assert abs(complex(r) - complex(ref(1, 680j))) <= 1e-15 * abs(complex(r))


def test_values_below_about_1e_303_come_back_as_zero():
    assert h0(1, 697j) != 0  # -5.98e-305i still delivered
    assert h0(1, 698j) == 0


# ---------------------------------------------------------------------------
# Signed zeros, the real axis.


@pytest.mark.parametrize("x", [5.0, -5.0, 0.5, -40.0])
@pytest.mark.parametrize("kind", [1, 2])
def test_negative_zero_imag_selects_the_same_route(kind, x):
    a = nt.guarded_hankel0(kind, np.array([complex(x, 0.0)]))
    b = nt.guarded_hankel0(kind, np.array([complex(x, -0.0)]))
    assert a.view(np.uint64).tolist() == b.view(np.uint64).tolist()
    _, nz, ierr = nt.zbesh(kind, complex(x, -0.0))
    assert (nz, ierr) == (0, 0)


@pytest.mark.parametrize("kind, x", [(1, -5.0), (2, -5.0), (1, -0.3), (2, -31.0)])
def test_negative_real_axis_against_mpmath(kind, x):
    """Kind 1 takes the K route there, kind 2 the continuation route (MR = +1)."""
    assert rel_err(kind, complex(x, 0.0)) <= 1e-14


@pytest.mark.parametrize("x", [1e-300, 1e-8, 0.1, 1.0, 2.0, 2.5, 7.0, 28.7, 100.0, 1e3, 1e5])
def test_positive_real_axis_kinds_are_conjugates(x):
    h1 = nt.guarded_hankel0(1, np.array([x]))
    h2 = nt.guarded_hankel0(2, np.array([x]))
    assert h2.view(np.uint64).tolist() == np.conj(h1).view(np.uint64).tolist()
    assert rel_err(1, x) <= 1e-14


def test_kind1_at_one_is_j0_plus_i_y0_to_a_few_ulp():
    v = h0(1, 1.0)
    with mp.workdps(40):
        j = float(mp.besselj(0, 1))
        y = float(mp.bessely(0, 1))
    assert abs(v.real - j) <= 4 * math.ulp(j)
    assert abs(v.imag - y) <= 4 * math.ulp(y)


# ---------------------------------------------------------------------------
# (H0^(1) + H0^(2))/2 = J0 off the real axis; one kind takes each route.
# Against our J0 where J0 itself is accurate (|Im z| <= 3, away from its series
# cancellation just below |z| = 8); against mpmath's J0 also at large |Im z|,
# where J0's recurrence loses digits and the Hankel values are the accurate
# ones.


def half_sum(z):
    return (h0(1, z) + h0(2, z)) / 2


@pytest.mark.parametrize(
    "z",
    [0.3 + 0.1j, -1.7 + 2.9j, 4.0 - 3.0j, -4.5 - 0.01j, 9.0 + 1.0j, -12.3 + 2.2j, 33.0 - 0.5j,
     -150.0 + 3.0j, 0.01 - 0.02j],
)
def test_half_sum_is_our_j0(z):
    h = max(abs(h0(1, z)), abs(h0(2, z)))
    j = complex(nt.bessel_j0(np.array([z]))[0])
    assert abs(half_sum(z) - j) <= 3e-15 * h


@pytest.mark.parametrize("z", [7.3 + 5.0j, 7.3 + 10.0j, -7.3 + 20.0j, 2.0 - 40.0j, 55.0 + 100.0j])
def test_half_sum_is_j0_at_large_imag(z):
    with mp.workdps(40 + int(0.9 * abs(z.imag))):
        j = mp.besselj(0, mp.mpc(z.real, z.imag))
        v = half_sum(z)
        assert float(abs(mp.mpc(v.real, v.imag) - j) / abs(j)) <= 3e-15
