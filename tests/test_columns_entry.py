"""near_interface_six_columns: checks and their order, the column split, thread
counts, the rows without a tail, memory exhaustion."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _near_interface_accel as accel

GX, GW = np.polynomial.legendre.leggauss(4)

DOC = (
    "six_columns over CONCATENATED columns -> (n, 6) complex. Column c owns members "
    "offsets[c]..offsets[c+1], all at rho[c]; the answer keeps the members' order. Parallel "
    "over columns, and over the MEMBERS of any column too big to be a unit, so a whole fill's "
    "grouping belongs in ONE call. `n_threads` <= 0 takes OpenMP's own count and is never "
    "raised above it. No rtol: the fixed rule's resolution is `p` and its extents the e^{-60} "
    "dead range."
)


def call(**over):
    args = dict(k_p=1.0, k_m=2.0 - 0.1j, rho=[1.0, 0.5], offsets=[0, 2, 3],
                z=[0.1, 0.2, 0.3], zp=[-0.1, -0.2, -0.3], lam_mult=20.0, p=1, detour=0.5,
                n_threads=0, gx=GX, gw=GW)
    args.update(over)
    return accel.near_interface_six_columns(**args)


def test_signature_and_docstring():
    doc = accel.near_interface_six_columns.__doc__
    head, _, body = doc.partition("\n\n")
    assert body.strip() == DOC
    names = [part.split(":")[0].strip() for part in head[head.index("(") + 1:head.rindex(")")].split(", ")
             if ":" in part]
    assert names == ["k_p", "k_m", "rho", "offsets", "z", "zp", "lam_mult", "p", "detour",
                     "n_threads", "gx", "gw"]
    assert "offsets: typing.Annotated[numpy.typing.ArrayLike, numpy.int64]" in head
    assert "p: typing.SupportsInt | typing.SupportsIndex" in head
    assert head.endswith("-> numpy.typing.NDArray[numpy.complex128]")


ONE_D = "rho, offsets, z and zp must be 1-D"
OFFLEN = "offsets must have len(rho) + 1 entries"
ZLEN = "z and zp must have the same length"
SPAN = "offsets must span 0 .. len(z)"
ORDER = "offsets must be non-decreasing"
GAUSS = "bad Gauss rule"
PRANGE = "column p out of range"
HEIGHTS = "need z >= 0 >= zp"
DIST = "need R > 0"
NAN = float("nan")


@pytest.mark.parametrize("over, message", [
    (dict(offsets=[[0, 2, 3]]), ONE_D),
    (dict(rho=[[1.0, 0.5]]), ONE_D),
    (dict(z=[[0.1, 0.2, 0.3]]), ONE_D),
    (dict(zp=np.zeros((3, 1)), gx=[[0.0]]), ONE_D),
    (dict(rho=[1.0, 0.5], offsets=[0, 3], gx=[]), OFFLEN),
    (dict(zp=[-0.1, -0.2], gx=[]), ZLEN),
    (dict(offsets=[1, 2, 3]), SPAN),
    (dict(offsets=[0, 2, 2]), SPAN),
    (dict(rho=[1.0, 1.0, 1.0], offsets=[0, 2, 1, 3], p=-1), ORDER),
    (dict(gx=[[0.0, 0.5]], gw=[[1.0, 1.0]]), GAUSS),
    (dict(gx=GX, gw=GW[:3]), GAUSS),
    (dict(gx=[], gw=[], p=21), GAUSS),
    (dict(p=21), PRANGE),
    (dict(p=-1), PRANGE),
    (dict(p=-2**31), PRANGE),
    (dict(z=[-1e-300, 0.2, 0.3]), HEIGHTS),
    (dict(z=[NAN, 0.2, 0.3]), HEIGHTS),
    (dict(zp=[1e-300, -0.2, -0.3]), HEIGHTS),
    (dict(zp=[NAN, -0.2, -0.3]), DIST),
    (dict(rho=[-1.0, 0.5]), DIST),
    (dict(rho=[NAN, 0.5]), DIST),
    (dict(rho=[0.0, 0.5], z=[0.0, 0.2, 0.3], zp=[0.0, -0.2, -0.3]), DIST),
    (dict(rho=[-1.0, 0.5], z=[0.1, 0.2, -0.3]), DIST),
    (dict(rho=[1.0, -1.0], z=[0.1, 0.2, -0.3]), HEIGHTS),
    (dict(rho=[0.0, 0.5], z=[0.0, -0.2, 0.3], zp=[0.0, -0.2, -0.3]), DIST),
], ids=[
    "offsets-2d", "rho-2d", "z-2d", "zp-2d-before-gauss", "offsets-length-before-gauss",
    "zp-length-before-gauss", "span-start", "span-end", "decreasing-before-p", "gx-2d",
    "gauss-lengths-differ", "gauss-empty-before-p", "p-21", "p-minus-1", "p-most-negative",
    "z-below-zero", "z-nan", "zp-above-zero", "zp-nan-is-distance", "rho-negative", "rho-nan",
    "zero-distance", "first-column-decides", "member-order-decides", "first-member-decides",
])
def test_checks_in_order(over, message):
    with pytest.raises(ValueError) as info:
        call(**over)
    assert str(info.value) == message


@pytest.mark.parametrize("over", [
    dict(rho=[NAN, 1.0], offsets=[0, 0, 3]),
    dict(rho=[1.0, -5.0, 0.5], offsets=[0, 2, 2, 3]),
    dict(z=[-0.0, 0.2, 0.3], zp=[0.0, -0.2, -0.3], rho=[1e-300, 0.5]),
], ids=["empty-column-nan-rho-unseen", "empty-column-negative-rho-unseen", "signed-zeros-tiny-rho"])
def test_accepted(over):
    assert call(**over).shape == (3, 6)


def test_no_columns():
    out = call(rho=[], offsets=[0], z=[], zp=[])
    assert out.shape == (0, 6) and out.dtype == np.complex128


def test_p_accepted_up_to_20():
    # lam_mult = 0 lays no tail, so no table is built and p = 20 costs nothing here;
    # the memory test below builds a p = 20 table for real.
    out = call(p=20, lam_mult=0.0)
    assert out.shape == (3, 6)


@pytest.mark.parametrize("bad", [dict(p=3.0), dict(n_threads=1.5)], ids=["p-float", "n-threads-float"])
def test_integer_parameters_refuse_floats(bad):
    with pytest.raises(TypeError):
        call(**bad)


def test_accepts_lists_and_numpy_integers():
    a = call(p=np.int64(1), offsets=np.array([0, 2, 3], dtype=np.int32), z=[0.1, 0.2, 0.3])
    b = call()
    np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("lam_mult, k_p, k_m", [
    (0.0, 1.0, 2.0 - 0.1j),
    (-3.0, 1.0, 2.0 - 0.1j),
    (20.0, 0.0, 0.0),
], ids=["lam-mult-zero", "lam-mult-negative", "both-wavenumbers-zero"])
def test_rows_without_tail_are_nan(lam_mult, k_p, k_m):
    # Before the mend these inputs made the tail-edge loop run until memory ran out.
    # A child process with a deadline turns a hang into a failure.
    code = textwrap.dedent(f"""
        import numpy as np, _near_interface_accel as accel
        gx, gw = np.polynomial.legendre.leggauss(16)
        out = accel.near_interface_six_columns({k_p!r}, {k_m!r}, [1.0, 0.0], [0, 2, 3],
            [0.1, 0.2, 0.0], [-0.1, -0.2, -1.0], {lam_mult!r}, 20, 0.5, 0, gx, gw)
        assert out.shape == (3, 6) and np.isnan(out.real).all() and np.isnan(out.imag).all()
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.stdout.strip() == "ok", done.stderr


