"""The package's surface as a user meets it: wavenumbers from physical inputs, the time
convention checked, NumPy broadcasting, messages that name the argument and say what to
do, one progress bar per call, and tables that pickle and serve repeated points once."""
import copy
import pickle
import re
import sys
import warnings

import mpmath
import numpy as np
import pytest

import near_interface_accel as nia
from near_interface_accel import _fill, _six_table
from package_fakes import FakeClient

LOSSY = 4.58 - 0.98j
GX, GW = np.polynomial.legendre.leggauss(16)


# ---- wavenumbers --------------------------------------------------------------------

def closed_form(frequency, eps_r, sigma, mu_r=1.0):
    """k_0 and k_0 sqrt(mu_r (eps_r - j sigma / (omega eps_0))) at 40 digits, from the
    SI definitions: c exact, mu_0 of CODATA 2018, eps_0 = 1 / (mu_0 c^2)."""
    with mpmath.workdps(40):
        c = mpmath.mpf(299792458)
        mu0 = mpmath.mpf("1.25663706212e-6")
        eps0 = 1 / (mu0 * c**2)
        omega = 2 * mpmath.pi * mpmath.mpf(frequency)
        k0 = omega / c
        km = k0 * mpmath.sqrt(mpmath.mpf(mu_r) * (mpmath.mpf(eps_r)
                                                   - 1j * mpmath.mpf(sigma) / (omega * eps0)))
        return float(k0), complex(km)


@pytest.mark.parametrize("frequency, eps_r, sigma", [
    (1e6, 80.0, 4.0),
    (30e6, 15.0, 0.01),
    (10e6, 4.0, 1e-4),
    (1e3, 15.0, 0.01),
], ids=["sea-water-1MHz", "wet-ground-30MHz", "dry-ground-10MHz", "wet-ground-1kHz"])
def test_wavenumbers_match_the_closed_form(frequency, eps_r, sigma):
    k_p, k_m = nia.wavenumbers(frequency, eps_r, sigma)
    ref_p, ref_m = closed_form(frequency, eps_r, sigma)
    assert isinstance(k_p, float) and isinstance(k_m, complex)
    assert k_p == pytest.approx(ref_p, rel=1e-15)
    assert abs(k_m - ref_m) <= 4e-16 * abs(ref_m)
    assert k_m.real > 0.0 >= k_m.imag


def test_wavenumbers_of_a_good_conductor_decay_over_the_skin_depth():
    # Sea water at 1 kHz: sigma / (omega eps) = 9e5, so k_m = (1 - j) / delta with the
    # skin depth delta = sqrt(2 / (omega mu_0 sigma)) to about 1e-6.
    f, sigma = 1e3, 4.0
    _, k_m = nia.wavenumbers(f, 80.0, sigma)
    delta = np.sqrt(2.0 / (2 * np.pi * f * 1.25663706212e-6 * sigma))
    assert k_m == pytest.approx((1 - 1j) / delta, rel=1e-5)


def test_wavenumbers_broadcast_frequencies_and_grounds():
    f = np.array([1e4, 1e5, 1e6])
    k_p, k_m = nia.wavenumbers(f[:, None], [15.0, 80.0], [0.01, 4.0], mu_r=1.0)
    assert k_p.shape == k_m.shape == (3, 2)
    for i in range(3):
        for j, (e, s) in enumerate([(15.0, 0.01), (80.0, 4.0)]):
            assert k_m[i, j] == nia.wavenumbers(float(f[i]), e, s)[1]
    # |k_m| / k_p of sea water at 10 kHz, 100 kHz and 1 MHz.
    assert np.round(np.abs(k_m[:, 1]) / k_p[:, 1]).tolist() == [2681.0, 848.0, 268.0]


