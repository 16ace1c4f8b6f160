"""What SixTable.load checks and costs, per MB of table, and what its spot check catches.

Builds a table (or takes a saved one), saves it, and measures the CPU time of load's
parts (medians of REPEATS, one thread): reading the file with every member checked
(_table_file.read: the zip's directory, headers, declared sizes, inflating, the
checksum, the box), the checksum alone, the C++ reader's copy and structure check
(_tables.TableCore) and the spot check; then the whole load with and without the
spot check.  Then, for a sample of leaves, a file whose one leaf's terms are scaled
by 1.001 (its rows off by 1e-3, far beyond tol), checksum recomputed: the fraction of
LOADS loads that refuse it, beside the leaf's share of the box's volume and the chance
that one of the spot check's random points lands in it.

    python bench/table_file.py [saved.npz]
"""
import os
import pathlib
import statistics
import sys
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np

import near_interface_accel as nia
from near_interface_accel import _six_table, _table_file, _tables

REPEATS = 5
LEAVES = 40
LOADS = 10


def cpu(fn):
    times = []
    for _ in range(REPEATS):
        t0 = time.process_time()
        fn()
        times.append(time.process_time() - t0)
    return statistics.median(times)


def main(argv):
    tmp = pathlib.Path(tempfile.mkdtemp())
    if argv:
        path = pathlib.Path(argv[0])
        table = nia.SixTable.load(path)
    else:
        t0 = time.process_time()
        table = nia.SixTable(1.0, 4.58 - 0.98j, 1.0, 0.3, -0.3, tol=1e-6, n_threads=1)
        print(f"built {table!r} in {time.process_time() - t0:.1f} CPU s")
        path = tmp / "table.npz"
        table.save(path)
    mb = path.stat().st_size / 1e6
    arrays, meta = _table_file.read(path, None, float("inf"))
    print(f"{path}: {mb:.2f} MB, {table.n_leaves} leaves, {table.n_terms} terms")
    parts = {
        "read with every member checked": lambda: _table_file.read(path, None, float("inf")),
        "  of which the checksum": lambda: _table_file.checksum({**arrays, **meta}),
        "structure check and copy (C++)": lambda: _tables.TableCore(table.k_p, table.k_m, **arrays),
        "spot check": lambda: _six_table._spot_check(table),
        "load, verify=False": lambda: nia.SixTable.load(path, verify=False),
        "load (with the spot check)": lambda: nia.SixTable.load(path),
    }
    for name, fn in parts.items():
        s = cpu(fn)
        print(f"{name:34s} {1e3 * s:8.1f} ms CPU  {1e3 * s / mb:7.2f} ms per MB")

    rng = np.random.default_rng(5)
    live = np.flatnonzero(arrays["leaf_direct"] == 0)
    lo, hi = arrays["leaf_lo"].reshape(-1, 3), arrays["leaf_hi"].reshape(-1, 3)
    volume = np.prod(hi - lo, axis=1) / np.prod(np.array([table.rho_max, table.z_max, -table.zp_min]))
    print(f"one leaf's terms x 1.001, {LOADS} loads each (spot check: "
          f"{_six_table.SPOT_RANDOM} random points)")
    caught_all, chance_all = [], []
    for leaf in sorted(rng.choice(live, min(LEAVES, live.size), replace=False),
                       key=lambda l: -volume[l]):
        a = {**{k: v.copy() for k, v in arrays.items()}, **meta}
        first, end = a["leaf_rec"][leaf], a["leaf_rec"][leaf + 1]
        t0 = a["rec_off"][first]
        t1 = a["rec_off"][end - 1] + a["rec_nk"][end - 1]
        a["coef"][12 * t0:12 * t1] *= 1.001
        a.pop("checksum")
        bad = tmp / "bad.npz"
        _table_file.write(bad, a, None)
        refused = 0
        for _ in range(LOADS):
            try:
                nia.SixTable.load(bad)
            except ValueError:
                refused += 1
        chance = 1.0 - (1.0 - volume[leaf]) ** _six_table.SPOT_RANDOM
        caught_all.append(refused / LOADS)
        chance_all.append(chance)
        print(f"  leaf {leaf:6d}: {100 * volume[leaf]:8.4f} % of the box, refused "
              f"{refused:2d} of {LOADS}; a random point lands in it with chance {chance:.3f}")
    print(f"mean refused {np.mean(caught_all):.3f}, mean chance {np.mean(chance_all):.3f}")


if __name__ == "__main__":
    main(sys.argv[1:])
