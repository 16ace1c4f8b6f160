"""six_integrals on large fills: identical points computed once (rows in input order,
bit-identical to the call without the repeats), the thread cap on every path, and the
whole fill as tasks on a Dask cluster, bit-identical to a local call."""
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _near_interface_accel as accel
import near_interface_accel as nia
from columns_reference import homogeneous_row
from near_interface_accel import _distinct

K_P, K_M = 1.0, 4.58 - 0.98j   # kmax = 4.68: the cut route from rho = 21.4


def mixed_points(seed=11):
    """Distinct points on all three paths at tol 1e-8: single points at small rho (batch),
    a column of 40 members at rho = 2 (column path), columns beyond rho kmax = 100 (cut
    route), and the origin column rho = 0."""
    rng = np.random.default_rng(seed)
    rho = np.concatenate([rng.uniform(0.05, 3.0, 12), np.full(40, 2.0), np.full(6, 0.0),
                          np.repeat([30.0, 250.0], 5), rng.uniform(40.0, 400.0, 8)])
    z = rng.uniform(0.0, 1.0, rho.size)
    zp = -rng.uniform(1e-3, 1.0, rho.size)
    return rho, z, zp


def first_occurrences(rho, z, zp):
    """The points without their repeats, in the order of first occurrence (np.unique on
    the rows, an independent way of finding them)."""
    _, first = np.unique(np.stack([rho, z, zp], axis=1), axis=0, return_index=True)
    return np.sort(first)


def assert_bits_equal(got, want):
    """Equal bit for bit: -0.0 differs from +0.0 here, and NaN equals NaN of one pattern."""
    assert got.shape == want.shape and got.dtype == want.dtype
    np.testing.assert_array_equal(got.view(np.uint64), want.view(np.uint64))


# ---- the distinct points themselves -------------------------------------------------

@pytest.mark.parametrize("pool, n", [(1, 1), (1, 50), (5, 200), (200, 200), (1000, 300)],
                         ids=["one-point", "all-repeats", "few-distinct", "pool-as-large",
                              "mostly-distinct"])
def test_distinct_points_match_numpy_unique(pool, n):
    rng = np.random.default_rng(pool + n)
    values = rng.uniform(0.0, 1.0, (pool, 3))
    pts = values[rng.integers(0, pool, n)]
    rho, z, zp = (np.ascontiguousarray(pts[:, i]) for i in range(3))
    got = _distinct.distinct_points(rho, z, zp)
    first = first_occurrences(rho, z, zp)
    if first.size == n:
        assert got is None
        return
    np.testing.assert_array_equal(got.first, first)
    np.testing.assert_array_equal(pts[got.first][got.inverse], pts)


def test_distinct_points_exact_when_keys_collide(monkeypatch):
    # Every key equal: the sort by key groups nothing reliably, and the search must fall
    # back to the coordinates themselves.
    zero = np.uint64(0)
    monkeypatch.setattr(_distinct, "_MIX", (zero, zero, zero))
    rng = np.random.default_rng(4)
    pts = rng.uniform(0.0, 1.0, (30, 3))[rng.integers(0, 30, 120)]
    rho, z, zp = (np.ascontiguousarray(pts[:, i]) for i in range(3))
    got = _distinct.distinct_points(rho, z, zp)
    np.testing.assert_array_equal(got.first, first_occurrences(rho, z, zp))
    np.testing.assert_array_equal(pts[got.first][got.inverse], pts)
    # Distinct points whose keys all collide are still all distinct.
    distinct = rng.uniform(0.0, 1.0, (10, 3))
    assert _distinct.distinct_points(*(np.ascontiguousarray(a) for a in distinct.T)) is None


# ---- six_integrals with repeated points ----------------------------------------------