@pytest.mark.parametrize("args, error, message", [
    ((0.0, 15.0, 0.01), ValueError, "frequency = 0.0 must be finite and > 0"),
    (([1e6, -1e6], 15.0, 0.01), ValueError, "frequency[1] = -1000000.0 must be finite and > 0"),
    ((1e6, 15.0, -0.01), ValueError, "sigma = -0.01 must be finite and >= 0"),
    ((1e6, np.nan, 0.01), ValueError, "eps_r = nan must be finite and > 0"),
    ((1e6, 15.0, 0.01, 0.0), ValueError, "mu_r = 0.0 must be finite and > 0"),
    ((1e6, 15 - 1j, 0.01), TypeError, "eps_r must be real, not complex"),
    (("1 MHz", 15.0, 0.01), TypeError, "frequency must be a real number or array, not str"),
], ids=["frequency-zero", "frequency-negative-at-1", "sigma-negative", "eps_r-nan",
        "mu_r-zero", "eps_r-complex", "frequency-string"])
def test_wavenumbers_refuse_unphysical_inputs(args, error, message):
    with pytest.raises(error, match=re.escape(message)):
        nia.wavenumbers(*args)


# ---- the time convention ---------------------------------------------------------

POINT = ([2.0], [0.1], [-0.2])
REFUSED_GROUNDS = [
    (LOSSY.conjugate(), "has Im k_m > 0", "pass k_m.conjugate()"),
    (-LOSSY, "has Re k_m <= 0", "pass the principal root"),    # the other root
    (-LOSSY.conjugate(), "has Re k_m <= 0", "pass the principal root"),
    (-1j, "has Re k_m <= 0", "pass the principal root"),       # k_m^2 = -k_p^2
    (complex(0.0, 0.0), "has Re k_m <= 0", "pass the principal root"),
]
GROUND_IDS = ["other-time-convention", "other-root", "other-root-other-convention",
              "k_m^2=-k_p^2", "k_m-zero"]


@pytest.fixture(scope="module")
def table():
    return nia.SixTable(1.0, LOSSY, 3.0, 0.5, -0.5, tol=1e-6)


@pytest.mark.parametrize("k_m, what, fix", REFUSED_GROUNDS, ids=GROUND_IDS)
def test_grounds_outside_the_convention_are_refused_at_once(monkeypatch, table, k_m, what, fix):
    def planned(*args, **kwargs):
        raise AssertionError("planning started")

    monkeypatch.setattr(_fill, "plan", planned)
    calls = [lambda: nia.six_integrals(1.0, k_m, *POINT, tol=1e-4),
             lambda: nia.six_integrals(1.0, k_m, *POINT, tol=1e-4, table=table),
             lambda: nia.SixTable(1.0, k_m, 1.0, 0.2, -0.2, tol=1e-2)]
    for call in calls:
        with pytest.raises(ValueError) as refused:
            call()
        first = str(refused.value).splitlines()[0]
        assert what in first and fix in first and "e^(+jwt)" in str(refused.value)
        assert len(first) <= 150


@pytest.mark.parametrize("k_m", [LOSSY.conjugate(), -LOSSY], ids=["Im-k_m>0", "Re-k_m<0"])
def test_fills_that_mirror_the_extension_warn_once_and_keep_its_rows(k_m):
    rho, z, zp = np.array([1.0, 2.0]), np.array([0.1, 0.2]), np.array([-0.1, -0.3])
    offsets = np.array([0, 1, 2])
    direct_cols = nia.near_interface_six_columns(1.0, k_m, rho, offsets, z, zp, 2.0, 4, 0.5, 1,
                                                 GX, GW)
    direct_batch = nia.near_interface_six_batch(1.0, k_m, rho, z, zp, 1e-8, 2.0, 40, 0.5, GX, GW)
    calls = [
        (lambda: nia.six_columns_chunked(1.0, k_m, rho, offsets, z, zp, 2.0, 4, 0.5, 1, GX, GW),
         direct_cols),
        (lambda: nia.six_batch_chunked(1.0, k_m, rho, z, zp, 1e-8, 2.0, 40, 0.5, GX, GW),
         direct_batch),
        (lambda: nia.six_columns_dask(FakeClient(), 1.0, k_m, rho, offsets, z, zp, 2.0, 4, 0.5,
                                      1, GX, GW), direct_cols),
    ]
    for call, expected in calls:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            rows = call()
        convention = [w for w in caught if "e^(+jwt)" in str(w.message)]
        assert len(convention) == 1 and convention[0].category is UserWarning
        assert convention[0].filename == __file__
        np.testing.assert_array_equal(rows, expected)
    # The grid's sums agree with the column path to a few ulps (its products run in the
    # BLAS), as on any ground.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        grid = nia.six_grid(1.0, k_m, rho[:1], z[:1], zp[:1], 2.0, 4, 0.5, GX, GW)
    assert len([w for w in caught if "e^(+jwt)" in str(w.message)]) == 1
    np.testing.assert_allclose(grid[0, 0, 0], direct_cols[0], rtol=1e-14)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        nia.six_batch_chunked(1.0, LOSSY, rho, z, zp, 1e-8, 2.0, 40, 0.5, GX, GW)


