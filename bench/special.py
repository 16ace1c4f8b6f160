"""Per-element cost of the special functions against scipy.special, same run.

Argument sets follow the contour of the batch path with the wavenumbers scaled
to kmax = 1 (a = 1.1, b = lam_mult = 40) and rho in [0.1, 10]:
  real     rho * lambda, lambda in [0, 40]                      (real section)
  detour   rho * (t + i h sin(pi t / a)), t in [0, a],
           h = min(0.35 a, 0.5 / rho)                           (sine detour)
  ray +    rho * (b + t e^{+i pi/4}), rho t in [0, 30]          (tail, kind 1)
  ray -    rho * (b + t e^{-i pi/4}), rho t in [0, 30]          (tail, kind 2)
Each timing is the median over REPEATS calls on 1e5 elements (CPU time of the
calling thread, ours and the peer alternating); the ratio is the peer's time
over ours (above 1: ours is faster).

Run from the repository root with the modules installed (make bench), or
against a development build with PYTHONPATH=build/dev.
"""
import math
import time

import numpy as np
import scipy.special as sp

import _near_interface_testing as nt

REPEATS = 11
N_RHO = 20
N_NODE = 5000  # N_RHO * N_NODE = 1e5 elements per set

A = 1.1  # end of the detour, 1.1 kmax
B = 40.0  # end of the real section, lam_mult kmax


def argument_sets():
    rho = np.geomspace(0.1, 10.0, N_RHO)[:, None]
    u = np.linspace(0.0, 1.0, N_NODE)[None, :]
    real = (rho * (40.0 * u)).ravel()
    h = np.minimum(0.35 * A, 0.5 / rho)
    t = A * u
    detour = (rho * (t + 1j * h * np.sin(math.pi * t / A))).ravel()
    s = 30.0 * u / rho  # rho * s runs over [0, 30]
    ray_up = (rho * (B + s * np.exp(0.25j * math.pi))).ravel()
    ray_down = (rho * (B + s * np.exp(-0.25j * math.pi))).ravel()
    return real, detour, ray_up, ray_down


def paired_ns(ours, peer, x):
    """Median ns per element of ours(x) and peer(x), timed alternately.  Both run
    in the calling thread, so the calling thread's CPU time is the cost, robust
    to other processes sharing the machine."""
    ours(x), peer(x)  # warm-up
    t_ours, t_peer = [], []
    for _ in range(REPEATS):
        for f, acc in ((ours, t_ours), (peer, t_peer)):
            t0 = time.thread_time()
            f(x)
            acc.append(time.thread_time() - t0)
    return (1e9 * float(np.median(t_ours)) / x.size, 1e9 * float(np.median(t_peer)) / x.size)


def row(label, peer_label, ours, peer, x, target=None):
    ours_ns, peer_ns = paired_ns(ours, peer, x)
    ratio = peer_ns / ours_ns
    verdict = ""
    if target is not None:
        verdict = f"  target >= {target:g}x: {'met' if ratio >= target else 'MISSED'}"
    print(f"{label:<26s} {ours_ns:8.1f} ns   {peer_label:<20s} {peer_ns:8.1f} ns   x{ratio:5.2f}{verdict}")


def main():
    real, detour, ray_up, ray_down = argument_sets()
    real_c = real.astype(complex)
    print(f"{real.size} elements per set, median of {REPEATS} repeats; ratio = peer / ours")
    print(f"{'set':<26s} {'ours':>11s}   {'peer':<20s} {'peer':>11s}   ratio")

    # Same values (a cheap guard that both sides do the work being timed).
    assert np.allclose(nt.bessel_j0(real), sp.j0(real), rtol=1e-10, atol=1e-13)
    assert np.allclose(nt.bessel_j0(detour), sp.jv(0, detour), rtol=1e-10, atol=1e-13)

    jv0 = lambda x: sp.jv(0, x)  # noqa: E731
    row("J0 real (float64 in)", "scipy jv(0, x)", nt.bessel_j0, jv0, real, 2)
    row("J0 real (float64 in)", "scipy j0(x)", nt.bessel_j0, sp.j0, real)
    row("J0 real (complex128 in)", "scipy jv(0, x)", nt.bessel_j0, lambda _: jv0(real), real_c, 2)
    row("J0 detour", "scipy jv(0, z)", nt.bessel_j0, jv0, detour, 4)

    h0 = getattr(nt, "guarded_hankel0", None)
    if h0 is None:
        print("H0 rows skipped: _near_interface_testing has no guarded_hankel0 in this build")
        return
    assert np.allclose(h0(1, ray_up), sp.hankel1(0, ray_up), rtol=1e-10, atol=1e-300)
    assert np.allclose(h0(2, ray_down), sp.hankel2(0, ray_down), rtol=1e-10, atol=1e-300)
    row("H0 kind 1, ray +pi/4", "scipy hankel1(0, z)", lambda z: h0(1, z),
        lambda z: sp.hankel1(0, z), ray_up, 2)
    row("H0 kind 2, ray -pi/4", "scipy hankel2(0, z)", lambda z: h0(2, z),
        lambda z: sp.hankel2(0, z), ray_down, 2)
    h0n = getattr(nt, "guarded_hankel0_nodes", None)
    if h0n is not None:  # 16 nodes per call, as a panel block of the batch path
        row("H0 kind 1, ray, blocks", "scipy hankel1(0, z)", lambda z: h0n(1, z, 16),
            lambda z: sp.hankel1(0, z), ray_up, 2)
        row("H0 kind 2, ray, blocks", "scipy hankel2(0, z)", lambda z: h0n(2, z, 16),
            lambda z: sp.hankel2(0, z), ray_down, 2)

if __name__ == "__main__":
    main()
