"""Evidence for the cut route's height reach (near_interface_accel._rule.ROUTE_HEIGHT_EVIDENCE).

Along a hairpin the decay factor of one side rises by up to e^g, g = dz^2 kmax / (2 rho),
before the Hankel factor wins; the two sides cancel the rise, and their rounding is
lost.  Each point has the whole height on one side, z = dz, zp = 0 ("top") or z = 0,
zp = -dz ("bottom"), where the total growth g is the side's, or shares it, z = 0.25,
0.5 or 0.75 of dz at side growth s = max(z, -zp)^2 kmax / (2 rho) (--shared: --g then
gives s, and g = s / share^2).  The route is laid as the front door lays it for each
tol of --tol (_rule.route_rule): its level's Gauss rule and panels.

The reference is the extension's column path at p = 8 (the real axis, a different
contour); the batch path at rtol 1e-10 beside it shows how far that reference itself can
be trusted: a route difference is a loss of the route only where it is well above the
column path's difference from the batch path.  (mpmath's cut route at 30 digits cannot
serve here: it ends its hairpins where the Hankel factor alone has decayed by e^-80,
too early for a side that rises by e^g.)

    python bench/route_growth.py                      # g 8 .. 24, rho kmax 100 .. 1e4
    python bench/route_growth.py --tol 1e-8           # the route laid for one tol
    python bench/route_growth.py --x 300 --g 16,20    # a part of it
    python bench/route_growth.py --shared --x 100,300,1000,3000 --g 12,15.9
"""
import argparse
import math

import numpy as np

import _near_interface_accel as accel
from near_interface_accel import _rule, _tables

GX, GW = np.polynomial.legendre.leggauss(16)  # the reference paths' rule
GROUNDS = [("k_m = 0.5-0.05i", 0.5 - 0.05j), ("k_m = 0.7", 0.7 + 0j), ("k_m = 2", 2 + 0j),
           ("k_m = 4.58-0.98i", 4.58 - 0.98j), ("k_m = 20-2i", 20 - 2j),
           ("k_m = 5 e^-0.7i", 5 * complex(math.cos(0.7), -math.sin(0.7)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--x", default="100,300,1000,3000,10000", help="rho kmax values")
    parser.add_argument("--g", default="8,12,16,20,24", help="growth values")
    parser.add_argument("--shared", action="store_true", help="heights shared by both sides")
    parser.add_argument("--tol", default="1e-6,1e-8,1e-10,1e-12",
                        help="tols the route is laid for (a route-col column each)")
    args = parser.parse_args()
    xs = [float(v) for v in args.x.split(",")]
    gs = [float(v) for v in args.g.split(",")]
    rules = [_rule.route_rule(float(v)) for v in args.tol.split(",")]
    print("ground            rho kmax  growth  heights  "
          + "  ".join(f"tol {r['tol']:<5.0e}" for r in rules) + "  col-batch  |row|")
    for label, k_m in GROUNDS:
        kmax = max(abs(k_m), 1.0)
        for x in xs:
            rho = x / kmax
            for g in gs:
                if args.shared:
                    h = math.sqrt(2.0 * rho * g / kmax)          # max(z, -zp)
                    points = [(f"z={share}dz", (share * h / max(share, 1.0 - share),
                                               (share - 1.0) * h / max(share, 1.0 - share)))
                              for share in (0.25, 0.5, 0.75)]
                else:
                    dz = math.sqrt(2.0 * rho * g / kmax)
                    points = [("top", (dz, 0.0)), ("bottom", (0.0, -dz))]
                for side, (z, zp) in points:
                    if (z - zp) ** 2 * kmax / (2.0 * rho) > 64.0:
                        continue                                  # beyond the route's limit
                    col = accel.near_interface_six_columns(1.0, k_m, [rho], [0, 1], [z], [zp],
                                                           2.0, 8, 0.5, 1, GX, GW)[0]
                    bat = accel.near_interface_six_batch(1.0, k_m, [rho], [z], [zp], 1e-10, 2.0,
                                                         40, 0.5, GX, GW)[0]
                    m = np.abs(col).max()
                    losses = [np.abs(_tables.route_rows(1.0, k_m, [rho], [0, 1], [z], [zp],
                                                        r["gx"], r["gw"], r["tol"], 1)[0]
                                     - col).max() / m for r in rules]
                    print(f"{label:17s} {x:8g} {g:7g}  {side:9s} "
                          + "  ".join(f"{v:9.1e}" for v in losses)
                          + f"  {np.abs(col - bat).max() / m:9.1e}  {m:.1e}", flush=True)


if __name__ == "__main__":
    main()
