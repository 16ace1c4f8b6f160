"""The package near_interface_accel: chunked and Dask fills give the rows of one
extension call bit for bit, refused arguments give the extension's own message,
and Ctrl-C stops a long chunked fill promptly."""
import pathlib
import re
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import _near_interface_accel as accel
import near_interface_accel as nia
from near_interface_accel import _chunks, _local

GX, GW = np.polynomial.legendre.leggauss(8)
K_P, K_M = 1.0, 2.0 - 0.1j


def columns(sizes, seed=3):
    rng = np.random.default_rng(seed)
    sizes = np.asarray(sizes)
    rho = rng.uniform(0.0, 4.0, len(sizes))
    z = rng.uniform(0.0, 0.5, sizes.sum())
    zp = -rng.uniform(0.0, 0.5, sizes.sum())
    return rho, np.concatenate([[0], np.cumsum(sizes)]), z, zp


def args_of(fill, p=2, n_threads=2):
    rho, offsets, z, zp = fill
    return (K_P, K_M, rho, offsets, z, zp, 20.0, p, 0.5, n_threads, GX, GW)


FILLS = {
    "mixed-with-empty-columns": [0, 3, 0, 0, 1, 12, 2, 0, 40, 5, 1, 0],
    "one-giant-column": [20_000],
    "giant-among-small": [2, 1, 15_000, 3, 0, 4],
    "no-members": [0, 0, 0],
}


@pytest.mark.parametrize("chunk_members", [None, 1, 7, 10**9], ids=["auto", "1", "7", "all"])
@pytest.mark.parametrize("name", list(FILLS))
def test_chunked_columns_equal_one_call(name, chunk_members):
    args = args_of(columns(FILLS[name]))
    whole = accel.near_interface_six_columns(*args)
    got = nia.six_columns_chunked(*args, chunk_members=chunk_members)
    assert got.shape == whole.shape and got.dtype == np.complex128
    np.testing.assert_array_equal(got, whole)


def test_every_cut_of_a_small_fill():
    # Nine columns (two empty): one cut at each of the 8 inner places, then all
    # cuts at once.  The auto chunking of a fill this small is a single call, so
    # the cuts are laid through the same driver the public functions use.
    fill = _local.ColumnFill(*columns([3, 0, 1, 6, 2, 0, 4, 1, 5]))
    rho, offsets, z, zp = fill
    args = args_of(fill)
    whole = accel.near_interface_six_columns(*args)
    gx, gw = np.asarray(GX), np.asarray(GW)
    cum = _chunks.cumulative(np.diff(offsets))
    plans = [[c] for c in range(1, len(rho))] + [list(range(1, len(rho)))]
    for cuts in plans:
        bounds = _chunks.bounds_from_cuts(len(rho), cuts)
        got = _local.run_columns(K_P, K_M, fill, 20.0, 2, 0.5, 2, gx, gw, cum, 0.0, bounds, False)
        np.testing.assert_array_equal(got, whole, err_msg=f"cuts {cuts}")


def test_chunk_bounds_cover_the_fill_in_order():
    sizes = [0, 5, 0, 0, 1, 9, 0]
    cum = _chunks.cumulative(sizes)
    for budget in (1, 2, 5, 100):
        bounds = _chunks.balanced_bounds(cum, budget)
        assert bounds[0][0] == 0 and bounds[-1][1] == len(sizes)
        assert all(a[1] == b[0] and a[0] < a[1] for a, b in zip(bounds, bounds[1:]))
    # one member per chunk: every boundary between non-empty columns is cut
    assert _chunks.balanced_bounds(cum, 1) == [(0, 2), (2, 5), (5, 7)]


def test_progress_plain_line(capsys):
    args = args_of(columns(FILLS["mixed-with-empty-columns"]))
    got = nia.six_columns_chunked(*args, chunk_members=10, progress=True)
    np.testing.assert_array_equal(got, accel.near_interface_six_columns(*args))
    err = capsys.readouterr().err
    total = int(np.sum(FILLS["mixed-with-empty-columns"]))
    assert f"100.0% {total}/{total} members" in err


@pytest.mark.parametrize("chunk_triples", [None, 1, 5], ids=["auto", "1", "5"])
def test_chunked_batch_equal_one_call(chunk_triples):
    rng = np.random.default_rng(5)
    n = 23
    rho, z, zp = rng.uniform(0.0, 10.0, n), rng.uniform(0.0, 1.0, n), -rng.uniform(0.0, 1.0, n)
    rho[3], z[3], zp[3] = 0.0, 0.0, -0.5
    args = (K_P, K_M, rho, z, zp, 1e-8, 20.0, 40, 0.5, GX, GW)
    whole = accel.near_interface_six_batch(*args)
    got = nia.six_batch_chunked(*args, chunk_triples=chunk_triples)
    np.testing.assert_array_equal(got, whole)


def bad_column_args():
    rho, offsets, z, zp = columns([2, 3, 4])
    good = dict(k_p=K_P, k_m=K_M, rho=rho, offsets=offsets, z=z, zp=zp, lam_mult=20.0, p=2,
                detour=0.5, n_threads=1, gx=GX, gw=GW)
    late_z = z.copy()
    late_z[-1] = -0.1
    late_rho = rho.copy()
    late_rho[2] = -1.0
    cases = {
        "offsets-not-spanning": dict(offsets=offsets + 1),
        "offsets-decreasing": dict(offsets=[0, 4, 2, 9]),
        "z-2d": dict(z=z[None, :]),
        "bad-gauss-rule": dict(gx=GX[:3]),
        "p-out-of-range": dict(p=21),
        "p-float": dict(p=2.0),
        "last-member-below-interface": dict(z=late_z),
        "last-column-negative-rho": dict(rho=late_rho),
    }
    return {k: {**good, **v} for k, v in cases.items()}


