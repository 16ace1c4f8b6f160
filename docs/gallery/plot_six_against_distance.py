"""
The six integrals against distance
==================================

Air over moist soil at 100 MHz (relative permittivity 20, conductivity
0.05 S/m), from the physical inputs through :func:`near_interface_accel.wavenumbers`.
The field point is 0.25 m above the ground and the source 0.1 m below it; the
horizontal distance runs from 1 cm to 15 m.  Each panel shows one of the six
integrals' magnitude (left axis) and phase (right axis), with the one-medium
integral exp(-i k R)/R of the air for scale in the first panel.
"""
import matplotlib.pyplot as plt
import numpy as np

import near_interface_accel as nia

k_p, k_m = nia.wavenumbers(100e6, eps_r=20.0, sigma=0.05)   # rad/m
rho = np.geomspace(0.01, 15.0, 200)                            # m
z, zp = 0.25, -0.1                                             # m
rows = nia.six_integrals(k_p, k_m, rho, np.full(rho.size, z), np.full(rho.size, zp),
                         tol=1e-8)

names = [
    "I1: horizontal dipole, 2λ/(γp + γm)",
    "I2: vertical dipole, 2λ/(km²γp + kp²γm)",
    "I3: P = T2 (γp − γm)",
    "I4 = ∂I3/∂z: −γp P",
    "I5 = ∂²I2/∂z∂zp: −γp γm T2",
    "I6 = ∂I3/∂zp: γm P",
]
R = np.hypot(rho, z - zp)


def wrapped(values):
    """Phase in degrees with a gap where it wraps from -180 to 180."""
    phase = np.degrees(np.angle(values))
    phase[1:][np.abs(np.diff(phase)) > 180] = np.nan
    return phase


fig, axes = plt.subplots(2, 3, figsize=(13, 7), sharex=True, layout="constrained")
for c, ax in enumerate(axes.flat):
    ax.loglog(rho, np.abs(rows[:, c]), color="C0", label="magnitude")
    if c == 0:
        ax.loglog(rho, 1 / R, color="0.6", ls="--", label="|exp(−ik R)/R| in air alone")
    ax.set_title(names[c], fontsize=10)
    if c % 3 == 0:
        ax.set_ylabel("magnitude", color="C0")
    ax.grid(True, which="both", alpha=0.3)
    twin = ax.twinx()
    twin.semilogx(rho, wrapped(rows[:, c]), color="C1", lw=0.8)
    twin.set_ylim(-180, 180)
    twin.set_yticks([-180, -90, 0, 90, 180])
    if c % 3 == 2:
        twin.set_ylabel("phase (degrees)", color="C1")
    if c >= 3:
        ax.set_xlabel("horizontal distance rho (m)")
axes.flat[0].legend(fontsize=8, loc="lower left")
fig.suptitle(f"Air over moist soil at 100 MHz: k_p = {k_p:.4f} rad/m, "
             f"k_m = {k_m.real:.4f} {k_m.imag:+.4f}j rad/m; z = {z} m, zp = {zp} m, tol 1e-8")
plt.show()

# %%
# In one medium (``k_m = k_p``) the first integral is exp(-i k R)/R exactly:
same = nia.six_integrals(k_p, complex(k_p), rho, np.full(rho.size, z), np.full(rho.size, zp),
                         tol=1e-8)
closed = np.exp(-1j * k_p * R) / R
print(f"largest error of I1 against exp(-ikR)/R, relative to the row's largest modulus: "
      f"{(np.abs(same[:, 0] - closed) / np.abs(same).max(axis=1)).max():.1e}")
