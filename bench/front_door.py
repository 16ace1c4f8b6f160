"""six_integrals at tol 1e-10 against the README's former advice, on a mixed fill.

The fill: k_p = 1, k_m = 4.58 - 0.98i (the denser ground of the far-field references),
200 columns with rho log-spread from 0.01 to 3000 and 1 to 500 members each (heights
z in [0, 0.5], zp in [-0.5, 0], one member of every column at z - zp = 0.01, the worst
height), plus 300 single points with rho log-uniform in the same range.

six_integrals is asked for tol = 1e-10 at every point.  On this ground it delivers it
everywhere: below rho kmax = 100 on the real-axis paths, beyond on whichever is cheaper
of them and the cut route (the imaginary axis and hairpins around the branch cuts),
which serves every column of this fill there and holds 1e-13 at any distance.

Former advice (lam_mult 20 "a good default", 16-point rule, detour 0.5): the column
path for every column with p by distance as the README gave it (p = 5 up to rho kmax =
100, 6 up to 300, 8 beyond), the batch path at rtol 1e-10 for single points.  p = 8
at rho kmax above 300 asks for tables of 10 GB and more (30 GB at rho = 3000), which
this machine cannot hold: there the former advice is run at the largest p whose table
estimate stays within TABLE_BYTES_CAP, and the run says how many columns that touched.

Reference rows:
- rho kmax < 1e3: the column path with lam_mult 2 at p = 7, above the p that
  six_integrals takes there (p <= 6); its worst error against the mpmath and
  closed-form references is 3e-12 up to rho kmax = 1e3 (bench/rule_evidence.py), and it
  is checked here against the stored mpmath rows of this ground first (where
  six_integrals takes the cut route, its error against these rows is theirs);
- rho kmax >= 1e3: mpmath (the cut route of tests/far_field_reference.py, 30 digits)
  at the smallest height of every column and at every single point there, about a
  hundred rows at 1 to 2 s each.
Errors below a few 1e-12 are at the reference's own level.

    python bench/front_door.py [--columns N] [--singles N]

CPU time (time.process_time, all threads of this process) of one run of each; the
machine is shared, so the ratio is the figure to read.  The default fill costs about
half an hour of CPU time, most of it the former advice's tables at large rho;
--columns 60 --singles 90 runs the same mix at a third of that.
"""
import argparse
import os
import pathlib
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")   # before the extension loads OpenMP

import numpy as np  # noqa: E402

import _near_interface_accel as accel  # noqa: E402
import near_interface_accel as nia  # noqa: E402
from near_interface_accel import _chunks  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import band_reference  # noqa: E402
import far_field_reference  # noqa: E402
from near_interface_accel import _front  # noqa: E402

K_P, K_M = 1.0, 4.58 - 0.98j
KMAX = max(abs(K_M), K_P)
GX, GW = np.polynomial.legendre.leggauss(16)
TOL = 1e-10
BYTES_PER_NODE = 160.0           # nodes, factors, gammas and six terms of one table node
TABLE_BYTES_CAP = 3e9
REF_P, REF_LAM = 7, 2.0
MPMATH_FROM = 1e3                # rho kmax from which the reference rows are mpmath's


def fill(seed=0, columns=200, singles=300):
    rng = np.random.default_rng(seed)
    rho_c = np.logspace(-2, np.log10(3000.0), columns)
    sizes = rng.integers(1, 501, columns)
    rho = np.repeat(rho_c, sizes)
    z = rng.uniform(0.0, 0.5, rho.size)
    zp = -rng.uniform(0.0, 0.5, rho.size)
    first = np.concatenate([[0], np.cumsum(sizes)[:-1]])
    z[first], zp[first] = 0.005, -0.005
    rho_s = np.exp(rng.uniform(np.log(0.01), np.log(3000.0), singles))
    z_s, zp_s = rng.uniform(0.0, 0.5, singles), -rng.uniform(0.0, 0.5, singles)
    rho, z, zp = np.concatenate([rho, rho_s]), np.concatenate([z, z_s]), np.concatenate([zp, zp_s])
    perm = rng.permutation(rho.size)         # the front door gets them in any order
    return rho[perm], z[perm], zp[perm]


