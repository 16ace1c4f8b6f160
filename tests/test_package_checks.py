"""Arguments of the package's fills: its own (chunk sizes, progress, client) are refused
first, naming the argument; the extension's are refused with the exception and message
of one direct call, or give its rows, whatever their shape, type or layout; and a fill
whose tables cannot be held is refused at once with the direct call's MemoryError."""
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _near_interface_accel as accel
import near_interface_accel as nia
from near_interface_accel import _checks, _chunks
from package_fakes import FakeClient

GX, GW = np.polynomial.legendre.leggauss(8)
NAN, INF = float("nan"), float("inf")


def unaligned(values):
    """A float64 array whose data starts one byte past an aligned address."""
    values = np.asarray(values, dtype=np.float64)
    raw = np.zeros(values.nbytes + 1, dtype=np.uint8)
    out = np.frombuffer(raw.data, dtype=np.float64, count=values.size, offset=1)
    out[:] = values
    assert not out.flags.aligned or out.size == 0
    return out


def strided(values):
    """A non-contiguous view holding values (every second element of a larger array)."""
    big = np.zeros(2 * len(values))
    big[::2] = values
    return big[::2]


def result(call):
    """("rows", array), or the exception's type and message; a TypeError's message up to
    "Invoked with", which echoes whether the arguments came by keyword or by position,
    and the sizes of a MemoryError, which follow the memory free at the moment."""
    try:
        return "rows", call()
    except (TypeError, ValueError, MemoryError, RuntimeError) as e:
        text = str(e).partition("Invoked with")[0]
        if isinstance(e, MemoryError):
            text = re.sub(r"[0-9.e+]+ GB", "# GB", text)
        return type(e), text


def assert_same(got, want, label):
    assert got[0] == want[0], (label, got, want)
    if want[0] == "rows":
        np.testing.assert_array_equal(got[1], want[1], err_msg=label)
    else:
        assert got[1] == want[1], label


# ---- the extension's arguments: package == one direct call --------------------------

BATCH = dict(k_p=1.0, k_m=2.0 - 0.1j, rho=[1.0, 0.0, 2.5], z=[0.1, 0.2, 0.0],
             zp=[-0.1, -0.3, -0.2], rtol=1e-8, lam_mult=20.0, depth=12, detour=0.5, gx=GX,
             gw=GW)
