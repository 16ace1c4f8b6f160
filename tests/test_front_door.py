"""near_interface_accel.six_integrals: rows within tol against independent references,
grouping and order, the refusal of tolerances double precision cannot deliver, and the
argument errors.

References (none from the code under test):
- far-field rows, mpmath at 30 digits along two contours (tests/far_field_reference.py);
- one medium (k_m = k_p) in closed form (tests/columns_reference.homogeneous_row);
- mpmath rows of the hard regimes (tests/front_door_reference.py);
- mpmath rows far from the interface (tests/height_reference.py), and near the source
  axis up to z - zp = 200 / kmax (tests/tall_reference.py);
- mpmath rows at many distances per ground between rho kmax = 1e2 and 5e4
  (tests/band_reference.py), where the error swings between nearby distances, and at
  random geometries the rule was not derived from (tests/holdout_reference.py);
- the same rows in scaled units: with k -> s k and lengths -> lengths / s the six
  integrals scale as s, 1/s, 1, s, s, s (substitute lambda = s mu in each integral), so
  a reference scales exactly when s is a power of 2.
The row error is the largest |error| of a row over the row's largest modulus.
"""
import re

import numpy as np
import pytest

import _near_interface_accel as accel
import near_interface_accel as nia
from columns_reference import homogeneous_row
from far_field_reference import load as load_far
from band_reference import load as load_band
from front_door_reference import load as load_mp
from height_reference import load as load_height
from holdout_reference import load as load_holdout
from tall_reference import load as load_tall
from tall_route_reference import load as load_tall_route
from near_interface_accel import _fill, _reach, _rule, _settings, _tables

SCALE_POWERS = np.array([1, -1, 0, 1, 1, 1])
GX16, GW16 = np.polynomial.legendre.leggauss(16)


def _far(rho, dz):
    return [("far field", 1.0, r["k_m"], r["rho"], r["z"], r["zp"], r["row"])
            for r in load_far() if r["rho"] == rho and np.isclose(r["z"] - r["zp"], dz)]


def _one(k, rho, z, zp):
    return [("one medium", k, complex(k), rho, z, zp, homogeneous_row(k, rho, z, zp))]


