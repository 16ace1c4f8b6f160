"""near_interface_six_batch as Python sees it: signature, conversions, checks, result shape."""
import math
import pydoc

import numpy as np
import pytest

import _near_interface_accel as accel
import _near_interface_testing as nt

f6 = accel.near_interface_six_batch
GX, GW = np.polynomial.legendre.leggauss(8)

REAL = "typing.SupportsFloat | typing.SupportsIndex"
CPLX = "complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex"
INT = "typing.SupportsInt | typing.SupportsIndex"
ARR = "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]"
PARAMS = [("k_p", REAL), ("k_m", CPLX), ("rho", ARR), ("z", ARR), ("zp", ARR), ("rtol", REAL),
          ("lam_mult", REAL), ("depth", INT), ("detour", REAL), ("gx", ARR), ("gw", ARR)]
DOC = ("six_point over parallel (rho, z, zp) arrays -> (n, 6) complex. k_p/k_m arrive derived "
       "(k_medium keeps the branch choice); the U1 memo layer in Python hands this UNIQUE "
       "triples only.")


def args(**over):
    base = dict(k_p=1.0, k_m=2.0 - 0.1j, rho=np.array([0.5, 2.0, 0.0]),
                z=np.array([0.1, 0.4, 0.2]), zp=np.array([-0.3, 0.0, -0.5]), rtol=1e-6,
                lam_mult=10.0, depth=8, detour=0.5, gx=GX, gw=GW)
    base.update(over)
    return base


def test_help_shows_signature_then_docstring():
    sig = ", ".join(f"{n}: {a}" for n, a in PARAMS)
    expected = (f"near_interface_six_batch({sig}) -> numpy.typing.NDArray[numpy.complex128]"
                f"\n\n{DOC}")
    assert f6.__doc__.strip() == expected
    shown = " ".join(pydoc.render_doc(f6, renderer=pydoc.plaintext).split())
    assert " ".join(expected.split()) in shown


def test_keywords_in_any_order_match_positional():
    a = args()
    positional = f6(*[a[n] for n, _ in PARAMS])
    reordered = f6(**dict(reversed(list(a.items()))))
    assert positional.shape == (3, 6) and positional.dtype == np.complex128
    assert positional.tobytes() == reordered.tobytes()


@pytest.mark.parametrize("missing", [n for n, _ in PARAMS])
def test_missing_argument_is_type_error(missing):
    a = args()
    del a[missing]
    with pytest.raises(TypeError):
        f6(**a)


@pytest.mark.parametrize(
    "depth, accepted",
    [(3.0, False), (np.float64(3), False), (np.int64(3), True), (np.int32(3), True),
     (2**31, False), (True, True)],
    ids=["float", "numpy-float", "numpy-int64", "numpy-int32", "beyond-int32", "bool"],
)
def test_depth_conversion(depth, accepted):
    if accepted:
        assert f6(**args(depth=depth)).tobytes() == f6(**args(depth=int(depth))).tobytes()
    else:
        with pytest.raises(TypeError):
            f6(**args(depth=depth))


def test_lists_and_integer_arrays_are_converted():
    ref = f6(**args(rho=np.array([1.0, 2.0, 0.0]), z=np.array([0.0, 1.0, 2.0])))
    got = f6(**args(rho=[1, 2.0, 0], z=np.array([0, 1, 2], dtype=np.int32), k_m=2,
                    gx=list(GX), gw=tuple(GW)))
    ref2 = f6(**args(rho=np.array([1.0, 2.0, 0.0]), z=np.array([0.0, 1.0, 2.0]), k_m=2 + 0j))
    assert got.tobytes() == ref2.tobytes()
    assert ref.shape == got.shape


def test_non_contiguous_views_are_read_correctly():
    big = np.array([0.5, 99.0, 2.0, 99.0, 0.0, 99.0])
    zbig = np.array([[0.1, 0.4, 0.2], [7.0, 7.0, 7.0]]).T  # column view with stride 16
    got = f6(**args(rho=big[::2], z=zbig[:, 0]))
    ref = f6(**args())
    assert got.tobytes() == ref.tobytes()


def test_empty_batch_gives_empty_rows():
    e = np.array([])
    out = f6(**args(rho=e, z=e, zp=e))
    assert out.shape == (0, 6) and out.dtype == np.complex128


