"""SixTable: rows within tol against mpmath references and against six_integrals, at the
box's corner and edges; refusals; save and load; Ctrl-C during a build; threads."""
import re
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest
from numpy.polynomial import chebyshev

import far_field_reference
import front_door_reference
import near_interface_accel as nia
from near_interface_accel import _six_table, _tables

K_P = 1.0
LOSSY = 4.58 - 0.98j
VERY_LOSSY = 20 - 15j
BOX = (3.0, 0.5, -0.5)   # holds far-field and near-singular mpmath rows of two grounds
TOL = 1e-6


def row_error(got, ref):
    got, ref = np.atleast_2d(got), np.atleast_2d(ref)
    return np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)


@pytest.fixture(scope="module")
def table():
    return nia.SixTable(K_P, LOSSY, *BOX, tol=TOL)


def random_points(box, n, seed):
    rng = np.random.default_rng(seed)
    return box[0] * rng.random(n), box[1] * rng.random(n), box[2] * rng.random(n)


# ---- accuracy ------------------------------------------------------------------

def mpmath_rows(k_m):
    rows = [r for r in far_field_reference.load() if r["k_m"] == k_m]
    rows += [r for r in front_door_reference.load() if r["k_p"] == K_P and r["k_m"] == k_m]
    return [r for r in rows
            if r["rho"] <= BOX[0] and r["z"] <= BOX[1] and r["zp"] >= BOX[2]]


@pytest.mark.parametrize("k_m", [LOSSY, 2 - 0.1j], ids=["ground 4.58-0.98i", "ground 2-0.1i"])
def test_rows_within_tol_of_mpmath(k_m, table):
    refs = mpmath_rows(k_m)
    assert len(refs) >= 3
    t = table if k_m == LOSSY else nia.SixTable(K_P, k_m, *BOX, tol=TOL)
    rho, z, zp = (np.array([r[key] for r in refs]) for key in ("rho", "z", "zp"))
    got = t(rho, z, zp)
    err = row_error(got, np.array([r["row"] for r in refs]))
    assert err.max() <= TOL, (err.max(), refs[int(np.argmax(err))])


def test_edge_on_the_source_axis_at_the_interface_within_tol():
    # The edge rho = z = 0: the air's distance sqrt(rho^2 + z^2) has a kink there, and
    # with its phase divided out the fit's rows on that edge stayed 5.4e-9 off at tol
    # 1e-8 through every refinement, so the build was refused.
    t = nia.SixTable(K_P, VERY_LOSSY, 0.2, 0.05, -0.4, tol=1e-8)
    zp = -np.linspace(0.01, 0.4, 40)
    rho, z = np.zeros(40), np.zeros(40)
    ref = nia.six_integrals(K_P, VERY_LOSSY, rho, z, zp, tol=1e-10)
    assert row_error(t(rho, z, zp), ref).max() <= 0.1 * 1e-8
    assert t.checked_error <= 1e-8


def test_tall_box_within_tol_of_mpmath():
    # A box reaching z - zp = 7 = 175 / kmax near the source axis of the very lossy
    # ground (rho kmax <= 100), served by the real-axis paths' tall reach: the wide mpmath
    # rows inside it.
    import tall_reference
    box = (4.0, 6.0, -1.0)
    refs = [r for r in tall_reference.load(wide=True) if r["k_m"] == VERY_LOSSY
            and r["rho"] <= box[0] and r["z"] <= box[1] and r["zp"] >= box[2]]
    assert len(refs) >= 10
    t = nia.SixTable(K_P, VERY_LOSSY, *box, tol=TOL)
    rho, z, zp = (np.array([r[key] for r in refs]) for key in ("rho", "z", "zp"))
    err = row_error(t(rho, z, zp), np.array([r["row"] for r in refs]))
    assert err.max() <= TOL, (err.max(), refs[int(np.argmax(err))])
    assert t.checked_error <= TOL


@pytest.mark.parametrize("k_m, scale", [(LOSSY, 1.0), (VERY_LOSSY, 1.0), (LOSSY, 2.0 ** -10)],
                         ids=["ground 4.58-0.98i", "ground 20-15i", "scaled by 2^-10"])