BATCH_CASES = {
    "rho-0d": dict(rho=np.array(1.0), z=np.array(0.1), zp=np.array(-0.1)),
    "zp-0d": dict(zp=np.array(-0.1)),
    "rho-python-float": dict(rho=1.0),
    "rho-none": dict(rho=None),
    "z-2d": dict(z=[[0.1, 0.2, 0.0]]),
    "lengths-differ": dict(zp=[-0.1, -0.2]),
    "rho-object-floats": dict(rho=np.array([1.0, 0.5, 2.0], dtype=object)),
    "rho-object-none": dict(rho=np.array([1.0, None, 2.0], dtype=object)),
    "rho-number-strings": dict(rho=["1.0", "0.5", "2"]),
    "rho-word-strings": dict(rho=["a", "b", "c"]),
    "rho-bytes-array": dict(rho=np.array([b"1", b"2", b"3"])),
    "rho-int-array": dict(rho=np.array([1, 0, 3])),
    "rho-int-too-big": dict(rho=[10**400, 1, 2]),
    "rho-float16": dict(rho=np.array([1.0, 0.5, 2.0], dtype=np.float16)),
    "z-strided": dict(z=strided([0.1, 0.2, 0.0])),
    "zp-unaligned": dict(zp=unaligned([-0.1, -0.3, -0.2])),
    "tuples": dict(rho=(1.0, 0.0, 2.5), z=(0.1, 0.2, 0.0), zp=(-0.1, -0.3, -0.2)),
    "empty": dict(rho=[], z=[], zp=[]),
    "empty-bad-rule": dict(rho=[], z=[], zp=[], gx=[]),
    "gx-empty": dict(gx=np.empty(0), gw=np.empty(0)),
    "gw-short": dict(gw=GW[:-1]),
    "gx-2d": dict(gx=GX[None, :]),
    "gx-strings": dict(gx=["a"] * 8),
    "bad-rule-and-z-2d": dict(gx=GX[:3], z=[[0.1]]),
    "bad-rule-and-bad-z": dict(gx=GX[:3], z=[0.1, -0.2, 0.0]),
    "z-negative-last": dict(z=[0.1, 0.2, -1e-300]),
    "z-nan": dict(z=[0.1, NAN, 0.0]),
    "zp-positive": dict(zp=[-0.1, 0.3, -0.2]),
    "zp-nan": dict(zp=[NAN, -0.3, -0.2]),
    "rho-negative-then-z-negative": dict(rho=[1.0, -1.0, 2.5], z=[0.1, 0.2, -0.1]),
    "rho-nan": dict(rho=[1.0, 0.0, NAN]),
    "all-zero": dict(rho=[0.0, 0.0, 0.0], z=[0.0, 0.0, 0.0], zp=[0.0, 0.0, 0.0]),
    "z-minus-zero": dict(z=[-0.0, 0.2, 0.0]),
    "depth-float": dict(depth=4.0),
    "depth-int32-overflow": dict(depth=2**31),
    "depth-numpy-int": dict(depth=np.int64(5)),
    "rtol-string": dict(rtol="1e-8"),
    "k_m-string": dict(k_m="2-0.1j"),
    "k_m-nan": dict(k_m=complex(NAN, 0.0)),
    "k_p-infinite": dict(k_p=INF),
}

COLUMNS = dict(k_p=1.0, k_m=2.0 - 0.1j, rho=[1.0, 0.0, 2.5], offsets=[0, 2, 3, 5],
               z=[0.1, 0.2, 0.05, 0.0, 0.3], zp=[-0.1, -0.3, 0.0, -0.2, -0.4], lam_mult=20.0,
               p=2, detour=0.5, n_threads=2, gx=GX, gw=GW)
