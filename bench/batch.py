"""near_interface_six_batch: throughput on 1 and 2 threads, against a SciPy evaluation of
the same six integrals, and time per kernel node against the floor of six_kernel + J0.

Figures are medians over repeats, all measured in this run on the same triples.
"""
import math
import statistics
import time

import numpy as np
import scipy.integrate as si
import scipy.special as sc

import _near_interface_accel as accel
import _near_interface_testing as nt

K_P, K_M = 1.0, 2.0 - 0.1j
RTOL, LAM_MULT, DEPTH, DETOUR = 1e-8, 20.0, 40, 0.5
GX, GW = np.polynomial.legendre.leggauss(16)
N, N_SLOW, REPEATS = 400, 8, 5


def triples(n, seed=1):
    rng = np.random.default_rng(seed)
    return rng.uniform(0.0, 30.0, n), rng.uniform(0.0, 2.0, n), -rng.uniform(0.01, 2.0, n)


def timed(f, repeats=REPEATS):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), out


def batch(rho, z, zp):
    return accel.near_interface_six_batch(K_P, K_M, rho, z, zp, RTOL, LAM_MULT, DEPTH, DETOUR,
                                          GX, GW)


# ---- a straightforward SciPy evaluation of the same integrals along the same contour ----

def kernel(lam, z, zp):
    def gamma(k):
        return np.sqrt(1j * (lam + k)) * np.sqrt(1j * (k - lam))
    gp, gm = gamma(K_P), gamma(K_M)
    n = 2 * lam * np.exp(zp * gm - z * gp)
    t2 = n / (K_M**2 * gp + K_P**2 * gm)
    p = t2 * (gp - gm)
    return np.array([n / (gp + gm), t2, p, -gp * p, -gp * gm * t2, gm * p])


def cquad(f, a, b, **kw):
    re = si.quad(lambda t: f(t).real, a, b, epsrel=RTOL, epsabs=0, limit=500, **kw)[0]
    im = si.quad(lambda t: f(t).imag, a, b, epsrel=RTOL, epsabs=0, limit=500, **kw)[0]
    return complex(re, im)


def scipy_six(rho, z, zp):
    """quad on real and imaginary parts, one component at a time: sine detour over [0, a]
    with breaks at k_p and |Re k_m|, real axis [a, b], Hankel rays from b to infinity."""
    kmax = max(abs(K_M), K_P)
    a, b = 1.1 * kmax, LAM_MULT * kmax
    h = max(1e-6 * a, min(0.35 * a, DETOUR / max(1e-12, rho)))
    d = complex(math.cos(math.pi / 4), math.sin(math.pi / 4))
    out = np.zeros(6, dtype=complex)
    for c in range(6):
        def detour(t):
            lam = t + 1j * h * math.sin(math.pi * t / a)
            dl = 1 + 1j * h * math.pi / a * math.cos(math.pi * t / a)
            return kernel(lam, z, zp)[c] * sc.jv(0, rho * lam) * dl

        def real(t):
            return kernel(t, z, zp)[c] * sc.j0(rho * t)

        out[c] += cquad(detour, 0.0, a, points=[K_P, abs(K_M.real)])
        out[c] += cquad(real, a, b)
        if rho == 0:
            out[c] += cquad(lambda t: kernel(b + t * d, z, zp)[c] * d, 0, np.inf)
        else:
            for hk, dd in ((sc.hankel1, d), (sc.hankel2, d.conjugate())):
                out[c] += cquad(lambda t: kernel(b + t * dd, z, zp)[c] * hk(0, rho * (b + t * dd))
                                * dd / 2, 0, np.inf)
    return out


