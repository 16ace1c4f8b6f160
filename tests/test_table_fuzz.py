"""A fuzz of SixTable: builds of generated grounds, boxes and tols, reads at points in,
on and outside the box, pickling where it is offered, save and load, and loads of
saved files changed element by element and structure-aware (subtrees swapped, a node
pointed elsewhere, boxes swapped, records added), the checksum recomputed as anyone
can.  Every call runs in a child process under an address-space limit with a
deadline, and must end in a documented outcome: for a change to the tree, the boxes,
the leaves' records and term counts or the metadata, a ValueError naming the file or
rows within tol of the saved table's; for a change inside a leaf's terms (which
neither the checksum nor the spot check can always tell, see SixTable.load), a
ValueError or finite rows.  Never a crash, a hang or another exception.  The inputs
come from fixed seeds: a failing case is the same case in every run."""
import json
import os

import numpy as np
import pytest

import table_children
from near_interface_accel import _table_file

DEADLINE = 120.0   # a build takes seconds; the deadline only names a call that hangs
GROUNDS = (4.58 - 0.98j, 20 - 15j, 2 - 0.1j, 1.5 - 0.02j)
TOLS = (1e-2, 1e-3, 1e-4)
N_MUTATIONS = 60   # per table

SETUP = """
import pickle

def fuzz_build(k_m, box, tol, path, points, seed):
    t = nia.SixTable(1.0, k_m, *box, tol=tol, n_threads=2)
    rng = np.random.default_rng(seed)
    lo, hi = np.array([0.0, 0.0, box[2]]), np.array([box[0], box[1], 0.0])
    p = lo + (hi - lo) * rng.random((400, 3))
    p[:40] = np.where(rng.random((40, 3)) < 0.5, lo, hi)      # on the box's faces and corners
    p = p[p[:, 0] + p[:, 1] - p[:, 2] > 0]
    rows = t(p[:, 0], p[:, 1], p[:, 2])
    np.savez(points, rho=p[:, 0], z=p[:, 1], zp=p[:, 2], rows=rows)
    refused = []
    for q in ([box[0] * 1.01, 0.1 * box[1], 0.5 * box[2]], [0.0, box[1] * 1.01, 0.5 * box[2]],
              [0.0, 0.0, box[2] * 1.01], [np.nan, 0.0, box[2]], [0.0, 0.0, 0.0], [0.1, -0.1, -0.1]):
        try:
            t([q[0]], [q[1]], [q[2]])
            refused.append(False)
        except ValueError:
            refused.append(True)
    try:
        blob = pickle.dumps(t)
    except (TypeError, pickle.PicklingError):
        pickled = None
    else:
        pickled = bool(np.array_equal(pickle.loads(blob)(p[:, 0], p[:, 1], p[:, 2]), rows))
    t.save(path)
    again = nia.SixTable.load(path)
    same = bool(np.array_equal(again(p[:, 0], p[:, 1], p[:, 2]), rows))
    return ["built", bool(np.isfinite(rows).all()), refused, pickled, same]
"""

INT_VALUES = (0, 1, -1, 2, 2**31 - 1, -2**31, 2**31 - 2, 2**63 - 1, -2**63)
FLOAT_VALUES = (0.0, -0.0, np.nan, np.inf, -np.inf, 1e308, 5e-324, 0.5, -1.0)
# Changes to these arrays must be refused or leave the rows within tol.
STRICT = ("node_dim", "node_cut", "node_next", "leaf_lo", "leaf_hi", "leaf_direct", "leaf_rec",
          "rec_nk", "rec_off", "box", "ground", "tol", "format_version")
# Changes to these may change one leaf's rows: refused, or finite rows.
LOOSE = ("coef", "rec_i", "rec_j", "leaf_n", "check")


def element_change(a, rng):
    """One element of one member set to an extreme or neighbouring value."""
    name = str(rng.choice(STRICT + LOOSE))
    arr = a[name].copy()
    flat = arr.reshape(-1)
    i = int(rng.integers(flat.size)) if flat.size else 0
    if flat.size == 0:
        return name, f"{name} (empty) left", a
    if arr.dtype.kind in "iu":
        info = np.iinfo(arr.dtype)
        size_like = [int(flat[i]) + 1, int(flat[i]) - 1, flat.size, flat.size - 1]
        value = int(rng.choice([*INT_VALUES, *size_like]))
        value = min(max(value, int(info.min)), int(info.max))
    else:
        v = float(flat[i])
        value = float(rng.choice([*FLOAT_VALUES, v * (1 + 2**-52), v * 1.5, -v]))
    flat[i] = value
    a[name] = arr
    return name, f"{name}[{i}] = {value!r}", a