def test_rows_within_tol_at_random_points(k_m, scale, table):
    # Units scaled by s: k times s, lengths over s; the same table shape.
    box = tuple(v / scale for v in BOX)
    t = table if (k_m, scale) == (LOSSY, 1.0) else nia.SixTable(K_P * scale, k_m * scale, *box, tol=TOL)
    rho, z, zp = random_points(box, 300, 5)
    ref = nia.six_integrals(K_P * scale, k_m * scale, rho, z, zp, tol=TOL / 100)
    err = row_error(t(rho, z, zp), ref)
    assert err.max() <= TOL
    assert t.checked_error <= TOL


def edge_and_corner_points(box):
    rng = np.random.default_rng(11)
    pts = []
    for a in range(3):   # the box's faces and edges: coordinates at their ends
        for end in (0, 1):
            p = np.array(box) * rng.random((20, 3))
            p[:, a] = (0.0, box[a])[end]
            pts.append(p)
            q = p.copy()
            q[:, (a + 1) % 3] = 0.0
            pts.append(q)
    r = np.geomspace(1e-6, 0.3, 40)   # towards the corner along a few directions
    for d in ([1, 0, 0], [0, 1, 0], [0, 0, -1], [1, 1, -1], [0.1, 1, 0], [1, 0, -0.1]):
        d = np.array(d, float) / np.linalg.norm(d)
        pts.append(r[:, None] * d[None, :])
    p = np.concatenate(pts)
    p[:, 2] = -np.abs(p[:, 2])
    keep = p[:, 0] + (p[:, 1] - p[:, 2]) > 0
    return p[keep, 0], p[keep, 1], p[keep, 2]


def test_corner_and_edges_within_tol(table):
    rho, z, zp = edge_and_corner_points(BOX)
    ref = nia.six_integrals(K_P, LOSSY, rho, z, zp, tol=TOL / 100)
    err = row_error(table(rho, z, zp), ref)
    assert err.max() <= TOL, (err.max(), rho[np.argmax(err)], z[np.argmax(err)], zp[np.argmax(err)])


def test_rows_identical_for_one_and_two_threads(table):
    rho, z, zp = random_points(BOX, 5000, 8)
    assert np.array_equal(table(rho, z, zp, n_threads=1), table(rho, z, zp, n_threads=2))


def test_describes_itself(table):
    text = repr(table)
    assert "0 <= rho <= 3" in text and "tol=1e-06" in text and "leaves=" in text
    assert table.nbytes > 0 and table.build_seconds > 0 and 0 < table.checked_error <= TOL
    assert table.reference_tol <= TOL / 10


# ---- six_integrals with a table ----------------------------------------------------

def test_six_integrals_serves_inside_points_from_the_table(table):
    rho = np.array([1.0, 5.0, 2.0, 0.5])
    z = np.array([0.2, 0.2, 0.9, 0.1])
    zp = np.array([-0.1, -0.1, -0.1, -0.4])
    inside = np.array([True, False, False, True])
    got = nia.six_integrals(K_P, LOSSY, rho, z, zp, tol=1e-6, table=table)
    assert np.array_equal(got[inside], table(rho[inside], z[inside], zp[inside]))
    assert np.array_equal(got[~inside], nia.six_integrals(K_P, LOSSY, rho[~inside], z[~inside],
                                                          zp[~inside], tol=1e-6))
    # A tighter tol than the table's: nothing from the table.
    tight = nia.six_integrals(K_P, LOSSY, rho, z, zp, tol=1e-8, table=table)
    assert np.array_equal(tight, nia.six_integrals(K_P, LOSSY, rho, z, zp, tol=1e-8))


@pytest.mark.parametrize("k_p, k_m", [(1.0, 4.58 - 0.9j), (2.0, LOSSY)], ids=["other k_m", "other k_p"])
def test_six_integrals_refuses_a_table_of_another_ground(k_p, k_m, table):
    with pytest.raises(ValueError, match="the table holds"):
        nia.six_integrals(k_p, k_m, [1.0], [0.1], [-0.1], tol=1e-6, table=table)


# ---- refusals --------------------------------------------------------------------

