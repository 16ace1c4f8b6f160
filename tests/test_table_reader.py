"""SixTable's reader (src/table): rows of a table against its tensor Chebyshev series
evaluated in NumPy, the vector builds against the generic one, rows identical for any
thread count, and the storage order of the terms.

The tables here are synthetic (a ragged tree of leaves with random terms), built in
NumPy in milliseconds: the reader's arithmetic does not depend on how the terms were
fitted.
"""
import numpy as np
import pytest

import _near_interface_testing as nt
from near_interface_accel import _six_table, _tables

K_P = 1.0
K_M = 4.58 - 0.98j
BOX = (20.0, 4.0, -2.0)
EPS = 2.0 ** -52
# Generic build against the vector builds (sums rounded separately, the library's
# exp, sin and cos): at most this many units in the last place of the row's largest
# modulus.  Measured: 3.3 on the bench's tables (rho <= 200, z <= 10, zp >= -2, both
# grounds, tol 1e-6 and 1e-8, 20,000 points each), 4.3 here.
GENERIC_ULPS = 8.0
BUILDS = {1: "AVX2", 2: "AVX-512"}


def synthetic_table(seed, leaves=300, max_terms=12):
    """A table's arrays: the box halved at random axes down to `leaves` leaves, the one
    holding the corner direct, each other leaf with random term counts per axis, about
    70 % of its (i, j) records kept (ragged nk) and terms falling by 0.6 per degree."""
    rng = np.random.default_rng(seed)
    lo0, hi0 = np.array([0.0, 0.0, BOX[2]]), np.array([BOX[0], BOX[1], 0.0])
    boxes = [(lo0, hi0, 0)]            # (lo, hi, node slot)
    node_dim, node_cut, node_next = [0], [0.0], [0]
    while len(boxes) < leaves:
        k = int(rng.integers(len(boxes)))
        lo, hi, slot = boxes.pop(k)
        axis = int(rng.integers(3))
        cut = 0.5 * (lo[axis] + hi[axis])
        first = len(node_dim)
        node_dim[slot], node_cut[slot], node_next[slot] = axis, cut, first
        node_dim += [0, 0]
        node_cut += [0.0, 0.0]
        node_next += [0, 0]
        hi_low, lo_high = hi.copy(), lo.copy()
        hi_low[axis] = lo_high[axis] = cut
        boxes += [(lo, hi_low, first), (lo_high, hi, first + 1)]
    leaf_lo, leaf_hi, leaf_n, leaf_direct, leaf_rec = [], [], [], [], [0]
    rec_i, rec_j, rec_nk, rec_off, coef = [], [], [], [], []
    for index, (lo, hi, slot) in enumerate(boxes):
        node_dim[slot], node_next[slot] = -1, index
        corner = lo[0] == 0.0 and lo[1] == 0.0 and hi[2] == 0.0
        leaf_lo.append(lo)
        leaf_hi.append(hi)
        leaf_direct.append(1 if corner else 0)
        if corner:
            leaf_n += [1, 1, 1]
            leaf_rec.append(leaf_rec[-1])
            continue
        n = rng.integers(1, max_terms + 1, size=3)
        leaf_n += [int(v) for v in n]
        count = 0
        for i in range(n[0]):
            for j in range(n[1]):
                if (i or j) and rng.random() > 0.7:
                    continue
                nk = int(rng.integers(1, n[2] + 1))
                size = 0.6 ** (i + j + np.arange(nk))[:, None]
                rec_i.append(i)
                rec_j.append(j)
                rec_nk.append(nk)
                rec_off.append(sum(len(c) for c in coef))
                coef.append(size * rng.standard_normal((nk, 12)))
                count += 1
        leaf_rec.append(leaf_rec[-1] + count)
    return {
        "node_dim": np.array(node_dim, np.int32), "node_cut": np.array(node_cut),
        "node_next": np.array(node_next, np.int32),
        "leaf_lo": np.array(leaf_lo).ravel(), "leaf_hi": np.array(leaf_hi).ravel(),
        "leaf_n": np.array(leaf_n, np.int32), "leaf_direct": np.array(leaf_direct, np.uint8),
        "leaf_rec": np.array(leaf_rec, np.int64), "rec_i": np.array(rec_i, np.int32),
        "rec_j": np.array(rec_j, np.int32), "rec_nk": np.array(rec_nk, np.int32),
        "rec_off": np.array(rec_off, np.int64), "coef": np.concatenate(coef).ravel(),
    }


