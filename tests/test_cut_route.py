"""The cut route (near_interface_accel._tables.route_rows): the real-axis integral turned
onto the imaginary axis and hairpins around the vertical branch cuts.

References (none from the code under test): the dense and held-out mpmath rows
(tests/band_reference.py, tests/holdout_reference.py: the same route at 30 digits, whose
contour deformation was checked there against the real-axis route), mpmath rows far
from the interface (tests/height_reference.py, both routes), the one-medium closed form, and the extension's column path at p = 7 (a different contour, along the
real axis) where that path is accurate, for grounds the references do not cover: very
lossy ones, whose pole of T2 comes close to the hairpin at k_p, and strong contrasts.
"""
import numpy as np
import pytest

import _near_interface_accel as accel
from near_interface_accel import _tables
from band_reference import load as load_band
from columns_reference import homogeneous_row
from height_reference import load as load_height
from holdout_reference import load as load_holdout

GX, GW = np.polynomial.legendre.leggauss(16)
SCALE_POWERS = np.array([1, -1, 0, 1, 1, 1])


def _route(k_p, k_m, rho, z, zp, n_threads=1):
    return _tables.route_rows(k_p, k_m, [rho], [0, 1], [z], [zp], GX, GW, n_threads)[0]


def _error(got, ref):
    ref = np.asarray(ref, dtype=complex)
    return np.abs(got - ref).max() / np.abs(ref).max()


@pytest.mark.parametrize("scale", [1.0, 2.0**-10, 64.0], ids=["units", "scaled-2^-10", "scaled-2^6"])
def test_rows_match_the_mpmath_rows_of_every_ground(scale):
    rows = list(load_band()) + list(load_holdout())
    errors = [_error(_route(r["k_p"] * scale, r["k_m"] * scale, r["rho"] / scale, r["z"] / scale,
                            r["zp"] / scale),
                     np.asarray(r["row"]) * scale ** SCALE_POWERS) for r in rows]
    assert max(errors) <= 2e-13, max(errors)


@pytest.mark.parametrize("rho, z, zp", [
    (300.0, 0.0, 0.0), (300.0, 0.05, -0.05), (3000.0, 0.0, -1e-3), (3000.0, 2.0, -3.0),
])
def test_one_medium_matches_the_closed_form(rho, z, zp):
    assert _error(_route(1.0, 1.0, rho, z, zp), homogeneous_row(1.0, rho, z, zp)) <= 1e-12


@pytest.mark.parametrize("k_m", [
    5 * np.exp(-0.78j),            # pole of T2 just across the cut at k_p
    30 * np.exp(-0.7853981j),      # arg k_m at -pi/4 to 1e-7
    300 * np.exp(-0.6j),           # strong contrast, pole 6e-6 from k_p
    1.002 + 0j,                    # lossless, the two branch points 2e-3 apart
    1.002 - 0.5j,                  # cut of k_m 2e-3 beside the hairpin at k_p
    0.3 * np.exp(-0.5j),           # weak contrast, lossy
], ids=["pole-near-cut", "arg-pi/4", "contrast-300", "near-one-medium", "cut-beside-hairpin",
        "weak-contrast"])
@pytest.mark.parametrize("z, zp", [(0.0, 0.0), (0.01, -0.02)])
def test_rows_match_the_column_path_on_hard_grounds(k_m, z, zp):
    rho = 150.0 / max(abs(k_m), 1.0)
    ref = accel.near_interface_six_columns(1.0, k_m, [rho], [0, 1], [z], [zp], 2.0, 7, 0.5, 1,
                                           GX, GW)[0]
    assert _error(_route(1.0, k_m, rho, z, zp), ref) <= 2e-12


@pytest.mark.parametrize("scale", [1.0, 2.0**-10], ids=["units", "scaled-2^-10"])
def test_rows_far_from_the_interface_match_mpmath(scale):
    # Heights where the hairpins' decay factor first grows by e^0.5 .. e^2 and the rows
    # are small (down to 2.5e-8; the real-axis paths are off by up to 5e-11 there).
    rows = load_height()
    assert len(rows) == 5
    for r in rows:
        got = _route(r["k_p"] * scale, r["k_m"] * scale, r["rho"] / scale, r["z"] / scale,
                     r["zp"] / scale)
        assert _error(got, np.asarray(r["row"]) * scale ** SCALE_POWERS) <= 1e-13, r["regime"]