def group(rho):
    order = np.argsort(rho, kind="stable")
    s = rho[order]
    starts = np.flatnonzero(np.concatenate([[True], s[1:] != s[:-1]]))
    return order, s[starts], np.append(starts, rho.size).astype(np.int64)


def columns_at(rho, z, zp, p_of, lam_mult):
    """The column path over every group of equal rho, p_of(column rho) per column."""
    order, col_rho, offsets = group(rho)
    out = np.empty((rho.size, 6), complex)
    ps = np.array([p_of(r, z[order[offsets[c]:offsets[c + 1]]] - zp[order[offsets[c]:offsets[c + 1]]])
                   for c, r in enumerate(col_rho)])
    for p in np.unique(ps):
        cols = np.flatnonzero(ps == p)
        idx = np.concatenate([order[offsets[c]:offsets[c + 1]] for c in cols])
        sub = np.concatenate([[0], np.cumsum(np.diff(offsets)[cols])])
        out[idx] = nia.six_columns_chunked(K_P, K_M, col_rho[cols], sub, z[idx], zp[idx],
                                           lam_mult, int(p), 0.5, 0, GX, GW)
    return out


def old_p(rho, dz):
    x = rho * KMAX
    want = 5 if x <= 100 else 6 if x <= 300 else 8
    for p in range(want, 2, -1):
        nodes = _chunks.column_nodes(np.array([rho]), np.array([dz.min()]), K_P, K_M, 20.0, p, 16)[0]
        if nodes * BYTES_PER_NODE <= TABLE_BYTES_CAP:
            if p < want:
                old_p.capped.add(rho)
            return p
    old_p.capped.add(rho)
    return 3


old_p.capped = set()


def old_advice(rho, z, zp):
    counts = np.unique(rho, return_counts=True)
    single = np.isin(rho, counts[0][counts[1] == 1])
    out = np.empty((rho.size, 6), complex)
    multi = ~single
    out[multi] = columns_at(rho[multi], z[multi], zp[multi], old_p, 20.0)
    out[single] = nia.six_batch_chunked(K_P, K_M, rho[single], z[single], zp[single], 1e-10,
                                        20.0, 40, 0.5, GX, GW)
    return out


def row_errors(got, ref):
    return np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)


def cpu(f, *args):
    t0 = time.process_time()
    out = f(*args)
    return out, time.process_time() - t0


def front_door(rho, z, zp):
    return nia.six_integrals(K_P, K_M, rho, z, zp, tol=TOL)


