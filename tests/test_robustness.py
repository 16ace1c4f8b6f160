"""Both entry points over generated inputs: every call returns an (n, 6)
complex128 array or raises one of the documented exceptions with a documented
message, and sensible inputs give finite rows.  Calls from many Python threads
at once give the rows of serial calls bit for bit."""
import re
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _near_interface_accel as accel

NAN, INF = float("nan"), float("inf")

BATCH_ERRORS = {
    ValueError: [
        r"array has incorrect number of dimensions: \d+; expected 1",
        r"rho, z and zp must have the same length",
        r"bad Gauss rule",
        r"need z >= 0 >= zp",
        r"need R > 0",
    ],
    RuntimeError: [r"rotated tail did not go quiet inside the panel budget"],
}
COLUMN_ERRORS = {
    ValueError: [
        r"rho, offsets, z and zp must be 1-D",
        r"offsets must have len\(rho\) \+ 1 entries",
        r"z and zp must have the same length",
        r"offsets must span 0 \.\. len\(z\)",
        r"offsets must be non-decreasing",
        r"bad Gauss rule",
        r"column p out of range",
        r"need z >= 0 >= zp",
        r"need R > 0",
    ],
    MemoryError: [
        r"column tables need \S+ GB at once \(\d+ tables?, the largest \S+ GB\), more than "
        r"the \S+ GB of memory available"
        r"( \(\S+ GB more is held by running calls\))?",
        r"out of memory while building a column table \(the call's tables need \S+ GB at once\)",
    ],
}


def outcome(call, errors, n):
    """The rows of a call that returned, after checking their shape; None after a documented error."""
    try:
        rows = call()
    except tuple(errors) as e:
        patterns = errors[type(e)]
        assert any(re.fullmatch(p, str(e)) for p in patterns), f"{type(e).__name__}: {e}"
        return None
    assert isinstance(rows, np.ndarray) and rows.dtype == np.complex128 and rows.shape == (n, 6)
    return rows


# Scalars from the whole range, special values included; kept cheap by small
# depth, p and counts.
any_real = st.one_of(st.sampled_from([0.0, -0.0, 1.0, -1.0, NAN, INF, -INF, 1e-300, 1e300]),
                     st.floats(-50.0, 50.0))
any_complex = st.builds(complex, any_real, any_real)
heights = st.one_of(st.sampled_from([0.0, -0.0, NAN, 1e-300]), st.floats(-2.0, 2.0))
distances = st.one_of(st.sampled_from([0.0, NAN, INF, -1.0, 1e-300]), st.floats(0.0, 40.0))


@st.composite
def gauss_rules(draw):
    kind = draw(st.sampled_from(["good", "good", "good", "empty", "unequal", "two-d"]))
    m = draw(st.integers(1, 8))
    gx, gw = np.polynomial.legendre.leggauss(m)
    if kind == "empty":
        return np.empty(0), np.empty(0)
    if kind == "unequal":
        return gx, gw[:-1] if m > 1 else np.ones(2)
    if kind == "two-d":
        return gx.reshape(1, -1), gw
    return gx, gw


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(k_p=any_real, k_m=any_complex, n=st.integers(0, 3), data=st.data(),
       rtol=st.one_of(st.sampled_from([0.0, -1.0, NAN, INF]), st.floats(1e-8, 1e-2)),
       lam_mult=st.one_of(st.sampled_from([0.0, -1.0, NAN, INF, 1e300]), st.floats(0.5, 30.0)),
       depth=st.integers(-2, 6), detour=any_real, rule=gauss_rules())
def test_batch_returns_rows_or_a_documented_error(k_p, k_m, n, data, rtol, lam_mult, depth,
                                                  detour, rule):
    rho = data.draw(st.lists(distances, min_size=n, max_size=n))
    z = data.draw(st.lists(heights, min_size=n, max_size=n))
    zp = data.draw(st.lists(heights, min_size=n, max_size=n))
    outcome(lambda: accel.near_interface_six_batch(k_p, k_m, rho, z, zp, rtol, lam_mult, depth,
                                                   detour, *rule), BATCH_ERRORS, n)


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(k_p=any_real, k_m=any_complex, sizes=st.lists(st.integers(0, 3), max_size=3),
       data=st.data(),
       lam_mult=st.one_of(st.sampled_from([0.0, -1.0, NAN, INF, 1e300]), st.floats(0.5, 30.0)),
       p=st.integers(-1, 3), detour=any_real, n_threads=st.integers(-1, 3), rule=gauss_rules())