@pytest.mark.skipif(os.environ.get("NEAR_INTERFACE_SANITIZED") == "1",
                    reason="the sanitizer's shadow memory needs an unlimited address space")
@pytest.mark.parametrize("members", [1, 3], ids=["small-column", "big-column"])
def test_memory_exhaustion_raises_memory_error(members):
    # A p = 20 table with a 16-point rule needs gigabytes; the child's address
    # space is capped so the allocation fails, then a small call must still work.
    code = textwrap.dedent(f"""
        import resource, numpy as np, _near_interface_accel as accel
        gx, gw = np.polynomial.legendre.leggauss(16)
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
        z = [0.1] * {members}; zp = [-0.1] * {members}
        try:
            accel.near_interface_six_columns(1.0, 2 - 0.1j, [1.0], [0, {members}], z, zp,
                                             20.0, 20, 0.5, 2, gx, gw)
        except MemoryError:
            pass
        else:
            raise SystemExit("no MemoryError")
        out = accel.near_interface_six_columns(1.0, 2 - 0.1j, [1.0], [0, 1], [0.1], [-0.1],
                                               20.0, 1, 0.5, 2, gx, gw)
        assert out.shape == (1, 6)
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.stdout.strip() == "ok", done.stderr


def fill():
    """Columns of 1 to 40 members, one empty, rho = 0 included, some members at z = zp = 0."""
    rng = np.random.default_rng(7)
    sizes = [1, 7, 0, 2, 40, 3, 1, 25]
    rho = np.array([0.3, 1.0, 2.0, 0.0, 0.7, 5.0, 1.5, 0.05])
    z = rng.uniform(0.0, 0.5, sum(sizes))
    zp = -rng.uniform(0.0, 0.5, sum(sizes))
    z[10], zp[10] = 0.0, 0.0
    offsets = np.concatenate([[0], np.cumsum(sizes)])
    return rho, offsets, z, zp


@pytest.mark.parametrize("n_threads", [2, 0, -1, 1000], ids=["two", "zero", "negative", "above-max"])
def test_threads_do_not_change_rows(n_threads):
    rho, offsets, z, zp = fill()
    one = call(rho=rho, offsets=offsets, z=z, zp=zp, p=2, n_threads=1)
    other = call(rho=rho, offsets=offsets, z=z, zp=zp, p=2, n_threads=n_threads)
    assert np.isfinite(one).all()
    np.testing.assert_array_equal(other, one)


def test_split_across_calls_gives_same_rows():
    # One column per call: every column with more than one member is then "big"
    # (members spread over the team); in the single call most are "small".
    rho, offsets, z, zp = fill()
    whole = call(rho=rho, offsets=offsets, z=z, zp=zp, p=2, n_threads=2)
    for c in range(len(rho)):
        lo, hi = offsets[c], offsets[c + 1]
        part = call(rho=rho[c:c + 1], offsets=[0, hi - lo], z=z[lo:hi], zp=zp[lo:hi], p=2,
                    n_threads=2)
        np.testing.assert_array_equal(part, whole[lo:hi])


def test_rows_do_not_depend_on_column_order():
    # Small columns are handed out largest first; reversing the columns must
    # give the same rows in the reversed places, bit for bit.
    rng = np.random.default_rng(21)
    sizes = [3, 9, 1, 9, 5, 2]
    gx, gw = np.polynomial.legendre.leggauss(8)
    rho = rng.uniform(0.1, 3.0, len(sizes))
    offsets = np.concatenate([[0], np.cumsum(sizes)])
    z = rng.uniform(0.0, 1.0, offsets[-1])
    zp = -rng.uniform(0.0, 1.0, offsets[-1])
    got = accel.near_interface_six_columns(1.0, 2.0 - 0.1j, rho, offsets, z, zp, 20.0, 1, 0.5,
                                           0, gx, gw)
    order = list(range(len(sizes)))[::-1]
    idx = np.concatenate([np.arange(offsets[c], offsets[c + 1]) for c in order])
    rev_offsets = np.concatenate([[0], np.cumsum([sizes[c] for c in order])])
    back = accel.near_interface_six_columns(1.0, 2.0 - 0.1j, rho[order], rev_offsets, z[idx],
                                            zp[idx], 20.0, 1, 0.5, 0, gx, gw)
    np.testing.assert_array_equal(back.view(np.uint64), got[idx].view(np.uint64))
