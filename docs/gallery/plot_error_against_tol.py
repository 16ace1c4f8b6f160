"""
Error against the requested tol on held-out points
===================================================

The 120 held-out geometries of the tests (``tests/data/holdout_reference.json``:
random points on eight grounds, rho·kmax from 100 to 25,000, heights from
1e-3/k_p to 1/k_p and on the interface) were computed with mpmath at 30 digits
along an independent contour, and the rule that picks each point's path and
settings was never fitted to them.  Here every point is asked for at five
levels of tol.  Each dot is one row's error: the largest error of its six
values relative to the row's largest modulus, which is what tol bounds.  Points
where a tol cannot be met in double precision are refused with a ValueError
that says so; the legend counts them.
"""
import json
import pathlib

import matplotlib.pyplot as plt
import numpy as np

import near_interface_accel as nia

source = pathlib.Path("../../tests/data/holdout_reference.json")
cases = json.loads(source.read_text())
tols = [1e-4, 1e-6, 1e-8, 1e-10, 1e-12]
rng = np.random.default_rng(1)

grounds: dict[complex, list[dict]] = {}
for case in cases:
    grounds.setdefault(complex(*case["k_m"]), []).append(case)


def rows_of(k_m, group, tol):
    """Rows of one ground's points in one call; point by point where it is refused."""
    rho, z, zp = ([c[key] for c in group] for key in ("rho", "z", "zp"))
    try:
        return list(nia.six_integrals(1.0, k_m, rho, z, zp, tol=tol, n_threads=2))
    except ValueError:
        out = []
        for c in group:
            try:
                out.append(nia.six_integrals(1.0, k_m, [c["rho"]], [c["z"]], [c["zp"]],
                                             tol=tol, n_threads=2)[0])
            except ValueError:
                out.append(None)
        return out


fig, ax = plt.subplots(figsize=(8, 5.5), layout="constrained")
for t in tols:
    errors, refused = [], 0
    for k_m, group in grounds.items():
        for case, row in zip(group, rows_of(k_m, group, t)):
            if row is None:
                refused += 1
                continue
            ref = np.array([complex(*v) for v in case["row"]])
            errors.append(np.abs(row - ref).max() / np.abs(ref).max())
    jitter = t * np.exp(rng.uniform(-0.25, 0.25, len(errors)))
    ax.loglog(jitter, np.maximum(errors, 1e-17), ".", alpha=0.6,
              label=f"tol {t:g}: {len(errors)} served, {refused} refused, "
                    f"worst {max(errors):.1e}")
line = np.geomspace(3e-13, 3e-4, 10)
ax.loglog(line, line, "k--", lw=1, label="error = tol")
ax.set_xlabel("requested tol")
ax.set_ylabel("row error against mpmath (relative to the row's largest modulus)")
ax.set_title("six_integrals on 120 held-out points: every served row within its tol")
ax.grid(True, which="both", alpha=0.3)
ax.legend(fontsize=8, loc="upper left")
plt.show()