COLUMN_CASES = {
    "rho-python-float": dict(rho=1.0, offsets=[0, 2], z=[0.1, 0.2], zp=[-0.1, -0.2]),
    "rho-0d": dict(rho=np.array(1.0)),
    "offsets-0d": dict(offsets=np.array(0)),
    "offsets-2d": dict(offsets=[[0, 2, 3, 5]]),
    "z-0d-zp-0d": dict(z=np.array(0.1), zp=np.array(-0.1)),
    "offsets-short": dict(offsets=[0, 2, 5]),
    "z-zp-lengths-differ": dict(zp=[-0.1, -0.3, 0.0, -0.2]),
    "offsets-not-spanning": dict(offsets=[1, 2, 3, 5]),
    "offsets-past-end": dict(offsets=[0, 2, 3, 6]),
    "offsets-decreasing": dict(offsets=[0, 4, 3, 5]),
    "offsets-floats": dict(offsets=[0.0, 2.0, 3.0, 5.0]),
    "offsets-fractions": dict(offsets=[0.0, 2.7, 3.2, 5.0]),
    "offsets-too-big": dict(offsets=[0, 2, 3, 2**64]),
    "offsets-strings": dict(offsets=["0", "2", "3", "5"]),
    "offsets-unaligned-view": dict(offsets=np.frombuffer(
        b"\0" + np.array([0, 2, 3, 5], dtype=np.int64).tobytes(), dtype=np.int64, offset=1)),
    "rho-strided": dict(rho=strided([1.0, 0.0, 2.5])),
    "z-unaligned": dict(z=unaligned([0.1, 0.2, 0.05, 0.0, 0.3])),
    "z-object-none": dict(z=np.array([0.1, 0.2, None, 0.0, 0.3], dtype=object)),
    "no-columns": dict(rho=[], offsets=[0], z=[], zp=[]),
    "empty-columns-only": dict(rho=[NAN, -1.0], offsets=[0, 0, 0], z=[], zp=[]),
    "empty-column-nan-rho": dict(rho=[1.0, NAN, 2.5], offsets=[0, 2, 2, 5]),
    "gx-empty": dict(gx=[], gw=[]),
    "gw-2d": dict(gw=GW[None, :]),
    "bad-rule-and-offsets-short": dict(gw=GW[:2], offsets=[0, 5]),
    "bad-rule-and-bad-member": dict(gw=GW[:2], z=[0.1, -0.2, 0.05, 0.0, 0.3]),
    "p-negative": dict(p=-1),
    "p-21": dict(p=21),
    "p-20-bad-rule": dict(p=21, gx=GX[:2]),
    "p-int32-overflow": dict(p=2**31),
    "p-float": dict(p=2.0),
    "n_threads-int32-overflow": dict(n_threads=-(2**31) - 1),
    "n_threads-negative": dict(n_threads=-7),
    "n_threads-huge": dict(n_threads=2**31 - 1),
    "p-out-of-range-and-bad-member": dict(p=30, zp=[0.1, -0.3, 0.0, -0.2, -0.4]),
    "member-z-negative-last-column": dict(z=[0.1, 0.2, 0.05, 0.0, -0.3]),
    "member-zp-positive": dict(zp=[-0.1, -0.3, 0.0, 1e-300, -0.4]),
    "column-rho-negative": dict(rho=[1.0, 0.0, -2.5]),
    "column-rho-nan-then-zp-bad": dict(rho=[NAN, 0.0, 2.5], zp=[-0.1, -0.3, 0.0, 0.2, -0.4]),
    "zero-distance": dict(rho=[1.0, 0.0, 2.5], z=[0.1, 0.2, 0.0, 0.0, 0.3],
                          zp=[-0.1, -0.3, 0.0, -0.2, -0.4]),
    "lam_mult-infinite": dict(lam_mult=INF),
    "k_m-infinite": dict(k_m=complex(INF, 0.0)),
    "k_p-string": dict(k_p="1.0"),
    # Tables that no memory holds: refused at once by the size check.
    "rho-1e12": dict(rho=[1.0, 1e12, 2.5]),
    "rho-1e300": dict(rho=[1.0, 0.0, 1e300]),
    "rho-infinite": dict(rho=[1.0, INF, 2.5]),
    "big-column-then-bad-zp": dict(rho=[1e5, 1.0, 2.0], zp=[-0.1, -0.3, 0.1, -0.2, -0.4]),
}


def batch_calls():
    return {
        "chunked-auto": lambda **kw: nia.six_batch_chunked(**kw),
        "chunked-1": lambda **kw: nia.six_batch_chunked(**kw, chunk_triples=1),
    }


def column_calls():
    return {
        "chunked-auto": lambda **kw: nia.six_columns_chunked(**kw),
        "chunked-1": lambda **kw: nia.six_columns_chunked(**kw, chunk_members=1),
        "dask-auto": lambda **kw: nia.six_columns_dask(FakeClient(), **kw),
        "dask-2": lambda **kw: nia.six_columns_dask(FakeClient(), **kw, chunk_members=2),
    }


@pytest.mark.filterwarnings("ignore::numpy.exceptions.ComplexWarning")
@pytest.mark.parametrize("case", list(BATCH_CASES))
def test_batch_fills_refuse_and_accept_like_the_extension(case):
    kwargs = {**BATCH, **BATCH_CASES[case]}
    want = result(lambda: accel.near_interface_six_batch(**kwargs))
    for name, call in batch_calls().items():
        got = result(lambda: call(**kwargs))
        assert_same(got, want, name)