def tree_change(a, rng):
    """A change that keeps the arrays' shapes: swap two sibling subtrees, point a cut at
    another node, swap two leaves' boxes, or add a record to a leaf."""
    kind = int(rng.integers(4))
    cuts = np.flatnonzero(a["node_dim"] >= 0)
    if kind == 0 and cuts.size:
        i = int(rng.choice(cuts))
        j = int(a["node_next"][i])
        for name in ("node_dim", "node_cut", "node_next"):
            v = a[name].copy()
            v[[j, j + 1]] = v[[j + 1, j]]
            a[name] = v
        return "node_dim", f"the children of node {i} swapped", a
    if kind == 1 and cuts.size:
        i = int(rng.choice(cuts))
        v = a["node_next"].copy()
        v[i] = int(rng.integers(a["node_next"].size - 1))
        a["node_next"] = v
        return "node_next", f"node {i}'s children at {v[i]}", a
    if kind == 2 and a["leaf_direct"].size > 1:
        l1, l2 = rng.choice(a["leaf_direct"].size, 2, replace=False)
        for name in ("leaf_lo", "leaf_hi"):
            v = a[name].reshape(-1, 3).copy()
            v[[l1, l2]] = v[[l2, l1]]
            a[name] = v.ravel()
        return "leaf_lo", f"the boxes of leaves {l1} and {l2} swapped", a
    # A record (i, j) added after a leaf's last, its terms after the leaf's terms.
    live = np.flatnonzero(a["leaf_direct"] == 0)
    leaf = int(rng.choice(live))
    end = int(a["leaf_rec"][leaf + 1])
    n = a["leaf_n"][3 * leaf:3 * leaf + 3]
    nk = int(rng.integers(1, n[2] + 1))
    at_term = int(a["rec_off"][end - 1] + a["rec_nk"][end - 1])
    for name, value in (("rec_i", n[0] - 1), ("rec_j", n[1] - 1), ("rec_nk", nk), ("rec_off", at_term)):
        a[name] = np.insert(a[name], end, value).astype(a[name].dtype)
    off = a["rec_off"].copy()
    off[end + 1:] += nk
    a["rec_off"] = off
    a["leaf_rec"] = a["leaf_rec"] + (np.arange(a["leaf_rec"].size) > leaf)
    a["coef"] = np.insert(a["coef"], 12 * at_term, rng.normal(size=12 * nk))
    return "coef", f"a record of {nk} terms added to leaf {leaf}", a


def tables():
    rng = np.random.default_rng(20270104)
    out = []
    for n in range(2):
        k_m = complex(GROUNDS[int(rng.integers(len(GROUNDS)))])
        kmax = max(1.0, abs(k_m))
        box = (float(rng.uniform(0.3, 3.0) / kmax), float(rng.uniform(0.1, 1.0) / kmax),
               -float(rng.uniform(0.1, 1.0) / kmax))
        out.append((k_m, box, float(rng.choice(TOLS))))
    return out


@pytest.fixture(scope="module")
def fuzz(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("fuzz")
    builds = {f"build {k_m} {box} tol {tol:g}": (
        f"fuzz_build(complex({str(k_m)!r}), {box!r}, {tol!r}, {os.fspath(tmp / f't{n}.npz')!r}, "
        f"{os.fspath(tmp / f'p{n}.npz')!r}, {n})") for n, (k_m, box, tol) in enumerate(tables())}
    built = table_children.run_calls(builds, DEADLINE, setup=SETUP)
    loads, rules = {}, {}
    rng = np.random.default_rng(7)
    for n, (_, _, tol) in enumerate(tables()):
        if built[list(builds)[n]][1][0] != "built":
            continue
        with np.load(tmp / f"t{n}.npz", allow_pickle=False) as f:
            saved = {k: f[k].copy() for k in f.files}
        for m in range(N_MUTATIONS):
            a = {k: v.copy() for k, v in saved.items()}
            name, what, a = (element_change if m % 3 else tree_change)(a, rng)
            core = {k: v for k, v in a.items() if k != "checksum"}
            a["checksum"] = np.array(_table_file.checksum(core))
            path = tmp / f"m{n}_{m}.npz"
            np.savez(path, **a)
            verify = name in ("box", "ground", "tol", "check", "format_version")
            case = f"table {n}: {what}"
            loads[case] = (f"loaded({os.fspath(path)!r}, {os.fspath(tmp / f'p{n}.npz')!r}, "
                           f"verify={verify})")
            rules[case] = ("strict" if name in STRICT else "loose", tol)
    return built, table_children.run_calls(loads, DEADLINE, setup=SETUP), rules


def test_builds_read_save_and_load(fuzz):
    built, _, _ = fuzz
    for case, (seconds, outcome) in built.items():
        assert outcome[0] == "built", (case, outcome)
        _, finite, refused, pickled, same = outcome
        assert finite and all(refused) and same and pickled in (None, True), (case, outcome)


def test_changed_files_end_in_a_documented_outcome(fuzz):
    _, loads, rules = fuzz
    assert len(loads) == len(rules) > 0
    wrong = []
    for case, (seconds, outcome) in loads.items():
        rule, tol = rules[case]
        if outcome[0] == "ValueError":
            ok = outcome[1].split(" ")[0].endswith(".npz")          # names the file
        elif outcome[0] == "loaded":
            ok = outcome[2] and (rule == "loose" or outcome[1] <= tol)
        else:
            ok = False      # a crash, a hang or an undocumented exception
        if not ok:
            wrong.append((case, outcome))
    assert not wrong, json.dumps(wrong, indent=1, default=str)[:4000]
