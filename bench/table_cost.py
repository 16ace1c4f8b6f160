"""What a SixTable build costs as tol loosens: leaves, build CPU, peak memory.

Each build runs in a fresh process of its own (one thread), so its peak RSS
(ru_maxrss) is its own; --terms overrides N_TERMS for that build, to measure the
alternatives the rule chooses from.  One JSON line per build on stdout.

    python bench/table_cost.py                       # the issue's boxes at tol 1e-4 .. 1e-8
    python bench/table_cost.py --box bench --ground 3-1e-6j --tol 1e-6 --terms 10
    python bench/table_cost.py --jobs 3              # builds run 3 at a time
"""
from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

# name: (k_p, k_m, rho_max, z_max, zp_min)
BOXES = {
    "bench": (1.0, 3 - 1e-6j, 200.0, 10.0, -2.0),          # nearly lossless, bench box
    "far": (5 / 3, 5 - 1.67e-6j, 2000.0, 1.0, -1.0),        # the same ground scaled, far
    "steep": (1.0, 60 - 80j, 40.0, 0.02, -0.02),            # steep ground, thin box
    "lossy": (1.0, 4.58 - 0.98j, 200.0, 10.0, -2.0),        # bench/table.py's grounds
    "wet": (1.0, 20 - 15j, 200.0, 10.0, -2.0),
}


def one(box: str, tol: float, terms: int | None, limit: float) -> dict:
    """One build in this process; its figures."""
    import resource as res
    import signal

    from near_interface_accel import _six_table
    import near_interface_accel as nia
    if terms is not None:
        _six_table.N_TERMS = {t: terms for t in _six_table.N_TERMS}
    k_p, k_m, *b = BOXES[box]
    out: dict = {"box": box, "k_m": str(k_m), "tol": tol,
                 "terms": _six_table._terms_for(tol)}
    res.setrlimit(res.RLIMIT_CPU, (int(limit), int(limit) + 5))
    signal.signal(signal.SIGXCPU, lambda *a: (_ for _ in ()).throw(TimeoutError("CPU limit")))
    t0 = time.process_time()
    try:
        t = nia.SixTable(k_p, k_m, *b, tol=tol, n_threads=1)
        out.update(leaves=t.n_leaves, direct=t.n_direct, kept_terms=t.n_terms,
                   mbytes=round(t.nbytes / 1e6, 2), checked=t.checked_error)
    except (MemoryError, ValueError, RuntimeError, TimeoutError) as error:
        out.update(refused=f"{type(error).__name__}: {str(error).splitlines()[0]}")
    out["cpu_s"] = round(time.process_time() - t0, 2)
    out["peak_mb"] = round(res.getrusage(res.RUSAGE_SELF).ru_maxrss / 1024, 1)
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--box", action="append", choices=sorted(BOXES))
    ap.add_argument("--tol", type=float, action="append")
    ap.add_argument("--terms", type=int, action="append")
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--limit", type=float, default=600.0, help="CPU seconds a build may take")
    ap.add_argument("--one", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.one:
        print(json.dumps(one(args.box[0], args.tol[0], (args.terms or [None])[0], args.limit)),
              flush=True)
        return 0
    boxes = args.box or ["bench", "far", "steep"]
    tols = args.tol or [1e-4, 1e-6, 1e-8]
    terms = args.terms or [None]
    jobs = [(b, t, n) for b in boxes for t in tols for n in terms]
    running: list[subprocess.Popen] = []
    for b, t, n in jobs:
        while len(running) >= args.jobs:
            running = [p for p in running if p.poll() is None]
            time.sleep(0.2)
        cmd = [sys.executable, __file__, "--one", "--box", b, "--tol", repr(t),
               "--limit", repr(args.limit)] + (["--terms", str(n)] if n else [])
        running.append(subprocess.Popen(cmd))
    for p in running:
        p.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