@pytest.mark.filterwarnings("ignore::numpy.exceptions.ComplexWarning")
@pytest.mark.parametrize("case", list(COLUMN_CASES))
def test_column_fills_refuse_and_accept_like_the_extension(case):
    kwargs = {**COLUMNS, **COLUMN_CASES[case]}
    want = result(lambda: accel.near_interface_six_columns(**kwargs))
    for name, call in column_calls().items():
        got = result(lambda: call(**kwargs))
        assert_same(got, want, name)


# ---- masked and complex values for real arguments: refused by the package ----------

# The extension's own conversion drops a mask, and the imaginary part of a complex value
# (a ComplexWarning at most); every function of the package refuses both with a
# TypeError naming the argument, before it looks at anything else of the extension's.
MASKED = np.ma.masked_array([1.0, 2.0], mask=[True, False])
REAL_REFUSED = {
    "rho-masked": (dict(rho=np.ma.masked_array([1.0, 0.0, 2.5], mask=[True, False, False])),
                   "rho must not be a masked array"),
    "z-masked-unmasked": (dict(z=np.ma.masked_array([0.1, 0.2, 0.0])), "z must not be a masked"),
    "rho-complex-array": (dict(rho=np.array([1.0 + 1j, 0.5, 2.0])), "rho must be real, not complex"),
    "rho-complex-list": (dict(rho=[1.0 + 1j, 0.5, 2.0]), "rho must be real, not complex"),
    "zp-complex-zero-imaginary": (dict(zp=np.array([-0.1, -0.3, -0.2]) + 0j),
                                  "zp must be real, not complex"),
    "gx-complex-array": (dict(gx=GX + 0j), "gx must be real, not complex"),
    "gw-masked": (dict(gw=np.ma.masked_array(GW)), "gw must not be a masked array"),
    "k_p-complex": (dict(k_p=1.0 + 0j), "k_p must be real, not complex"),
    "k_p-numpy-complex": (dict(k_p=np.complex128(1.0)), "k_p must be real, not complex"),
    "lam_mult-numpy-complex": (dict(lam_mult=np.complex128(20.0 + 1j)),
                               "lam_mult must be real, not complex"),
    "detour-complex": (dict(detour=0.5j), "detour must be real, not complex"),
    # Refused ahead of the extension's own errors (z below the interface).
    "masked-before-bad-z": (dict(rho=np.ma.masked_array([1.0, 0.0, 2.5]), z=[-1.0, 0.2, 0.0]),
                            "rho must not be a masked array"),
}
COLUMN_REAL_REFUSED = {
    "offsets-masked": (dict(offsets=np.ma.masked_array([0, 2, 3, 5])),
                       "offsets must not be a masked array"),
    "offsets-complex": (dict(offsets=np.array([0, 2, 3, 5]) + 0j), "offsets must be real"),
}


def column_args(change):
    """COLUMNS with the change; a change of rho, z or zp (three points in BATCH's shape)
    as three columns of one member each."""
    args = {**COLUMNS, **change}
    if any(key in change for key in ("rho", "z", "zp")):
        args = {**COLUMNS, **dict(offsets=[0, 1, 2, 3], z=[0.1, 0.2, 0.0], zp=[-0.1, -0.3, -0.2]),
                **change}
    return args


@pytest.mark.parametrize("change, message", list(REAL_REFUSED.values()), ids=list(REAL_REFUSED))
def test_masked_and_complex_values_of_real_arguments_are_refused(change, message):
    batch = {**BATCH, **change}
    for name, call in batch_calls().items():
        with pytest.raises(TypeError, match=message):
            call(**batch)
    for name, call in column_calls().items():
        with pytest.raises(TypeError, match=message):
            call(**column_args(change))
    front = {key: batch[key] for key in ("k_p", "k_m", "rho", "z", "zp")}
    if all(key in front for key in change):
        with pytest.raises(TypeError, match=message):
            nia.six_integrals(**front)
    grid = {key: value for key, value in column_args(change).items()
            if key not in ("offsets", "n_threads")}
    with pytest.raises(TypeError, match=message):
        nia.six_grid(**grid)