DIM2 = "array has incorrect number of dimensions: 2; expected 1"
LEN = "rho, z and zp must have the same length"
GAUSS = "bad Gauss rule"
SIDES = "need z >= 0 >= zp"
DIST = "need R > 0"


@pytest.mark.parametrize(
    "over, message",
    [
        (dict(rho=np.zeros((3, 1))), DIM2),
        (dict(z=np.zeros((1, 3))), DIM2),
        (dict(zp=np.zeros((3, 1)), rho=np.ones(5)), DIM2),
        (dict(rho=np.ones(3), z=np.ones(3), zp=-np.ones(2), gx=GX[:7]), LEN),
        (dict(gx=GX, gw=GW[:7]), GAUSS),
        (dict(gx=np.array([]), gw=np.array([])), GAUSS),
        (dict(gx=GX.reshape(2, 4), gw=GW.reshape(2, 4)), GAUSS),
        (dict(rho=np.array([]), z=np.array([]), zp=np.array([]), gx=GX[:3]), GAUSS),
        (dict(z=np.array([0.1, -1e-300, 0.2])), SIDES),
        (dict(zp=np.array([-0.3, 1e-300, -0.5])), SIDES),
        (dict(z=np.array([0.1, math.nan, 0.2])), SIDES),
        (dict(rho=np.array([0.5, -1e-300, 0.0])), DIST),
        (dict(rho=np.array([0.5, math.nan, 0.0])), DIST),
        (dict(zp=np.array([-0.3, math.nan, -0.5])), DIST),
        (dict(rho=np.array([0.5, 2.0, 0.0]), z=np.array([0.1, 0.4, 0.0]),
              zp=np.array([-0.3, 0.0, 0.0])), DIST),
        (dict(z=np.array([-1.0, 0.4, 0.2]), rho=np.array([0.5, -1.0, 0.0])), SIDES),
        (dict(rho=np.array([-1.0, 2.0, 0.0]), z=np.array([0.1, -1.0, 0.2])), DIST),
    ],
    ids=["rho-2d", "z-2d-before-length", "zp-2d-before-length", "lengths-332-before-gauss",
         "gauss-lengths-differ", "gauss-empty", "gauss-2d", "gauss-checked-when-n-0",
         "z-negative", "zp-positive", "z-nan", "rho-negative", "rho-nan", "zp-nan-fails-distance",
         "zero-distance", "first-triple-decides-sides", "first-triple-decides-distance"],
)
def test_failure_table(over, message):
    with pytest.raises(ValueError) as err:
        f6(**args(**over))
    assert str(err.value) == message


@pytest.mark.parametrize(
    "rho, z, zp",
    [(1.0, -0.0, -1.0), (1.0, 0.5, 0.0), (1e-300, 0.0, 0.0)],
    ids=["z-minus-zero", "zp-plus-zero", "tiny-distance"],
)
def test_boundary_triples_pass_the_checks(rho, z, zp):
    a = args(rho=[rho], z=[z], zp=[zp], depth=0, rtol=1e-3)
    try:
        assert f6(**a).shape == (1, 6)
    except RuntimeError as err:  # past the checks; z = zp = 0 leaves the tail undamped
        assert str(err) == "rotated tail did not go quiet inside the panel budget"


def test_unquiet_tail_raises_after_all_triples_and_returns_nothing():
    # rho = 0 takes one ray without a Hankel factor; with rtol = 0 no panel is ever
    # quiet while the total is non-zero, so the ray runs out of its 90 panels.
    a = args(rho=[0.5, 0.0, 2.0], z=[0.1, 0.2, 0.4], zp=[-0.3, -0.5, 0.0], rtol=0.0, depth=1)
    with pytest.raises(RuntimeError, match="^rotated tail did not go quiet inside the panel budget$"):
        f6(**a)


def test_same_rows_with_one_and_two_threads():
    rng = np.random.default_rng(7)
    n = 24
    a = args(rho=rng.uniform(0, 20, n), z=rng.uniform(0, 2, n), zp=-rng.uniform(0, 2, n))
    saved = nt.omp_get_max_threads()
    try:
        nt.omp_set_num_threads(1)
        one = f6(**a)
        nt.omp_set_num_threads(2)
        two = f6(**a)
    finally:
        nt.omp_set_num_threads(saved)
    assert one.tobytes() == two.tobytes()
