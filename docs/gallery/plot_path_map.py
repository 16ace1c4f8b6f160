"""
The path map: which path serves a point, and the smallest tol met there
=======================================================================

:func:`near_interface_accel.six_integrals` chooses one of three paths for each
column of points sharing a distance: the cut route (the integral turned off the
real axis onto hairpins around the branch cuts, where nothing cancels), the
column path (one quadrature table for all members) or the batch path (adaptive,
per point).  The choice follows a rule measured against independent mpmath
references; where no measured setting meets a tol, the point is refused.

Left and middle: the smallest tol that each path meets, by its measured
evidence, for one point at distance rho and height z − zp, both in units of
1/kmax (kmax the larger of the two wavenumbers' moduli), with the height split evenly between z and −zp
(the cut route is laid for the levels 1e-12, 1e-10, 1e-8 and 1e-6).  Right: the
path taken at tol 1e-8 for a column of 100 such points, the cheapest by
estimated CPU time among those that meet it.  White cells are not served.  The ground is moist soil at 100 MHz in units
of 1/k_0 (k_p = 1, k_m = 4.58 − 0.98i).
"""
import matplotlib.pyplot as plt
import numpy as np
from matplotlib.colors import BoundaryNorm, ListedColormap

# The path rule's own module (private: this figure draws its evidence).
from near_interface_accel import _rule as rule

k_p, k_m = 1.0, 4.58 - 0.98j
kmax = max(abs(k_m), k_p)
x = np.geomspace(0.1, 3e6, 57)          # rho * kmax
h = np.geomspace(1e-4, 1e3, 43)         # (z - zp) * kmax
levels = [10.0**e for e in range(-12, -1)]


def path_of(xi, hi, tol, members):
    """0 refused, 1 batch, 2 column path, 3 cut route."""
    rho = np.array([xi / kmax])
    dz = np.array([hi / kmax])
    try:
        plan = rule.plan(tol, rho, dz, dz, np.array([members]), k_p, k_m,
                         side=dz / 2, deep=dz / 2)
    except ValueError:
        return 0
    return 3 if plan.route[0] else (2 if plan.columns[0] else 1)




def real_axis_smallest(xi, hi):
    """The smallest tol the column and batch paths meet for one point, or NaN."""
    band = rule.band_index(xi)
    if band >= len(rule.BAND_NAMES):
        return np.nan
    tall = rule.tall_reach(np.array([xi]), np.array([hi / kmax]), np.array([hi / kmax / 2]),
                           k_p, k_m)[0]
    if hi > rule.height_reach(band) and not tall:
        return np.nan
    return rule.min_tol(band)


def route_smallest(xi, hi):
    """The smallest level tol the cut route meets for one point, or NaN."""
    rho, dz = np.array([xi / kmax]), np.array([hi / kmax])
    for tol in levels:
        if rule.route_columns(rho, dz / 2, dz, k_p, k_m, tol)[0] and rule.route_meets(xi, tol):
            return tol
    return np.nan


maps = {"column and batch paths": np.full((h.size, x.size), np.nan),
        "cut route": np.full((h.size, x.size), np.nan)}
chosen = np.zeros((h.size, x.size))
for j, hj in enumerate(h):
    for i, xi in enumerate(x):
        maps["column and batch paths"][j, i] = real_axis_smallest(xi, hj)
        maps["cut route"][j, i] = route_smallest(xi, hj)
        chosen[j, i] = path_of(xi, hj, 1e-8, 100)

fig, axes = plt.subplots(1, 3, figsize=(15, 5), sharey=True, layout="constrained")
for ax, (name, smallest) in zip(axes, maps.items()):
    mesh = ax.pcolormesh(x, h, np.log10(smallest), cmap="viridis_r", shading="nearest",
                         vmin=-12, vmax=-2)
    ax.set_title(f"smallest tol met: {name}")
fig.colorbar(mesh, ax=axes[:2], label="log10 of the smallest tol met", shrink=0.9)
colours = ListedColormap(["white", "tab:orange", "tab:blue", "tab:green"])
axes[2].pcolormesh(x, h, chosen, cmap=colours,
                   norm=BoundaryNorm([-0.5, 0.5, 1.5, 2.5, 3.5], 4), shading="nearest")
axes[2].set_title("path at tol 1e-8, a column of 100 points")
for name, colour in [("batch path", "tab:orange"), ("column path", "tab:blue"),
                     ("cut route", "tab:green"), ("refused", "white")]:
    axes[2].plot([], [], "s", color=colour, mec="0.5", label=name)
axes[2].legend(loc="lower left", fontsize=8)
for ax in axes:
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("distance rho · kmax")
axes[0].set_ylabel("height (z − zp) · kmax")
plt.show()