# ---- broadcasting -------------------------------------------------------------------

def test_points_broadcast_and_rows_match_the_flat_call(table):
    rho = np.linspace(0.5, 2.5, 12).reshape(3, 4)
    z = 0.3
    zp = -np.array([0.05, 0.1, 0.2, 0.4])
    flat = [np.ravel(a) for a in np.broadcast_arrays(rho, z, zp)]
    for call in (lambda *p: nia.six_integrals(1.0, LOSSY, *p, tol=1e-8),
                 lambda *p: nia.six_integrals(1.0, LOSSY, *p, tol=1e-6, table=table),
                 lambda *p: table(*p)):
        rows = call(rho, z, zp)
        assert rows.shape == (3, 4, 6)
        np.testing.assert_array_equal(rows.reshape(12, 6), call(*flat))
        one = call(float(rho[1, 2]), z, float(zp[2]))
        assert one.shape == (6,)
        np.testing.assert_array_equal(one, rows[1, 2])
    assert nia.six_integrals(1.0, LOSSY, np.empty((0, 3)), 0.1, -0.1).shape == (0, 3, 6)


# ---- messages -------------------------------------------------------------------

@pytest.mark.parametrize("args, error, message", [
    ((1.0, LOSSY, [1.0, 2.0, 3.0], [0.1, 0.1, -0.2], -0.1), ValueError,
     "z[2] = -0.2 < 0: the field point must be at z >= 0 (did you swap z and zp?)"),
    ((1.0, LOSSY, 1.0, [[0.1, 0.2], [0.0, 0.3]], [-0.1, 0.2]), ValueError,
     "zp[1] = 0.2 > 0: the source must be at zp <= 0 (did you swap z and zp?)"),
    ((1.0, LOSSY, [[1.0, -1.0]], 0.1, -0.1), ValueError,
     "rho[0, 1] = -1.0 < 0: the horizontal distance must be >= 0"),
    ((1.0, LOSSY, [1.0, np.nan], 0.1, -0.1), ValueError,
     "rho[1] = nan: every coordinate must be a finite number"),
    ((1.0, LOSSY, [1.0, 0.0], 0.0, 0.0), ValueError,
     "point 1 is at rho = z = zp = 0, where the integrals are infinite"),
    ((1.0, LOSSY, [1.0, 2.0, 3.0], [0.1, 0.2], -0.1), ValueError,
     "rho, z and zp must broadcast together, got shapes (3,), (2,), ()"),
    ((1.0, np.array([LOSSY]), 1.0, 0.1, -0.1), TypeError,
     "k_m must be a complex number, not ndarray of shape (1,)"),
    ((np.array([1.0, 2.0]), LOSSY, 1.0, 0.1, -0.1), TypeError,
     "k_p must be a real number, not ndarray of shape (2,)"),
    ((1.0, LOSSY, "far", 0.1, -0.1), TypeError,
     "rho must be a real number or array of them, not str"),
    ((1.0, LOSSY, 30.0, 100.0, 0.0), ValueError,
     "no tol can be met at rho = 30 with z - zp = 100: the point lies beyond the heights "
     "measured against references; check the units"),
    ((1.0, 30000.0 - 3000j, 1.0, 0.1, -0.1), ValueError,
     "no tol can be met here; check the units of k_p and k_m"),
    ((1.0, 1000.0 - 100j, 1.0, 0.1, -0.1), ValueError,
     "only the cut route was measured, and not there; check the units"),
    # Off the cut route (its cuts too close), at rho kmax = 500.
    ((1.0, 1.0002 - 0.001j, 500.0, 0.0, -0.01), ValueError,
     "tol = 1e-12 cannot be met at rho = 500: loosen tol to at least"),
], ids=["z-swapped", "zp-positive-2d", "rho-negative-2d", "rho-nan", "R-zero", "no-broadcast",
        "k_m-array", "k_p-array", "rho-string", "beyond-every-reach", "contrast",
        "strong-contrast-too-close", "tol-too-tight"])
