"""Large fills: one column fill on a local Dask cluster of 1 and of 2 workers (one
thread each), the chunked call with its progress line against one extension call,
six_integrals on an unstructured fill sent whole to 2 workers, and how long a Ctrl-C
takes to stop a chunked fill.

Fill: k_p = 1, k_m = 2 - 0.1i, lam_mult = 20, detour 0.5, p = 2, 16-point rule;
200 columns of 50 to 5,000 members (log-uniform), rho in [0.05, 5], z in [0, 0.5],
zp in [-0.5, 0].  The two clusters and the two local variants run alternately,
REPEATS times, so that both of a pair see the same load from other processes;
figures are medians, ratios are of medians (best-of ratios beside them).
"""
import contextlib
import io
import math
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

# This file's name would shadow the distributed package: drop its folder from the
# import path (Dask's spawned workers inherit the path as it is here).
_HERE = pathlib.Path(__file__).resolve().parent
sys.path[:] = [p for p in sys.path if pathlib.Path(p or ".").resolve() != _HERE]

import numpy as np  # noqa: E402

import _near_interface_accel as accel  # noqa: E402
import near_interface_accel as nia  # noqa: E402

REPEATS = 7
K_P, K_M, LAM_MULT, DETOUR, P = 1.0, 2.0 - 0.1j, 20.0, 0.5, 2
GX, GW = np.polynomial.legendre.leggauss(16)


def make_fill(seed=2026, columns=200):
    rng = np.random.default_rng(seed)
    sizes = np.round(np.exp(rng.uniform(math.log(50), math.log(5000), columns))).astype(np.int64)
    offsets = np.concatenate([[0], np.cumsum(sizes)])
    rho = rng.uniform(0.05, 5.0, columns)
    z = rng.uniform(0.0, 0.5, offsets[-1])
    zp = -rng.uniform(0.0, 0.5, offsets[-1])
    return rho, offsets, z, zp


def args(fill, n_threads):
    rho, offsets, z, zp = fill
    return (K_P, K_M, rho, offsets, z, zp, LAM_MULT, P, DETOUR, n_threads, GX, GW)


def alternate(runs):
    """Run each named function once per repeat, in turn; median and best wall time of each."""
    times = {name: [] for name in runs}
    for _ in range(REPEATS):
        for name, f in runs.items():
            t0 = time.perf_counter()
            f()
            times[name].append(time.perf_counter() - t0)
    return {name: (float(np.median(t)), min(t)) for name, t in times.items()}


def report(label, results, base, other, target):
    (mb, bb), (mo, bo) = results[base], results[other]
    for name in (base, other):
        m, b = results[name]
        print(f"  {label:8s} {name:22s} {m:7.3f} s  {1 / m:6.3f} fills/s")
    print(f"  {label:8s} ratio {other} / {base}: {mb / mo:.3f} in speed "
          f"(best of {REPEATS}: {bb / bo:.3f}); {target}")


def dask_scaling(fill, whole):
    from distributed import Client, LocalCluster

    with contextlib.ExitStack() as stack:
        clients = {}
        for n in (1, 2):
            cluster = stack.enter_context(LocalCluster(n_workers=n, threads_per_worker=1,
                                                       processes=True, dashboard_address=":0"))
            clients[n] = stack.enter_context(Client(cluster))
            clients[n].wait_for_workers(n, timeout=60)
            # a first fill warms the workers (imports, first scatter)
            got = nia.six_columns_dask(clients[n], *args(fill, 1))
            assert np.array_equal(got, whole, equal_nan=True), "dask rows differ from one call"
        # CPU seconds of each worker process over a fill: with other processes on the
        # machine the wall clock shows their load too; the busiest worker's CPU time
        # is the span the fill would have with a core per worker.
        spans = {1: [], 2: []}

        def timed_fill(n):
            before = clients[n].run(time.process_time)
            nia.six_columns_dask(clients[n], *args(fill, 1))
            after = clients[n].run(time.process_time)
            spans[n].append(max(after[w] - before[w] for w in after))

        results = alternate({f"{n} worker{'s' * (n > 1)}": (lambda n=n: timed_fill(n)) for n in (1, 2)})
    report("dask", results, "1 worker", "2 workers", "target >= 1.7")
    s1, s2 = float(np.median(spans[1])), float(np.median(spans[2]))
    print(f"  dask     busiest worker's CPU time: 1 worker {s1:.3f} s, 2 workers {s2:.3f} s; "
          f"ratio {s1 / s2:.3f} (the speed-up with a free core per worker; target >= 1.7)")