BAD_POINTS = {
    "rho beyond the box": ([3.5], [0.1], [-0.1], ValueError, "outside the table's box 0 <= rho <= 3"),
    "z beyond the box": ([1.0], [0.6], [-0.1], ValueError, "outside the table's box"),
    "zp below the box": ([1.0], [0.1], [-0.6], ValueError, "outside the table's box"),
    "z below the interface": ([1.0], [-0.1], [-0.1], ValueError, "z[0] = -0.1 < 0: the field point"),
    "zp above the interface": ([1.0], [0.1], [0.1], ValueError, "zp[0] = 0.1 > 0: the source"),
    "R = 0": ([0.0], [0.0], [0.0], ValueError, "point 0 is at rho = z = zp = 0"),
    "NaN z": ([1.0], [np.nan], [-0.1], ValueError, "z[0] = nan: every coordinate must be"),
    "NaN rho": ([np.nan], [0.1], [-0.1], ValueError, "rho[0] = nan: every coordinate must be"),
    "lengths differ": ([1.0, 2.0, 3.0], [0.1, 0.2], [-0.1], ValueError,
                       "rho, z and zp must broadcast together"),
}


@pytest.mark.parametrize("case", list(BAD_POINTS), ids=list(BAD_POINTS))
def test_refused_points(case, table):
    rho, z, zp, error, message = BAD_POINTS[case]
    with pytest.raises(error, match=re.escape(message)):
        table(rho, z, zp)


BAD_TABLES = {
    "tol too tight": (dict(tol=1e-11), ValueError, "tol must be between"),
    "tol too loose": (dict(tol=0.1), ValueError, "tol must be between"),
    "tol NaN": (dict(tol=float("nan")), ValueError, "tol must be between"),
    "tol a string": (dict(tol="1e-6"), TypeError, "tol must be a real number"),
    "rho_max zero": (dict(rho_max=0.0), ValueError, "rho_max must be finite and > 0"),
    "z_max infinite": (dict(z_max=float("inf")), ValueError, "z_max must be finite and > 0"),
    "zp_min positive": (dict(zp_min=0.5), ValueError, "zp_min must be finite and < 0"),
    "k_p zero": (dict(k_p=0.0), ValueError, "k_p must be finite and positive"),
    "k_m NaN": (dict(k_m=complex("nan")), ValueError, "k_m must be finite"),
    "n_threads float": (dict(n_threads=1.5), TypeError, "n_threads must be an integer"),
    "progress not a flag": (dict(progress="yes"), TypeError, "progress must be True or False"),
}


@pytest.mark.parametrize("case", list(BAD_TABLES), ids=list(BAD_TABLES))
def test_refused_tables(case):
    kwargs = dict(k_p=K_P, k_m=LOSSY, rho_max=1.0, z_max=0.5, zp_min=-0.5, tol=1e-6)
    change, error, message = BAD_TABLES[case]
    kwargs.update(change)
    with pytest.raises(error, match=message):
        nia.SixTable(**kwargs)


def test_memory_checked_before_the_build(monkeypatch):
    monkeypatch.setattr(_six_table._tables, "table_room", lambda threads: 1e3)
    with pytest.raises(MemoryError, match=r"too large: take a smaller box .*\n.* GB, more than the .* GB"):
        nia.SixTable(K_P, LOSSY, 1.0, 0.5, -0.5, tol=1e-6)


def counting_fits(monkeypatch):
    """Leaves fitted by the build (every node of its tree, refined ones too)."""
    fitted = []
    fit = _six_table._fit

    def counted(leaves, *args):
        fitted.append(len(leaves))
        return fit(leaves, *args)
    monkeypatch.setattr(_six_table, "_fit", counted)
    return fitted


def test_too_large_a_table_refused_from_its_first_rounds(monkeypatch):
    # The nearly lossless ground's box at 1e-6 takes 88 leaves (12^3 terms); with room
    # for 20 the build stops once its leaves' trailing terms call for more, long before
    # it has fitted them.
    fitted = counting_fits(monkeypatch)
    room = 20 * 12 ** 3 * _six_table.TERM_BYTES * 2.0
    monkeypatch.setattr(_six_table._tables, "table_room", lambda threads: room)
    with pytest.raises(MemoryError) as error:
        nia.SixTable(K_P, 3 - 1e-6j, 20.0, 2.0, -1.0, tol=1e-6)
    first = str(error.value).splitlines()[0]
    assert first == ("the table of this box at tol = 1e-06 is too large: take a smaller box "
                     "(or several), or a looser tol")
    assert sum(fitted) <= 20, fitted