def test_messages_name_the_argument_and_say_what_to_do(args, error, message):
    with pytest.raises(error) as refused:
        nia.six_integrals(*args, tol=1e-12 if "loosen" in message else 1e-6)
    first = str(refused.value).splitlines()[0]
    assert message in first
    assert len(first) <= 160


# ---- progress ---------------------------------------------------------------------

def test_one_bar_per_call_over_the_users_points(monkeypatch, capsys):
    # The plain line (tqdm left out): one bar, closed once, counting the caller's points,
    # while the call runs the column path, the cut route and the batch path over the
    # distinct points only.
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    rho = np.concatenate([np.full(50, 0.5), np.full(50, 40.0), np.linspace(1, 3, 20)])
    z = np.tile(np.linspace(0.0, 0.2, 10), 12)
    zp = np.tile(-np.linspace(0.01, 0.1, 5), 24)
    rho, z, zp = np.tile(rho, 2), np.tile(z, 2), np.tile(zp, 2)   # every point twice
    nia.six_integrals(1.0, LOSSY, rho, z, zp, tol=1e-8, progress=True)
    err = capsys.readouterr().err
    assert err.count("\n") == 1
    assert f"{rho.size}/{rho.size} points" in err.splitlines()[-1]


# ---- tables -----------------------------------------------------------------------

def test_a_table_pickles_and_deep_copies_with_identical_rows(table):
    rho, z, zp = np.linspace(0, 3, 50), np.linspace(0, 0.5, 50), -np.linspace(0, 0.5, 50)[::-1]
    rho[0] = 1.0
    rows = table(rho, z, zp)
    for twin in (pickle.loads(pickle.dumps(table)), copy.deepcopy(table)):
        assert isinstance(twin, nia.SixTable) and repr(twin) == repr(table)
        np.testing.assert_array_equal(twin(rho, z, zp), rows)


def test_the_table_path_serves_repeated_points_once(monkeypatch, table):
    rng = np.random.default_rng(7)
    inside = (3.0 * rng.random(40), 0.5 * rng.random(40), -0.5 * rng.random(40))
    outside = (np.full(10, 5.0), 0.5 * rng.random(10), -0.5 * rng.random(10))
    pts = [np.concatenate([a, b]) for a, b in zip(inside, outside)]
    repeat = np.concatenate([np.arange(50), rng.integers(0, 50, 150)])
    many = [a[repeat] for a in pts]
    seen = {"table": 0, "computed": 0}
    read, computed = _six_table.SixTable._rows, _fill.rows_without_table

    def reading(self, rho, *args):
        seen["table"] += len(rho)
        return read(self, rho, *args)

    def computing(kp, km, rho, *args):
        seen["computed"] += len(rho)
        return computed(kp, km, rho, *args)

    monkeypatch.setattr(_six_table.SixTable, "_rows", reading)
    import near_interface_accel._front as front
    monkeypatch.setattr(front, "rows_without_table", computing)
    rows = nia.six_integrals(1.0, LOSSY, *many, tol=1e-6, table=table)
    assert seen == {"table": 40, "computed": 10}
    once = nia.six_integrals(1.0, LOSSY, *pts, tol=1e-6, table=table)
    np.testing.assert_array_equal(rows, once[repeat])