def test_columns_return_rows_or_a_documented_error(k_p, k_m, sizes, data, lam_mult, p, detour,
                                                   n_threads, rule):
    m = sum(sizes)
    rho = data.draw(st.lists(distances, min_size=len(sizes), max_size=len(sizes)))
    z = data.draw(st.lists(heights, min_size=m, max_size=m))
    zp = data.draw(st.lists(heights, min_size=m, max_size=m))
    offsets = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
    outcome(lambda: accel.near_interface_six_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p,
                                                     detour, n_threads, *rule), COLUMN_ERRORS, m)


# Physical media and geometries, sensible settings: the rows must be finite.
sensible = dict(
    k_p=st.floats(0.5, 3.0),
    k_m=st.builds(complex, st.floats(0.5, 6.0), st.floats(-1.0, 0.0)),
    # Hankel functions of |z| below about 1e-306 fail by design: no subnormal distances.
    rho=st.one_of(st.just(0.0), st.floats(1e-6, 20.0)),
    z=st.floats(0.0, 1.0),
    zp=st.floats(-1.0, 0.0),
    m=st.integers(4, 12),
)


@settings(max_examples=40, deadline=None)
@given(rtol=st.floats(1e-8, 1e-4), lam_mult=st.floats(5.0, 30.0), **sensible)
def test_sensible_batch_inputs_give_finite_rows(k_p, k_m, rho, z, zp, m, rtol, lam_mult):
    if z - zp + rho < 1e-2:
        z += 1e-2
    gx, gw = np.polynomial.legendre.leggauss(m)
    rows = accel.near_interface_six_batch(k_p, k_m, [rho], [z], [zp], rtol, lam_mult, 30, 0.5,
                                          gx, gw)
    assert np.isfinite(rows).all()


@settings(max_examples=40, deadline=None)
@given(p=st.integers(0, 3), lam_mult=st.floats(5.0, 30.0), **sensible)
def test_sensible_column_inputs_give_finite_rows(k_p, k_m, rho, z, zp, m, p, lam_mult):
    if z - zp + rho < 1e-2:
        z += 1e-2
    gx, gw = np.polynomial.legendre.leggauss(m)
    rows = accel.near_interface_six_columns(k_p, k_m, [rho], [0, 2], [z, z + 0.1], [zp, zp],
                                            lam_mult, p, 0.5, 0, gx, gw)
    assert np.isfinite(rows).all()


GX, GW = np.polynomial.legendre.leggauss(12)


def batch_job(i):
    rho = np.linspace(0.0, 8.0, 5) + 0.37 * i
    return accel.near_interface_six_batch(1.0, 4.58 - 0.98j, rho, np.full(5, 0.1 + 0.01 * i),
                                          np.full(5, -0.2), 1e-9, 20.0, 40, 0.5, GX, GW)


def column_job(i):
    z = np.linspace(0.0, 0.6, 40) + 0.01 * i
    return accel.near_interface_six_columns(1.0, 2.0 - 0.1j, [0.5 + 0.1 * i, 3.0], [0, 30, 40], z,
                                            -z[::-1] - 0.05, 20.0, 2, 0.5, 0, GX, GW)


@pytest.mark.parametrize("job", [batch_job, column_job], ids=["batch", "columns"])
def test_eight_python_threads_match_serial_calls(job):
    serial = [job(i) for i in range(32)]
    with ThreadPoolExecutor(max_workers=8) as pool:
        concurrent = list(pool.map(job, list(range(32)) * 3))
    for i, rows in enumerate(concurrent):
        np.testing.assert_array_equal(rows, serial[i % 32])
