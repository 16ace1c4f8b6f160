"""six_grid: rows against the column path on the flattened grid and against the
one-medium closed form, its argument checks against the column path's, Ctrl-C,
progress, and the compiled node count (near_interface_accel._tables)."""
import ast
import ctypes
import glob
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import _near_interface_accel as accel
import near_interface_accel as nia
from columns_reference import homogeneous_row
from near_interface_accel import _chunks, _tables
from test_reliability import CHILD_PRELUDE, child, interrupt_when_started

GX, GW = np.polynomial.legendre.leggauss(16)
K_P, K_M = 1.0, 4.58 - 0.98j
NAN = float("nan")


def flattened(rho, z, zp):
    """The grid as columns: one per rho, members (z[a], zp[b]) a-major."""
    rho, z, zp = (np.asarray(x, dtype=np.float64) for x in (rho, z, zp))
    m = len(z) * len(zp)
    offsets = np.arange(len(rho) + 1, dtype=np.int64) * m
    return (rho, offsets, np.tile(np.repeat(z, len(zp)), len(rho)),
            np.tile(np.tile(zp, len(z)), len(rho)))


def both(case):
    c = dict(k_p=K_P, k_m=K_M, lam_mult=20.0, p=4, detour=0.5) | case
    grid = nia.six_grid(c["k_p"], c["k_m"], c["rho"], c["z"], c["zp"], c["lam_mult"], c["p"],
                        c["detour"], GX, GW)
    rho, offsets, z, zp = flattened(c["rho"], c["z"], c["zp"])
    rows = accel.near_interface_six_columns(c["k_p"], c["k_m"], rho, offsets, z, zp,
                                            c["lam_mult"], c["p"], c["detour"], 0, GX, GW)
    return grid, rows


def row_errors(got, ref):
    """Largest |error| of each row over the row's largest modulus."""
    return np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)


