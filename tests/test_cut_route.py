"""The cut route (near_interface_accel._tables.route_rows): the real-axis integral turned
onto the imaginary axis and hairpins around the vertical branch cuts.

References (none from the code under test): the dense and held-out mpmath rows
(tests/band_reference.py, tests/holdout_reference.py: the same route at 30 digits, whose
contour deformation was checked there against the real-axis route), mpmath rows far
from the interface (tests/height_reference.py, both routes), mpmath rows at tall points
of strong grounds (tests/tall_route_reference.py: both hairpins, each row twice with its
panels halved), the one-medium closed form, and the extension's column path at p = 7 (a different contour, along the
real axis) where that path is accurate, for grounds the references do not cover: very
lossy ones, whose pole of T2 comes close to the hairpin at k_p, and strong contrasts.
"""
import numpy as np
import pytest

import _near_interface_accel as accel
from near_interface_accel import _rule, _settings, _tables
from band_reference import load as load_band
from columns_reference import homogeneous_row, homogeneous_row_mp
from height_reference import load as load_height
from holdout_reference import load as load_holdout
from tall_route_reference import load as load_tall_route

GX, GW = np.polynomial.legendre.leggauss(16)
SCALE_POWERS = np.array([1, -1, 0, 1, 1, 1])


TIGHT = 1e-13  # the route laid well below every tol the front door accepts
LEVELS = [1e-6, 1e-8, 1e-10, 1e-12]
LEVEL_IDS = ["tol-1e-6", "tol-1e-8", "tol-1e-10", "tol-1e-12"]


def _route(k_p, k_m, rho, z, zp, n_threads=1, tol=TIGHT, gx=GX, gw=GW):
    return _tables.route_rows(k_p, k_m, [rho], [0, 1], [z], [zp], gx, gw, tol, n_threads)[0]


def _error(got, ref):
    ref = np.asarray(ref, dtype=complex)
    return np.abs(got - ref).max() / np.abs(ref).max()


@pytest.mark.parametrize("scale", [1.0, 2.0**-10, 64.0], ids=["units", "scaled-2^-10", "scaled-2^6"])
def test_rows_match_the_mpmath_rows_of_every_ground(scale):
    rows = list(load_band()) + list(load_holdout())
    errors = [_error(_route(r["k_p"] * scale, r["k_m"] * scale, r["rho"] / scale, r["z"] / scale,
                            r["zp"] / scale),
                     np.asarray(r["row"]) * scale ** SCALE_POWERS) for r in rows]
    # 1.1e-13 at worst up to rho kmax = 5e4; beyond, up to 1e6, the rounding of the
    # Hankel arguments rho lambda (up to 4.2e-13, weak contrast, units scaled by 2^-10).
    assert max(errors) <= 5e-13, max(errors)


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