@pytest.mark.parametrize("change, message", list(COLUMN_REAL_REFUSED.values()),
                         ids=list(COLUMN_REAL_REFUSED))
def test_masked_and_complex_offsets_are_refused(change, message):
    for name, call in column_calls().items():
        with pytest.raises(TypeError, match=message):
            call(**{**COLUMNS, **change})


def test_reported_masked_array_is_refused_by_the_front_door():
    # Two finite rows came back, the mask ignored.
    with pytest.raises(TypeError, match="rho must not be a masked array"):
        nia.six_integrals(1.0, 4.58 - 0.98j, MASKED, [0.1, 0.2], [-0.1, -0.2])


def test_a_refused_fill_sends_nothing_to_the_workers():
    client = FakeClient()
    bad = {**COLUMNS, **COLUMN_CASES["big-column-then-bad-zp"]}
    with pytest.raises(ValueError, match="need z >= 0 >= zp"):
        nia.six_columns_dask(client, **bad)
    with pytest.raises(MemoryError, match="column tables need"):
        nia.six_columns_dask(client, **{**COLUMNS, **COLUMN_CASES["rho-1e12"]})
    assert client.submitted == 0


# ---- the package's own arguments ---------------------------------------------

class NotAClient:
    def submit(self):
        pass


CHUNK_SIZES = {
    "string": ("5", TypeError),
    "float": (5.0, TypeError),
    "nan": (NAN, TypeError),
    "infinite": (INF, TypeError),
    "bool": (True, TypeError),
    "complex": (1j, TypeError),
    "zero": (0, ValueError),
    "negative": (-3, ValueError),
    "numpy-zero": (np.int64(0), ValueError),
}


def own_argument_cases():
    b, c = dict(BATCH), dict(COLUMNS)
    cases = {}
    for label, (value, error) in CHUNK_SIZES.items():
        cases[f"batch-chunk_triples-{label}"] = (
            lambda v=value: nia.six_batch_chunked(**b, chunk_triples=v), error, "chunk_triples")
        cases[f"columns-chunk_members-{label}"] = (
            lambda v=value: nia.six_columns_chunked(**c, chunk_members=v), error, "chunk_members")
        cases[f"dask-chunk_members-{label}"] = (
            lambda v=value: nia.six_columns_dask(FakeClient(), **c, chunk_members=v), error,
            "chunk_members")
    for label, value in {"string": "yes", "int": 1, "none": None, "nan": NAN}.items():
        cases[f"batch-progress-{label}"] = (
            lambda v=value: nia.six_batch_chunked(**b, progress=v), TypeError, "progress")
        cases[f"columns-progress-{label}"] = (
            lambda v=value: nia.six_columns_chunked(**c, progress=v), TypeError, "progress")
    for label, value in {"none": None, "string": "tcp://localhost:8786",
                         "partial": NotAClient()}.items():
        cases[f"dask-client-{label}"] = (
            lambda v=value: nia.six_columns_dask(v, **c), TypeError, "client")
    # The package's own argument is checked before the extension's.
    cases["own-argument-first"] = (
        lambda: nia.six_columns_chunked(**{**c, "z": [[0.1]], "p": "x"}, chunk_members="5"),
        TypeError, "chunk_members")
    return cases


OWN = own_argument_cases()


@pytest.mark.parametrize("case", list(OWN))
def test_own_arguments_are_refused_by_name(case):
    call, error, name = OWN[case]
    with pytest.raises(error) as info:
        call()
    assert str(info.value).startswith(f"{name} must be "), str(info.value)
    assert type(info.value) is error


def test_message_shows_the_value_given():
    with pytest.raises(TypeError, match=r"^chunk_members must be a positive integer or None, "
                                        r"got '5'$"):
        nia.six_columns_chunked(**COLUMNS, chunk_members="5")