def test_a_tol_the_check_cannot_reach_refused_before_any_fit(monkeypatch):
    # The steep ground 60 - 80i at rho kmax 4,000: six_integrals meets 1.7e-9 at best
    # there, so tol 1e-8 cannot be checked (it needs tol / 10); the build was refused
    # by its check after 180 CPU s.
    fitted = counting_fits(monkeypatch)
    with pytest.raises(ValueError, match=r"^tol = 1e-08 cannot be checked in this box on "
                                         r"this ground: take a looser tol or a smaller box\n"):
        nia.SixTable(K_P, 60 - 80j, 40.0, 0.02, -0.02, tol=1e-8)
    assert fitted == []


def leaf_boxes(t):
    return (t._arrays["leaf_lo"].reshape(-1, 3), t._arrays["leaf_hi"].reshape(-1, 3))


@pytest.mark.parametrize("k_m, box", [(3 - 1e-6j, (20.0, 2.0, -1.0)), (LOSSY, BOX)],
                         ids=["nearly lossless 3-1e-6i", "ground 4.58-0.98i"])
def test_a_looser_tol_never_costs_more(k_m, box, monkeypatch):
    # With one count of terms for every tol, the looser table's tree is the first part
    # of the tighter one's: each tighter leaf lies inside a looser leaf, so the looser
    # build fits no more leaves, keeps no more terms and holds no more bytes.
    # (The nesting is the fitted trees'; the leaves cut for reading follow each tol's
    # own series.)
    built, trees = {}, {}
    cut = _six_table._reading_tree

    def fitted_tree(root, tol, n_threads):
        trees[tol] = root.leaves()
        return cut(root, tol, n_threads)

    for tol in (1e-4, 1e-6):
        fitted = counting_fits(monkeypatch)
        monkeypatch.setattr(_six_table, "_reading_tree", fitted_tree)
        built[tol] = nia.SixTable(K_P, k_m, *box, tol=tol), sum(fitted)
        monkeypatch.undo()
    (loose, loose_fits), (tight, tight_fits) = built[1e-4], built[1e-6]
    assert len(trees[1e-4]) <= len(trees[1e-6]) and loose_fits <= tight_fits
    assert loose.n_leaves <= tight.n_leaves
    assert loose.n_terms <= tight.n_terms and loose.nbytes <= tight.nbytes
    lo = np.array([lf.lo for lf in trees[1e-4]])
    hi = np.array([lf.hi for lf in trees[1e-4]])
    for leaf in trees[1e-6]:
        inside = np.all((lo <= leaf.lo) & (leaf.hi <= hi), axis=1)
        assert inside.any(), (leaf.lo, leaf.hi)


def decaying_series(rng, count, n=12):
    """Random series of six complex values whose terms fall by 3 per degree on every axis."""
    fall = 3.0 ** -np.add.outer(np.add.outer(np.arange(n), np.arange(n)), np.arange(n))
    c = rng.standard_normal((count, n, n, n, 6, 2)) @ np.array([1.0, 1j])
    return c * fall[None, :, :, :, None]


@pytest.mark.parametrize("axis", [0, 1, 2], ids=["rho", "z", "zp"])
def test_a_leaf_series_re_expanded_on_its_halves(axis):
    # Each half's series (src/table/series_halves.cpp) takes at the half's own unit
    # coordinates the values the leaf's series takes at the same points (NumPy's
    # Chebyshev sums), and stores the terms _pack would store for it.
    rng = np.random.default_rng(11)
    coef = decaying_series(rng, 2)
    maps = np.stack(_six_table._half_maps(12))
    halves = _tables.series_halves(coef, np.full(2, axis, dtype=np.int32), maps)
    u = rng.uniform(-1.0, 1.0, (3, 40))
    for leaf in range(2):
        for half, shift in enumerate((-1.0, 1.0)):
            x = u.copy()
            x[axis] = 0.5 * (u[axis] + shift)
            for q in range(6):
                want = chebyshev.chebval3d(*x, coef[leaf, ..., q])
                got = chebyshev.chebval3d(*u, halves[leaf, half, ..., q])
                assert np.abs(got - want).max() <= 1e-13 * np.abs(coef[leaf, ..., q]).sum()
    # half_terms: the axis where the leaf's stored terms reach the highest degree, and
    # the terms its halves along it store, as _pack would store them.
    budget = np.array([1e-5, 1e-3])
    whole, axes, counts = _tables.half_terms(coef, budget, maps, 1)
    for leaf in range(2):
        lf = _six_table._Leaf(np.zeros(3), np.ones(3))
        lf.coef, lf.scale = coef[leaf], budget[leaf] / (_six_table.TRIM_FRACTION * 1e-6)
        assert whole[leaf] == np.count_nonzero(_six_table._stored(lf, 1e-6))
        own = np.argwhere(_six_table._stored(lf, 1e-6)).max(axis=0)
        assert own[axes[leaf]] == own.max()
        two = _tables.series_halves(coef[leaf:leaf + 1], axes[leaf:leaf + 1], maps)[0]
        for half in range(2):
            lf.coef = two[half]
            assert counts[leaf, half] == np.count_nonzero(_six_table._stored(lf, 1e-6))
    again = _tables.half_terms(coef, budget, maps, 2)
    assert all(np.array_equal(a, b) for a, b in zip(again, (whole, axes, counts)))