BAD_COLUMNS = bad_column_args()


def direct_error(f, kwargs):
    """Type and message of the exception; of a TypeError, the part before "Invoked with",
    which echoes whether the layer passed the arguments by keyword or by position."""
    with pytest.raises((ValueError, TypeError)) as info:
        f(**kwargs)
    return info.type, str(info.value).partition("Invoked with")[0]


@pytest.mark.parametrize("case", list(BAD_COLUMNS))
def test_chunked_columns_refuse_like_the_extension(case):
    kwargs = BAD_COLUMNS[case]
    want = direct_error(accel.near_interface_six_columns, kwargs)
    for chunk_members in (None, 1):
        got = direct_error(lambda **kw: nia.six_columns_chunked(**kw, chunk_members=chunk_members),
                           kwargs)
        assert got == want


@pytest.mark.parametrize("over", [dict(z=[0.1, -0.2, 0.3]), dict(gw=GW[:2]), dict(rho=[1.0, 2.0]),
                                  dict(depth=4.0)],
                         ids=["z-below-interface", "bad-gauss-rule", "lengths-differ", "depth-float"])
def test_chunked_batch_refuses_like_the_extension(over):
    kwargs = dict(k_p=K_P, k_m=K_M, rho=[1.0, 2.0, 3.0], z=[0.1, 0.2, 0.3], zp=[-0.1, -0.2, -0.3],
                  rtol=1e-8, lam_mult=20.0, depth=40, detour=0.5, gx=GX, gw=GW)
    kwargs.update(over)
    want = direct_error(accel.near_interface_six_batch, kwargs)
    got = direct_error(lambda **kw: nia.six_batch_chunked(**kw, chunk_triples=1), kwargs)
    assert got == want


# ---- Dask ------------------------------------------------------------------

@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", timeout=60)
    with cluster, distributed.Client(cluster, timeout=60) as c:
        c.wait_for_workers(2, timeout=60)
        yield c


@pytest.mark.parametrize("chunk_members", [None, 1, 50], ids=["auto", "1", "50"])
@pytest.mark.parametrize("name", ["mixed-with-empty-columns", "giant-among-small"])
def test_dask_columns_equal_one_call(client, name, chunk_members):
    args = args_of(columns(FILLS[name]), n_threads=1)
    whole = accel.near_interface_six_columns(*args)
    got = nia.six_columns_dask(client, *args, chunk_members=chunk_members)
    np.testing.assert_array_equal(got, whole)


@pytest.mark.parametrize("case", list(BAD_COLUMNS))
def test_dask_refuses_like_the_extension(client, case):
    # The members' geometry is checked by the extension inside the tasks on the
    # workers; the first failing chunk in fill order decides the message.
    kwargs = BAD_COLUMNS[case]
    want = direct_error(accel.near_interface_six_columns, kwargs)
    got = direct_error(lambda **kw: nia.six_columns_dask(client, **kw, chunk_members=2), kwargs)
    assert got == want


# ---- Ctrl-C ------------------------------------------------------------------

def test_ctrl_c_stops_a_long_chunked_fill():
    # About a million members on two threads: some 20 s of work in one call.  SIGINT
    # one second in must give KeyboardInterrupt within two seconds, and the same
    # process must then still compute a small fill.
    code = textwrap.dedent("""
        import signal, sys, time, numpy as np
        import _near_interface_accel as accel, near_interface_accel as nia
        # Python keeps SIGINT ignored when it starts with it ignored (a background job).
        signal.signal(signal.SIGINT, signal.default_int_handler)
        gx, gw = np.polynomial.legendre.leggauss(16)
        rng = np.random.default_rng(1)
        sizes = rng.integers(2000, 6000, 250)
        offsets = np.concatenate([[0], np.cumsum(sizes)])
        rho = rng.uniform(0.05, 5.0, sizes.size)
        z, zp = rng.uniform(0, 0.5, offsets[-1]), -rng.uniform(0, 0.5, offsets[-1])
        print("start", flush=True)
        try:
            nia.six_columns_chunked(1.0, 2 - 0.1j, rho, offsets, z, zp, 20.0, 2, 0.5, 2, gx, gw)
        except KeyboardInterrupt:
            print("interrupted", time.time(), flush=True)
        else:
            print("finished", flush=True)
        args = (1.0, 2 - 0.1j, [1.0], [0, 2], [0.1, 0.2], [-0.1, -0.2], 20.0, 2, 0.5, 2, gx, gw)
        small = nia.six_columns_chunked(*args)
        assert np.array_equal(small, accel.near_interface_six_columns(*args))
        print("ok", flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "start"
        time.sleep(1.0)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    lines = out.split()
    assert lines[0] == "interrupted", err
    assert float(lines[1]) - sent < 2.0
    assert lines[-1] == "ok", err


# ---- README --------------------------------------------------------------------

def test_readme_examples_run(tmp_path):
    # Every Python example of the README, each as a script of its own (the Dask one
    # on a local cluster, under its own guard); run outside the repository so that
    # only the installed package is imported.
    root = pathlib.Path(__file__).resolve().parents[1]
    done = subprocess.run([sys.executable, str(root / "tools" / "run_readme.py"),
                           str(root / "README.md"), str(tmp_path)],
                          capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    counts = re.search(r"^(\d+) of (\d+) examples of .* ran$", done.stdout, flags=re.M)
    assert counts and counts[1] == counts[2] and int(counts[1]) >= 3, done.stdout
