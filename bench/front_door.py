"""six_integrals against today's build and against the README's former advice.

Part "today": this build against a build of an earlier commit (default f9151cb, the
front door before identical points were computed once), measured in the same run.  The
earlier commit is built once into build/baseline-<sha> (git archive, then pip install
--target, without the test-only module); each fill then runs in child processes with
one or the other build first on sys.path, alternately, OMP_NUM_THREADS=1, and the CPU
time of the call (time.process_time in the child) is taken as the median over repeats.
Fills, k_p = 1, both grounds k_m = 4.58 - 0.98i and 20 - 15i:
- unstructured: random points with distinct rho, 0 <= z <= 2, -2 <= zp <= 0, in the
  boxes rho <= 50 and rho <= 2,000 (20,000 points; the earlier build on a random
  subset of them, its time scaled per point: every point is a column of its own, so
  its cost does not depend on the others);
- two wires: two parallel wires of M segments (0.5 long), one at height 0.5, one
  buried at depth 0.3, 1 apart: M^2 points (rho, 0.5, -0.3) with M distinct rho.  The
  earlier build computes every point: it runs on a random subset of the distinct rho
  with all their points (whole columns, so its per-point cost is that of the full
  fill), its time scaled per point;
- route columns: columns of 100 members beyond rho kmax = 100, where the cut route
  serves them (rho kmax 100 to 4.5e4 log-spread, z in [0, 1], zp in [-1, 0]).
Each line gives points per CPU-second of both builds, their ratio, and the worst row
difference between the builds relative to the row's largest modulus.

Part "distinct": the CPU time of finding the repeats among a million points, the front
door's search against np.unique over the rows and a lexsort of the columns.

Part "advice": six_integrals at tol 1e-10 against the README's former advice, on a
mixed fill, as follows.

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

CPU time (time.process_time, all threads of this process) of one run of each; the
machine is shared, so the ratio is the figure to read.  The default fill costs about
half an hour of CPU time, most of it the former advice's tables at large rho;
--columns 60 --singles 90 runs the same mix at a third of that.

    python bench/front_door.py [--parts distinct,today,advice] [--quick] [--baseline SHA]
        [--points N] [--baseline-points N] [--wires M] [--tols 1e-8,1e-6,1e-10]
        [--repeats N] [--columns N] [--singles N]

--quick: 4,000 unstructured points, M = 300, 3 repeats, and the advice part at
--columns 60 --singles 90.  The default "today" part costs a few minutes of CPU time
(at tol 1e-8); each tol in --tols adds as much again.
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")   # before the extension loads OpenMP

import numpy as np  # noqa: E402

import _near_interface_accel as accel  # noqa: E402
import near_interface_accel as nia  # noqa: E402
from near_interface_accel import _chunks  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import band_reference  # noqa: E402
import far_field_reference  # noqa: E402
from near_interface_accel import _reach, _rule  # noqa: E402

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


def advice_main(args):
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


# ---- against today's build -----------------------------------------------------------

ROOT = pathlib.Path(__file__).resolve().parent.parent
BASELINE = "f9151cb"
GROUNDS = (4.58 - 0.98j, 20.0 - 15.0j)
WIRE_SEGMENT, WIRE_Z, WIRE_ZP, WIRE_GAP = 0.5, 0.5, -0.3, 1.0
ROUTE_MEMBERS, ROUTE_COLUMNS = 100, 40

# Run in a child: the build given first on sys.path ("" for the installed one), the
# fill from an .npz, one front-door call timed; the rows go to an .npy.
CHILD = """
import json, sys, time
build, fill, rows_out = sys.argv[1:4]
if build:
    sys.path.insert(0, build)