def test_leaves_cut_for_reading_store_a_bounded_growth(monkeypatch):
    # The cut holds the stored terms within READ_GROWTH times the fitted table's more,
    # and a point reads fewer terms than it did from the fitted leaves.
    def read_terms(t):
        a = t._arrays
        lo, hi = a["leaf_lo"].reshape(-1, 3), a["leaf_hi"].reshape(-1, 3)
        vol = np.prod(hi - lo, axis=1)
        terms = np.array([a["rec_nk"][a["leaf_rec"][i]:a["leaf_rec"][i + 1]].sum()
                          for i in range(vol.size)])
        return float((vol * terms).sum() / vol.sum())

    cut = nia.SixTable(K_P, LOSSY, *BOX, tol=1e-6)
    monkeypatch.setattr(_six_table, "READ_DEPTH", 0)
    fitted = nia.SixTable(K_P, LOSSY, *BOX, tol=1e-6)
    assert fitted.n_leaves < cut.n_leaves
    assert cut.n_terms <= (1.0 + _six_table.READ_GROWTH) * fitted.n_terms
    assert read_terms(cut) < 0.7 * read_terms(fitted)
    assert cut.checked_error <= _six_table.CHECK_BOUND * 1e-6


def test_evidence_of_the_terms_per_axis():
    # The measured builds behind N_TERMS: at the count chosen, on every box measured, a
    # looser tol took no more leaves, CPU or peak memory than a tighter one, and fewer
    # terms at the looser tol (the rule before) took more leaves than 12 at the tighter.
    from near_interface_accel import _table_evidence as ev
    chosen = {(box, tol): (leaves, cpu, peak) for box, tol, n, leaves, cpu, peak, _ in ev.TABLE_COST
              if n == _six_table._terms_for(tol) and leaves is not None}
    boxes = {box for box, _ in chosen}
    assert {"bench", "far"} <= boxes
    for box in boxes:
        tols = sorted((t for b, t in chosen if b == box), reverse=True)
        for loose, tight in zip(tols, tols[1:]):
            assert all(x <= y for x, y in zip(chosen[box, loose], chosen[box, tight])), (box, loose)
    for box in ("bench", "far"):
        fewer = [leaves for b, tol, n, leaves, *_ in ev.TABLE_COST
                 if b == box and tol == 1e-6 and n < _six_table._terms_for(1e-8)]
        assert any(leaves is None or leaves > chosen[box, 1e-8][0] for leaves in fewer), box


def test_a_build_on_a_client_is_the_local_build(table):
    # Each part of a round is fitted on a worker by the local build's own call (the
    # product grids included), so the table is the same, array for array.
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", timeout=60)
    with cluster, distributed.Client(cluster, timeout=60) as client:
        t = nia.SixTable(K_P, LOSSY, *BOX, tol=TOL, client=client)
    for name, array in table._arrays.items():
        assert np.array_equal(t._arrays[name], array), name