def main():
    rho, z, zp = triples(N)
    saved = nt.omp_get_max_threads()
    rates = {}
    for threads in (1, 2):
        nt.omp_set_num_threads(threads)
        batch(rho[:8], z[:8], zp[:8])  # warm the team
        t, rows = timed(lambda: batch(rho, z, zp))
        rates[threads] = N / t
        if threads == 1:
            rows_1 = rows
        else:
            assert rows.tobytes() == rows_1.tobytes(), "rows differ between 1 and 2 threads"
    nt.omp_set_num_threads(saved)
    print(f"triples: {N}, rho in [0, 30], z in [0, 2], zp in [-2, -0.01], k_m = {K_M}, "
          f"rtol = {RTOL}, depth = {DEPTH}, m = {GX.size}")
    print(f"1 thread : {rates[1]:10.1f} triples/s")
    print(f"2 threads: {rates[2]:10.1f} triples/s   speedup {rates[2] / rates[1]:.2f}")

    # Against the node-at-a-time panel sums (the test module's node_by_node_batch:
    # six_kernel, bessel_j0, guarded_hankel0 per node, same plan), one thread,
    # alternating repeats, CPU time of the calling thread.
    nt.omp_set_num_threads(1)
    t_blk, t_old = [], []
    for _ in range(REPEATS):
        t0 = time.thread_time()
        batch(rho, z, zp)
        t_blk.append(time.thread_time() - t0)
        t0 = time.thread_time()
        nt.node_by_node_batch(K_P, K_M, rho, z, zp, RTOL, LAM_MULT, DEPTH, DETOUR, GX, GW)
        t_old.append(time.thread_time() - t0)
    nt.omp_set_num_threads(saved)
    gain = statistics.median(t_old) / statistics.median(t_blk)
    print(f"1 thread against node-at-a-time sums: {N / statistics.median(t_blk):.1f} against "
          f"{N / statistics.median(t_old):.1f} triples/s: x{gain:.2f}  "
          f"target >= 1.3x: {'met' if gain >= 1.3 else 'MISSED'}")

    # SciPy baseline on a small subset, same run, same triples.
    nt.omp_set_num_threads(1)
    sel = slice(0, N_SLOW)
    t_fast, fast = timed(lambda: batch(rho[sel], z[sel], zp[sel]))
    t0 = time.perf_counter()
    slow = np.array([scipy_six(rho[i], z[i], zp[i]) for i in range(N_SLOW)])
    t_slow = time.perf_counter() - t0
    nt.omp_set_num_threads(saved)
    diff = max(np.abs(fast[i] - slow[i]).max() / np.abs(slow[i]).max() for i in range(N_SLOW))
    print(f"SciPy quad baseline: {N_SLOW / t_slow:10.3f} triples/s on {N_SLOW} triples "
          f"({N_SLOW / t_fast:.1f} triples/s here on 1 thread): ratio {t_slow / t_fast:.0f}x; "
          f"largest difference {diff:.1e} of the row's largest modulus")

    # Time per kernel node against the floor six_kernel + bessel_j0 in a tight loop.
    by_kind = {"detour": 0, "real": 0, "ray": 0}
    for i in range(N):
        ok, _, counts = nt.counted_point_plan(K_P, K_M, rho[i], z[i], zp[i], RTOL, LAM_MULT,
                                              DEPTH, DETOUR, GX, GW)
        for kind, c in counts.items():
            by_kind[kind] += c * GX.size
    nodes = sum(by_kind.values())
    per_node = 1.0 / rates[1] * N / nodes
    lam = np.linspace(0.0, 40.0, 20000)
    reps = 10
    nt.omp_set_num_threads(1)
    t_floor, _ = timed(lambda: nt.kernel_floor(K_P, K_M, 0.5, -0.5, 3.0, lam, reps))
    floor = t_floor / (lam.size * reps)
    print(f"kernel nodes per triple: {nodes / N:.0f} (detour {by_kind['detour'] / N:.0f}, "
          f"real {by_kind['real'] / N:.0f}, rays {by_kind['ray'] / N:.0f}); "
          f"time per node {per_node * 1e9:.0f} ns, floor (six_kernel + bessel_j0 on the real "
          f"axis) {floor * 1e9:.0f} ns: ratio {per_node / floor:.2f}")

    # Where the rest goes: the special function each node kind really calls, per value.
    if hasattr(nt, "guarded_hankel0") and hasattr(nt, "bessel_j0"):
        rng = np.random.default_rng(3)
        r = rng.uniform(0.0, 30.0, 100000)
        w_real = (r * rng.uniform(2.2, 44.7, r.size)).astype(complex)
        w_det = r * (rng.uniform(0.0, 2.2, r.size) + 0.3j * rng.uniform(0.0, 1.0, r.size))
        w_ray = r * (44.7 + rng.exponential(2.0, r.size) * np.exp(0.25j * np.pi))
        t_real, _ = timed(lambda: nt.bessel_j0(w_real))
        t_det, _ = timed(lambda: nt.bessel_j0(w_det))
        t_ray, _ = timed(lambda: nt.guarded_hankel0(1, w_ray))
        t_j0_floor, _ = timed(lambda: nt.bessel_j0(w_real))
        kernel_only = floor - t_j0_floor / r.size
        mix = (by_kind["detour"] * t_det + by_kind["real"] * t_real
               + by_kind["ray"] * t_ray) / r.size / nodes + kernel_only
        nt.omp_set_num_threads(saved)
        print(f"per value: J0 real {t_real / r.size * 1e9:.0f} ns, J0 on the detour "
              f"{t_det / r.size * 1e9:.0f} ns, H0 on the rays {t_ray / r.size * 1e9:.0f} ns; "
              f"floor for this node mix {mix * 1e9:.0f} ns: ratio {per_node / mix:.2f}")
    nt.omp_set_num_threads(saved)


if __name__ == "__main__":
    main()