@pytest.mark.parametrize("repeats", ["shuffled", "blocks", "one-hot-point"])
def test_repeats_give_the_rows_of_the_call_without_them(repeats):
    rho, z, zp = mixed_points()
    n = rho.size
    rng = np.random.default_rng(7)
    if repeats == "shuffled":
        idx = np.concatenate([np.arange(n), rng.integers(0, n, 3 * n)])
        idx = idx[rng.permutation(idx.size)]
    elif repeats == "blocks":
        idx = np.repeat(np.arange(n), rng.integers(1, 6, n))
    else:
        # One point repeated 2,000 times among the others: without the repeats counted
        # once, its column would weigh 2,000 members in the choice of path.
        idx = np.concatenate([np.arange(n), np.full(2000, 3)])
    got = nia.six_integrals(K_P, K_M, rho[idx], z[idx], zp[idx], tol=1e-8)
    first = first_occurrences(rho[idx], z[idx], zp[idx])
    alone = nia.six_integrals(K_P, K_M, rho[idx][first], z[idx][first], zp[idx][first],
                              tol=1e-8)
    # Each row is the row of its point in the call without the repeats, bit for bit.
    where = {tuple(p): k for k, p in enumerate(np.stack([rho, z, zp], 1)[idx][first])}
    back = np.array([where[tuple(p)] for p in np.stack([rho, z, zp], 1)[idx]])
    assert_bits_equal(got, alone[back])


def test_repeats_keep_rows_within_tol_of_the_closed_form():
    # One medium (k_m = k_p): every row has its closed form, on every path.
    rho, z, zp = mixed_points(seed=5)
    idx = np.repeat(np.arange(rho.size), 3)[::-1]
    got = nia.six_integrals(1.0, 1.0, rho[idx], z[idx], zp[idx], tol=1e-8)
    ref = np.array([homogeneous_row(1.0, r, a, b) for r, a, b in zip(rho[idx], z[idx], zp[idx])])
    assert (np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)).max() <= 1e-8


def test_all_repeats_and_no_repeats():
    one = nia.six_integrals(K_P, K_M, [300.0], [0.2], [-0.1], tol=1e-8)
    many = nia.six_integrals(K_P, K_M, np.full(500, 300.0), np.full(500, 0.2),
                             np.full(500, -0.1), tol=1e-8)
    assert_bits_equal(many, np.repeat(one, 500, axis=0))
    # No repeats: each row is the row of its point in a call on the points reversed.
    rho, z, zp = mixed_points(seed=2)
    rho, z, zp = rho + np.arange(rho.size) * 1e-3, z, zp      # every rho distinct
    assert _distinct.distinct_points(rho, z, zp) is None
    got = nia.six_integrals(K_P, K_M, rho, z, zp, tol=1e-8)
    assert_bits_equal(nia.six_integrals(K_P, K_M, rho[::-1], z[::-1], zp[::-1], tol=1e-8),
                      got[::-1].copy())


# (rho, z, zp) with a zero coordinate, on the batch path (rho kmax < 100) and the cut
# route (rho kmax >= 100); the same point with -0.0 in its place.
SIGNED_ZEROS = [
    ((0.0, 0.3, -0.2), (-0.0, 0.3, -0.2)),
    ((1.5, 0.0, -0.2), (1.5, -0.0, -0.2)),
    ((1.5, 0.3, 0.0), (1.5, 0.3, -0.0)),
    ((1.5, 0.0, 0.0), (1.5, -0.0, -0.0)),
    ((300.0, 0.0, -0.2), (300.0, -0.0, -0.2)),
    ((300.0, 0.3, 0.0), (300.0, 0.3, -0.0)),
]


@pytest.mark.parametrize("plus, minus", SIGNED_ZEROS,
                         ids=["rho-origin", "z-batch", "zp-batch", "both-batch", "z-route",
                              "zp-route"])
