"""Several members per pass over a column table: every row bit for bit the row
of the one-member evaluation, in every build of the block loops."""
import numpy as np
import pytest

import _near_interface_accel as accel
import _near_interface_testing as nt

K_P, K_M = 1.0, 2.0 - 0.1j
GX, GW = np.polynomial.legendre.leggauss(8)


def bits(a):
    return np.ascontiguousarray(a).view(np.uint64)


def staircase_table():
    """Eight blocks of 64 nodes (the last one 37 short of full) with real parts
    rising block by block from 0 to 400, so that a deeper member loses more
    trailing blocks to the skip; one NaN factor in block 4 (lambda near 250)."""
    rng = np.random.default_rng(5)
    n = 8 * 64 - 37
    nodes = np.sort(rng.uniform(0.0, 400.0, n)) + 1j * rng.uniform(-0.5, 0.5, n)
    factors = rng.normal(size=n) + 1j * rng.normal(size=n)
    factors[4 * 64 + 10] = complex(np.nan, 0.0)
    return nodes, factors


# Members from shallow (every block evaluated) to deep (only the first blocks);
# the NaN block is evaluated for the first five members and skipped for the rest.
Z = np.array([0.0, 0.3, 0.0, 1.0, 2.5, 5.0, 0.1, 10.0, 40.0, 3.0, 0.6])
ZP = np.array([0.0, -0.2, -1.0, -0.5, -1.0, 0.0, -8.0, -3.0, 0.0, -2.0, -30.0])


def test_members_cover_the_cases():
    # Precondition of the comparison below: the NaN block is live for some
    # members and skipped for others, and the deep members still have live blocks.
    nodes, factors = staircase_table()
    rows = nt.rows_in_build(nodes, factors, K_P, K_M, Z, ZP, 0)
    nan_rows = np.isnan(rows).any(axis=1)
    assert nan_rows.any() and not nan_rows.all()
    assert np.all(np.abs(rows[~nan_rows]) > 0)


@pytest.mark.parametrize("build", [0, 1, 2], ids=["generic", "avx2", "avx512"])
@pytest.mark.parametrize("count", [1, 2, 3, 4, 5, 7, len(Z)],
                         ids=["one", "two", "three", "four", "five", "seven", "all-eleven"])
def test_group_rows_equal_single_rows(build, count):
    nodes, factors = staircase_table()
    single = nt.rows_in_build(nodes, factors, K_P, K_M, Z, ZP, build)
    if single is None:
        pytest.skip("the processor cannot run this build")
    group = nt.member_rows_in_build(nodes, factors, K_P, K_M, Z, ZP, build, count)
    np.testing.assert_array_equal(bits(group), bits(single))


@pytest.mark.parametrize("build", [0, 1, 2], ids=["generic", "avx2", "avx512"])
def test_group_order_does_not_matter(build):
    # The same members reversed and in different groups: each row unchanged.
    nodes, factors = staircase_table()
    group = nt.member_rows_in_build(nodes, factors, K_P, K_M, Z, ZP, build, 4)
    if group is None:
        pytest.skip("the processor cannot run this build")
    back = nt.member_rows_in_build(nodes, factors, K_P, K_M, Z[::-1].copy(), ZP[::-1].copy(),
                                   build, 4)
    np.testing.assert_array_equal(bits(back[::-1]), bits(group))


@pytest.mark.parametrize("n_threads", [1, 0], ids=["one-thread", "all-threads"])
def test_entry_rows_equal_single_member_rows(n_threads):
    # Columns of 1, 6 and 37 members (with two threads the last is a big column,
    # spread over the team); each row equals the one-member row of its column.
    rng = np.random.default_rng(9)
    sizes = [1, 6, 37]
    rho = np.array([0.4, 1.3, 2.0])
    offsets = np.concatenate([[0], np.cumsum(sizes)])
    z = rng.uniform(0.0, 1.0, offsets[-1])
    zp = -rng.uniform(0.0, 1.0, offsets[-1])
    got = accel.near_interface_six_columns(K_P, K_M, rho, offsets, z, zp, 20.0, 1, 0.5,
                                           n_threads, GX, GW)
    for c in range(len(sizes)):
        lo, hi = offsets[c], offsets[c + 1]
        dz = float(np.min(z[lo:hi] - zp[lo:hi]))
        ref = nt.column_rows(rho[c], K_P, K_M, dz, 20.0, 1, 0.5, GX, GW, z[lo:hi], zp[lo:hi])
        np.testing.assert_array_equal(bits(got[lo:hi]), bits(ref))


def large_phase_table():
    """Nodes on [0.01, 0.9] (below k_p: gamma_p purely imaginary), so a member
    high above the interface keeps every block live while its phase passes
    2^20 and the library's sine and cosine take over."""
    n = 200
    return np.linspace(0.01, 0.9, n) + 0j, np.ones(n) + 0.5j


@pytest.mark.parametrize("build", [0, 1, 2], ids=["generic", "avx2", "avx512"])
@pytest.mark.parametrize("table, z, zp", [
    (staircase_table(), Z, ZP),
    (large_phase_table(), np.array([3e6, 1e7, 0.5, 0.0]), np.array([0.0, 0.0, -0.1, -0.0])),
], ids=["staircase", "large-phase"])
def test_one_pass_rows_equal_block_staged_rows(build, table, z, zp):
    # The one-pass loops (E kept in registers) against the block-staged loops:
    # the same operations in the same order, so the same bits.
    nodes, factors = table
    staged = nt.form_rows_in_build(nodes, factors, K_P, K_M, z, zp, build, 3, False)
    if staged is None:
        pytest.skip("the processor cannot run this build")
    one_pass = nt.form_rows_in_build(nodes, factors, K_P, K_M, z, zp, build, 3, True)
    np.testing.assert_array_equal(bits(one_pass), bits(staged))
    np.testing.assert_array_equal(bits(nt.member_rows_in_build(nodes, factors, K_P, K_M, z, zp,
                                                               build, 3)), bits(staged))


@pytest.mark.parametrize("build", [0, 1, 2], ids=["generic", "avx2", "avx512"])
def test_floor_loop_sums_agree_with_rows(build):
    # The floor loop skips nothing and combines lanes once, so it differs from
    # the rows only by rounding on a table whose blocks are all live.
    rng = np.random.default_rng(3)
    n = 8 * 40 + 5
    nodes = np.linspace(0.0, 30.0, n) + 1j * rng.uniform(0.0, 0.5, n)
    factors = rng.normal(size=n) + 1j * rng.normal(size=n)
    z, zp = np.array([0.0, 0.2, 0.5]), np.array([0.0, -0.1, -0.4])
    floor = nt.floor_rows_in_build(nodes, factors, K_P, K_M, z, zp, build)
    if floor is None:
        pytest.skip("the processor cannot run this build")
    rows = nt.rows_in_build(nodes, factors, K_P, K_M, z, zp, build)
    scale = np.abs(rows).max(axis=1, keepdims=True)
    assert np.all(np.abs(floor - rows) <= 1e-13 * scale)
