"""A SixTable build on a Dask cluster against the same build on the caller's cores.

    python bench/table_dask.py                 # 4.58 - 0.98i, box rho <= 40, z <= 4, zp >= -1,
                                               # tol 1e-6; local on 2 threads, 4 workers
    python bench/table_dask.py --local 2 --workers 6 --tol 1e-8

The local build runs in this process on --local threads; the cluster (LocalCluster,
processes, one thread a worker) has --workers of them.  CPU time is per process: this
process (the caller, and the scheduler, which a LocalCluster runs here) and each
worker (time.process_time on the worker, before and after); wall time by
time.perf_counter.  Builds alternate, REPEATS times, so that both see the same load
from other processes; figures are medians.  The tables must be identical array for
array (each task is whole columns of a round, the local build's own call on a worker,
product grids included).  Before and after a change: run it once with the installed
package and once with PYTHONPATH naming an installed copy of the other version (the
workers inherit it), one after the other.
"""
from __future__ import annotations

import argparse
import os
import pathlib
import statistics
import sys
import time
from typing import Any

# bench/distributed.py would shadow the distributed package: drop this folder from the
# import path (spawned workers inherit it).
_HERE = pathlib.Path(__file__).resolve().parent
sys.path[:] = [p for p in sys.path if pathlib.Path(p or ".").resolve() != _HERE]

# The local build's threads (--local), set before NumPy and the extension load: OpenMP's
# count caps n_threads, and NumPy's BLAS (the fit's coefficients) takes one thread.  The
# workers take one thread each: their tasks are given n_threads = 1.
_LOCAL = sys.argv[sys.argv.index("--local") + 1] if "--local" in sys.argv[:-1] else "2"
os.environ["OMP_NUM_THREADS"] = _LOCAL
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402

REPEATS = 3
K_P = 1.0


def main() -> int:
    from distributed import Client, LocalCluster

    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--k-m", type=complex, default=4.58 - 0.98j)
    ap.add_argument("--box", type=float, nargs=3, default=(40.0, 4.0, -1.0))
    ap.add_argument("--tol", type=float, default=1e-6)
    ap.add_argument("--local", type=int, default=2, help="threads of the local build")
    ap.add_argument("--workers", type=int, default=4, help="workers of the cluster, one thread each")
    ap.add_argument("--repeats", type=int, default=REPEATS)
    ap.add_argument("--glibc-malloc", action="store_true",
                    help="workers without the nanny's MALLOC_TRIM_THRESHOLD_ (glibc's own "
                         "adaptive thresholds, as in the caller's process)")
    args = ap.parse_args()
    if args.glibc_malloc:
        import dask
        # The nanny's default sets MALLOC_TRIM_THRESHOLD_=65536, which fixes glibc's
        # thresholds: every array of 128 kB or more is then mapped and unmapped on its
        # own, and the fits' rows and tables are faulted in again each time (about 10 %
        # more CPU for a build run as four processes with it than without).
        dask.config.set({"distributed.nanny.pre-spawn-environ": {
            "OMP_NUM_THREADS": 1, "MKL_NUM_THREADS": 1, "OPENBLAS_NUM_THREADS": 1}})
    import near_interface_accel as nia
    box = tuple(args.box)
    print(f"k_p = {K_P}, k_m = {args.k_m}, box rho <= {box[0]:g}, z <= {box[1]:g}, "
          f"zp >= {box[2]:g}, tol {args.tol:g}; local build on {args.local} threads, "
          f"cluster of {args.workers} workers x 1 thread"
          + (", workers with glibc's malloc thresholds" if args.glibc_malloc else ""))
    cpu: dict[str, list[float]] = {"local": [], "one thread": [], "cluster": [], "caller": []}
    wall: dict[str, list[float]] = {"local": [], "one thread": [], "cluster": []}
    tables: dict[str, Any] = {}
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        client.run(lambda: __import__("near_interface_accel"))   # imports are not the build's
        for _ in range(args.repeats):
            for name, threads in (("one thread", 1), ("local", args.local)):
                t0, w0 = time.process_time(), time.perf_counter()
                tables[name] = nia.SixTable(K_P, args.k_m, *box, tol=args.tol, n_threads=threads)
                cpu[name].append(time.process_time() - t0)
                wall[name].append(time.perf_counter() - w0)
            before = client.run(time.process_time)
            t0, w0 = time.process_time(), time.perf_counter()
            tables["cluster"] = nia.SixTable(K_P, args.k_m, *box, tol=args.tol, n_threads=1,
                                             client=client)
            here, w1 = time.process_time() - t0, time.perf_counter() - w0
            after = client.run(time.process_time)
            cpu["cluster"].append(here + sum(after[w] - before[w] for w in after))
            cpu["caller"].append(here)
            wall["cluster"].append(w1)
    t = tables["cluster"]
    print(f"table: {t.n_leaves} leaves, {t.n_terms} kept terms, checked_error {t.checked_error:.2g}")
    same = all(np.array_equal(tables["local"]._arrays[k], t._arrays[k]) for k in t._arrays)
    same1 = all(np.array_equal(tables["one thread"]._arrays[k], t._arrays[k]) for k in t._arrays)
    print(f"cluster table identical to the local builds' (array for array): "
          f"{same and same1}")
    base = statistics.median(cpu["one thread"])
    for name in ("one thread", "local", "cluster"):
        c, w = statistics.median(cpu[name]), statistics.median(wall[name])
        print(f"  {name:10s} CPU {c:7.2f} s ({c / base:.3f} x one thread's)   wall {w:7.2f} s")
    print(f"  of the cluster's CPU, the caller's process (with the scheduler): "
          f"{statistics.median(cpu['caller']):.2f} s")
    print(f"cluster / local: CPU {statistics.median(cpu['cluster']) / statistics.median(cpu['local']):.3f} x, "
          f"wall {statistics.median(wall['cluster']) / statistics.median(wall['local']):.3f} x "
          f"(median of {args.repeats})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