def test_signed_zeros_are_one_point(plus, minus):
    alone_plus = nia.six_integrals(K_P, K_M, *([c] for c in plus), tol=1e-8)
    alone_minus = nia.six_integrals(K_P, K_M, *([c] for c in minus), tol=1e-8)
    assert_bits_equal(alone_minus, alone_plus)
    for pair in ((plus, minus), (minus, plus)):
        both = nia.six_integrals(K_P, K_M, *(list(c) for c in zip(*pair)), tol=1e-8)
        assert_bits_equal(both, np.repeat(alone_plus, 2, axis=0))


@pytest.mark.parametrize("bad", [dict(z=np.nan), dict(zp=np.nan), dict(rho=np.nan)],
                         ids=["z-nan", "zp-nan", "rho-nan"])
def test_nan_member_among_repeats_is_refused_naming_it(bad):
    rho, z, zp = np.full(6, 2.0), np.full(6, 0.3), np.full(6, -0.2)
    for name, value in bad.items():
        {"rho": rho, "z": z, "zp": zp}[name][[2, 4]] = value    # a repeated NaN point
    with pytest.raises(ValueError, match=rf"^{name}\[2\] = nan: every coordinate must be"):
        nia.six_integrals(K_P, K_M, rho, z, zp, tol=1e-8)


def test_nan_wavenumber_with_repeats_gives_nan_rows():
    rows = nia.six_integrals(float("nan"), K_M, [1.0, 1.0, 2.0], [0.1, 0.1, 0.1],
                             [-0.1, -0.1, -0.1])
    assert rows.shape == (3, 6) and np.isnan(rows).all()


# ---- the thread cap on every path ----------------------------------------------------

# In a child with a team of 4: six_integrals over points of one path, with n_threads as
# given; the CPU nanoseconds each thread of the process spent during the call
# (/proc/self/task/*/schedstat).
THREADS_CHILD = textwrap.dedent("""
    import json, os, sys, numpy as np, near_interface_accel as nia

    def cpu_ns():
        out = {}
        for tid in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{tid}/schedstat") as f:
                    out[tid] = int(f.read().split()[0])
            except OSError:
                pass
        return out

    rng = np.random.default_rng(3)
    path, n_threads = sys.argv[1], int(sys.argv[2])
    if path == "batch":           # single points below rho kmax = 10
        rho, n = rng.uniform(0.2, 2.0, 400), 400
    elif path == "route":         # single points beyond rho kmax = 100
        rho, n = rng.uniform(50.0, 2000.0, 4000), 4000
    else:                         # columns of 100 members below rho kmax = 100
        rho, n = np.repeat(rng.uniform(0.2, 15.0, 12), 100), 1200
    z, zp = rng.uniform(0.0, 1.0, n), -rng.uniform(1e-3, 1.0, n)
    nia.six_integrals(1.0, 4.58 - 0.98j, rho[:4], z[:4], zp[:4], tol=1e-8)   # team started
    before = cpu_ns()
    nia.six_integrals(1.0, 4.58 - 0.98j, rho, z, zp, tol=1e-8, n_threads=n_threads)
    after = cpu_ns()
    print(json.dumps([after[t] - before.get(t, 0) for t in after]))
""")


def busy_threads(path, n_threads):
    # One BLAS thread: after NumPy's LAPACK work at import (the Gauss rules) OpenBLAS's
    # own pool spins for a while, and no path of six_integrals calls the BLAS.
    env = {**os.environ, "OMP_NUM_THREADS": "4", "OMP_WAIT_POLICY": "passive",
           "OPENBLAS_NUM_THREADS": "1"}
    done = subprocess.run([sys.executable, "-c", THREADS_CHILD, path, str(n_threads)],
                          capture_output=True, text=True, timeout=600, env=env)
    assert done.returncode == 0, done.stderr
    spent = np.array(json.loads(done.stdout))
    # A thread counts as busy when it did at least 5% of the call's CPU time.
    return int((spent > 0.05 * spent.sum()).sum())


@pytest.mark.parametrize("path", ["batch", "route", "columns"])
def test_n_threads_caps_every_path(path):
    assert busy_threads(path, 1) == 1
    assert busy_threads(path, 2) <= 2
    # Without a cap the team of 4 shares the work: the count above can fail.
    assert busy_threads(path, 0) >= 3