CASES = {
    "rho-0": dict(rho=[0.0], z=[0.1, 0.5, 1.0], zp=[-0.1, -0.6]),
    "small-rho": dict(rho=[1e-3, 0.05], z=[0.0, 0.3], zp=[-0.05, -0.4, -1.0]),
    "large-rho": dict(rho=[30.0, 100.0], z=[0.02, 0.5], zp=[-0.01, -0.3], p=5),
    "z-zp-0": dict(rho=[0.5, 2.0], z=[0.0, 0.2], zp=[0.0, -0.7]),
    # The far corner (z = 40, zp = -30): its decay is below e^-746 beyond lambda of
    # about 20, where the column path skips its blocks and the products give
    # underflowed zeros; its rows are about 1e-15 of the near corner's.
    "dead-corner": dict(rho=[1.0, 5.0], z=[0.0, 0.1, 20.0, 40.0], zp=[0.0, -0.1, -30.0]),
    # 130 z values: two tiles of heights; 30,000+ live nodes: parts summed in order.
    "tiles-and-parts": dict(rho=[30.0], z=np.linspace(0.0, 1.3, 130), zp=[-0.01, -0.5], p=6),
    "lossless-lower": dict(rho=[0.7, 3.0], z=[0.05, 0.6], zp=[-0.2], k_m=2.0),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_rows_agree_with_the_column_path(case):
    grid, rows = both(case)
    n_rho, n_z, n_zp = len(case["rho"]), len(case["z"]), len(case["zp"])
    assert grid.shape == (n_rho, n_z, n_zp, 6) and grid.dtype == np.complex128
    assert np.isfinite(rows).all()
    # The same table per rho; the sums differ by the order of the additions and by
    # e^{zp gm} e^{-z gp} in place of e^{zp gm - z gp}: rounding only.
    assert row_errors(grid.reshape(-1, 6), rows).max() <= 1e-12


# (k_m, z = -zp, rho kmax, lam_mult): grounds and distances of the stored mpmath rows
# (tests/data/band_reference.json) where the table's sums cancel strongly.
FAR = {
    "contrast-0.5-rho-kmax-728-lam-20": (0.5 - 0.05j, 0.005, 700, 20.0),
    "ground-4.58-0.98i-rho-kmax-665-lam-20": (4.58 - 0.98j, 0.0, 700, 20.0),
    "ground-2-0.1i-rho-kmax-8378-lam-1.5": (2.0 - 0.1j, 0.0, 8000, 1.5),
}


@pytest.mark.parametrize("k_m, z, rho_kmax, lam_mult", FAR.values(), ids=FAR.keys())
def test_far_rows_share_the_column_tables_error(k_m, z, rho_kmax, lam_mult):
    # Beyond rho kmax of a few hundred both paths carry the rounding of their one
    # table against mpmath (1e-11 to 1e-9 here), and differ from each other by far
    # less: neither is the more accurate (bench/grid_agreement.py measures more).
    import band_reference
    kmax = max(abs(k_m), K_P)
    ref = min((r for r in band_reference.load() if r["k_m"] == k_m and r["z"] == z),
              key=lambda r: abs(r["rho"] * kmax - rho_kmax))
    want = np.array(ref["row"])
    grid = nia.six_grid(K_P, k_m, [ref["rho"]], [z], [-z], lam_mult, 5, 0.5, GX, GW,
                        n_threads=1)[0, 0, 0]
    rows = accel.near_interface_six_columns(K_P, k_m, [ref["rho"]], [0, 1], [z], [-z],
                                            lam_mult, 5, 0.5, 1, GX, GW)[0]
    grid_error, column_error = (np.abs(x - want).max() / np.abs(want).max() for x in (grid, rows))
    assert column_error > 1e-11
    assert abs(grid_error - column_error) <= 0.1 * column_error
    assert np.abs(grid - rows).max() / np.abs(rows).max() <= 0.05 * column_error


@pytest.mark.parametrize("rho", [0.0, 0.5, 3.0], ids=["rho-0", "rho-0.5", "rho-3"])
def test_one_medium_closed_form(rho):
    # k_p = k_m = 1: b = 20, every z - zp <= 3 keeps the dead-range rule out.
    z, zp = np.array([0.0, 0.5, 2.0]), np.array([-0.25, -1.0])
    grid = nia.six_grid(1.0, 1.0, [rho], z, zp, 20.0, 3, 0.5, GX, GW)
    for a in range(len(z)):
        for b in range(len(zp)):
            ref = homogeneous_row(1.0, rho, z[a], zp[b])
            assert np.abs(grid[0, a, b] - ref).max() / np.abs(ref).max() <= 1e-12, (a, b)


@pytest.mark.parametrize("change", [dict(k_m=complex(NAN, -1.0)), dict(k_p=float("inf")),
                                    dict(lam_mult=0.0)],
                         ids=["nan-k_m", "infinite-k_p", "no-tail"])
def test_undefined_integrals_give_nan_rows(change):
    grid, rows = both(dict(rho=[0.0, 2.0], z=[0.1, 0.4], zp=[-0.2]) | change)
    assert np.isnan(rows).all()
    assert np.isnan(grid).all()


@pytest.mark.parametrize("rho, z, zp", [([1.0, 2.0], [], [-0.1]), ([1.0], [0.1, 0.2], []),
                                        ([], [0.1], [-0.1]), ([NAN], [], [])],
                         ids=["no-z", "no-zp", "no-rho", "nan-rho-without-members"])
def test_empty_grids(rho, z, zp):
    grid = nia.six_grid(K_P, K_M, rho, z, zp, 20.0, 4, 0.5, GX, GW)
    assert grid.shape == (len(rho), len(z), len(zp), 6) and grid.dtype == np.complex128


def test_rows_do_not_depend_on_the_thread_count():
    args = (K_P, K_M, [0.5, 30.0, 2.0], np.linspace(0.0, 1.3, 130), [-0.01, -0.5], 20.0, 6,
            0.5, GX, GW)
    np.testing.assert_array_equal(nia.six_grid(*args, n_threads=1),
                                  nia.six_grid(*args, n_threads=2))


GOOD = dict(k_p=K_P, k_m=K_M, rho=[0.5, 1.0], z=[0.1, 0.3], zp=[-0.2, 0.0], lam_mult=20.0,
            p=4, detour=0.5, gx=GX, gw=GW)

# Each case: a change to GOOD; the column path on the flattened grid decides the
# exception (its type, and its message for ValueError; a TypeError's message quotes
# the arguments it was given).
REFUSED = {
    "gauss-lengths": dict(gw=GW[:-1]),
    "gauss-2d": dict(gx=GX.reshape(4, 4), gw=GW.reshape(4, 4)),
    "p-21": dict(p=21),
    "p-negative": dict(p=-1),
    "z-negative": dict(z=[0.1, -0.2]),
    "z-nan": dict(z=[NAN, 0.1]),
    "zp-positive": dict(zp=[-0.1, 0.2]),
    "zp-nan": dict(zp=[-0.1, NAN]),
    "rho-negative-second": dict(rho=[0.5, -1.0]),
    "rho-nan": dict(rho=[NAN]),
    "all-zero": dict(rho=[0.0], z=[1.0, 0.0], zp=[-1.0, 0.0]),
    # The first member fails only R, a later one its heights: R is reported.
    "zero-member-before-bad-height": dict(rho=[0.0], z=[0.0, -1.0], zp=[0.0]),
    # A bad height fails in the first column, ahead of a bad rho in the second.
    "bad-height-before-bad-rho": dict(rho=[1.0, NAN], z=[0.1], zp=[-0.1, 0.5]),
    "bad-rho-first": dict(rho=[NAN, 1.0], z=[0.1], zp=[-0.1, 0.5]),
    "p-before-members": dict(p=21, z=[-1.0]),
    "gauss-before-p": dict(gw=GW[:-1], p=21),
    "k_p-not-a-number": dict(k_p="one"),
    "p-float": dict(p=4.5),
    "z-strings": dict(z=["a", "b"]),
}


@pytest.mark.parametrize("change", REFUSED.values(), ids=REFUSED.keys())
def test_refused_as_the_column_path_refuses(change):
    c = GOOD | change
    try:
        rho, offsets, z, zp = flattened(c["rho"], c["z"], c["zp"])
    except ValueError:  # arrays that do not convert: the column path gets them as they are
        rho, offsets, z, zp = c["rho"], [0] * (len(c["rho"]) + 1), c["z"], c["zp"]
    with pytest.raises(Exception) as expected:
        accel.near_interface_six_columns(c["k_p"], c["k_m"], rho, offsets, z, zp, c["lam_mult"],
                                         c["p"], c["detour"], 0, c["gx"], c["gw"])
    with pytest.raises(type(expected.value)) as got:
        nia.six_grid(c["k_p"], c["k_m"], c["rho"], c["z"], c["zp"], c["lam_mult"], c["p"],
                     c["detour"], c["gx"], c["gw"])
    if isinstance(expected.value, ValueError):
        assert str(got.value) == str(expected.value)
    else:
        assert "incompatible function arguments" in str(got.value)


# A scalar or 0-d array for rho, z or zp: refused as the column path refuses it (the
# grid used to take it as an array of one element).
@pytest.mark.parametrize("change", [dict(rho=np.array(0.5)), dict(rho=0.5), dict(z=np.array(0.1)),
                                    dict(z=0.1), dict(zp=np.array(-0.2)), dict(zp=-0.2)],
                         ids=["rho-0d", "rho-float", "z-0d", "z-float", "zp-0d", "zp-float"])
def test_scalars_refused_as_the_column_path_refuses(change):
    c = GOOD | change
    with pytest.raises(ValueError) as expected:
        accel.near_interface_six_columns(c["k_p"], c["k_m"], c["rho"], [0, 1], c["z"], c["zp"],
                                         c["lam_mult"], c["p"], c["detour"], 0, c["gx"], c["gw"])
    assert str(expected.value) == "rho, offsets, z and zp must be 1-D"
    with pytest.raises(ValueError, match=str(expected.value)):
        nia.six_grid(**c)


def test_memory_error_gives_the_column_paths_table_size():
    # Two distances whose tables (31 GB each) no machine here holds.  The column path
    # holds one per thread (two), the grid one per call: the need differs, the size of
    # a table is one figure.  (It read 189 GB against 98.8 GB, without saying why.)
    rho, z, zp = [1e5, 1e5 + 1.0], [0.5], [-0.2]
    if _tables.table_room(2) > 31e9:
        pytest.skip("this machine could hold a table")
    with pytest.raises(MemoryError) as columns:
        accel.near_interface_six_columns(K_P, K_M, rho, [0, 1, 2], z * 2, zp * 2, 20.0, 3, 0.5, 2,
                                         GX, GW)
    with pytest.raises(MemoryError) as grid:
        nia.six_grid(K_P, K_M, rho, z, zp, 20.0, 3, 0.5, GX, GW, n_threads=2)
    sizes = [re.fullmatch(r"column tables need \S+ GB at once \((\d) tables?, the largest (\S+) "
                          r"GB\), more than the \S+ GB of memory available.*", str(e.value))
             for e in (columns, grid)]
    assert sizes[0] and sizes[1], (str(columns.value), str(grid.value))
    assert (sizes[0][1], sizes[1][1]) == ("2", "1")
    assert sizes[0][2] == sizes[1][2] == "30.7"


@pytest.mark.parametrize("change, error, message", [
    (dict(rho=[[0.5, 1.0]]), ValueError, "rho, offsets, z and zp must be 1-D"),
    (dict(z=np.zeros((2, 2)), p=21), ValueError, "rho, offsets, z and zp must be 1-D"),
    (dict(n_threads=1.5), TypeError, "n_threads"),
    (dict(n_threads=True), TypeError, "n_threads"),
    (dict(n_threads=2**40), ValueError, "n_threads"),
    (dict(progress="yes"), TypeError, "progress"),
], ids=["rho-2d", "2d-before-p", "n_threads-float", "n_threads-bool", "n_threads-huge",
        "progress-str"])
def test_refused_grid_arguments(change, error, message):
    with pytest.raises(error, match=message):
        nia.six_grid(**(GOOD | change))


def test_progress_plain_line(capsys):
    grid = nia.six_grid(**GOOD, progress=True)
    assert grid.shape == (2, 2, 2, 6)
    assert "100.0% 2/2 distances" in capsys.readouterr().err


def test_sigint_stops_a_long_grid():
    # Four tables of about 1.5 million nodes and a 128 x 128 grid: tens of seconds.
    code = CHILD_PRELUDE + textwrap.dedent("""
        import near_interface_accel as nia
        before = small()
        print("start", flush=True)
        try:
            nia.six_grid(1.0, 4.58 - 0.98j, [100.0, 101.0, 102.0, 103.0],
                         np.linspace(0.0, 1.0, 128), -np.linspace(0.0, 1.0, 128), 20.0, 6, 0.5,
                         gx, gw)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        else:
            print("returned", flush=True)
        t0 = busy_ticks(); time.sleep(0.5); spent = busy_ticks() - t0
        print("idle" if spent <= 15 else f"busy {spent}", flush=True)
        print("same" if np.array_equal(before, small()) else "differs", flush=True)
    """)
    with child(code) as proc:
        interrupt_when_started(proc, 1.0)


def numpy_blas_threads():
    """Thread count of NumPy's own OpenBLAS copy, or None where it is not found."""
    found = glob.glob(os.path.join(os.path.dirname(np.__file__) + ".libs", "libscipy_openblas*"))
    if not found:
        return None
    lib = ctypes.CDLL(found[0])
    for name in ("scipy_openblas_get_num_threads64_", "openblas_get_num_threads64_",
                 "scipy_openblas_get_num_threads"):
        if hasattr(lib, name):
            return getattr(lib, name)()
    return None


def test_numpy_blas_threads_untouched():
    before = numpy_blas_threads()
    if before is None:
        pytest.skip("NumPy's OpenBLAS is not a scipy-openblas copy here")
    nia.six_grid(**GOOD)
    assert numpy_blas_threads() == before


NODE_CASES = [(0.0, 0.5, 4.58 - 0.98j, 20.0, 3), (1.0, 0.01, 2.0 - 0.1j, 20.0, 5),
              (30.0, 2.0, 4.58 - 0.98j, 20.0, 4), (3.0, 20.0, 1.0, 20.0, 2),
              (5.0, 0.3, 2.0 - 0.1j, 0.0, 3)]


def test_node_count_is_the_extensions():
    # The chunker's estimate and the grid's table sizes use the count the column
    # path sizes its tables by (the test-only module binds the same routine).
    nt = pytest.importorskip("_near_interface_testing")
    rho = np.array([c[0] for c in NODE_CASES])
    dz = np.array([c[1] for c in NODE_CASES])
    for i, (r, d, k_m, lam_mult, p) in enumerate(NODE_CASES):
        want = nt.column_table_nodes(r, 1.0, k_m, d, lam_mult, p, 16)
        assert _tables.column_nodes(rho[i:i + 1], 1.0, k_m, dz[i:i + 1], lam_mult, p, 16)[0] == want
        assert _chunks.column_nodes(rho[i:i + 1], dz[i:i + 1], 1.0, k_m, lam_mult, p, 16)[0] == want
    both_ways = _tables.column_nodes(rho.reshape(5, 1), 1.0, 2.0, dz.reshape(5, 1), 20.0, 3, 8)
    assert both_ways.shape == (5, 1)


STUB = pathlib.Path(_tables.__file__).with_name("_tables.pyi")


def test_stub_matches_the_module():
    tree = ast.parse(STUB.read_text())
    assert ast.get_docstring(tree, clean=False) == _tables.__doc__
    functions = {f.name: f for f in tree.body if isinstance(f, ast.FunctionDef)}
    assert sorted(functions) == ["batch_rows", "column_nodes", "grid_rows", "half_terms",
                                 "route_nodes", "route_rows", "series_halves", "table_room"]
    for name, node in functions.items():
        params = ", ".join(f"{a.arg}: {ast.unparse(a.annotation)}" for a in node.args.args)
        head, _, body = getattr(_tables, name).__doc__.partition("\n\n")
        assert head == f"{name}({params}) -> {ast.unparse(node.returns)}"
        assert ast.get_docstring(node, clean=False) == body.strip()
    classes = {c.name: c for c in tree.body if isinstance(c, ast.ClassDef)}
    assert sorted(classes) == ["TableCore"]
    core = classes["TableCore"]
    assert ast.get_docstring(core, clean=False) == _tables.TableCore.__doc__
    for method in (m for m in core.body if isinstance(m, ast.FunctionDef)):
        params = ", ".join([f"self: near_interface_accel._tables.TableCore"]
                           + [f"{a.arg}: {ast.unparse(a.annotation)}" for a in method.args.args[1:]])
        head, _, body = getattr(_tables.TableCore, method.name).__doc__.partition("\n\n")
        assert head.strip() == f"{method.name}({params}) -> {ast.unparse(method.returns)}"
        if method.name != "__init__":
            assert ast.get_docstring(method, clean=False) == body.strip()
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "near_interface_accel._tables"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