@pytest.mark.parametrize("tol", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("k_m", [1.00099 - 1e-6j, 1.0005 - 1e-3j, 1.0005 - 0.1j],
                         ids=["cuts-9.9e-4-apart", "cuts-5e-4-apart", "cuts-5e-4-apart-lossy"])
def test_cuts_just_under_1e_3_apart_within_tol(k_m, tol):
    # The front door sends these from rho kmax 100 on; the column path at p = 7 is
    # accurate to 3e-13 there.
    rho = 300.0 / abs(k_m)
    for z, zp in [(0.0, 0.0), (0.01, -0.02), (0.3, -0.2)]:
        ref = accel.near_interface_six_columns(1.0, k_m, [rho], [0, 1], [z], [zp], 2.0, 7, 0.5,
                                               1, GX, GW)[0]
        assert _error(_route(1.0, k_m, rho, z, zp, **_laid(tol)), ref) <= tol / _settings.SAFETY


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


def _high_heights(level, kmax):
    """The highest heights the front door sends to the route laid for level, at rho
    kmax 1000, just within the caps: one-sided with growth dz^2 kmax / (2 rho) = 15.99
    where that region serves tol = level, else 11.99; shared (z = -zp) with side growth
    max(z, -zp)^2 kmax / (2 rho) = 11.99 (total 47.96) where that region serves it, else
    7.99 (31.96)."""
    loose = level >= 1e-10
    dz = np.sqrt(2.0 * 1000.0 * (15.99 if loose else 11.99)) / kmax
    side = np.sqrt(2.0 * 1000.0 * (11.99 if loose else 7.99)) / kmax
    return {"one-sided-top": (dz, 0.0), "one-sided-bottom": (0.0, -dz), "shared": (side, -side)}


@pytest.mark.parametrize("tol", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("heights", ["one-sided-top", "one-sided-bottom", "shared"])
@pytest.mark.parametrize("k_m", [0.7 + 0j, 2.0 + 0j], ids=["k_m-0.7", "k_m-2"])
def test_high_columns_within_tol_at_every_level(k_m, heights, tol):
    # The side whose root flips along a hairpin rises by up to e^16 before the Hankel
    # factor wins, so both the Gaussian and that side's exponential vary across each
    # panel; laid for tol with its level's rule, the route stays within a third of it.
    # The reference is the column path at p = 8 (along the real axis, a different
    # contour); that it agrees with the batch path at rtol 1e-10 to 1e-12 is checked
    # first (on these rows they differ by 6e-15 to 3e-13).
    kmax = max(abs(k_m), 1.0)
    rho = 1000.0 / kmax
    z, zp = _high_heights(tol, kmax)[heights]
    assert _rule.route_columns(np.array([rho]), np.array([max(z, -zp)]), np.array([z - zp]),
                                1.0, k_m, tol)[0]
    ref = accel.near_interface_six_columns(1.0, k_m, [rho], [0, 1], [z], [zp], 2.0, 8, 0.5, 1,
                                           GX, GW)[0]
    batch = accel.near_interface_six_batch(1.0, k_m, [rho], [z], [zp], 1e-10, 2.0, 40, 0.5,
                                           GX, GW)[0]
    assert _error(batch, ref) <= 1e-12
    err = _error(_route(1.0, k_m, rho, z, zp, **_laid(tol)), ref)
    assert err <= tol / _settings.SAFETY, err


TIGHTEST_8 = [1e-6, 1e-8, 1e-10, 1.2e-12]    # h <= 8: the smallest tol of each level
TIGHTEST_12 = [1e-6, 1e-8, 1e-10, 1.1e-11]   # h <= 12


@pytest.mark.parametrize("k_m, s_p, s_m, tols", [
    (20 - 15j, 7.99, 7.99, TIGHTEST_8),       # whole height's growth 230
    (20 - 15j, 11.99, 11.99, TIGHTEST_12),    # 345
    (60 - 20j, 7.9, 7.99, TIGHTEST_8),        # 634, near the cap of 640 on it
    (60 - 20j, 7.0, 11.99, TIGHTEST_12),      # 600
], ids=["20-15i-h7.99", "20-15i-h11.99", "60-20i-h7.99", "60-20i-h11.99"])
def test_highest_columns_per_hairpin_within_tol_at_every_level(k_m, s_p, s_m, tols):
    # Points as high as the per-hairpin regions go at rho kmax 1000 (z^2 k_p / (2 rho)
    # = s_p, zp^2 |k_m| / (2 rho) = s_m), each region at the smallest tol of each level
    # it serves.  The reference is the column path at p = 8, checked first against the
    # batch path (as in test_high_columns_within_tol_at_every_level).
    rho = 1000.0 / abs(k_m)
    z, zp = np.sqrt(2.0 * rho * s_p), -np.sqrt(2.0 * rho * s_m / abs(k_m))
    ref = accel.near_interface_six_columns(1.0, k_m, [rho], [0, 1], [z], [zp], 2.0, 8, 0.5, 1,
                                           GX, GW)[0]
    batch = accel.near_interface_six_batch(1.0, k_m, [rho], [z], [zp], 1e-10, 2.0, 40, 0.5,
                                           GX, GW)[0]
    assert _error(batch, ref) <= 1e-12
    for tol in tols:
        assert _rule.route_columns(np.array([rho]), np.array([max(z, -zp)]), np.array([z - zp]),
                                    1.0, k_m, tol, deep=np.array([-zp]))[0], tol
        err = _error(_route(1.0, k_m, rho, z, zp, **_laid(tol)), ref)
        assert err * _settings.SAFETY <= tol, (tol, err)


def test_columns_threads_and_chunks_give_identical_rows():
    rng = np.random.default_rng(5)
    rho = np.array([40.0, 250.0, 1200.0])
    sizes = np.array([7, 1, 30])
    offsets = np.concatenate([[0], np.cumsum(sizes)])
    z, zp = rng.uniform(0, 0.5, 38), -rng.uniform(0, 0.5, 38)
    k_m = 3.5 - 0.5j
    one = _tables.route_rows(1.0, k_m, rho, offsets, z, zp, GX, GW, TIGHT, 1)
    two = _tables.route_rows(1.0, k_m, rho, offsets, z, zp, GX, GW, TIGHT, 2)
    assert np.array_equal(one, two)
    # Each member's row depends on its column's largest height only through the
    # table's extent; alone in a column of its own it agrees to rounding.
    last = _tables.route_rows(1.0, k_m, rho[2:], [0, 30], z[8:], zp[8:], GX, GW, TIGHT, 1)
    assert np.array_equal(last, one[8:])
    alone = np.array([_route(1.0, k_m, 40.0, a, b) for a, b in zip(z[:7], zp[:7])])
    assert np.abs(alone - one[:7]).max() <= 1e-14 * np.abs(one[:7]).max()


@pytest.mark.parametrize("tol", [1e-6, 1e-8, 1e-10, 2e-12],
                         ids=["tol-1e-6", "tol-1e-8", "tol-1e-10", "tol-2e-12"])
def test_tall_points_within_tol_where_each_hairpin_grows_little(tol):
    # Along the hairpin at k_p only the field point's factor rises (z^2 k_p / (2 rho)),
    # along the one at k_m only the source's (zp^2 |k_m| / (2 rho)): at most 6.1 here,
    # where the total growth dz^2 kmax / (2 rho) runs from 18 to 360 (beyond the route's
    # old limit of 64 on it).  The front door sends these points to the route at each tol.
    for r in load_tall_route():
        rho, z, zp = np.array([r["rho"]]), r["z"], r["zp"]
        assert _rule.route_columns(rho, np.array([max(z, -zp)]), np.array([z - zp]), 1.0,
                                    r["k_m"], tol, deep=np.array([-zp]))[0], r
        err = _error(_route(1.0, r["k_m"], r["rho"], z, zp, **_laid(tol)), r["row"])
        assert err * _settings.SAFETY <= tol, (r["regime"], r["rho"], err)


@pytest.mark.parametrize("k_m, z, zp, accepted", [
    (2 - 0.1j, [113.049], [0.0], True),        # z^2 k_p / (2 rho) = 63.9, total 127.8
    (2 - 0.1j, [113.226], [0.0], False),       # 64.1
    (2 - 0.1j, [0.0], [-79.887], True),        # zp^2 |k_m| / (2 rho) = 63.9
    (2 - 0.1j, [0.0], [-80.013], False),       # 64.1
    (2 - 0.1j, [113.049, 0.0], [0.0, -79.887], True),  # both members of one column at 63.9
    (1.0 + 0j, [56.5], [-56.5], True),         # one medium: dz^2 k / (2 rho) = 63.8
    (1.0 + 0j, [57.0], [-57.0], False),        # 65.0, each side alone 16.2
], ids=["top-63.9", "top-64.1", "bottom-63.9", "bottom-64.1", "both-members-63.9",
        "one-medium-63.8", "one-medium-65"])
def test_route_check_limits_each_hairpins_growth(k_m, z, zp, accepted):
    args = (1.0, k_m, [100.0], [0, len(z)], z, zp, GX, GW, 1e-10, 1)
    if accepted:
        rows = _tables.route_rows(*args)
        assert rows.shape == (len(z), 6) and np.isfinite(rows).all() and (rows != 0).any()
    else:
        with pytest.raises(ValueError, match="the cut route needs z\\^2 k_p / \\(2 rho\\) <= 64 "
                           "and zp\\^2 \\|k_m\\| / \\(2 rho\\) <= 64"):
            _tables.route_rows(*args)


@pytest.mark.parametrize("change, message", [
    (dict(k_m=2 + 0.1j), "Re k_m > 0 >= Im k_m"),
    (dict(k_m=-2 - 0.1j), "Re k_m > 0 >= Im k_m"),
    (dict(k_p=0.0), "finite k_p > 0"),
    (dict(k_m=1.0 - 1e-6j), "needs \\|Re k_m - k_p\\| >= 1e-4 k_p"),
    (dict(k_m=1.00005 + 0j), "needs \\|Re k_m - k_p\\| >= 1e-4 k_p"),
    (dict(rho=[0.0]), "finite rho > 0"),
    (dict(rho=[np.inf]), "finite rho > 0"),
    (dict(rho=[0.1]), "1 <= rho kmax <= 1e7"),
    (dict(rho=[1e16]), "1 <= rho kmax <= 1e7"),
    (dict(rho=[5.1e6]), "1 <= rho kmax <= 1e7"),
    (dict(z=[120.0]), "z\\^2 k_p / \\(2 rho\\) <= 64"),
    (dict(tol=1e-16), "1e-15 <= tol <= 0.1"),
    (dict(tol=0.5), "1e-15 <= tol <= 0.1"),
    (dict(tol=float("nan")), "1e-15 <= tol <= 0.1"),
    # Degenerate media: the table's size is found, and refused, before anything is laid.
    (dict(k_p=1e-300, k_m=3.0, rho=[151.809], z=[0.275525], zp=[-0.275671]), "more than 2\\^20 nodes"),
    (dict(k_p=1e-12, k_m=3.0, rho=[151.809], z=[0.772798], zp=[-0.219645]), "more than 2\\^20 nodes"),
    (dict(k_p=1e-300, k_m=1.0 + 0j, rho=[1e300], z=[0.0], zp=[0.0]), "1 <= rho kmax <= 1e7"),
    (dict(k_p=1.0, k_m=1e300 + 0j, rho=[1.0], z=[0.0], zp=[0.0]), "1 <= rho kmax <= 1e7"),
    (dict(z=[-0.1]), "finite z >= 0 >= zp"),
    (dict(zp=[np.nan]), "finite z >= 0 >= zp"),
    (dict(offsets=[0, 2]), "offsets must run from 0 to len\\(z\\)"),
    (dict(offsets=[0]), "offsets must have len\\(rho\\) \\+ 1 entries"),
    (dict(zp=[-0.1, -0.2]), "z and zp must have one length"),
], ids=["active-ground", "negative-re", "k_p-zero", "cuts-on-one-line", "cuts-too-near",
        "rho-zero", "rho-inf", "rho-small", "rho-1e16", "rho-beyond-1e7", "too-high",
        "tol-below", "tol-above", "tol-nan", "k_p-1e-300", "k_p-1e-12", "k_p-1e-300-far",
        "k_m-1e300", "z-below", "zp-nan", "offsets-end", "offsets-length", "lengths"])
def test_arguments_outside_the_route_are_refused(change, message):
    args = dict(k_p=1.0, k_m=2 - 0.1j, rho=[100.0], offsets=[0, 1], z=[0.1], zp=[-0.1], tol=TIGHT)
    args.update(change)
    with pytest.raises(ValueError, match=message):
        _tables.route_rows(args["k_p"], args["k_m"], args["rho"], args["offsets"], args["z"],
                           args["zp"], GX, GW, args["tol"], 1)
    if "offsets" not in change and "zp" not in change and "z" not in change:
        # The node count refuses what the rows refuse, with the same message.
        with pytest.raises(ValueError, match=message):
            _tables.route_nodes(args["rho"], args["k_p"], args["k_m"],
                                [args["z"][0] - args["zp"][0]], GX, GW, args["tol"])


def _laid(tol):
    return _rule.route_rule(tol)


def _rows_at(rows, scale, tol):
    rule = _laid(tol)
    return np.array([_error(_route(r["k_p"] * scale, r["k_m"] * scale, r["rho"] / scale,
                                   r["z"] / scale, r["zp"] / scale, **rule),
                            np.asarray(r["row"]) * scale ** SCALE_POWERS) for r in rows])


def _served(rows):
    """The rows the front door sends to the route (its ground, range and heights, at the
    loosest tol, whose heights are the widest)."""
    return [r for r in rows
            if _rule.route_columns(np.array([r["rho"]]), np.array([max(r["z"], -r["zp"])]),
                                    np.array([r["z"] - r["zp"]]), r["k_p"], r["k_m"],
                                    _settings.TOL_MAX)[0]]


@pytest.mark.parametrize("scale", [1.0, 2.0**-10, 64.0], ids=["units", "scaled-2^-10", "scaled-2^6"])
@pytest.mark.parametrize("tol", LEVELS, ids=LEVEL_IDS)
def test_rows_laid_for_tol_stay_within_it(tol, scale):
    # Each level with the rule size the front door lays it with, on every mpmath row the
    # route serves: the dense rows (to rho kmax 1e6), the held-out rows and the rows far
    # from the interface.  A third of tol: the front door's SAFETY.
    rows = _served(list(load_band()) + list(load_holdout()) + list(load_height()))
    assert len(rows) > 600
    errors = _rows_at(rows, scale, tol)
    assert errors.max() <= tol / _settings.SAFETY, errors.max()


@pytest.mark.parametrize("tol", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("rho_k, z, zp", [(10.0, 0.25, -0.75), (30.0, 1e-5, 0.0), (300.0, 0.0, 0.0),
                                          (3e4, 0.5, -0.5), (3e5, 0.1, -0.1), (1e6, 0.0, -1.0)],
                         ids=["rho-k-10", "rho-k-30", "rho-k-300", "rho-k-3e4", "rho-k-3e5",
                              "rho-k-1e6"])
def test_one_medium_within_tol_at_every_distance(tol, rho_k, z, zp):
    pytest.importorskip("mpmath")
    rule = _laid(tol)
    ref = homogeneous_row_mp(1.0, rho_k, z, zp)
    assert np.abs(ref - homogeneous_row(1.0, rho_k, z, zp)).max() <= 1e-9 * np.abs(ref).max()
    err = _error(_route(1.0, 1.0, rho_k, z, zp, **rule), ref)
    assert err <= tol / _settings.SAFETY, err


def test_nodes_follow_tol():
    # Fewer nodes for a looser tol (one column, rho kmax 4.7e3), a few hundred at most
    # where the former worst-case layout laid 2,400 and more.  (Not strictly monotone:
    # a looser tol allows longer panels, and a feature of the kernel that comes within a
    # panel's length of the hairpin then gets its own graded edges.)
    counts = [float(_tables.route_nodes([1000.0], 1.0, 4.58 - 0.98j, [1.0], **_laid(t))[0])
              for t in LEVELS]
    assert counts[0] < counts[-1] / 2 and max(counts) <= 400, counts


@pytest.mark.parametrize("build", [0, 1, 2], ids=["generic", "avx2", "avx512"])
@pytest.mark.parametrize("k_m, rho", [(4.58 - 0.98j, 700.0), (3.0 + 0j, 20.0), (1.0 + 0j, 5e4)],
                         ids=["lossy", "lossless-near", "one-medium-far"])
def test_member_loop_builds_give_identical_rows(build, k_m, rho):
    nt = pytest.importorskip("_near_interface_testing")
    rng = np.random.default_rng(11)
    z, zp = rng.uniform(0, 0.6, 21), -rng.uniform(0, 0.6, 21)
    rule = _laid(1e-10)
    rows = nt.route_rows_in_build(1.0, k_m, rho, z, zp, rule["gx"], rule["gw"], rule["tol"], build, 5)
    if rows is None:
        pytest.skip("the processor cannot run this build")
    one = _tables.route_rows(1.0, k_m, [rho], [0, 21], z, zp, rule["gx"], rule["gw"], rule["tol"], 1)
    two = _tables.route_rows(1.0, k_m, [rho], [0, 21], z, zp, rule["gx"], rule["gw"], rule["tol"], 2)
    assert np.array_equal(rows.view(np.uint64), one.view(np.uint64))
    assert np.array_equal(one.view(np.uint64), two.view(np.uint64))
    ref = nt.route_rows_in_build(1.0, k_m, rho, z, zp, rule["gx"], rule["gw"], rule["tol"], 0, 1)
    assert np.array_equal(rows.view(np.uint64), ref.view(np.uint64))