@pytest.fixture(scope="module")
def arrays():
    return synthetic_table(3)


def points(n, seed):
    rng = np.random.default_rng(seed)
    rho, z, zp = BOX[0] * rng.random(n), BOX[1] * rng.random(n), BOX[2] * rng.random(n)
    # Some on the first cuts: a point on a cut belongs to the lower child.
    rho[:50], z[50:100], zp[100:150] = BOX[0] / 2, BOX[1] / 2, BOX[2] / 2
    return rho, z, zp


def read(arrays, rho, z, zp, build, n_threads=1, stages="rows"):
    return nt.table_rows_in_build(K_P, K_M, **arrays, rho=rho, z=z, zp=zp,
                                  n_threads=n_threads, build=build, stages=stages)


def leaf_of(arrays, at):
    """The tree walk: at each cut the point goes below (at or under the cut) or above."""
    node = 0
    while arrays["node_dim"][node] >= 0:
        above = at[arrays["node_dim"][node]] > arrays["node_cut"][node]
        node = arrays["node_next"][node] + int(above)
    return arrays["node_next"][node]


def series(arrays, rho, z, zp):
    """Per point, G from its leaf's terms by NumPy's Chebyshev polynomials; NaN rows for
    points in direct leaves."""
    lo, hi = arrays["leaf_lo"].reshape(-1, 3), arrays["leaf_hi"].reshape(-1, 3)
    coef = arrays["coef"].reshape(-1, 12)
    g = np.full((rho.size, 6), np.nan + 0j)
    for p in range(rho.size):
        at = np.array([rho[p], z[p], zp[p]])
        lf = leaf_of(arrays, at)
        if arrays["leaf_direct"][lf]:
            continue
        u = ((at - lo[lf]) - (hi[lf] - at)) / (hi[lf] - lo[lf])
        acc = np.zeros(12)
        for r in range(arrays["leaf_rec"][lf], arrays["leaf_rec"][lf + 1]):
            ti = np.polynomial.chebyshev.chebval(u[0], np.eye(arrays["rec_i"][r] + 1)[-1])
            tj = np.polynomial.chebyshev.chebval(u[1], np.eye(arrays["rec_j"][r] + 1)[-1])
            nk = arrays["rec_nk"][r]
            tk = np.polynomial.chebyshev.chebvander(u[2], nk - 1)[0]
            c = coef[arrays["rec_off"][r]:arrays["rec_off"][r] + nk]
            acc += ti * tj * (tk @ c)
        g[p] = acc[0::2] + 1j * acc[1::2]
    return g


def ulps(got, ref):
    return np.abs(got - ref).max(axis=1) / (np.abs(ref).max(axis=1) * EPS)


def test_rows_follow_the_series_and_its_factors(arrays):
    rho, z, zp = points(400, 1)
    rows, kind = _tables.TableCore(K_P, K_M, **arrays).rows(rho, z, zp, 1)
    g = series(arrays, rho, z, zp)
    f, q5 = _six_table._phase(K_P, K_M, rho, z, zp)
    ref = g * f[:, None]
    ref[:, 4] += q5
    direct = np.isnan(g[:, 0])
    assert direct.any() and not direct.all()
    assert np.array_equal(kind, direct.astype(np.uint8))
    assert np.isnan(rows[direct]).all()
    # The phase argument k_p R_a (up to 20 here) carries its own rounding: 1e-13.
    err = np.abs(rows - ref).max(axis=1)[~direct] / np.abs(ref).max(axis=1)[~direct]
    assert err.max() <= 1e-13