def chunked_overhead(fill, whole):
    got = nia.six_columns_chunked(*args(fill, 0))
    assert np.array_equal(got, whole, equal_nan=True), "chunked rows differ from one call"

    def chunked():
        with contextlib.redirect_stderr(io.StringIO()):
            nia.six_columns_chunked(*args(fill, 0), progress=True)

    # On one thread no thread waits at a call's end: the process CPU time shows
    # what the chunking itself costs (slicing, one call per chunk, the progress line).
    cpu = {"one": [], "chunked": []}
    for _ in range(3):
        for key, f in (("one", lambda: accel.near_interface_six_columns(*args(fill, 1))),
                       ("chunked", lambda: nia.six_columns_chunked(*args(fill, 1)))):
            t0 = time.process_time()
            f()
            cpu[key].append(time.process_time() - t0)
    c1, cc = float(np.median(cpu["one"])), float(np.median(cpu["chunked"]))
    print(f"  local    1 thread, CPU time: one call {c1:.3f} s, chunked {cc:.3f} s, ratio {cc / c1:.3f}")
    results = alternate({"one call": lambda: accel.near_interface_six_columns(*args(fill, 0)),
                         "chunked with progress": chunked})
    (mo, bo), (mc, bc) = results["one call"], results["chunked with progress"]
    for name in results:
        m, _ = results[name]
        print(f"  local    {name:22s} {m:7.3f} s  {1 / m:6.3f} fills/s")
    print(f"  local    chunked / one call: {mc / mo:.3f} in time (best of {REPEATS}: {bc / bo:.3f}); "
          f"target <= 1.03")


def ctrl_c_latency(repeats=3):
    """SIGINT one second into a chunked fill of about 20 s in a child process; the time
    until KeyboardInterrupt reaches the child's except clause."""
    code = textwrap.dedent("""
        import signal, time, numpy as np, near_interface_accel as nia
        signal.signal(signal.SIGINT, signal.default_int_handler)  # even when started ignored
        gx, gw = np.polynomial.legendre.leggauss(16)
        rng = np.random.default_rng(1)
        sizes = rng.integers(2000, 6000, 250)
        offsets = np.concatenate([[0], np.cumsum(sizes)])
        rho = rng.uniform(0.05, 5.0, sizes.size)
        z, zp = rng.uniform(0, 0.5, offsets[-1]), -rng.uniform(0, 0.5, offsets[-1])
        print("start", flush=True)
        try:
            nia.six_columns_chunked(1.0, 2 - 0.1j, rho, offsets, z, zp, 20.0, 2, 0.5, 2, gx, gw)
            print("finished", flush=True)
        except KeyboardInterrupt:
            print(time.time(), flush=True)
    """)
    waits = []
    for _ in range(repeats):
        child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline().strip() == "start"
        time.sleep(1.0)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=120)
        waits.append(float(out.split()[0]) - sent)
    print(f"  ctrl-c   KeyboardInterrupt {np.median(waits):.3f} s after SIGINT (median of {repeats}, "
          f"largest {max(waits):.3f} s); target < 1 s")


def front_door_on_cluster(points=3000, repeats=3):
    """six_integrals on an unstructured fill (distinct rho <= 2,000, so nearly every
    point is a cut-route column of its own) with client= on 2 workers of one thread,
    against the same call in this process on one thread: the CPU time the workers
    spend, the busiest worker's share, and what stays in the calling process."""
    from distributed import Client, LocalCluster

    rng = np.random.default_rng(4)
    rho = rng.uniform(0.0, 2000.0, points)
    z, zp = rng.uniform(0.0, 2.0, points), -rng.uniform(0.0, 2.0, points)
    kw = dict(k_p=1.0, k_m=4.58 - 0.98j, rho=rho, z=z, zp=zp, tol=1e-8, n_threads=1)
    t0 = time.process_time()
    local = nia.six_integrals(**kw)
    local_cpu = time.process_time() - t0
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        client.wait_for_workers(2, timeout=60)
        nia.six_integrals(**{**kw, "rho": rho[:20], "z": z[:20], "zp": zp[:20]}, client=client)
        busiest, total, caller = [], [], []
        for _ in range(repeats):
            before = client.run(time.process_time)
            t0 = time.process_time()
            remote = nia.six_integrals(**kw, client=client)
            caller.append(time.process_time() - t0)
            after = client.run(time.process_time)
            spent = [after[w] - before[w] for w in after]
            busiest.append(max(spent))
            total.append(sum(spent))
    assert np.array_equal(remote.view(np.uint64), local.view(np.uint64)), "rows differ"
    b, t, c = (float(np.median(v)) for v in (busiest, total, caller))
    print(f"  front door {points} unstructured points, tol 1e-8: local {local_cpu:.2f} s CPU; "
          f"on 2 workers {t:.2f} s CPU in all, busiest worker {b:.2f} s (speed-up "
          f"{local_cpu / b:.2f} with a free core per worker), calling process {c:.2f} s; "
          "rows bit-identical")


def main():
    fill = make_fill()
    print(f"fill: {len(fill[0])} columns, {len(fill[2])} members, p = {P}, 16-point rule")
    whole = accel.near_interface_six_columns(*args(fill, 0))
    chunked_overhead(fill, whole)
    dask_scaling(fill, whole)
    front_door_on_cluster()
    ctrl_c_latency()


if __name__ == "__main__":
    main()
