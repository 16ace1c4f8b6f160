"""The package's fills over generated inputs, as the entry points are covered in
test_robustness: every call returns rows of the documented shape or raises one of the
extension's documented exceptions, and the very outcome of one direct call (the same
rows bit for bit, or the same exception and message), within a generous deadline that
only guards against a fill that never ends."""
from datetime import timedelta

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _near_interface_accel as accel
import near_interface_accel as nia
from package_fakes import FakeClient
from test_package_checks import assert_same, result, strided, unaligned
from test_robustness import (BATCH_ERRORS, COLUMN_ERRORS, any_complex, any_real, distances,
                             gauss_rules, heights, outcome)

# The geometry in the forms callers pass it: each is converted by the extension, or
# refused with its dimension message.
FORMS = ["list", "array", "strided", "unaligned", "object", "zero-d", "two-d"]


def shaped(values, form):
    a = np.asarray(values, dtype=np.float64)
    if form == "list":
        return list(values)
    if form == "strided":
        return strided(a)
    if form == "unaligned":
        return unaligned(a)
    if form == "object":
        return a.astype(object)
    if form == "zero-d":
        return np.array(a[0] if a.size else 0.0)
    if form == "two-d":
        return a.reshape(1, -1)
    return a


forms = st.one_of(st.just("array"), st.sampled_from(FORMS))
chunks = st.sampled_from([None, 1, 2, 5])
DEADLINE = timedelta(seconds=30)
# Any k_m is drawn, so most grounds break the time convention: the chunked and Dask
# fills warn for them (tested in test_package_surface.py) and must still give the extension's rows.
convention_warnings_expected = pytest.mark.filterwarnings("ignore:k_m = .*:UserWarning")


def documented_and_same(call, direct, errors, n):
    want = result(direct)
    got = result(call)
    assert_same(got, want, "package against direct call")
    outcome(call, errors, n)


@convention_warnings_expected
@settings(max_examples=80, deadline=DEADLINE, suppress_health_check=[HealthCheck.too_slow])
@given(k_p=any_real, k_m=any_complex, n=st.integers(0, 3), data=st.data(),
       rtol=st.one_of(st.sampled_from([0.0, -1.0, float("nan")]), st.floats(1e-8, 1e-2)),
       lam_mult=st.one_of(st.sampled_from([0.0, -1.0, float("inf"), 1e300]),
                          st.floats(0.5, 30.0)),
       depth=st.integers(-2, 6), detour=any_real, rule=gauss_rules(), chunk=chunks)
def test_chunked_batch_matches_the_extension(k_p, k_m, n, data, rtol, lam_mult, depth, detour,
                                             rule, chunk):
    rho, z, zp = (shaped(data.draw(st.lists(s, min_size=n, max_size=n)), data.draw(forms))
                  for s in (distances, heights, heights))
    args = (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, *rule)
    documented_and_same(lambda: nia.six_batch_chunked(*args, chunk_triples=chunk),
                        lambda: accel.near_interface_six_batch(*args), BATCH_ERRORS, n)


@convention_warnings_expected
@settings(max_examples=80, deadline=DEADLINE, suppress_health_check=[HealthCheck.too_slow])
@given(k_p=any_real, k_m=any_complex, sizes=st.lists(st.integers(0, 3), max_size=3),
       data=st.data(),
       lam_mult=st.one_of(st.sampled_from([0.0, -1.0, float("nan"), float("inf"), 1e300]),
                          st.floats(0.5, 30.0)),
       p=st.integers(-1, 3), detour=any_real, n_threads=st.integers(-1, 3), rule=gauss_rules(),
       chunk=chunks, dask=st.booleans())
def test_chunked_and_dask_columns_match_the_extension(k_p, k_m, sizes, data, lam_mult, p,
                                                      detour, n_threads, rule, chunk, dask):
    m = sum(sizes)
    rho = shaped(data.draw(st.lists(distances, min_size=len(sizes), max_size=len(sizes))),
                 data.draw(forms))
    z, zp = (shaped(data.draw(st.lists(heights, min_size=m, max_size=m)), data.draw(forms))
             for _ in range(2))
    offsets = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
    if data.draw(st.booleans()):
        offsets = data.draw(st.lists(st.integers(-1, 4), min_size=0, max_size=4))
    args = (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, *rule)

    def package():
        if dask:
            return nia.six_columns_dask(FakeClient(), *args, chunk_members=chunk)
        return nia.six_columns_chunked(*args, chunk_members=chunk)

    documented_and_same(package, lambda: accel.near_interface_six_columns(*args),
                        COLUMN_ERRORS, m)
