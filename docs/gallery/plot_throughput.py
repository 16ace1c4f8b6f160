"""
Throughput against NumPy's free-space kernel
============================================

How many points per CPU-second each way of computing the six integrals serves,
as a ratio to NumPy evaluating the free-space kernel exp(−ikR)/R on the same
points: the one number every user can reproduce on their own machine.  Each
figure is a median of three repeats of the calling thread's CPU time (with
``n_threads=1`` the work runs there; idle OpenMP threads that wait by spinning
are left out), measured in one run on the machine that built this page.

The fills, all on moist soil at 100 MHz in units of 1/k_0 (k_m = 4.58 − 0.98i):

* *random points*: 2,000 points of distinct rho ≤ 50, 0 ≤ z ≤ 2, −2 ≤ zp ≤ 0
  (every point its own column), :func:`~near_interface_accel.six_integrals`;
* *two wires*: every segment of a wire in the air with every segment of a
  buried wire beside it, 200 × 200 points, of which 200 are distinct;
* *columns*: 40 distances with 100 members each;
* *table reading*: 100,000 random points of a
  :class:`~near_interface_accel.SixTable`'s box 0 ≤ rho ≤ 50, 0 ≤ z ≤ 2,
  −2 ≤ zp ≤ 0 at tol 1e-4 (built once, not timed).
"""
import pathlib
import platform
import time

import matplotlib.pyplot as plt
import numpy as np

import near_interface_accel as nia

k_p, k_m = 1.0, 4.58 - 0.98j
rng = np.random.default_rng(7)


def cpu_seconds(run, repeats=3):
    """Median CPU time of the calling thread over repeats of run()."""
    spent = []
    for _ in range(repeats):
        start = time.thread_time()
        run()
        spent.append(time.thread_time() - start)
    return float(np.median(spent))


def numpy_kernel(rho, z, zp):
    R = np.hypot(rho, z - zp)
    return np.exp(-1j * k_p * R) / R


def machine():
    cpu = platform.processor() or platform.machine()
    cpuinfo = pathlib.Path("/proc/cpuinfo")
    if cpuinfo.exists():
        for line in cpuinfo.read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return f"{cpu}, {platform.system()}, Python {platform.python_version()}"


fills = {}
n = 2000
fills["random points, tol 1e-8"] = (rng.uniform(0, 50, n), rng.uniform(0, 2, n),
                                    -rng.uniform(0, 2, n), 1e-8)
fills["random points, tol 1e-6"] = fills["random points, tol 1e-8"][:3] + (1e-6,)
s = np.arange(200) * 0.1
fills["two wires, tol 1e-8"] = (np.abs(s[:, None] - s[None, :]).ravel() + 0.3,
                                np.full(s.size**2, 0.4), np.full(s.size**2, -0.6), 1e-8)
rho_c = np.geomspace(3.0, 1e4, 40)
fills["columns, tol 1e-8"] = (np.repeat(rho_c, 100), np.tile(np.linspace(0.0, 1.0, 100), 40),
                              np.tile(-np.linspace(0.01, 1.0, 100), 40), 1e-8)

ratios = {}
for name, (rho, z, zp, tol) in fills.items():
    ours = cpu_seconds(lambda: nia.six_integrals(k_p, k_m, rho, z, zp, tol=tol, n_threads=1))
    peer = cpu_seconds(lambda: numpy_kernel(rho, z, zp))
    ratios[name] = (rho.size / ours, rho.size / peer)

table = nia.SixTable(k_p, k_m, rho_max=50.0, z_max=2.0, zp_min=-2.0, tol=1e-4, n_threads=4)
m = 100_000
pts = (rng.uniform(0, 50, m), rng.uniform(0, 2, m), -rng.uniform(0, 2, m))
ours = cpu_seconds(lambda: table(*pts, n_threads=1))
peer = cpu_seconds(lambda: numpy_kernel(*pts))
ratios["table reading, tol 1e-4"] = (m / ours, m / peer)

for name, (a, b) in ratios.items():
    print(f"{name:28s} {a:12,.0f} points per CPU-second, NumPy {b:12,.0f}: {b / a:8.1f}x")

fig, ax = plt.subplots(figsize=(9, 4.5), layout="constrained")
names = list(ratios)
cost = [ratios[k][1] / ratios[k][0] for k in names]
bars = ax.barh(names, cost, color="tab:blue")
ax.bar_label(bars, [f"{c:,.1f}x ({ratios[k][0]:,.0f} points/s)" for c, k in zip(cost, names)],
             padding=3, fontsize=9)
ax.set_xscale("log")
ax.set_xlim(1, max(cost) * 30)
ax.invert_yaxis()
ax.set_xlabel("CPU time per point, as a multiple of NumPy's exp(−ikR)/R on the same points")
ax.set_title(f"One thread, calling thread's CPU time, medians of 3; {machine()}", fontsize=9)
plt.show()
