"""Threads: how six_integrals spreads over n_threads, and what runs beside the caller.

Part "fill": six_integrals on 60,000 distinct points at tol 1e-8, k_p = 1, k_m =
4.58 - 0.98i, at 1, 2, 4 and 8 threads.  The fill: 400 columns of 100 members (rho
log-uniform in [0.01, 2000], rho kmax 0.05 to 9,400, z in [0, 1], zp in [-1, 0]) and
20,000 single points over the same ranges, in random order; the column path, the
batch path and the cut route all take part of it.  Each run is a child process of its
own (a fresh OpenMP pool), the configurations (wait policy, thread count, and with
--compare the package's copy) alternate over the repeats, and each figure is the median
over them: the CPU time of all threads, the calling thread's, the busiest thread's, the
one-thread run's CPU time over the busiest thread's (the issue's figure: at least 6 at 8
threads) and the wall time.  Per-thread CPU time is read from
/proc/self/task/*/schedstat (nanoseconds).  --policies passive,spin runs the children
with OMP_WAIT_POLICY=passive (an idle thread sleeps at once, so its time is not counted
as work) and with the variable unset (libgomp's default: idle threads spin for a while
before they sleep, and that spin is charged to them), as users run.  A child waits
0.3 s after its imports before the call: NumPy's OpenBLAS pool spins for about 20 ms a
thread after it starts, and that time is not the call's.  The rows of every thread count
are checked bit for bit against the one-thread rows (of the same copy).

Part "serial": where the calling thread's time goes at 8 threads (cProfile, the
package's functions by their own time, and the extension's calls).

Part "fit": a SixTable leaf's coefficient contraction (12 and 14 terms per axis)
two ways, with per-thread CPU time: the package's _coefficients (einsum's own loops,
one axis at a time) and einsum with optimize=True (three matrix products through
NumPy's OpenBLAS and its default pool, as the fit did before).

    python bench/threads.py [--parts fill,serial,fit] [--threads 1,2,4,8] [--repeats 3]
        [--policies passive,spin] [--scale S] [--compare DIR]

--scale S multiplies the fill's columns and single points by S (3.33: 200,000 points).
--compare DIR runs every configuration of part "fill" also with the package (and the
extension) imported from DIR, an installed copy of another version, put first on the
children's PYTHONPATH: before and after a change, measured in one run.
"""
import argparse
import cProfile
import json
import os
import pstats
import statistics
import subprocess
import sys
import time

import numpy as np

K_P, K_M = 1.0, 4.58 - 0.98j
TOL = 1e-8


def fill(seed: int = 0, columns: int = 400, members: int = 100, singles: int = 20_000):
    """The 60,000 distinct points of part "fill", in random order."""
    rng = np.random.default_rng(seed)
    rho_c = np.exp(rng.uniform(np.log(0.01), np.log(2000.0), columns))
    rho = np.repeat(rho_c, members)
    z = rng.uniform(0.0, 1.0, rho.size)
    zp = -rng.uniform(0.0, 1.0, rho.size)
    rho_s = np.exp(rng.uniform(np.log(0.01), np.log(2000.0), singles))
    z_s, zp_s = rng.uniform(0.0, 1.0, singles), -rng.uniform(0.0, 1.0, singles)
    rho, z, zp = (np.concatenate(p) for p in ((rho, rho_s), (z, z_s), (zp, zp_s)))
    perm = rng.permutation(rho.size)
    return rho[perm], z[perm], zp[perm]


def task_cpu() -> dict[int, int]:
    """CPU nanoseconds of every thread of this process (/proc schedstat)."""
    out = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/schedstat") as f:
                out[int(tid)] = int(f.read().split()[0])
        except OSError:
            pass
    return out


def per_thread(f):
    """f()'s result (f runs on the main thread), the CPU seconds of the main thread,
    the others' (descending), and the wall seconds."""
    before = task_cpu()
    t0 = time.perf_counter()
    out = f()
    wall = time.perf_counter() - t0
    after = task_cpu()
    used = {t: (after[t] - before.get(t, 0)) * 1e-9 for t in after}
    main = used.pop(os.getpid())   # the main thread's id is the process's
    return out, main, sorted(used.values(), reverse=True), wall


# ---- part "fill" ---------------------------------------------------------------

SCALE = 1.0   # --scale: columns and single points times this


def scaled_fill():
    return fill(columns=round(400 * SCALE), singles=round(20_000 * SCALE))


# Seconds a child waits after its imports: NumPy's OpenBLAS pool spins for about 20 ms a
# thread after it starts (14 threads on a 15-core machine), and that time is not the
# call's.
SETTLE_SECONDS = 0.3


def child_fill(n_threads: int, rows_path: str) -> None:
    """In a child: one six_integrals call on the fill, its per-thread CPU as JSON."""
    import near_interface_accel as nia
    rho, z, zp = scaled_fill()
    time.sleep(SETTLE_SECONDS)
    rows, main, others, wall = per_thread(
        lambda: nia.six_integrals(K_P, K_M, rho, z, zp, tol=TOL, n_threads=n_threads))
    if rows_path:
        np.save(rows_path, rows)
    json.dump({"main": main, "others": others, "wall": wall}, sys.stdout)