@pytest.mark.parametrize("band", [(0.5, 1.0), (0.0, 0.05)], ids=["rho 0.5..1", "rho < 0.05"])
def test_a_client_build_down_the_ladder_is_the_local_build(band, monkeypatch):
    # six_integrals refusing the fit's first tol at the points of some rho (as it refuses
    # a tol at some distances): the units holding them are fitted whole at the ladder's
    # next tol, locally and on a client alike, and the tables are the same.  Workers in
    # this process (threads), so that they call the same refusing six_integrals.
    distributed = pytest.importorskip("distributed")
    real = _six_table.six_integrals

    def refusing(k_p, k_m, rho, z, zp, tol=1e-10, n_threads=0, progress=False, client=None):
        r = np.asarray(rho)
        if tol < TOL / 20 and np.any((r >= band[0]) & (r <= band[1])):
            raise ValueError("refused at this tol for the test")
        return real(k_p, k_m, rho, z, zp, tol=tol, n_threads=n_threads, client=client)

    ladder = _six_table._ladder_rows
    units = []   # the fit's units taken down the whole ladder

    def counted(fn, *args):
        if fn is _six_table._fit_call and args[-3] == _six_table.BUILD_LADDER:
            units.append(len(args[2]))
        return ladder(fn, *args)

    monkeypatch.setattr(_six_table, "six_integrals", refusing)
    monkeypatch.setattr(_six_table, "_ladder_rows", counted)
    here = nia.SixTable(K_P, LOSSY, *BOX, tol=TOL, n_threads=1)
    assert units
    units.clear()
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                       dashboard_address=":0")
    with cluster, distributed.Client(cluster, timeout=60) as client:
        remote = nia.SixTable(K_P, LOSSY, *BOX, tol=TOL, n_threads=1, client=client)
    assert units
    for name, array in here._arrays.items():
        assert np.array_equal(remote._arrays[name], array), name


# ---- save and load ---------------------------------------------------------------

def test_save_load_round_trip_is_bit_identical(table, tmp_path):
    path = tmp_path / "table.npz"
    table.save(path)
    loaded = nia.SixTable.load(path)
    rho, z, zp = random_points(BOX, 2000, 9)
    assert np.array_equal(loaded(rho, z, zp), table(rho, z, zp))
    assert (loaded.k_p, loaded.k_m, loaded.tol, loaded.checked_error, loaded.nbytes) == \
        (table.k_p, table.k_m, table.tol, table.checked_error, table.nbytes)
    with np.load(path, allow_pickle=False) as f:
        assert int(f["format_version"]) == _six_table.FORMAT_VERSION
        assert list(f["box"]) == list(BOX) and float(f["tol"]) == TOL


def damage_truncate(path):
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2])


def damage_coefficient(path):
    with np.load(path, allow_pickle=False) as f:
        arrays = {k: f[k] for k in f.files}
    arrays["coef"] = arrays["coef"].copy()
    arrays["coef"][len(arrays["coef"]) // 2] *= 1.001
    np.savez(path, **arrays)


def damage_version(path):
    with np.load(path, allow_pickle=False) as f:
        arrays = {k: f[k] for k in f.files}
    arrays["format_version"] = np.array(_six_table.FORMAT_VERSION + 1)
    np.savez(path, **arrays)


def damage_pickle(path):
    np.savez(path, format_version=np.array([object()], dtype=object))


DAMAGE = {"truncated": (damage_truncate, "not a readable SixTable file"),
          "one coefficient altered": (damage_coefficient, "checksum does not match"),
          "other format version": (damage_version, "format version"),
          "pickled objects": (damage_pickle, r"not a SixTable file: format_version is \|O")}


@pytest.mark.parametrize("case", list(DAMAGE), ids=list(DAMAGE))
def test_damaged_file_refused(case, table, tmp_path):
    path = tmp_path / "table.npz"
    table.save(path)
    damage, message = DAMAGE[case]
    damage(path)
    with pytest.raises(ValueError, match=message):
        nia.SixTable.load(path)


# ---- Ctrl-C ----------------------------------------------------------------------

def test_ctrl_c_stops_a_build():
    code = textwrap.dedent("""
        import signal, time
        import near_interface_accel as nia
        signal.signal(signal.SIGINT, signal.default_int_handler)
        print("start", flush=True)
        try:
            # The bench's box on the very lossy ground: about a minute of CPU, so that
            # the signal comes mid-build on any number of cores.
            nia.SixTable(1.0, 20 - 15j, 200.0, 10.0, -2.0, tol=1e-8)
        except KeyboardInterrupt:
            print("interrupted", time.time(), flush=True)
        else:
            print("finished", flush=True)
        t = nia.SixTable(1.0, 4.58 - 0.98j, 0.5, 0.2, -0.2, tol=1e-4)
        print("ok", flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "start"
        time.sleep(2.0)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
    lines = out.split()
    assert lines[0] == "interrupted", err
    assert float(lines[1]) - sent < 3.0
    assert lines[-1] == "ok", err
