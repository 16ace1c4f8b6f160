"""Evidence for the cut route's height reach (near_interface_accel._rule.ROUTE_HEIGHT_EVIDENCE).

Along the hairpin at k_p only gamma_p jumps across the cut, so only the field point's
decay factor rises there, by up to e^(s_p), s_p = z^2 k_p / (2 rho), before the Hankel
factor wins; along the hairpin at k_m only gamma_m jumps, and only the source's factor
rises, by up to e^(s_m), s_m = zp^2 |k_m| / (2 rho).  The two sides of a hairpin cancel
the rise, and their rounding is lost.  Each point sets these per-hairpin growths: the
field point alone at s_p = g ("top", zp = 0), the source alone at s_m = g ("bottom",
z = 0), or both at g ("both": s_p = s_m = g, the tall points of a box).  The total
growth dz^2 kmax / (2 rho) of those points is printed beside them (kmax = max(k_p,
|k_m|)): on a strong contrast it runs to hundreds where each hairpin's stays small.  The
route is laid as the front door lays it for each tol of --tol (_rule.route_rule): its
level's Gauss rule and panels, for the whole height dz.

The reference is the extension's column path at p = 8 (the real axis, a different
contour); the batch path at rtol 1e-10 beside it shows how far that reference itself can
be trusted: a route difference is a loss of the route only where it is well above the
column path's difference from the batch path.  (The mpmath cut route of
tests/far_field_reference.py cannot serve here: it ends its hairpins where the Hankel
factor alone has decayed by e^-80, too early for a side that rises by e^g.
tests/tall_route_reference.py runs them on past the rise, at minutes a row: a few such
rows check the route in the tests.)

    python bench/route_growth.py                      # g 4 .. 24, rho kmax 100 .. 1e4
    python bench/route_growth.py --tol 1e-8           # the route laid for one tol
    python bench/route_growth.py --x 300 --g 16,20    # a part of it
    python bench/route_growth.py --grounds 6,7        # some grounds (indices of GROUNDS)
"""
import argparse
import math

import numpy as np

import _near_interface_accel as accel
from near_interface_accel import _rule, _tables

GX, GW = np.polynomial.legendre.leggauss(16)  # the reference paths' rule
GROUNDS = [("k_m = 0.5-0.05i", 0.5 - 0.05j), ("k_m = 0.7", 0.7 + 0j), ("k_m = 2", 2 + 0j),
           ("k_m = 4.58-0.98i", 4.58 - 0.98j), ("k_m = 20-2i", 20 - 2j),
           ("k_m = 5 e^-0.7i", 5 * complex(math.cos(0.7), -math.sin(0.7))),
           ("k_m = 20-15i", 20 - 15j), ("k_m = 60-20i", 60 - 20j)]
SIDES = ("top", "bottom", "both")


def heights(side, g, rho, k_p, k_m):
    """(z, zp) whose hairpin growths are g on the side(s) named."""
    z = math.sqrt(2.0 * rho * g / k_p) if side in ("top", "both") else 0.0
    zp = -math.sqrt(2.0 * rho * g / abs(k_m)) if side in ("bottom", "both") else 0.0
    return z, zp


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--x", default="100,300,1000,3000,10000", help="rho kmax values")
    parser.add_argument("--g", default="4,8,12,16,20,24", help="per-hairpin growth values")
    parser.add_argument("--grounds", default=None, help="indices into GROUNDS (default all)")
    parser.add_argument("--tol", default="1e-6,1e-8,1e-10,1e-12",
                        help="tols the route is laid for (a route-col column each)")
    args = parser.parse_args()
    xs = [float(v) for v in args.x.split(",")]
    gs = [float(v) for v in args.g.split(",")]
    rules = [_rule.route_rule(float(v)) for v in args.tol.split(",")]
    grounds = (GROUNDS if args.grounds is None
               else [GROUNDS[int(i)] for i in args.grounds.split(",")])
    print("ground            rho kmax  growth  heights  total g  "
          + "  ".join(f"tol {r['tol']:<5.0e}" for r in rules) + "  col-batch  |row|")
    for label, k_m in grounds:
        kmax = max(abs(k_m), 1.0)
        for x in xs:
            rho = x / kmax
            for g in gs:
                for side in SIDES:
                    z, zp = heights(side, g, rho, 1.0, k_m)
                    total = (z - zp) ** 2 * kmax / (2.0 * rho)
                    try:
                        for r in rules:
                            _tables.route_nodes(np.array([rho]), 1.0, k_m, np.array([z - zp]),
                                                **r)
                    except ValueError:                    # beyond the route's node cap
                        print(f"{label:17s} {x:8g} {g:7g}  {side:7s} {total:8.3g}  "
                              "over the route table's node cap", flush=True)
                        continue
                    col = accel.near_interface_six_columns(1.0, k_m, [rho], [0, 1], [z], [zp],
                                                           2.0, 8, 0.5, 1, GX, GW)[0]
                    bat = accel.near_interface_six_batch(1.0, k_m, [rho], [z], [zp], 1e-10, 2.0,
                                                         40, 0.5, GX, GW)[0]
                    m = np.abs(col).max()
                    losses = [np.abs(_tables.route_rows(1.0, k_m, [rho], [0, 1], [z], [zp],
                                                        r["gx"], r["gw"], r["tol"], 1)[0]
                                     - col).max() / m for r in rules]
                    print(f"{label:17s} {x:8g} {g:7g}  {side:7s} {total:8.3g}  "
                          + "  ".join(f"{v:9.1e}" for v in losses)
                          + f"  {np.abs(col - bat).max() / m:9.1e}  {m:.1e}", flush=True)


if __name__ == "__main__":
    main()