def run_child(n_threads: int, rows_path: str, spin: bool, copy: str) -> dict:
    env = dict(os.environ)
    env.pop("OMP_NUM_THREADS", None)
    if spin:
        env.pop("OMP_WAIT_POLICY", None)
    else:
        env["OMP_WAIT_POLICY"] = "passive"
    if copy:
        env["PYTHONPATH"] = os.pathsep.join([copy] + [p for p in [env.get("PYTHONPATH")] if p])
    done = subprocess.run([sys.executable, __file__, "--child", str(n_threads), rows_path,
                           "--scale", str(SCALE)],
                          env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def part_fill(threads: list[int], repeats: int, policies: list[str], copies: list[str]) -> None:
    import tempfile
    print(f"fill: {round(60_000 * SCALE):,} distinct points, tol {TOL:g}, k_m = {K_M}; medians of "
          f"{repeats} runs, configurations alternating")
    configs = [(c, pol, t) for c in copies for pol in policies for t in threads]
    runs: dict[tuple[str, str, int], list[dict]] = {k: [] for k in configs}
    with tempfile.TemporaryDirectory() as tmp:
        paths = {k: os.path.join(tmp, f"rows{i}.npy") for i, k in enumerate(configs)}
        for r in range(repeats):
            for k in configs:
                runs[k].append(run_child(k[2], paths[k] if r == 0 else "", k[1] == "spin", k[0]))
        same = {}
        for k in configs:
            first = np.load(paths[(k[0], k[1], threads[0])]).view(np.float64)
            same[k] = bool(np.array_equal(np.load(paths[k]).view(np.float64), first))
    for copy in copies:
        for pol in policies:
            med = {}
            for t in threads:
                got = runs[(copy, pol, t)]
                med[t] = {"main": statistics.median(x["main"] for x in got),
                          "wall": statistics.median(x["wall"] for x in got),
                          "busiest": statistics.median(max([x["main"]] + x["others"]) for x in got),
                          "total": statistics.median(x["main"] + sum(x["others"]) for x in got)}
            one = med[threads[0]]["total"]
            print(f"  package {copy or 'installed'}, OMP_WAIT_POLICY="
                  f"{'(unset)' if pol == 'spin' else 'passive'}")
            print(f"  {'threads':>7} {'CPU-s':>7} {'calling':>8} {'busiest':>8} "
                  f"{'1-thread CPU / busiest':>23} {'wall s':>7}  rows as at {threads[0]}")
            for t in threads:
                m = med[t]
                print(f"  {t:7d} {m['total']:7.2f} {m['main']:8.2f} {m['busiest']:8.2f} "
                      f"{one / m['busiest']:23.2f} {m['wall']:7.2f}  "
                      f"{'bit-identical' if same[(copy, pol, t)] else 'DIFFERENT'}")


# ---- part "serial" -------------------------------------------------------------

def part_serial(n_threads: int) -> None:
    import near_interface_accel as nia
    rho, z, zp = scaled_fill()
    nia.six_integrals(K_P, K_M, rho, z, zp, tol=TOL, n_threads=n_threads)  # warm
    prof = cProfile.Profile()
    t0 = time.perf_counter()
    prof.enable()
    nia.six_integrals(K_P, K_M, rho, z, zp, tol=TOL, n_threads=n_threads)
    prof.disable()
    wall = time.perf_counter() - t0
    print(f"serial: the calling thread at {n_threads} threads, wall {wall:.3f} s; "
          "own time per function (cProfile)")
    stats = pstats.Stats(prof)
    rows = []
    for (file, line, name), (_, calls, own, cum, _) in stats.stats.items():
        rows.append((own, cum, calls, f"{os.path.basename(file)}:{name}"))
    rows.sort(reverse=True)
    print(f"  {'own s':>7} {'cum s':>7} {'calls':>6}  function")
    for own, cum, calls, name in rows[:18]:
        print(f"  {own:7.3f} {cum:7.3f} {calls:6d}  {name}")


# ---- part "fit" ----------------------------------------------------------------

def part_fit(repeats: int) -> None:
    from near_interface_accel._six_table import _coefficient_matrix, _coefficients
    rng = np.random.default_rng(5)
    leaves = 50
    print(f"fit: one leaf's contraction, {leaves} leaves, CPU ms per leaf (medians of {repeats}); "
          "the BLAS is NumPy's")
    print(f"  {'terms':>5} {'form':32} {'calling':>8} {'others':>8}")
    for n in (12, 14):
        mat = _coefficient_matrix(n)
        vals = [rng.standard_normal((n, n, n, 6)) + 1j * rng.standard_normal((n, n, n, 6))
                for _ in range(leaves)]

        def blas():
            for v in vals:
                np.einsum("ai,bj,ck,ijkq->abcq", mat, mat, mat, v, optimize=True)

        def ours():
            for v in vals:
                _coefficients(mat, v)

        for label, f in (("_coefficients", ours), ("einsum optimize=True", blas)):
            got = []
            for _ in range(repeats):
                time.sleep(0.5)   # OpenBLAS's threads spin for a while after a product
                got.append(per_thread(f))
            main = statistics.median(g[1] for g in got) / leaves * 1e3
            others = statistics.median(sum(g[2]) for g in got) / leaves * 1e3
            print(f"  {n:5d} {label:32} {main:8.2f} {others:8.2f}")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--parts", default="fill,serial,fit")
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--policies", default="passive,spin",
                    help="wait policies of the children: passive (OMP_WAIT_POLICY=passive), "
                         "spin (unset: libgomp's default)")
    ap.add_argument("--compare", default="",
                    help="an installed copy of another version of the package to run too")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--child", nargs=2)
    args = ap.parse_args()
    global SCALE
    SCALE = args.scale
    if args.child:
        child_fill(int(args.child[0]), args.child[1])
        return
    parts = args.parts.split(",")
    threads = [int(t) for t in args.threads.split(",")]
    if "fill" in parts:
        copies = [""] + ([os.path.abspath(args.compare)] if args.compare else [])
        part_fill(threads, args.repeats, args.policies.split(","), copies)
    if "serial" in parts:
        part_serial(max(threads))
    if "fit" in parts:
        part_fit(args.repeats)


if __name__ == "__main__":
    main()
