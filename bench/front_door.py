"""six_integrals at tol 1e-10 against the README's former advice, on a mixed fill.

The fill: k_p = 1, k_m = 4.58 - 0.98i (the denser ground of the far-field references),
200 columns with rho log-spread from 0.01 to 3000 and 1 to 500 members each (heights
z in [0, 0.5], zp in [-0.5, 0], one member of every column at z - zp = 0.01, the worst
height), plus 300 single points with rho log-uniform in the same range.

Former advice (lam_mult 20 "a good default", 16-point rule, detour 0.5): the column
path for every column with p by distance as the README gave it (p = 5 up to rho kmax =
100, 6 up to 300, 8 beyond), the batch path at rtol 1e-10 for single points.  p = 8
at rho kmax above 300 asks for tables of 10 GB and more (30 GB at rho = 3000), which
this machine cannot hold: there the former advice is run at the largest p whose table
estimate stays within TABLE_BYTES_CAP, and the run says how many columns that touched.

Reference rows: the column path with lam_mult 2 at p = 7, at least one step above the p
that six_integrals takes on this fill at tol 1e-10 (p <= 6 at rho <= 3000); its worst error against the mpmath
and closed-form references is 2e-14 up to rho kmax = 1e3 and about 3e-12 up to 2.5e4
(bench/rule_evidence.py), and it is checked here against the stored mpmath far-field
rows of this ground (tests/data/far_field_reference.json) at rho <= 3000 first.  Errors
below a few 1e-12 are therefore at the reference's own level.  (mpmath rows for all
53,000 points would take days; the reference is cheap and measured.)

    python bench/front_door.py [--columns N] [--singles N]

CPU time (time.process_time, all threads of this process) of one run of each; the
machine is shared, so the ratio is the figure to read.  The default fill costs about
25 to 30 minutes of CPU time, most of it the former advice's tables at large rho;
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
from far_field_reference import load  # noqa: E402

K_P, K_M = 1.0, 4.58 - 0.98j
KMAX = max(abs(K_M), K_P)
GX, GW = np.polynomial.legendre.leggauss(16)
TOL = 1e-10
BYTES_PER_NODE = 160.0           # nodes, factors, gammas and six terms of one table node
TABLE_BYTES_CAP = 3e9
REF_P, REF_LAM = 7, 2.0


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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--columns", type=int, default=200)
    ap.add_argument("--singles", type=int, default=300)
    args = ap.parse_args()
    # The reference setting against the stored mpmath rows of this ground.
    stored = [r for r in load() if r["k_m"] == K_M and r["rho"] <= 3000]
    got = np.concatenate([accel.near_interface_six_columns(
        K_P, K_M, [r["rho"]], [0, 1], [r["z"]], [r["zp"]], REF_LAM, REF_P, 0.5, 0, GX, GW)
        for r in stored])
    ref_check = row_errors(got, np.array([r["row"] for r in stored])).max()
    print(f"reference (columns, lam_mult {REF_LAM:g}, p = {REF_P}) against {len(stored)} "
          f"stored mpmath rows, rho 0.1 .. 3000: worst row error {ref_check:.1e}", flush=True)

    rho, z, zp = fill(columns=args.columns, singles=args.singles)
    print(f"fill: {rho.size} points, {np.unique(rho).size} distinct rho ({args.columns} "
          f"columns of 1 to 500 members and {args.singles} single points), rho "
          f"{rho.min():.2g} .. {rho.max():.4g}, k_m = {K_M}", flush=True)
    ref, t_ref = cpu(columns_at, rho, z, zp, lambda r, dz: REF_P, REF_LAM)
    print(f"reference rows: {t_ref:.1f} s CPU", flush=True)

    new, t_new = cpu(nia.six_integrals, K_P, K_M, rho, z, zp, TOL)
    old, t_old = cpu(old_advice, rho, z, zp)
    e_new, e_old = row_errors(new, ref), row_errors(old, ref)
    print(f"old advice: p = 8 beyond rho kmax = 300 exceeds {TABLE_BYTES_CAP / 1e9:g} GB per "
          f"table at {len(old_p.capped)} distances (rho >= {min(old_p.capped, default=np.nan):.4g}); "
          f"those ran at the largest p that fits")
    print("| run | CPU s | worst row error | at rho |")
    print("|---|---:|---:|---:|")
    print(f"| six_integrals, tol {TOL:g} | {t_new:.1f} | {e_new.max():.1e} | {rho[e_new.argmax()]:.4g} |")
    print(f"| old advice (lam_mult 20) | {t_old:.1f} | {e_old.max():.1e} | {rho[e_old.argmax()]:.4g} |")
    print(f"CPU time ratio old / new: {t_old / t_new:.1f}x; worst error new / old: "
          f"{e_new.max() / e_old.max():.2g}")


if __name__ == "__main__":
    main()