def mpmath_rows(rho, z, zp):
    """Indices and mpmath rows of the points checked against mpmath: beyond rho kmax =
    MPMATH_FROM, the smallest height of every column and every single point."""
    idx = []
    for r in np.unique(rho[rho * KMAX >= MPMATH_FROM]):
        members = np.flatnonzero(rho == r)
        idx.append(members[np.argmin(z[members] - zp[members])])
    rows = [band_reference.compute(("", K_P, K_M, float(rho[i]), float(z[i]), float(zp[i])))
            for i in idx]
    return np.array(idx, dtype=np.int64), np.array(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--columns", type=int, default=200)
    ap.add_argument("--singles", type=int, default=300)
    args = ap.parse_args()
    # The reference setting against the stored mpmath rows of this ground.
    stored = [(r["rho"], r["z"], r["zp"], r["row"]) for r in far_field_reference.load()
              if r["k_m"] == K_M and r["rho"] * KMAX < MPMATH_FROM]
    stored += [(r["rho"], r["z"], r["zp"], r["row"]) for r in band_reference.load()
               if r["k_m"] == K_M and r["rho"] * KMAX < MPMATH_FROM]
    got = np.concatenate([accel.near_interface_six_columns(
        K_P, K_M, [r], [0, 1], [a], [b], REF_LAM, REF_P, 0.5, 0, GX, GW)
        for r, a, b, _ in stored])
    ref_check = row_errors(got, np.array([row for *_, row in stored])).max()
    print(f"reference (columns, lam_mult {REF_LAM:g}, p = {REF_P}) against {len(stored)} "
          f"stored mpmath rows of this ground, rho kmax < {MPMATH_FROM:g}: worst row error "
          f"{ref_check:.1e}", flush=True)

    rho, z, zp = fill(columns=args.columns, singles=args.singles)
    print(f"fill: {rho.size} points, {np.unique(rho).size} distinct rho ({args.columns} "
          f"columns of 1 to 500 members and {args.singles} single points), rho "
          f"{rho.min():.2g} .. {rho.max():.4g}, k_m = {K_M}", flush=True)
    near = rho * KMAX < MPMATH_FROM
    ref = np.full((rho.size, 6), np.nan, complex)
    ref[near], t_ref = cpu(columns_at, rho[near], z[near], zp[near], lambda r, dz: REF_P,
                           REF_LAM)
    t0 = time.time()
    far_idx, far_rows = mpmath_rows(rho, z, zp)
    ref[far_idx] = far_rows
    print(f"reference rows: {t_ref:.1f} s CPU (columns, {near.sum()} points), "
          f"{len(far_idx)} mpmath rows beyond rho kmax {MPMATH_FROM:g} "
          f"({time.time() - t0:.0f} s)", flush=True)
    tols = np.full(rho.size, TOL)

    # Each part on its own, so that the time of the near part (the real-axis paths) and
    # of the far part (the cut route) can be read apart (a column never straddles the
    # parts: they split by rho).
    near_tol = rho * KMAX < 2e3
    new = np.empty((rho.size, 6), complex)
    old = np.empty((rho.size, 6), complex)
    t_new, t_old = {}, {}
    for name, sel in (("rho kmax < 2e3", near_tol), ("rho kmax >= 2e3", ~near_tol)):
        new[sel], t_new[name] = cpu(front_door, rho[sel], z[sel], zp[sel])
        old[sel], t_old[name] = cpu(old_advice, rho[sel], z[sel], zp[sel])
    checked = ~np.isnan(ref).any(axis=1)
    e_new = np.full(rho.size, np.nan)
    e_old = np.full(rho.size, np.nan)
    e_new[checked] = row_errors(new[checked], ref[checked])
    e_old[checked] = row_errors(old[checked], ref[checked])
    print(f"old advice: p = 8 beyond rho kmax = 300 exceeds {TABLE_BYTES_CAP / 1e9:g} GB per "
          f"table at {len(old_p.capped)} distances (rho >= {min(old_p.capped, default=np.nan):.4g}); "
          f"those ran at the largest p that fits")
    print(f"{checked.sum()} rows checked against the reference")
    print("| part | points | six_integrals CPU s | worst row error | worst error / tol | "
          "old advice CPU s | worst row error | CPU ratio old / new |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, sel in (("rho kmax < 2e3", near_tol), ("rho kmax >= 2e3", ~near_tol),
                      ("all", None)):
        sel = np.ones(rho.size, bool) if sel is None else sel
        tn = sum(t_new.values()) if name == "all" else t_new[name]
        to = sum(t_old.values()) if name == "all" else t_old[name]
        print(f"| {name} | {sel.sum()} | {tn:.1f} | {np.nanmax(e_new[sel]):.1e} | "
              f"{np.nanmax(e_new[sel] / tols[sel]):.2g} | {to:.1f} | "
              f"{np.nanmax(e_old[sel]):.1e} | {to / tn:.1f}x |")
    print(f"worst row error new / old: {np.nanmax(e_new) / np.nanmax(e_old):.2g} "
          f"(new at rho {rho[np.nanargmax(e_new)]:.4g}, old at rho {rho[np.nanargmax(e_old)]:.4g})")


if __name__ == "__main__":
    main()
