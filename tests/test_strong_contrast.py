"""near_interface_accel.six_integrals at contrasts |k_m| / k_p from 300 to 1e4 (wet ground
at 1 kHz, sea water at 1 MHz .. 10 kHz, contrast 1e4), served by the cut route alone:
every row within tol or refused, and the rows near the interface and down to 5 skin
depths served, against mpmath rows (tests/contrast_reference.py: a cut route of its own
graded towards the pole of T2, each row computed twice).  The row error is the largest
|error| of a row over the row's largest modulus.
"""
import re

import numpy as np
import pytest

import near_interface_accel as nia
from contrast_reference import load as load_contrast

TOLS = (1e-6, 1e-8, 1e-10, 1e-12)
ROWS = load_contrast()
# The grounds the issue names: wet ground at 1 kHz (424), sea water at 10 kHz (2681), 1e4.
NAMED = [r for r in ROWS if r["regime"] in ("wet ground 1 kHz", "sea water 10 kHz", "contrast 1e4")]


def _error(got, ref):
    ref = np.asarray(ref)
    return float(np.abs(np.asarray(got) - ref).max() / np.abs(ref).max())


def _id(r):
    kmax = abs(r["k_m"])
    return (f"{r['regime']} x={r['rho'] * kmax:.3g} z={r['z'] * kmax:.3g}/kmax "
            f"zp={r['zp'] * abs(r['k_m'].imag):.3g}d")


@pytest.mark.parametrize("r", ROWS, ids=[_id(r) for r in ROWS])
def test_reference_is_confirmed(r):
    """Recomputed at 36 digits with every panel halved, the row agreed to 1e-15."""
    assert r["check_gap"] <= 1e-15


@pytest.mark.parametrize("tol", TOLS, ids=[f"tol={t:g}" for t in TOLS])
@pytest.mark.parametrize("r", NAMED, ids=[_id(r) for r in NAMED])
def test_rows_served_within_tol(r, tol):
    """Every row of the named grounds lies in the route's measured reach (rho kmax 30 ..
    3e5, z - zp <= 7.072 / kmax) or above it; those within are served, and within tol."""
    kmax = abs(r["k_m"])
    inside = (r["z"] - r["zp"]) * kmax <= 7.072
    try:
        got = nia.six_integrals(r["k_p"], r["k_m"], [r["rho"]], [r["z"]], [r["zp"]], tol=tol)
    except ValueError as e:
        first = str(e).splitlines()[0]
        assert "only the cut route was measured" in first
        assert not inside or tol < 1e-10, first
        return
    assert _error(got[0], r["row"]) <= tol


def test_a_column_of_depths_in_sea_water():
    """One column at 10 kHz: the source from the interface to 5 skin depths down, rows
    within tol against the stored rows of that distance."""
    rows = [r for r in ROWS if r["regime"] == "sea water 10 kHz" and r["z"] == 0.0
            and round(r["rho"] * abs(r["k_m"])) == 3000]
    assert len(rows) == 4
    zp = [r["zp"] for r in rows]
    got = nia.six_integrals(1.0, rows[0]["k_m"], [rows[0]["rho"]] * 4, [0.0] * 4, zp, tol=1e-8)
    for g, r in zip(got, rows):
        assert _error(g, r["row"]) <= 1e-8


@pytest.mark.parametrize("rho_k, z_k, zp_k, message", [
    (5.0, 0.0, -1.0, "only the cut route was measured"),
    (3000.0, 20.0, -1.0, "only the cut route was measured"),
    (1e6, 0.0, -1.0, "only the cut route was measured"),
], ids=["rho-kmax-5", "z-20-over-kmax", "rho-kmax-1e6"])
def test_strong_contrast_off_the_route_is_refused(rho_k, z_k, zp_k, message):
    k_m = next(r["k_m"] for r in ROWS if r["regime"] == "contrast 1e4")
    kmax = abs(k_m)
    with pytest.raises(ValueError) as info:
        nia.six_integrals(1.0, k_m, [rho_k / kmax], [z_k / kmax], [zp_k / kmax], tol=1e-8)
    first = str(info.value).splitlines()[0]
    assert message in first and re.search(r"can(not)? be met at rho \* kmax", first)
    assert len(first) <= 160
