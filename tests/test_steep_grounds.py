"""near_interface_accel.six_integrals on steep grounds (arg k_m < -pi/4): every row within
tol or refused, against mpmath rows along a contour of their own
(tests/steep_reference.py: the real axis graded towards k_p and towards the pole of T2
just below it, each row computed twice).

The rows include the misses the front door gave there before it measured such grounds
(k_m = 60 - 80i, 180 - 240i, 212 - 213i near rho kmax 3e3 .. 6e3: 2.85 to 577 times tol)
and grounds the rule's steep evidence (bench/steep_grounds.py) was not measured on
(contrast 10 at arg -1.2).  The row error is the largest |error| of a row over the row's
largest modulus.
"""
import cmath
import re

import numpy as np
import pytest

import _near_interface_accel as accel
import near_interface_accel as nia
from steep_reference import load as load_steep

GX16, GW16 = np.polynomial.legendre.leggauss(16)
TOLS = (1e-6, 1e-8, 1e-9, 1e-10)
ROWS = load_steep()


def _error(got, ref):
    ref = np.asarray(ref)
    return float(np.abs(np.asarray(got) - ref).max() / np.abs(ref).max())


def _id(r):
    return f"{r['regime']} rho={r['rho']:.4g} z={r['z']:g} zp={r['zp']:g}"


@pytest.mark.parametrize("r", ROWS, ids=[_id(r) for r in ROWS])
def test_reference_is_confirmed(r):
    """The stored row, recomputed with every panel halved at 36 digits, agreed to 1e-15;
    the bench's reference paths (the column path at p = 8, the batch path at rtol
    1e-10) agree with it, so the steep evidence measures against a true row."""
    assert r["check_gap"] <= 1e-15
    col = accel.near_interface_six_columns(r["k_p"], r["k_m"], [r["rho"]], [0, 1], [r["z"]],
                                           [r["zp"]], 2.0, 8, 0.5, 1, GX16, GW16)[0]
    bat = accel.near_interface_six_batch(r["k_p"], r["k_m"], [r["rho"]], [r["z"]], [r["zp"]],
                                         1e-10, 2.0, 40, 0.5, GX16, GW16)[0]
    assert _error(col, r["row"]) <= 1e-12
    assert _error(bat, r["row"]) <= 1e-11


@pytest.mark.parametrize("tol", TOLS, ids=[f"tol={t:g}" for t in TOLS])
@pytest.mark.parametrize("r", ROWS, ids=[_id(r) for r in ROWS])
def test_rows_within_tol_or_refused(r, tol):
    try:
        got = nia.six_integrals(r["k_p"], r["k_m"], [r["rho"]], [r["z"]], [r["zp"]], tol=tol)
    except ValueError as e:
        # Refused: tol beyond the evidence at this distance, or (arg k_m = -1.4708, 4e-6
        # past the steepest ground measured) the ground itself.
        first = str(e).splitlines()[0]
        assert "cannot be met" in first or "outside the steep grounds measured" in first
        return
    assert _error(got[0], r["row"]) <= tol


def _issue_row(regime, rho, z, zp):
    return next(r for r in ROWS if r["regime"] == regime and r["rho"] == rho
                and r["z"] == z and r["zp"] == zp)


@pytest.mark.parametrize("tol", (1e-6, 1e-7), ids=["tol=1e-6", "tol=1e-7"])
def test_column_of_the_first_miss(tol):
    """The 64-member column at rho = 30 on 60 - 80i whose first member was off by 2.85
    times tol 1e-6: the member with the mpmath row is within tol, or the call refuses."""
    z = np.linspace(1e-4, 0.03, 64)
    r = _issue_row("steep 60-80i", 30.0, 1e-4, -1e-4)
    try:
        got = nia.six_integrals(1.0, 60 - 80j, np.full(64, 30.0), z, -z, tol=tol)
    except ValueError as e:
        assert "cannot be met" in str(e).splitlines()[0]
        return
    assert _error(got[0], r["row"]) <= tol


@pytest.mark.parametrize("k_m, message", [
    (cmath.rect(10.0, -1.5), "outside the steep grounds measured: no tol can be met"),
    (cmath.rect(1.5, -1.0), "outside the steep grounds measured: no tol can be met"),
    (-0.1 - 5j, "has Re k_m <= 0: pass the principal root"),
], ids=["arg -1.5", "contrast 1.5", "Re k_m < 0"])
def test_unmeasured_steep_grounds_are_refused(k_m, message):
    with pytest.raises(ValueError) as info:
        nia.six_integrals(1.0, k_m, [3.0], [0.01], [-0.01], tol=1e-6)
    first = str(info.value).splitlines()[0]
    assert message in first and len(first) <= 150
    if "steep" in message:
        assert re.search(r"-pi/2 \+ 0\.1", str(info.value))
