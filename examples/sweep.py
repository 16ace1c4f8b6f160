"""Field of a buried source seen above ground: a sweep over distance and heights.

Air (upper medium) over moist soil (lower medium) at 100 MHz, relative permittivity
20 and conductivity 0.05 S/m.  Lengths are in units of 1/k0 (k0 the free-space
wavenumber), so k_p = 1 and k_m = sqrt(eps_r - i sigma/(omega eps0)); with the
time factor exp(+i omega t) a lossy medium has Im k_m < 0.

The six integrals are evaluated with near_interface_accel.six_integrals at a row
accuracy of 1e-10 for every (rho, z, zp) of the sweep in one call (it chooses the
path and its settings), printed as a short table, checked against the closed
form of one homogeneous medium (k_m = k_p: component 1 is exp(-i k R)/R, component
2 that divided by k^2, components 3, 4, 6 vanish), and plotted against rho.
"""
import math
import pathlib
import time

import numpy as np

import near_interface_accel as nia

FREQ = 100e6           # Hz
EPS_R, SIGMA = 20.0, 0.05
EPS0 = 8.8541878128e-12
K_P = 1.0
K_M = complex(np.sqrt(EPS_R - 1j * SIGMA / (2 * math.pi * FREQ * EPS0)))
TOL = 1e-10            # largest error of a row relative to the row's largest modulus
HEIGHTS = [(0.5, -0.2), (2.0, -0.2), (0.5, -1.0)]  # (z, zp): field point above, source below
NAMES = ["T1", "T2", "P", "-g_p P", "-g_p g_m T2", "g_m P"]


def sweep_geometry():
    rho = np.linspace(0.0, 30.0, 121)
    z = np.concatenate([np.full(rho.size, h[0]) for h in HEIGHTS])
    zp = np.concatenate([np.full(rho.size, h[1]) for h in HEIGHTS])
    return rho, np.tile(rho, len(HEIGHTS)), z, zp


def main():
    rho, rr, z, zp = sweep_geometry()
    t0 = time.perf_counter()
    rows = nia.six_integrals(K_P, K_M, rr, z, zp, tol=TOL)
    dt = time.perf_counter() - t0
    print(f"air over moist soil at {FREQ / 1e6:.0f} MHz: k_p = {K_P}, "
          f"k_m = {K_M.real:.4f}{K_M.imag:+.4f}i (units of 1/k0)")
    print(f"{rows.shape[0]} triples in {dt * 1e3:.1f} ms "
          f"({rows.shape[0] / dt:,.0f} triples/s)\n")
    print(f"{'rho':>6} {'z':>5} {'zp':>5} " + " ".join(f"{n:>12}" for n in NAMES))
    shown = [i for i in range(rows.shape[0]) if rr[i] in (0.0, 1.0, 3.0, 10.0, 30.0)]
    for i in shown:
        print(f"{rr[i]:6.2f} {z[i]:5.2f} {zp[i]:5.2f} "
              + " ".join(f"{abs(v):12.4e}" for v in rows[i]))

    # Homogeneous check: the same sweep in one medium against the closed form.
    t0 = time.perf_counter()
    same = nia.six_integrals(K_P, complex(K_P), rr, z, zp, tol=TOL)
    dt = time.perf_counter() - t0
    r = np.hypot(rr, z - zp)
    g = np.exp(-1j * K_P * r) / r
    scale = np.abs(same).max(axis=1)
    err = max(np.max(np.abs(same[:, 0] - g) / scale),
              np.max(np.abs(same[:, 1] - g / K_P**2) / scale),
              np.max(np.abs(same[:, [2, 3, 5]]).max(axis=1) / scale))
    print(f"\nhomogeneous check ({dt * 1e3:.1f} ms): largest error relative to the row's "
          f"largest modulus {err:.2e} (asked for {TOL:g})")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 3, figsize=(13, 7), sharex=True)
    for c, ax in enumerate(axes.flat):
        for h, (hz, hzp) in enumerate(HEIGHTS):
            part = rows[h * rho.size:(h + 1) * rho.size, c]
            ax.semilogy(rho, np.abs(part), label=f"z = {hz}, zp = {hzp}")
        ax.set_title(f"component {c + 1}: {NAMES[c]}")
        ax.grid(True, which="both", alpha=0.3)
        if c >= 3:
            ax.set_xlabel("rho k0")
    axes.flat[0].legend(fontsize=8)
    fig.suptitle(f"|six integrals|, air over moist soil at {FREQ / 1e6:.0f} MHz")
    fig.tight_layout()
    out = pathlib.Path(__file__).resolve().parent / "sweep_magnitudes.png"
    fig.savefig(out, dpi=110)
    print(f"plot saved to {out}")


if __name__ == "__main__":
    main()
