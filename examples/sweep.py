"""Field of a buried source seen above ground: a sweep over distance and heights.

Air (upper medium) over moist soil (lower medium) at 100 MHz, relative permittivity
20 and conductivity 0.05 S/m, from the physical inputs: near_interface_accel.wavenumbers
gives k_p and k_m in rad/m in the package's convention (time factor e^(+jwt), so a
lossy ground has Im k_m < 0), and every length is in metres.

The six integrals are evaluated with near_interface_accel.six_integrals at a row
accuracy of 1e-10 for every (rho, z, zp) of the sweep in one call (it chooses the
path and its settings), printed as a short table, checked against the closed
form of one homogeneous medium (k_m = k_p: integral 1 is exp(-i k R)/R, integral
2 that divided by k^2, integrals 3, 4 and 6 vanish), and plotted against rho,
magnitude and phase, into the folder given (build/output by `make demo`).

    python examples/sweep.py [OUTPUT_FOLDER]
"""
import pathlib
import sys
import time

import numpy as np

import near_interface_accel as nia

FREQ = 100e6                       # Hz
EPS_R, SIGMA = 20.0, 0.05          # relative permittivity, conductivity (S/m)
TOL = 1e-10                        # largest error of a row relative to the row's largest modulus
HEIGHTS = [(0.25, -0.1), (1.0, -0.1), (0.25, -0.5)]  # (z, zp) in m: field point above, source below
NAMES = ["I1: horizontal dipole (TE)", "I2: vertical dipole (TM)", "I3: P, the coupling term",
         "I4 = dI3/dz", "I5 = d2 I2/dz dzp", "I6 = dI3/dzp"]


def sweep_geometry():
    rho = np.linspace(0.0, 15.0, 121)
    z = np.concatenate([np.full(rho.size, h[0]) for h in HEIGHTS])
    zp = np.concatenate([np.full(rho.size, h[1]) for h in HEIGHTS])
    return rho, np.tile(rho, len(HEIGHTS)), z, zp


def main(out_dir):
    k_p, k_m = nia.wavenumbers(FREQ, EPS_R, SIGMA)
    rho, rr, z, zp = sweep_geometry()
    t0 = time.perf_counter()
    rows = nia.six_integrals(k_p, k_m, rr, z, zp, tol=TOL)
    dt = time.perf_counter() - t0
    print(f"air over moist soil at {FREQ / 1e6:.0f} MHz (eps_r {EPS_R:g}, sigma {SIGMA:g} S/m): "
          f"k_p = {k_p:.4f} rad/m, k_m = {k_m.real:.4f}{k_m.imag:+.4f}j rad/m")
    print(f"{rows.shape[0]} points in {dt * 1e3:.1f} ms ({rows.shape[0] / dt:,.0f} points/s)\n")
    print(f"{'rho':>6} {'z':>5} {'zp':>5} " + " ".join(f"{'|I' + str(c + 1) + '|':>12}"
                                                     for c in range(6)))
    shown = [i for i in range(rows.shape[0]) if rr[i] in (0.0, 0.5, 1.5, 5.0, 15.0)]
    for i in shown:
        print(f"{rr[i]:6.2f} {z[i]:5.2f} {zp[i]:5.2f} "
              + " ".join(f"{abs(v):12.4e}" for v in rows[i]))

    # Homogeneous check: the same sweep in one medium against the closed form.
    same = nia.six_integrals(k_p, complex(k_p), rr, z, zp, tol=TOL)
    r = np.hypot(rr, z - zp)
    g = np.exp(-1j * k_p * r) / r
    scale = np.abs(same).max(axis=1)
    err = max(np.max(np.abs(same[:, 0] - g) / scale),
              np.max(np.abs(same[:, 1] - g / k_p**2) / scale),
              np.max(np.abs(same[:, [2, 3, 5]]).max(axis=1) / scale))
    print(f"\nhomogeneous check: largest error relative to the row's largest modulus "
          f"{err:.2e} (asked for {TOL:g})")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(4, 3, figsize=(13, 11), sharex=True,
                             gridspec_kw={"height_ratios": [2, 1, 2, 1]}, layout="constrained")
    for c in range(6):
        mag, phase = axes[2 * (c // 3), c % 3], axes[2 * (c // 3) + 1, c % 3]
        for h, (hz, hzp) in enumerate(HEIGHTS):
            part = rows[h * rho.size:(h + 1) * rho.size, c]
            mag.semilogy(rho, np.abs(part), label=f"z = {hz} m, zp = {hzp} m")
            wrapped = np.degrees(np.angle(part))
            wrapped[1:][np.abs(np.diff(wrapped)) > 180] = np.nan   # a gap where it wraps
            phase.plot(rho, wrapped, lw=0.8)
        mag.set_title(NAMES[c])
        mag.set_ylabel("magnitude")
        phase.set_ylabel("phase (degrees)")
        phase.set_ylim(-180, 180)
        for ax in (mag, phase):
            ax.grid(True, which="both", alpha=0.3)
    for ax in axes[-1]:
        ax.set_xlabel("horizontal distance rho (m)")
    axes[0, 0].legend(fontsize=8)
    fig.suptitle(f"The six integrals, air over moist soil at {FREQ / 1e6:.0f} MHz "
                 f"(eps_r {EPS_R:g}, sigma {SIGMA:g} S/m), tol {TOL:g}")
    out = pathlib.Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    path = out / "sweep.png"
    fig.savefig(path, dpi=110)
    print(f"plot saved to {path}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/output")
