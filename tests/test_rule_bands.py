"""The path rule's bands of x = rho * kmax, found for a whole fill at once by sorted
search, against the bands as their names write them (closed and open ends)."""
import numpy as np
import pytest

from near_interface_accel import _rule
from near_interface_accel._settings import BAND_NAMES, ROUTE_BAND_NAMES

BEYOND = None  # past the last band: refused, or not on the cut route

REAL_AXIS = [
    (0.0, "0"), (1e-300, "(0, 1)"), (0.999, "(0, 1)"), (1.0, "[1, 10)"),
    (9.999999, "[1, 10)"), (10.0, "[10, 100)"), (299.9, "[100, 300)"), (300.0, "[300, 1e3)"),
    (1e3, "[1e3, 2e3)"), (4e3, "[4e3, 7e3)"), (1.5e4, "[1.5e4, 2.5e4)"),
    (2.5e4, "[2.5e4, 5e4]"), (5e4, "[2.5e4, 5e4]"), (5.000001e4, BEYOND), (1e300, BEYOND),
]

ROUTE = [
    (0.0, BEYOND), (9.999, BEYOND), (10.0, "[10, 100)"), (99.99, "[10, 100)"),
    (100.0, "[100, 300)"), (5e4, "[5e4, 1e5)"), (3e5, "[3e5, 1e6]"), (1e6, "[3e5, 1e6]"),
    (1.000001e6, BEYOND),
]


@pytest.mark.parametrize("x, name", REAL_AXIS, ids=[f"x={x:g}" for x, _ in REAL_AXIS])
def test_real_axis_band(x, name):
    want = len(BAND_NAMES) if name is BEYOND else BAND_NAMES.index(name)
    assert _rule.band_index(x) == want
    # The same x among others in one array.
    xs = np.array([x] + [v for v, _ in REAL_AXIS])
    assert _rule.band_indices(xs)[0] == want


@pytest.mark.parametrize("x, name", ROUTE, ids=[f"x={x:g}" for x, _ in ROUTE])
def test_route_band(x, name):
    want = -1 if name is BEYOND else ROUTE_BAND_NAMES.index(name)
    assert _rule.route_band_index(x) == want
    xs = np.array([x] + [v for v, _ in ROUTE])
    assert _rule.route_band_indices(xs)[0] == want