@pytest.mark.parametrize("n_threads", [1, 2, 0, -3, 1000], ids=["1", "2", "0", "negative", "above"])
def test_capped_batch_rows_equal_the_extension(n_threads):
    from near_interface_accel import _tables
    rng = np.random.default_rng(9)
    rho, z, zp = rng.uniform(0.0, 10.0, 30), rng.uniform(0.0, 1.0, 30), -rng.uniform(0.0, 1.0, 30)
    gx, gw = np.polynomial.legendre.leggauss(16)
    args = (K_P, K_M, rho, z, zp, 1e-8, 2.0, 40, 0.5, gx, gw)
    assert_bits_equal(_tables.batch_rows(*args, n_threads), accel.near_interface_six_batch(*args))


# ---- the whole fill on a Dask cluster ----------------------------------------------

def test_client_runs_every_path_on_the_workers_with_the_same_rows():
    distributed = pytest.importorskip("distributed")
    rho, z, zp = mixed_points(seed=8)
    idx = np.concatenate([np.arange(rho.size), np.arange(0, rho.size, 3)])   # with repeats
    rho, z, zp = rho[idx], z[idx], zp[idx]
    local = nia.six_integrals(K_P, K_M, rho, z, zp, tol=1e-8)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client, \
            distributed.get_task_stream(client) as stream:
        remote = nia.six_integrals(K_P, K_M, rho, z, zp, tol=1e-8, client=client, n_threads=1)
    assert_bits_equal(remote, local)
    ran = {task["key"].split("-")[0] for task in stream.data}
    assert {"route_task", "batch_task", "columns_task"} <= ran, ran


def test_client_fill_shows_one_bar_over_the_points(capsys, monkeypatch):
    from package_fakes import FakeClient
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)     # the plain line
    rho, z, zp = mixed_points(seed=8)
    local = nia.six_integrals(K_P, K_M, rho, z, zp, tol=1e-8)
    client = FakeClient()
    remote = nia.six_integrals(K_P, K_M, rho, z, zp, tol=1e-8, client=client, progress=True)
    assert_bits_equal(remote, local)
    assert client.submitted >= 3
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and f"{rho.size}/{rho.size} points" in err
    assert "triples" not in err and "members" not in err


# Fills that go to one path each at tol 1e-8: single points below rho kmax = 100
# (batch), beyond it (cut route), and columns of 50 members below it (column path).
ONE_PATH = {
    "batch": (np.linspace(0.2, 15.0, 40), 40),
    "route": (np.linspace(50.0, 2000.0, 40), 40),
    "columns": (np.repeat(np.linspace(0.2, 15.0, 8), 50), 400),
}


@pytest.mark.parametrize("path", list(ONE_PATH))
def test_ctrl_c_on_a_cluster_fill_cancels_the_outstanding_tasks(path):
    from package_fakes import FakeClient, FakeFuture

    class Interrupted(FakeClient):
        """Ctrl-C arrives while the caller waits for the second task."""
        def __init__(self):
            super().__init__(threads=8)
            self.futures, self.cancelled = [], []

        def submit(self, fn, *args, **kw):
            future = super().submit(fn, *args, **kw)
            if len(self.futures) == 1:
                future = FakeFuture(lambda: (_ for _ in ()).throw(KeyboardInterrupt()), ())
            self.futures.append(future)
            return future

        def cancel(self, futures):
            self.cancelled += list(futures)

    rho, n = ONE_PATH[path]
    rng = np.random.default_rng(1)
    z, zp = rng.uniform(0.0, 1.0, n), -rng.uniform(1e-3, 1.0, n)
    client = Interrupted()
    with pytest.raises(KeyboardInterrupt):
        nia.six_integrals(K_P, K_M, rho, z, zp, tol=1e-8, client=client)
    assert len(client.futures) >= 2 and client.cancelled == client.futures