import numpy as np
import near_interface_accel as nia
d = np.load(fill)
kw = dict(k_p=float(d["k_p"]), k_m=complex(d["k_m"]), tol=float(d["tol"]))
nia.six_integrals(rho=d["rho"][:2], z=d["z"][:2], zp=d["zp"][:2], **kw)   # loads, warms
t0 = time.process_time()
rows = nia.six_integrals(rho=d["rho"], z=d["z"], zp=d["zp"], **kw)
cpu = time.process_time() - t0
np.save(rows_out, rows)
print(json.dumps({"cpu": cpu, "module": nia.__file__}))
"""


def baseline_build(sha):
    """The earlier commit built into build/baseline-<sha> once; returns its directory."""
    full = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short=12", sha],
                          capture_output=True, text=True, check=True).stdout.strip()
    target = ROOT / "build" / f"baseline-{full}"
    if not list(target.glob("_near_interface_accel*.so")):
        build_into(full, target)
    # The package's module finds OpenBLAS beside the package (the scipy-openblas32
    # wheel's directory, as in an installed wheel): link the installed one there.
    blas = target / "scipy_openblas32"
    if not blas.exists():
        import scipy_openblas32
        blas.symlink_to(pathlib.Path(scipy_openblas32.__file__).parent, target_is_directory=True)
    return target


def build_into(full, target):
    print(f"building {full} into {target} (once) ...", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        archive = subprocess.run(["git", "-C", str(ROOT), "archive", full],
                                 capture_output=True, check=True).stdout
        subprocess.run(["tar", "-x", "-C", tmp], input=archive, check=True)
        if target.exists():
            shutil.rmtree(target)
        subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation",
                        "--no-deps", "--target", str(target),
                        "-C", f"build-dir={ROOT / 'build' / f'baseline-build-{full}'}",
                        "-C", "cmake.define.NEAR_INTERFACE_TESTING_MODULE=OFF", tmp], check=True)


def run_child(build, fill_path, rows_path):
    env = {**os.environ, "OMP_NUM_THREADS": "1"}
    env.pop("PYTHONPATH", None)
    done = subprocess.run([sys.executable, "-c", CHILD, str(build or ""), str(fill_path),
                           str(rows_path)], capture_output=True, text=True, env=env,
                          cwd=rows_path.parent, timeout=3600)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    out = json.loads(done.stdout.strip().splitlines()[-1])
    if build and not out["module"].startswith(str(build)):
        raise RuntimeError(f"the child imported {out['module']}, not the build in {build}")
    return out["cpu"], np.load(rows_path)


def unstructured(n, rho_max, seed):
    rng = np.random.default_rng(seed)
    rho = rng.uniform(0.0, rho_max, n)
    while np.unique(rho).size < n:             # distinct rho (a repeat is all but impossible)
        rho = rng.uniform(0.0, rho_max, n)
    return rho, rng.uniform(0.0, 2.0, n), -rng.uniform(0.0, 2.0, n)


def served_points(pts, k_m, tol):
    """The points six_integrals serves at tol (it refuses heights beyond the evidence of
    every path: the real-axis paths' reach per band and their tall reach, the cut route's
    height regions), and how many were left out."""
    rho, z, zp = pts
    kmax = max(abs(k_m), 1.0)
    dz = z - zp
    reach = np.array([_reach.height_reach(_rule.band_index(float(x))) for x in rho * kmax])
    ok = ((dz * kmax <= reach) | _reach.tall_reach(rho * kmax, dz, -zp, 1.0, k_m)
          | _rule.route_columns(rho, np.maximum(z, -zp), dz, 1.0, k_m, tol))
    return (rho[ok], z[ok], zp[ok]), int((~ok).sum())


def two_wires(m):
    """All M^2 pairs of segment centres of the two wires: rho from the centres' x
    (multiples of 0.25, so equal offsets give equal rho)."""
    x = (np.arange(m) + 0.5) * WIRE_SEGMENT
    dx = (x[:, None] - x[None, :]).ravel()
    rho = np.hypot(WIRE_GAP, dx)
    return rho, np.full(rho.size, WIRE_Z), np.full(rho.size, WIRE_ZP)


def route_columns(k_m, seed):
    rng = np.random.default_rng(seed)
    kmax = max(abs(k_m), K_P)
    rho_c = np.logspace(np.log10(100.0), np.log10(4.5e4), ROUTE_COLUMNS) / kmax
    rho = np.repeat(rho_c, ROUTE_MEMBERS)
    return rho, rng.uniform(0.0, 1.0, rho.size), -rng.uniform(0.0, 1.0, rho.size)


def subset_columns(rho, share, seed):
    """Indices of all points of a random share of the distinct rho."""
    rng = np.random.default_rng(seed)
    values = np.unique(rho)
    pick = rng.choice(values, max(1, int(round(share * values.size))), replace=False)
    return np.flatnonzero(np.isin(rho, pick))


def compare(name, k_m, tol, full, base_idx, build, repeats, tmp, note):
    """Both builds on one fill, alternately; the earlier one on full[base_idx] when given."""
    rho, z, zp = full
    n = rho.size
    sub = np.arange(n) if base_idx is None else base_idx
    paths = {}
    for key, idx in (("new", np.arange(n)), ("old", sub)):
        paths[key] = tmp / f"{key}.npz"
        np.savez(paths[key], rho=rho[idx], z=z[idx], zp=zp[idx], k_p=K_P, k_m=k_m, tol=tol)
    cpu = {"new": [], "old": []}
    rows = {}
    for r in range(repeats):
        for key in (("new", "old") if r % 2 == 0 else ("old", "new")):
            t, rows[key] = run_child(build if key == "old" else None, paths[key],
                                     tmp / f"{key}.npy")
            cpu[key].append(t)
    t_new, t_old = float(np.median(cpu["new"])), float(np.median(cpu["old"]))
    rate_new, rate_old = n / t_new, sub.size / t_old
    ref = rows["old"]
    diff = (np.abs(rows["new"][sub] - ref).max(axis=1) / np.abs(ref).max(axis=1)).max()
    print(f"| {name} | {k_m} | {tol:g} | {n} | {rate_old:,.0f} | {rate_new:,.0f} | "
          f"{rate_new / rate_old:.2f}x | {diff:.1e} | {note} |", flush=True)
    return rate_new / rate_old


def today_main(args):
    build = baseline_build(args.baseline)
    tols = [float(t) for t in args.tols.split(",")]
    print(f"this build against {args.baseline} ({build}); one thread, CPU time of the call, "
          f"median of {args.repeats} runs each, alternately", flush=True)
    print("| fill | k_m | tol | points | today's points / CPU s | this build's | ratio | "
          "worst row difference | note |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---|")
    with tempfile.TemporaryDirectory() as name:
        tmp = pathlib.Path(name)
        for tol in tols:
            for k_m in [complex(g) for g in args.grounds.split(",")]:
                for rho_max in (50.0, 2000.0):
                    pts, dropped = served_points(
                        unstructured(args.points, rho_max, seed=int(rho_max)), k_m, tol)
                    base = None
                    note = "same points"
                    if dropped:
                        note = (f"{dropped} points refused now (heights beyond every path's "
                                "evidence) left out of both; ")
                    if args.baseline_points < pts[0].size:
                        base = np.sort(np.random.default_rng(1).choice(
                            pts[0].size, args.baseline_points, replace=False))
                        note = ("" if not dropped else note) + (
                            f"today's on {args.baseline_points} of them, scaled per point")
                    compare(f"unstructured rho <= {rho_max:g}", k_m, tol, pts, base, build,
                            args.repeats, tmp, note)
                pts = two_wires(args.wires)
                base = subset_columns(pts[0], args.wire_share, seed=2)
                compare(f"two wires M = {args.wires}", k_m, tol, pts, base, build, args.repeats,
                        tmp, f"{np.unique(pts[0]).size} distinct; today's on {base.size} "
                        f"points ({args.wire_share:.0%} of the distinct rho, all their points), "
                        "scaled per point")
                compare(f"route columns of {ROUTE_MEMBERS}", k_m, tol, route_columns(k_m, 3),
                        None, build, args.repeats, tmp,
                        f"{ROUTE_COLUMNS} columns, rho kmax 100 .. 4.5e4")


def distinct_main(args):
    """CPU time of finding the repeats among a million points: the front door's search
    against np.unique over the (n, 3) rows and a lexsort of the three columns."""
    from near_interface_accel import _distinct
    n = 10**6
    rng = np.random.default_rng(0)
    half = rng.uniform(0.0, 1.0, (n // 2, 3))
    half = np.concatenate([half, half[rng.integers(0, n // 2, n // 2)]])
    fills = {
        "all distinct": (rng.uniform(0.0, 2000.0, n), rng.uniform(0.0, 2.0, n),
                         -rng.uniform(0.0, 2.0, n)),
        "half repeat others": tuple(np.ascontiguousarray(half[:, k]) for k in range(3)),
        "two wires M = 1000": two_wires(1000),
    }
    ways = {
        "distinct_points": lambda r, z, zp: _distinct.distinct_points(r, z, zp),
        "np.unique rows": lambda r, z, zp: np.unique(np.stack([r, z, zp], axis=1), axis=0,
                                                     return_index=True, return_inverse=True),
        "lexsort": lambda r, z, zp: np.lexsort((zp, z, r)),
    }
    print(f"finding repeats among {n:,} points, CPU s (median of {args.repeats}):")
    print("| fill | " + " | ".join(ways) + " |")
    print("|---|" + "---:|" * len(ways))
    for name, pts in fills.items():
        cells = []
        for f in ways.values():
            times = []
            for _ in range(args.repeats):
                t0 = time.process_time()
                f(*pts)
                times.append(time.process_time() - t0)
            cells.append(f"{np.median(times):.3f}")
        print(f"| {name} | " + " | ".join(cells) + " |", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--parts", default="distinct,today,advice",
                    help="comma-separated: distinct (the search for repeats), today (against "
                         "an earlier build), advice")
    ap.add_argument("--quick", action="store_true", help="smaller fills, fewer repeats")
    ap.add_argument("--baseline", default=BASELINE, help="the earlier commit (default f9151cb)")
    ap.add_argument("--points", type=int, default=None, help="unstructured points (20000)")
    ap.add_argument("--baseline-points", type=int, default=None,
                    help="unstructured points the earlier build runs (5000)")
    ap.add_argument("--wires", type=int, default=None, help="segments per wire (1000)")
    ap.add_argument("--wire-share", type=float, default=0.03,
                    help="share of the distinct rho the earlier build runs on the two wires")
    ap.add_argument("--tols", default="1e-8", help="comma-separated tolerances")
    ap.add_argument("--grounds", default=",".join(str(g) for g in GROUNDS),
                    help="comma-separated k_m of the fills (k_p = 1)")
    ap.add_argument("--repeats", type=int, default=None, help="runs of each build (5)")
    ap.add_argument("--columns", type=int, default=None)
    ap.add_argument("--singles", type=int, default=None)
    args = ap.parse_args()
    quick = args.quick
    args.points = args.points or (4000 if quick else 20000)
    args.baseline_points = min(args.points, args.baseline_points or (2000 if quick else 5000))
    args.wires = args.wires or (300 if quick else 1000)
    args.repeats = args.repeats or (3 if quick else 5)
    args.columns = args.columns or (60 if quick else 200)
    args.singles = args.singles or (90 if quick else 300)
    parts = set(args.parts.split(","))
    if "distinct" in parts:
        distinct_main(args)
    if "today" in parts:
        today_main(args)
    if "advice" in parts:
        advice_main(args)


if __name__ == "__main__":
    main()
