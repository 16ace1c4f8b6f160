"""
A table's leaves in a slice of its box
======================================

A :class:`near_interface_accel.SixTable` cuts its box of geometries by halving
into leaves, each holding a tensor Chebyshev series of the six integrals (with
the waves' phases and the corner's growth divided out), until every leaf's
trailing terms are small against tol.  Most leaves crowd towards the corner
rho = z = zp = 0, where the rows grow like 1/R.

Left: the leaves that meet the plane zp = −0.05 of a table built at tol 1e-4
over 0 ≤ rho ≤ 1, 0 ≤ z ≤ 0.2, −0.2 ≤ zp ≤ 0 (moist soil at 100 MHz, lengths in
units of 1/k_0); the red leaf at the corner is served by
:func:`~near_interface_accel.six_integrals` directly.  Right: the table's row
error on that plane, against six_integrals at tol 1e-6, relative to each row's
largest modulus: everywhere below the table's tol.
"""
import matplotlib.pyplot as plt
import numpy as np
from matplotlib.patches import Rectangle

import near_interface_accel as nia

k_p, k_m = 1.0, 4.58 - 0.98j
table = nia.SixTable(k_p, k_m, rho_max=1.0, z_max=0.2, zp_min=-0.2, tol=1e-4, n_threads=2)
print(table)
zp_slice = -0.05

lo = table._arrays["leaf_lo"].reshape(-1, 3)    # (rho, z, zp) corners of each leaf
hi = table._arrays["leaf_hi"].reshape(-1, 3)
direct = table._arrays["leaf_direct"].astype(bool)
cut = (lo[:, 2] <= zp_slice) & (zp_slice <= hi[:, 2])

rho = np.linspace(0.0, 1.0, 81)
z = np.linspace(0.0, 0.2, 41)
R, Z = np.meshgrid(rho, z)
keep = np.hypot(R, Z - zp_slice) > 0
pts = (R[keep], Z[keep], np.full(keep.sum(), zp_slice))
ref = nia.six_integrals(k_p, k_m, *pts, tol=1e-6, n_threads=2)
err = np.full(R.shape, np.nan)
err[keep] = np.abs(table(*pts, n_threads=2) - ref).max(axis=1) / np.abs(ref).max(axis=1)

fig, (left, right) = plt.subplots(1, 2, figsize=(13, 4.6), layout="constrained")
for a, b, d in zip(lo[cut], hi[cut], direct[cut]):
    left.add_patch(Rectangle((a[0], a[1]), b[0] - a[0], b[1] - a[1], fill=bool(d),
                             fc="tab:red", ec="tab:red" if d else "0.2", lw=0.6))
left.set_xlim(0, table.rho_max)
left.set_ylim(0, table.z_max)
left.set_xlabel("horizontal distance rho (units of 1/k_0)")
left.set_ylabel("field height z (units of 1/k_0)")
left.set_title(f"{cut.sum()} of the table's {table.n_leaves} leaves meet zp = {zp_slice}")
mesh = right.pcolormesh(R, Z, np.log10(np.maximum(err, 1e-12)), shading="nearest",
                        cmap="magma", vmin=-12, vmax=np.log10(table.tol))
fig.colorbar(mesh, ax=right, label="log10 of the row error (floor 1e-12)")
right.set_xlabel("horizontal distance rho (units of 1/k_0)")
right.set_title(f"row error on zp = {zp_slice}: worst {np.nanmax(err):.1e} "
                f"(tol {table.tol:g})")
plt.show()