@pytest.mark.parametrize("k_m, rho_k", [(0.5 - 0.05j, 3000.0), (4.58 - 0.98j, 100.0)],
                         ids=["weak-contrast-far", "dense-ground-near"])
def test_heights_at_the_growth_cap_lose_nothing(k_m, rho_k):
    # dz^2 kmax / (2 rho) = 16, the largest the package sends here: the hairpins'
    # integrand first rises by up to e^16.  The reference is the same route at 30 digits
    # (its contour was checked against the real-axis route in tests/height_reference.py;
    # the deformation does not depend on the height), so this checks the rounding and
    # the panels.
    mp = pytest.importorskip("mpmath")
    from far_field_reference import cut_route
    kmax = max(abs(k_m), 1.0)
    rho = rho_k / kmax
    dz = np.sqrt(2.0 * rho * 16.0 / kmax)
    z, zp = 0.4 * dz, -0.6 * dz
    with mp.workdps(30):
        ref = [complex(v) for v in cut_route(1.0, k_m, rho, z, zp)]
    assert _error(_route(1.0, k_m, rho, z, zp), ref) <= 1e-13


def test_columns_threads_and_chunks_give_identical_rows():
    rng = np.random.default_rng(5)
    rho = np.array([40.0, 250.0, 1200.0])
    sizes = np.array([7, 1, 30])
    offsets = np.concatenate([[0], np.cumsum(sizes)])
    z, zp = rng.uniform(0, 0.5, 38), -rng.uniform(0, 0.5, 38)
    k_m = 3.5 - 0.5j
    one = _tables.route_rows(1.0, k_m, rho, offsets, z, zp, GX, GW, 1)
    two = _tables.route_rows(1.0, k_m, rho, offsets, z, zp, GX, GW, 2)
    assert np.array_equal(one, two)
    # Each member's row depends on its column's largest height only through the
    # table's extent; alone in a column of its own it agrees to rounding.
    last = _tables.route_rows(1.0, k_m, rho[2:], [0, 30], z[8:], zp[8:], GX, GW, 1)
    assert np.array_equal(last, one[8:])
    alone = np.array([_route(1.0, k_m, 40.0, a, b) for a, b in zip(z[:7], zp[:7])])
    assert np.abs(alone - one[:7]).max() <= 1e-14 * np.abs(one[:7]).max()


@pytest.mark.parametrize("change, message", [
    (dict(k_m=2 + 0.1j), "Re k_m > 0 >= Im k_m"),
    (dict(k_m=-2 - 0.1j), "Re k_m > 0 >= Im k_m"),
    (dict(k_p=0.0), "finite k_p > 0"),
    (dict(k_m=1.0 - 1e-6j), "needs \\|Re k_m - k_p\\| >= 1e-3 k_p"),
    (dict(k_m=1.0005 + 0j), "needs \\|Re k_m - k_p\\| >= 1e-3 k_p"),
    (dict(rho=[0.0]), "finite rho > 0"),
    (dict(rho=[np.inf]), "finite rho > 0"),
    (dict(rho=[0.1]), "rho kmax >= 1"),
    (dict(z=[90.0]), "dz\\^2 kmax / \\(2 rho\\) <= 64"),
    (dict(z=[-0.1]), "finite z >= 0 >= zp"),
    (dict(zp=[np.nan]), "finite z >= 0 >= zp"),
    (dict(offsets=[0, 2]), "offsets must run from 0 to len\\(z\\)"),
    (dict(offsets=[0]), "offsets must have len\\(rho\\) \\+ 1 entries"),
    (dict(zp=[-0.1, -0.2]), "z and zp must have one length"),
], ids=["active-ground", "negative-re", "k_p-zero", "cuts-on-one-line", "cuts-too-near", "rho-zero", "rho-inf", "rho-small", "too-high", "z-below", "zp-nan",
        "offsets-end", "offsets-length", "lengths"])
def test_arguments_outside_the_route_are_refused(change, message):
    args = dict(k_p=1.0, k_m=2 - 0.1j, rho=[100.0], offsets=[0, 1], z=[0.1], zp=[-0.1])
    args.update(change)
    with pytest.raises(ValueError, match=message):
        _tables.route_rows(args["k_p"], args["k_m"], args["rho"], args["offsets"], args["z"],
                           args["zp"], GX, GW, 1)