def _band(regime, rho):
    """The dense rows of one ground at one distance, on the interface and at z - zp = 0.3."""
    return [(r["regime"], r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"], r["row"])
            for r in load_band()
            if r["regime"] == regime and r["rho"] == rho and r["z"] in (0.0, 0.1)]


def _scaled(rows, s):
    return [(f"{g} x{s:g}", k_p * s, k_m * s, rho / s, z / s, zp / s,
             np.asarray(ref) * float(s) ** SCALE_POWERS)
            for g, k_p, k_m, rho, z, zp, ref in rows]


# The worst geometries of each regime: smallest heights, largest rho kmax per band.
CASES = (
    _far(0.1, 0.01) + _far(1000.0, 0.01) + _far(3000.0, 0.01) + _far(10000.0, 0.01)
    + _one(1.0, 0.0, 0.5e-5, -0.5e-5) + _one(1.0, 1e-3, 0.0, -1e-5) + _one(1.0, 3.0, 0.0, 0.0)
    + _one(1.0, 1e4, 0.0, -1e-5) + _one(1.0, 0.0, 4.0, -6.0)
    + [(r["regime"], r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"], r["row"]) for r in load_mp()]
    + _scaled(_far(1000.0, 0.01)[1:], 2.0**-10) + _scaled(_far(3000.0, 0.01)[1:], 64.0)
    + _scaled(_one(1.0, 1e3, 0.0, -1e-5), 2.0**-10)
    + _scaled([(r["regime"], r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"], r["row"])
               for r in load_mp() if r["regime"] in ("contrast 300", "near-singular")], 64.0)
    + _scaled([(r["regime"], r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"], r["row"])
               for r in load_mp() if r["regime"] in ("contrast 0.5", "lossless")], 2.0**-10)
    # The dense rows with the largest errors of the column path, per ground: within the
    # reach of 1e-10 (rho kmax in [1e3, 2e3)) and beyond it.
    + _band("ground 2-0.1i", 738.9) + _band("ground 2-0.1i", 3367.6)
    + _band("ground 4.58-0.98i", 392.31) + _band("ground 4.58-0.98i", 2977.1)
    + _band("lossless", 470.02) + _band("lossless", 1817.7)
    + _band("contrast 0.5", 1475.3) + _band("contrast 0.5", 3885.1)
    + _band("contrast 0.5", 13309.0)
    + _band("contrast 20", 66.853) + _band("contrast 20", 434.22)
    + _scaled(_band("contrast 0.5", 1475.3), 2.0**-10)
    + _scaled(_band("contrast 0.5", 3885.1), 2.0**-10)
    # Far from the interface (z - zp 10 to 17), on the cut route.
    + [(r["regime"], r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"], r["row"]) for r in load_height()]
)


def _media():
    """The cases grouped by medium pair: one front-door call per pair and tolerance."""
    groups = {}
    for case in CASES:
        groups.setdefault((case[1], complex(case[2])), []).append(case)
    return groups


# The reach of each tolerance in rho kmax (the README's table): beyond it the tolerance
# is refused, with a ValueError that gives the smallest tol met there.  Columns that the
# cut route serves reach every one of these tolerances up to the last measured band;
# the others keep the reach of the real-axis paths.
REACH = {1e-6: 5e4, 1e-8: 1.5e4, 1e-10: 2e3}
ROUTE_REACH = 1e6


def _route_serves(k_p, k_m, rho, z, zp):
    """The cut route's domain at tol >= 6e-12 as the README states it: k_p > 0, a
    passive ground with Re eps >= 0 (Re k_m > 0, -pi/4 <= arg k_m <= 0), cuts apart
    (|Re k_m - k_p| >= 5e-4 k_p, or k_m = k_p; from rho kmax 100 on when less than
    1e-3 k_p apart), 10 <= rho kmax <= 1e6, and heights with max(z, -zp)^2 kmax /
    (2 rho) <= 12 and (z - zp)^2 kmax / (2 rho) <= 48, or (z - zp)^2 kmax / (2 rho) <= 16."""
    kmax = max(abs(k_m), k_p)
    near_cuts = k_m != k_p and abs(k_m.real - k_p) < 1e-3 * k_p
    if not (100 if near_cuts else 10) <= rho * kmax <= 1e6:
        return False
    side, growth = max(z, -zp) ** 2 * kmax / (2 * rho), (z - zp) ** 2 * kmax / (2 * rho)
    return (k_p > 0 and k_m.real > 0 and k_m.imag <= 0 and -k_m.imag <= k_m.real
            and (k_m == k_p or abs(k_m.real - k_p) >= 5e-4 * k_p)
            and ((side <= 12 and growth <= 48) or growth <= 16))


def _height_reach_of(group, case, tol):
    """Reach of tol for `case` in a call on `group`: a column is split by what serves
    each member, so the point's own height decides whether the route serves it."""
    k_p, k_m, rho = case[1], complex(case[2]), case[3]
    return ROUTE_REACH if _route_serves(k_p, k_m, rho, case[4], case[5]) else REACH[tol]


def _check_rows(cases, tol):
    """Rows of the cases within the reach of tol must be within tol, one front-door call
    per medium pair; each case beyond it must be refused.  Returns the row errors."""
    worst = []
    groups = {}
    for case in cases:
        groups.setdefault((case[1], complex(case[2])), []).append(case)
    for (k_p, k_m), group in groups.items():
        kmax = max(abs(k_m), k_p)
        inside = [c for c in group if c[3] * kmax < _height_reach_of(group, c, tol)]
        for c in group:
            if c[3] * kmax >= _height_reach_of(group, c, tol):
                with pytest.raises(ValueError, match="cannot be met in double precision"):
                    nia.six_integrals(k_p, k_m, [c[3]], [c[4]], [c[5]], tol=tol)
        if not inside:
            continue
        rho, z, zp = (np.array([c[i] for c in inside]) for i in (3, 4, 5))
        got = nia.six_integrals(k_p, k_m, rho, z, zp, tol=tol)
        ref = np.array([np.asarray(c[6], dtype=complex) for c in inside])
        err = np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)
        worst += [(e, c[0], c[3], c[4] - c[5]) for e, c in zip(err, inside)]
    bad = [w for w in worst if not w[0] <= tol]
    assert not bad, bad
    return worst


@pytest.mark.parametrize("tol", [1e-6, 1e-8, 1e-10], ids=["tol-1e-6", "tol-1e-8", "tol-1e-10"])
def test_rows_within_tol_on_the_reference_table(tol):
    worst = _check_rows(CASES, tol)
    # Every regime keeps rows within the reach of each tolerance.
    assert {w[1].split(" x")[0] for w in worst} == {c[0].split(" x")[0] for c in CASES}


# k_p far from 1: with a power-of-2 scale the arithmetic scales exactly, so the rows
# stay within tol on the scaled references out to k_p = 2^-30 and 2^30.
@pytest.mark.parametrize("scale", [2.0**-30, 2.0**-20, 2.0**20, 2.0**30],
                         ids=["k_p-2^-30", "k_p-2^-20", "k_p-2^20", "k_p-2^30"])
def test_rows_within_tol_far_out_in_k_p(scale):
    cases = (_far(1000.0, 0.01) + _one(1.0, 1e3, 0.0, -1e-5)
             + [(r["regime"], r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"], r["row"])
                for r in load_mp()])
    worst = _check_rows(_scaled(cases, scale), 1e-10)
    assert len(worst) == len(cases)


@pytest.mark.parametrize("tol", [1e-6, 1e-8, 1e-10, 1e-12],
                         ids=["tol-1e-6", "tol-1e-8", "tol-1e-10", "tol-1e-12"])
def test_route_serves_every_tol_beyond_the_real_axis_reach(tol):
    # The dense mpmath rows from rho kmax 5e4 to 1e6, where the real-axis paths refuse
    # every tol, one call per ground; each row within tol.
    rows = [r for r in load_band() if r["rho"] * max(abs(r["k_m"]), r["k_p"]) > 5e4]
    assert len(rows) >= 100
    for k_m in {r["k_m"] for r in rows}:
        sel = [r for r in rows if r["k_m"] == k_m]
        got = nia.six_integrals(1.0, k_m, [r["rho"] for r in sel], [r["z"] for r in sel],
                                [r["zp"] for r in sel], tol=tol)
        ref = np.array([r["row"] for r in sel])
        err = np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)
        assert err.max() <= tol, (k_m, err.max())


# Held-out rows (grounds and geometries the rule was not derived from): the worst of
# tests/data/holdout_reference.json at each tolerance, in units scaled by 2^-10 where
# their errors are largest.
HOLDOUT_RHO = (148.151, 166.218, 1940.15, 3936.16, 5138.78, 7994.66, 8206.18)


@pytest.mark.parametrize("tol", [1e-6, 1e-8, 1e-10], ids=["tol-1e-6", "tol-1e-8", "tol-1e-10"])
def test_rows_within_tol_at_held_out_geometries(tol):
    cases = [(r["regime"], r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"], r["row"])
             for r in load_holdout() if r["rho"] in HOLDOUT_RHO]
    assert len(cases) == len(HOLDOUT_RHO)
    _check_rows(cases + _scaled(cases, 2.0**-10), tol)


def test_grouping_keeps_input_order_with_duplicates_and_one_column():
    # One medium, so that every row has its closed form; rho values repeat in any order.
    rng = np.random.default_rng(3)
    rho = rng.choice([0.0, 0.5, 7.0, 300.0], 40)
    z, zp = rng.uniform(0, 1, 40), -rng.uniform(0, 1, 40)
    rho[5], z[5], zp[5] = rho[9], z[9], zp[9]             # an exact duplicate point
    got = nia.six_integrals(1.0, 1.0, rho, z, zp, tol=1e-8)
    ref = np.array([homogeneous_row(1.0, r, a, b) for r, a, b in zip(rho, z, zp)])
    assert (np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)).max() <= 1e-8
    assert np.array_equal(got[5], got[9])
    perm = rng.permutation(40)
    assert np.array_equal(nia.six_integrals(1.0, 1.0, rho[perm], z[perm], zp[perm], tol=1e-8),
                          got[perm])
    # A single column of 300 members (the column path), in reversed input order.
    zc, zpc = np.linspace(0.0, 2.0, 300), -np.linspace(1e-3, 1.0, 300)[::-1]
    one = nia.six_integrals(1.0, 1.0, np.full(300, 20.0), zc, zpc, tol=1e-10)
    ref = np.array([homogeneous_row(1.0, 20.0, a, b) for a, b in zip(zc, zpc)])
    assert (np.abs(one - ref).max(axis=1) / np.abs(ref).max(axis=1)).max() <= 1e-10


@pytest.mark.parametrize("k_m, rho, z, tol, message", [
    # Served by the cut route: every tol from 1e-12 up to its last band; beyond it, none.
    # A ground the route does not serve (arg k_m < -pi/4) beyond the real-axis paths' last band.
    (1.0 - 2.0j, 3e4, 0.005, 1e-6, "cannot be met at rho \\* kmax = 6.71e\\+04 \\(rho = 30000\\) "
     "on a steep ground .*: beyond rho \\* kmax = 50000 no setting was measured"),
    (4.58 - 0.98j, 3e5, 0.005, 1e-6, "cannot be met in double precision at rho \\* kmax = "
     "1.41e\\+06 \\(rho = 300000\\): beyond rho \\* kmax = 1e\\+06 no setting was measured"),
    # Higher than the route serves (dz^2 kmax / (2 rho) = 76 and 60, max(z, -zp)^2 kmax /
    # (2 rho) = 19 and 15, and per hairpin zp^2 |k_m| / (2 rho) = 19 and 15), where the
    # real-axis paths were not measured.
    (4.58 - 0.98j, 1000.0, 90.0, 1e-6, "at rho \\* kmax = 4.68e\\+03 \\(rho = 1000\\) with "
     "z - zp = 180: off the cut route no setting was measured above z - zp = 10 / kmax, "
     "and the cut route serves only heights with max\\(z, -zp\\)\\^2 kmax / \\(2 rho\\) <= 12 "
     "with dz\\^2 kmax / \\(2 rho\\) <= 48 or dz\\^2 kmax / \\(2 rho\\) <= 16 or z\\^2 k_p / "
     "\\(2 rho\\) and zp\\^2 \\|k_m\\| / \\(2 rho\\) <= 12 with dz\\^2 kmax / \\(2 rho\\) <= 640 "
     "at rho \\* kmax 100 .. 10000 at this tol"),
    (4.58 - 0.98j, 4000.0, 160.0, 1e-6, "cannot be met at rho \\* kmax = 1.87e\\+04 \\(rho = "
     "4000\\) with z - zp = 320: off the cut route"),
    # A ground with arg k_m below -pi/4 (Re eps < 0): the real-axis paths, on their
    # evidence and that of the steep grounds (_steep_evidence).
    (1.0 - 2.0j, 3000.0, 0.005, 1e-10, "at rho \\* kmax = 6.71e\\+03 \\(rho = 3000\\) on a "
     "steep ground .*: the smallest tol met there is 3.1e-08"),
    (1.0 - 2.0j, 6000.0, 0.005, 5e-9, "at rho \\* kmax = 1.34e\\+04 \\(rho = 6000\\) on a "
     "steep ground .*: the smallest tol met there is 1.3e-07"),
    (4.58 - 0.98j, 1.0, 0.005, 1e-13, "tol must be between 1e-12 and 0.01"),
], ids=["unserved-beyond-measured", "route-beyond-measured", "high-beyond-route",
        "higher-beyond-route", "lossy-tight", "lossy-tight-farther", "below-range"])
def test_tol_that_double_precision_cannot_deliver_is_refused(k_m, rho, z, tol, message):
    with pytest.raises(ValueError, match=message):
        nia.six_integrals(1.0, k_m, [0.5, rho], [0.01, z], [-0.01, -z], tol=tol)


# Heights on one side of the interface, where the cut route's hairpins lose most (a
# side's decay factor rises by e^g, g = dz^2 kmax / (2 rho)): served up to g = 12 at any
# tol, up to 16 from tol 6e-12 on, and refused beyond (no other path was measured
# there).  The reference is the column path at p = 8 along the real axis, which agrees
# with the batch path to 1.6e-14 on these rows (bench/route_growth.py).
WEAK = 0.5 - 0.05j


def _one_sided(growth, rho_kmax=300.0):
    dz = np.sqrt(2.0 * rho_kmax * growth)      # kmax = k_p = 1 for k_m = 0.5 - 0.05i
    return rho_kmax, dz


@pytest.mark.parametrize("growth, tol", [(11.9, 1e-12), (14.0, 6e-12), (15.9, 6e-12),
                                         (15.9, 1e-8)],
                         ids=["g11.9-tol-1e-12", "g14-tol-6e-12", "g15.9-tol-6e-12", "g15.9-tol-1e-8"])
def test_one_sided_heights_within_the_cap_are_served(growth, tol):
    rho, dz = _one_sided(growth)
    z, zp = np.array([dz, 0.0, 0.01]), np.array([0.0, 0.0, -0.01])
    got = nia.six_integrals(1.0, WEAK, np.full(3, rho), z, zp, tol=tol)
    ref = accel.near_interface_six_columns(1.0, WEAK, [rho], [0, 3], z, zp, 2.0, 8, 0.5, 1,
                                           GX16, GW16)
    assert (np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1) <= tol).all()


# The reported columns: a row that the real-axis paths missed by 2.6e-10 at tol 1e-10
# (k_m = 0.5 - 0.05i, rho kmax 299, z = -zp, dz^2 kmax / (2 rho) = 16.0001), and one
# member at z - zp = 60 (19.7) that took a column at rho kmax 2000 off the route.  Their
# sides rise by e^4 and e^4.9 only: the route serves them, at every tol.  References:
# the route in mpmath at 40 digits for the high members (checked against the real-axis
# route at such heights in tests/height_reference.py), the column path at p = 8 for the
# members near the interface.
REPORTED_HIGH = [
    (WEAK, 299.0, [48.908229880051884, 0.0, 0.01], [-48.908229880051884, -0.0, -0.01]),
    (4.58 - 0.98j, 2000.0 / abs(4.58 - 0.98j), [30.0, 0.01, 0.3], [-30.0, -0.01, 0.0]),
]


@pytest.mark.parametrize("case", REPORTED_HIGH, ids=["g16.0001-weak", "g19.7-among-low"])
def test_reported_high_columns_are_served_by_the_route(case):
    mp = pytest.importorskip("mpmath")
    from far_field_reference import cut_route
    k_m, rho, z, zp = case
    with mp.workdps(40):
        high = np.array([complex(v) for v in cut_route(1.0, k_m, rho, z[0], zp[0])])
    low = accel.near_interface_six_columns(1.0, k_m, [rho], [0, 2], z[1:], zp[1:], 2.0, 8, 0.5, 1,
                                           GX16, GW16)
    ref = np.vstack([high, low])
    for tol in (1e-8, 1e-10, 1e-12):
        got = nia.six_integrals(1.0, k_m, np.full(3, rho), z, zp, tol=tol)
        err = np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)
        assert (err <= tol).all(), (tol, err)


@pytest.mark.parametrize("k_m, rho, z, zp, tol, reach", [
    # One-sided heights between the two regions at tol 1e-12 (the source deep: off the
    # real-axis paths' tall reach on this ground, where the deep factor cancels).
    (WEAK, [300.0], [0.0], [-float(_one_sided(14.0)[1])], 1e-12,
     "max(z, -zp)^2 kmax / (2 rho) <= 8 with dz^2 kmax / (2 rho) <= 32 or dz^2 kmax / "
     "(2 rho) <= 12 at this tol"),
    # One-sided beyond every region (g = s = 66.3, and per hairpin s_p = 14.2), and
    # above the real-axis paths' tall reach (z - zp = 515 / kmax).
    (4.58 - 0.98j, [2000.0 / abs(4.58 - 0.98j)] * 2, [110.0, 0.01], [0.0, -0.01], 1e-10,
     "max(z, -zp)^2 kmax / (2 rho) <= 12 with dz^2 kmax / (2 rho) <= 48 or dz^2 kmax / "
     "(2 rho) <= 16 or z^2 k_p / (2 rho) and zp^2 |k_m| / (2 rho) <= 12 with dz^2 kmax / "
     "(2 rho) <= 640 at rho * kmax 100 .. 10000 at this tol"),
    # Shared, s = 13.7 and g = 54.8.
    (WEAK, [300.0], [90.7], [-90.7], 1e-6, "or dz^2 kmax / (2 rho) <= 16 at this tol"),
], ids=["one-sided-g14-tol-1e-12", "one-sided-g66.3", "shared-s13.7-g54.8"])
def test_heights_beyond_the_route_are_refused(k_m, rho, z, zp, tol, reach):
    with pytest.raises(ValueError, match=re.escape(reach)) as refused:
        nia.six_integrals(1.0, k_m, rho, z, zp, tol=tol)
    assert "the cut route serves only heights with " in str(refused.value)


@pytest.mark.parametrize("tol", [1e-10, 1e-11], ids=["tol-1e-10", "tol-1e-11"])
def test_tall_points_of_strong_grounds_within_tol(tol):
    # The bench box of a SixTable on 20 - 15i (rho <= 200, z <= 10, zp >= -2) at tol
    # 1e-10 needs rows at 1e-11 at its tall points, where each hairpin of the cut route
    # grows little though the whole height's growth runs to hundreds (mpmath rows of
    # tests/tall_route_reference.py); each ground's points in one call.
    rows = load_tall_route()
    for k_m in {r["k_m"] for r in rows}:
        mine = [r for r in rows if r["k_m"] == k_m]
        got = nia.six_integrals(1.0, k_m, [r["rho"] for r in mine], [r["z"] for r in mine],
                                [r["zp"] for r in mine], tol=tol)
        ref = np.array([r["row"] for r in mine])
        err = np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)
        assert (err <= tol).all(), (k_m, err)


def test_a_column_is_split_by_what_serves_each_member(monkeypatch):
    # With the real-axis paths' height reach lifted, a member beyond the route's reach
    # (one-sided, growth 66, 14.2 along its hairpin) goes to them alone; the members the route serves stay on
    # it, in a column of their own (before, the column's largest height took all of them
    # off).
    monkeypatch.setattr(_reach, "HEIGHT_REACH", {name: np.inf for name in _settings.BAND_NAMES})
    routed = []
    route = _fill.six_route_chunked

    def recording(k_p, k_m, rho, offsets, z, zp, *args, **kwargs):
        routed.append((rho.copy(), offsets.copy(), z.copy(), zp.copy()))
        return route(k_p, k_m, rho, offsets, z, zp, *args, **kwargs)

    monkeypatch.setattr(_fill, "six_route_chunked", recording)
    k_m = 4.58 - 0.98j
    rho = 2000.0 / abs(k_m)
    z, zp = np.array([0.01, 110.0, 0.3]), np.array([-0.01, 0.0, 0.0])
    rows = nia.six_integrals(1.0, k_m, np.full(3, rho), z, zp, tol=1e-8)
    assert len(routed) == 1
    np.testing.assert_array_equal(routed[0][2], z[[0, 2]])
    np.testing.assert_array_equal(routed[0][1], [0, 2])
    alone = _tables.route_rows(1.0, k_m, [rho], [0, 2], z[[0, 2]], zp[[0, 2]],
                               n_threads=0, **_rule.route_rule(1e-8))
    np.testing.assert_array_equal(rows[[0, 2]], alone)
    assert np.isfinite(rows[1]).all()


TALL = load_tall()


@pytest.mark.parametrize("tol", [1e-6, 1e-8, 1e-10, 1e-12])
@pytest.mark.parametrize("row", TALL, ids=[
    f"{r['k_m']:g}-{r['regime']}-h{(r['z'] - r['zp']) * max(abs(r['k_m']), r['k_p']):.0f}"
    f"-x{r['rho'] * max(abs(r['k_m']), r['k_p']):g}" for r in TALL])
def test_rows_far_from_the_interface_near_the_axis(row, tol):
    # Within tol wherever accepted; refused only above the band's measured height reach.
    kmax = max(abs(row["k_m"]), row["k_p"])
    args = ([row["rho"]], [row["z"]], [row["zp"]])
    try:
        got = nia.six_integrals(row["k_p"], row["k_m"], *args, tol=tol)
    except ValueError as refused:
        band = _rule.band_index(row["rho"] * kmax)
        assert (row["z"] - row["zp"]) * kmax > _reach.height_reach(band), str(refused)
        return
    ref = np.asarray(row["row"])
    assert np.abs(got[0] - ref).max() / np.abs(ref).max() <= tol


WIDE = load_tall(wide=True)


@pytest.mark.parametrize("tol", [1e-8, 1e-12])
@pytest.mark.parametrize("k_m", sorted({r["k_m"] for r in WIDE}, key=abs), ids=str)
def test_wide_rows_far_from_the_interface(k_m, tol):
    # The wide mpmath rows (rho kmax 0.1 .. 3000, z - zp 30 .. 300 / kmax, four splits):
    # within tol wherever accepted; refused only where neither the cut route nor the
    # real-axis paths' measured reach (their band's, or the tall reach of lossy grounds)
    # covers the point, or where tol is below every path's floor at its distance.  At
    # tol 1e-8 the lossy grounds with k_p < |k_m| <= 25 k_p are served everywhere.
    rows = [r for r in WIDE if r["k_m"] == k_m]
    kmax = max(abs(k_m), 1.0)
    served = 0
    for r in rows:
        args = ([r["rho"]], [r["z"]], [r["zp"]])
        try:
            got = nia.six_integrals(r["k_p"], k_m, *args, tol=tol)
        except ValueError as refused:
            if "in double precision" in str(refused):
                continue     # a tol beyond every path's measured floor at this distance
            x, dz = r["rho"] * kmax, r["z"] - r["zp"]
            assert "off the cut route no setting was measured" in str(refused)
            assert not _reach.tall_reach(np.array([x]), np.array([dz]), np.array([-r["zp"]]),
                                         r["k_p"], k_m)[0], str(refused)
            continue
        ref = np.asarray(r["row"])
        assert np.abs(got[0] - ref).max() / np.abs(ref).max() <= tol, (r["regime"], r["rho"],
                                                                        r["z"], r["zp"])
        served += 1
    if tol == 1e-8 and 1.0 < abs(k_m) <= 25.0 and -k_m.imag >= 0.2 * k_m.real:
        assert served == len(rows)


@pytest.mark.parametrize("tol", [1e-6, 1e-8, 1e-10, 1e-12])
@pytest.mark.parametrize("rho, z, zp", [
    (0.0, 50.0, 0.0), (0.5, 0.0, -50.0), (5.0, 10.0, -10.0), (50.0, 50.0, 0.0),
    (0.0, 0.0, -20.0), (5.0, 20.0, 0.0)],
    ids=["axis-high-50", "x0.5-deep-50", "x5-shared-20", "x50-high-50", "axis-deep-20",
         "x5-high-20"])
def test_one_medium_far_from_the_interface_near_the_axis(rho, z, zp, tol):
    # The one medium (k = 1) in closed form, up to the height reach of 50 / kmax, on the
    # real-axis paths (rho kmax < 10, or heights beyond the cut route's).
    got = nia.six_integrals(1.0, 1.0, [rho], [z], [zp], tol=tol)
    ref = homogeneous_row(1.0, rho, z, zp)
    assert np.abs(got[0] - ref).max() / np.abs(ref).max() <= tol


# Points that no path serves to any tol the front door accepts: above z - zp =
# HEIGHT_REACH / kmax of their band (the real-axis paths' reach) where the cut route
# does not serve them, whatever tol.
HIGH_OFF_ROUTE = "off the cut route no setting was measured above z - zp = [0-9]+ / kmax"


@pytest.mark.parametrize("k_m, rho, z, zp, tol", [
    # The batch path's NaN row at rho kmax 5e4 (cuts on one line: not the route's).
    (1 - 1j, [35355.33905932737] * 3, [111.80339887498948, 0.0, 0.01],
     [-111.80339887498948, -0.0, -0.01], 1e-6),
    (1.0005 - 1j, [7071.067811865475], [111.8], [-111.8], 1e-6),
    (1.0000001 - 1j, [35355.33905932737], [111.8], [-111.8], 1e-6),
    # arg k_m below -pi/4 (not the route's) at rho kmax 224, z - zp = 12 / kmax.
    (1 - 2j, [100.0, 100.0], [0.0, 3.0], [0.0, -2.4], 1e-6),
    # rho kmax below 10 (not the route's), one medium at z - zp = 320, above every
    # measured height.
    (1.0 + 0j, [5.0], [160.0], [-160.0], 1e-2),
    # Near the axis on a lossless ground with the source deep, just above the reach of
    # 50 / kmax, where the column path is off by 1e-7 .. 6e-4 (-zp kmax = 60).
    (3.0 + 0j, [1.0], [0.0], [-20.0], 1e-6),
], ids=["batch-nan-row", "cuts-5e-4-apart", "cuts-1e-7-apart", "steep-ground", "near-one-medium",
        "lossless-deep-source"])
def test_points_high_off_the_route_are_refused(k_m, rho, z, zp, tol):
    with pytest.raises(ValueError, match=HIGH_OFF_ROUTE):
        nia.six_integrals(1.0, k_m, rho, z, zp, tol=tol)


# Media outside the evidence (k_p from 2^-30 to 2^30, contrasts |k_m| / k_p from 0.5 to
# 1e4, above 301.5 on passive grounds only) are refused before any planning: the first three made the planner's route
# estimate fill 6 GB and fail with std::bad_alloc after 4 s (k_p = 1e-300, 1e-12) or
# spend 0.44 s counting nodes (1e-7); a negative k_p gave rows that depended on the path.
POINTS_3 = ([151.809] * 3, [0.275525, 0.772798, 0.661783], [-0.275671, -0.219645, -0.0328271])
POINT_1 = ([151.809], [0.275525], [-0.275671])
NEGATIVE_KP = ([0.5, 3.0, 30.0, 150.0], [0.1, 0.2, 0.3, 0.05], [-0.1, -0.2, -0.3, -0.05])


@pytest.mark.parametrize("k_p, k_m, points, message", [
    (1e-300, 3.0, POINTS_3, "k_p = 1e-300 is outside 9.313e-10 .. 1.074e+09, the range measured"),
    (1e-12, 3.0, POINT_1, "k_p = 1e-12 is outside 9.313e-10 .. 1.074e+09"),
    (1e-7, 3.0, POINT_1, "|k_m| / k_p = 3e+07 is outside 0.5 .. 10000, the contrasts measured"),
    (-1.0, 4.58 - 0.98j, NEGATIVE_KP, "k_p must be > 0, got -1.0"),
    (0.0, 4.58 - 0.98j, POINT_1, "k_p must be > 0, got 0.0"),
    (-0.0, 1.0, POINT_1, "k_p must be > 0, got -0.0"),
    (2e9, 4e9 - 4e8j, POINT_1, "k_p = 2e+09 is outside 9.313e-10 .. 1.074e+09"),
    (1.0, 0.3 - 0.03j, POINT_1, "|k_m| / k_p = 0.301 is outside 0.5 .. 10000, the contrasts"),
    (1.0, 1000.0 - 2000j, POINT_1, "|k_m| / k_p = 2.24e+03 is served only on passive grounds"),
    (1.0, 0.0, POINT_1, "k_m = 0j has Re k_m <= 0: pass the principal root"),
    (1e-4, 3.0, POINT_1, "|k_m| / k_p = 3e+04 is outside 0.5 .. 10000"),
    # A finite k_p out of range is refused even where a NaN k_m would give NaN rows.
    (-0.001, complex(float("nan"), 0.0), POINT_1, "k_p must be > 0, got -0.001"),
], ids=["k_p-1e-300", "k_p-1e-12", "k_p-1e-7", "k_p-negative", "k_p-zero", "k_p-minus-zero",
        "k_p-2e9", "contrast-0.3", "contrast-2236-steep", "k_m-zero", "contrast-3e4",
        "k_p-negative-k_m-nan"])
def test_media_outside_the_evidence_are_refused_before_planning(monkeypatch, k_p, k_m, points,
                                                                message):
    def planned(*args, **kwargs):
        raise AssertionError("planning started")

    monkeypatch.setattr(_fill, "plan", planned)
    monkeypatch.setattr(_fill, "route_columns", planned)
    with pytest.raises(ValueError, match=re.escape(message)):
        nia.six_integrals(k_p, k_m, *points, tol=1e-10)


GOOD = dict(k_p=1.0, k_m=2 - 0.1j, rho=[1.0, 2.0], z=[0.1, 0.2], zp=[-0.1, -0.2])


@pytest.mark.parametrize("change, error, message", [
    (dict(tol="1e-8"), TypeError, "tol must be a real number, not str"),
    (dict(tol=True), TypeError, "tol must be a real number, not bool"),
    (dict(tol=float("nan")), ValueError, "tol must be between 1e-12 and 0.01, got nan"),
    (dict(tol=0.5), ValueError, "tol must be between 1e-12 and 0.01, got 0.5"),
    (dict(tol=-1e-8), ValueError, "tol must be between"),
    (dict(n_threads=2.0), TypeError, "n_threads must be an integer, not float"),
    (dict(n_threads=2**40), ValueError, "n_threads must fit a 32-bit integer"),
    (dict(progress="yes"), TypeError, "progress must be True or False, got 'yes'"),
    (dict(client="tcp://host:8786"), TypeError, "client must be a dask.distributed Client"),
    # The front door's own arguments are checked before the points.
    (dict(tol=0.5, z=[-1.0, 0.2]), ValueError, "tol must be between"),
], ids=["tol-str", "tol-bool", "tol-nan", "tol-large", "tol-negative", "threads-float",
        "threads-huge", "progress-str", "client-str", "own-first"])
def test_own_argument_errors_name_the_argument(change, error, message):
    with pytest.raises(error, match=message):
        nia.six_integrals(**{**GOOD, **change})


@pytest.mark.parametrize("change, message", [
    (dict(z=[-0.1, 0.2]), "z[0] = -0.1 < 0"),
    (dict(zp=[-0.1, 0.3]), "zp[1] = 0.3 > 0"),
    (dict(rho=[-1.0, 2.0]), "rho[0] = -1.0 < 0"),
    (dict(rho=[float("nan"), 2.0]), "rho[0] = nan"),
    (dict(rho=[0.0, 2.0], z=[0.0, 0.2], zp=[0.0, -0.2]), "point 0 is at rho = z = zp = 0"),
    (dict(rho=[1.0, 2.0, 3.0]), "rho, z and zp must broadcast together"),
    (dict(rho="far"), "rho must be a real number or array"),
    (dict(k_p="one"), "k_p must be a real number, not str"),
    (dict(k_m=None), "k_m must be a complex number, not NoneType"),
], ids=["z-below", "zp-above", "rho-negative", "rho-nan", "R-zero", "lengths", "rho-str",
        "k_p-str", "k_m-none"])
def test_arguments_the_extension_refuses_are_refused_naming_them(change, message):
    # The same exception type as the extension's own refusal, with a message of the
    # front door's that names the argument (and the index) instead of the binding's.
    args = {**GOOD, **change}
    gx, gw = np.polynomial.legendre.leggauss(16)
    with pytest.raises(Exception) as direct:
        accel.near_interface_six_batch(args["k_p"], args["k_m"], args["rho"], args["z"],
                                       args["zp"], 1e-6, 2.0, 40, 0.5, gx, gw)
    with pytest.raises(type(direct.value)) as front:
        nia.six_integrals(**args)
    assert message in str(front.value)


def test_empty_input_and_non_finite_wavenumbers():
    assert nia.six_integrals(1.0, 2 - 0.1j, [], [], []).shape == (0, 6)
    rows = nia.six_integrals(float("nan"), 2 - 0.1j, [1.0], [0.1], [-0.1])
    assert rows.shape == (1, 6) and np.isnan(rows).all()


def test_client_runs_the_column_part_with_the_same_rows():
    distributed = pytest.importorskip("distributed")
    rho = np.repeat([0.3, 40.0], [200, 150])
    z = np.linspace(0.0, 1.0, 350)
    zp = -np.linspace(1e-3, 0.5, 350)
    local = nia.six_integrals(1.0, 4.58 - 0.98j, rho, z, zp, tol=1e-8)
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        remote = nia.six_integrals(1.0, 4.58 - 0.98j, rho, z, zp, tol=1e-8, client=client)
    assert np.array_equal(remote, local)


# One medium with the height shared between the two points: both heights rise along the
# route's one hairpin, so the route takes only what its whole-height growth allows.  With
# the side's growth alone it served rho = 50, z = -zp = 30 and lost 1.3e-9 at tol 1e-10.
@pytest.mark.parametrize("rho, half, tol", [(50.0, 25.0, 1e-10), (50.0, 25.0, 1e-12),
                                            (100.0, 24.0, 1e-12), (300.0, 30.0, 1e-10),
                                            (50.0, 30.0, 1e-10), (3000.0, 150.0, 1e-10)],
                         ids=["rho50-dz50-tol-1e-10", "rho50-dz50-tol-1e-12",
                              "rho100-dz48-tol-1e-12", "rho300-dz60-tol-1e-10",
                              "rho50-dz60-tall-reach", "rho3000-dz300-tall-reach"])
def test_one_medium_with_shared_heights_within_tol(rho, half, tol):
    ref = np.asarray(homogeneous_row(1.0, rho, half, -half))
    got = nia.six_integrals(1.0, 1.0, [rho], [half], [-half], tol=tol)[0]
    assert np.abs(got - ref).max() / np.abs(ref).max() <= tol


def test_one_medium_shared_height_beyond_every_reach_is_refused():
    # rho kmax = 50, z - zp = 310: above the real-axis paths' tall reach (300 / kmax) and,
    # with the whole height counted, beyond the route's.
    with pytest.raises(ValueError, match="off the cut route no setting was measured"):
        nia.six_integrals(1.0, 1.0, [50.0], [155.0], [-155.0], tol=1e-10)