@pytest.mark.parametrize("value", [None, 1, np.int32(3), 10**30],
                         ids=["none", "one", "numpy", "beyond-any-fill"])
def test_accepted_chunk_sizes_give_the_rows_of_one_call(value):
    want = accel.near_interface_six_columns(**COLUMNS)
    np.testing.assert_array_equal(nia.six_columns_chunked(**COLUMNS, chunk_members=value), want)
    np.testing.assert_array_equal(
        nia.six_columns_dask(FakeClient(), **COLUMNS, chunk_members=value), want)
    np.testing.assert_array_equal(nia.six_batch_chunked(**BATCH, chunk_triples=value),
                                  accel.near_interface_six_batch(**BATCH))


@pytest.mark.parametrize("name,value,error", [
    ("tol", 1e-10, None), ("tol", 1, None), ("tol", 0.0, ValueError), ("tol", -1e-8, ValueError),
    ("tol", NAN, ValueError), ("tol", INF, ValueError), ("tol", "1e-8", TypeError),
    ("tol", True, TypeError), ("tol", 1e-8j, TypeError)],
    ids=["float", "int", "zero", "negative", "nan", "infinite", "string", "bool", "complex"])
def test_tolerance_check(name, value, error):
    if error is None:
        assert _checks.tolerance(name, value) == float(value)
    else:
        with pytest.raises(error, match=f"^{name} must be a positive"):
            _checks.tolerance(name, value)


# ---- the planner ---------------------------------------------------------------

@pytest.mark.parametrize("weights", [[1e300, 1.0, 1e300], [INF, 1.0, NAN, 2.0], [1e30] * 5],
                         ids=["huge", "non-finite", "at-the-cap"])
@pytest.mark.parametrize("budget", [1.0, 1e-300, 1e300])
def test_balanced_bounds_of_huge_estimates_cover_the_fill(weights, budget):
    bounds = _chunks.balanced_bounds(_chunks.cumulative(weights), budget)
    assert bounds[0][0] == 0 and bounds[-1][1] == len(weights)
    assert all(a[1] == b[0] and a[0] < a[1] for a, b in zip(bounds, bounds[1:]))


def test_dask_planner_refuses_at_once_in_a_child():
    # Columns whose tables no memory holds, and a big column before a refused member:
    # the Dask and chunked fills raise the direct call's error before any work.  In a
    # child with a deadline, since the planner used to run for minutes and gigabytes.
    code = textwrap.dedent("""
        import re, numpy as np
        import _near_interface_accel as accel, near_interface_accel as nia
        from package_fakes import FakeClient
        gx, gw = np.polynomial.legendre.leggauss(16)

        def error(call):
            try:
                call()
            except Exception as e:
                return type(e).__name__, re.sub(r"[0-9.e+]+ GB", "# GB", str(e))
            return "rows", ""

        fills = {rho: ([rho], [0, 1], [0.1], [-0.1]) for rho in (1e12, 1e300, float("inf"))}
        fills["big-then-bad-zp"] = ([1e5, 1.0], [0, 1, 2], [0.1, 0.1], [-0.1, 0.1])
        for key, (rho, offsets, z, zp) in fills.items():
            args = (1.0, 2 - 0.1j, rho, offsets, z, zp, 20.0, 2, 0.5, 2, gx, gw)
            want = error(lambda: accel.near_interface_six_columns(*args))
            assert error(lambda: nia.six_columns_dask(FakeClient(), *args)) == want, key
            assert error(lambda: nia.six_columns_chunked(*args)) == want, key
            print(key, *want, flush=True)
    """)
    path = os.pathsep.join([str(pathlib.Path(__file__).parent), *sys.path])
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60, env={**os.environ, "PYTHONPATH": path})
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert [line.split()[1] for line in lines] == ["MemoryError", "MemoryError", "rows",
                                                   "ValueError"], lines