def test_sums_stage_holds_the_smooth_part(arrays):
    rho, z, zp = points(200, 2)
    g = series(arrays, rho, z, zp)
    got, _ = read(arrays, rho, z, zp, 0, stages="sums")
    ok = ~np.isnan(g[:, 0])
    assert ulps(got[ok], g[ok]).max() <= 64


@pytest.mark.parametrize("build", list(BUILDS), ids=list(BUILDS.values()))
def test_vector_build_within_ulps_of_the_generic(build, arrays):
    rho, z, zp = points(20_000, 4)
    got = read(arrays, rho, z, zp, build)
    if got is None:
        pytest.skip(f"this processor has no {BUILDS[build]}")
    ref, kind = read(arrays, rho, z, zp, 0)
    ok = kind == 0
    assert np.array_equal(got[1], kind)
    assert ulps(got[0][ok], ref[ok]).max() <= GENERIC_ULPS
    # The production reader runs the widest build this processor has.
    prod, _ = _tables.TableCore(K_P, K_M, **arrays).rows(rho, z, zp, 1)
    widest = max(b for b in (0, 1, 2) if read(arrays, rho[:1], z[:1], zp[:1], b) is not None)
    assert np.array_equal(prod, read(arrays, rho, z, zp, widest)[0], equal_nan=True)


def test_vector_builds_agree_bit_for_bit(arrays):
    rho, z, zp = points(20_000, 5)
    avx2, avx512 = read(arrays, rho, z, zp, 1), read(arrays, rho, z, zp, 2)
    if avx2 is None or avx512 is None:
        pytest.skip("this processor does not run both vector builds")
    assert np.array_equal(avx2[0], avx512[0], equal_nan=True)


@pytest.mark.parametrize("build", [0, 1, 2], ids=["generic", "AVX2", "AVX-512"])
@pytest.mark.parametrize("threads", [2, 8], ids=["2 threads", "8 threads"])
def test_rows_identical_for_thread_counts(build, threads, arrays):
    # 150,001 points: one chunk per thread share, several chunks for one thread, and
    # the leaves' points split differently between them.
    rho, z, zp = points(150_001, 6)
    one = read(arrays, rho, z, zp, build, n_threads=1)
    if one is None:
        pytest.skip(f"this processor has no {BUILDS[build]}")
    many = read(arrays, rho, z, zp, build, n_threads=threads)
    assert np.array_equal(one[0], many[0], equal_nan=True)
    assert np.array_equal(one[1], many[1])


def test_terms_out_of_storage_order_are_refused(arrays):
    # The records' terms stored in reverse order (each record's block kept whole): the
    # table's structure check takes only terms that follow the record before them, so
    # that every term is read by exactly one record.
    moved = dict(arrays)
    nk, off = arrays["rec_nk"], arrays["rec_off"]
    blocks = [arrays["coef"][12 * o:12 * (o + k)] for o, k in zip(off, nk)]
    new_off = np.zeros_like(off)
    pos, parts = 0, []
    for r in range(len(blocks) - 1, -1, -1):
        new_off[r] = pos
        parts.append(blocks[r])
        pos += nk[r]
    moved["coef"], moved["rec_off"] = np.concatenate(parts), new_off
    with pytest.raises(ValueError, match="a record's terms are not the ones after the record "
                                         "before it"):
        _tables.TableCore(K_P, K_M, **moved)


def test_points_outside_their_leaf_are_marked(arrays):
    rho = np.array([1.0, BOX[0] * 1.5, 1.0, 1.0])
    z = np.array([1.0, 1.0, BOX[1] * 2.0, 1.0])
    zp = np.array([-1.0, -1.0, -1.0, BOX[2] * 3.0])
    rows, kind = _tables.TableCore(K_P, K_M, **arrays).rows(rho, z, zp, 1)
    assert kind.tolist() == [0, 2, 2, 2]
    assert np.isfinite(rows[0]).all() and np.isnan(rows[1:]).all()
