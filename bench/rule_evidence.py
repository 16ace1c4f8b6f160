"""Evidence for the settings rule of near_interface_accel.six_integrals.

Measures the row error (largest |error| over the row's largest modulus) of both
extension paths against every independent reference of the tests, as a function of the
settings (lam_mult, rtol, p, detour, Gauss rule size), per band of rho * kmax and per
regime, and the CPU time per triple (batch path) and per table node and per member
node (column path), on one thread; with --paths route, the same for the package's cut
route on the rows it serves, laid for each level of tol (1e-6 .. 1e-12) with Gauss rule
sizes 8, 12 and 16, and its node counts.  --emit then writes the rule's evidence files,
the real-axis paths' and the route's:

    python bench/rule_evidence.py --full --emit > python/near_interface_accel/_evidence.py
    python bench/rule_evidence.py --paths route --full --sets far one mp band height \
        --emit > python/near_interface_accel/_route_evidence.py

References:
- far:  tests/data/far_field_reference.json, mpmath at 30 digits along two contours
        (k_p = 1, k_m = 2 - 0.1i and 4.58 - 0.98i, rho 0.1 .. 1e4, z - zp 0.01 .. 1);
- one:  one medium (k_m = k_p = k) in closed form, exp(-i k R)/R and its derivatives
        (tests/columns_reference.homogeneous_row_mp, at 40 digits: in double precision
        the phase k R alone is rounded by 1e-12 of the row at k R = 1e4), rho k 0 .. 1e4,
        z - zp 1e-5 .. 10 and z = zp = 0;
- mp:   tests/data/front_door_reference.json, mpmath along a third contour (contrast
        0.5 and 300, lossless and nearly lossless ground, near-singular, interface);
- band: tests/data/band_reference.json, mpmath's cut route at 42 distances per ground
        between rho kmax = 1e2 and 5e4 and 8 more to 1e6 (five grounds from contrast 0.5
        to 20, lossless included; z - zp = 0, 0.01 and 0.3), where the row error swings
        between nearby distances;
- height: tests/data/height_reference.json, mpmath rows far from the interface (both
        routes), for the cut route;
- every set again in scaled units, k -> s k with s = 2^-10 and 2^6 and lengths -> 1/s:
  the six integrals scale exactly as s, 1/s, 1, s, s, s, so the references scale too.

    python bench/rule_evidence.py                 # quick: rho kmax <= 1e3, rtol 1e-8 and
                                                  # 1e-10, p = 3 and 5 (a minute or two)
    python bench/rule_evidence.py --full          # every set and setting of the rule
                                                  # (20 to 30 minutes on one thread)
    python bench/rule_evidence.py --full --sweep  # lam_mult, Gauss rule and detour too
    python bench/rule_evidence.py --save F.json   # keep every record
    python bench/rule_evidence.py --load F.json   # the tables of saved records

Run with OMP_NUM_THREADS=1 (set here before the extension loads) so that CPU time is
one thread's work.
"""
import argparse
import json
import os
import pathlib
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import _near_interface_accel as accel  # noqa: E402
from near_interface_accel import _rule, _settings, _tables  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
import far_field_reference  # noqa: E402
import band_reference  # noqa: E402
import front_door_reference  # noqa: E402
import height_reference  # noqa: E402
import holdout_reference  # noqa: E402
from columns_reference import homogeneous_row_mp  # noqa: E402

SCALE_POWERS = np.array([1, -1, 0, 1, 1, 1])
# The bands of the rule (x = rho kmax), as the package defines them.
BAND_NAMES = _settings.BAND_NAMES


def band_of(x):
    i = _rule.band_index(x)
    return BAND_NAMES[i] if i < len(BAND_NAMES) else "beyond"


def case(regime, k_p, k_m, rho, z, zp, ref):
    return dict(regime=regime, k_p=float(k_p), k_m=complex(k_m), rho=float(rho), z=float(z),
                zp=float(zp), ref=np.asarray(ref, dtype=complex))


def far_cases():
    return [case("far field", 1.0, r["k_m"], r["rho"], r["z"], r["zp"], r["row"])
            for r in far_field_reference.load()]


ONE_RHO_K = [0.0, 0.003, 0.3, 3.0, 30.0, 300.0, 1000.0, 3000.0, 1e4]
ONE_DZ = [0.0, 1e-5, 1e-3, 0.1, 10.0]


def one_medium_cases():
    out = []
    for rho in ONE_RHO_K:
        for dz in ONE_DZ:
            if rho == 0 and dz == 0:
                continue
            z, zp = 0.25 * dz, -0.75 * dz
            out.append(case("one medium", 1.0, 1.0 + 0j, rho, z, zp,
                            homogeneous_row_mp(1.0, rho, z, zp)))
    return out


def mp_cases():
    return [case(r["regime"], r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"], r["row"])
            for r in front_door_reference.load()]


def band_cases():
    return [case(r["regime"] + " (band)", r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"], r["row"])
            for r in band_reference.load()]


def scaled(c, s):
    """The same case with wavenumbers times s and lengths over s (s a power of 2, so the
    inputs scale exactly); the references scale by s to the powers SCALE_POWERS."""
    return case(c["regime"] + f" x{s:g}", c["k_p"] * s, c["k_m"] * s, c["rho"] / s, c["z"] / s,
                c["zp"] / s, c["ref"] * float(s) ** SCALE_POWERS)


def all_cases(sets=("far", "one", "mp", "band"), scales=(2.0**-10, 64.0)):
    base = []
    if "far" in sets:
        base += far_cases()
    if "one" in sets:
        base += one_medium_cases()
    if "mp" in sets and front_door_reference.DATA.exists():
        base += mp_cases()
    if "band" in sets and band_reference.DATA.exists():
        base += band_cases()
    if "height" in sets:
        base += [case(r["regime"] + " (height)", r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"],
                      r["row"]) for r in height_reference.load()]
    if "hold" in sets:
        base += [case(r["regime"] + " (held out)", r["k_p"], r["k_m"], r["rho"], r["z"], r["zp"],
                      r["row"]) for r in holdout_reference.load()]
    return base + [scaled(c, s) for s in scales for c in base]


def kmax(c):
    return max(abs(c["k_m"]), c["k_p"])


def rule_geometry(c):
    """Dimensionless geometry: rho kmax and (z - zp) kmax."""
    return c["rho"] * kmax(c), (c["z"] - c["zp"]) * kmax(c)


def row_error(got, ref):
    return float(np.abs(got - ref).max() / np.abs(ref).max())


def gauss(n):
    return np.polynomial.legendre.leggauss(n)


def run_batch(c, rtol, lam_mult, depth=40, detour=0.5, n_gauss=16):
    gx, gw = gauss(n_gauss)
    t0 = time.process_time()
    got = accel.near_interface_six_batch(c["k_p"], c["k_m"], [c["rho"]], [c["z"]], [c["zp"]],
                                         rtol, lam_mult, depth, detour, gx, gw)[0]
    return got, time.process_time() - t0


def run_column(c, p, lam_mult, detour=0.5, n_gauss=16):
    gx, gw = gauss(n_gauss)
    t0 = time.process_time()
    got = accel.near_interface_six_columns(c["k_p"], c["k_m"], [c["rho"]], [0, 1], [c["z"]],
                                           [c["zp"]], lam_mult, p, detour, 1, gx, gw)[0]
    return got, time.process_time() - t0


def run_route(c, tol=1e-12, n_gauss=16):
    gx, gw = gauss(n_gauss)
    t0 = time.process_time()
    got = _tables.route_rows(c["k_p"], c["k_m"], [c["rho"]], [0, 1], [c["z"]], [c["zp"]],
                             gx, gw, tol, 1)[0]
    sec = time.process_time() - t0
    nodes = float(_tables.route_nodes([c["rho"]], c["k_p"], c["k_m"], [c["z"] - c["zp"]], gx, gw,
                                      tol)[0])
    return got, sec, nodes


def route_serves(c):
    """The cut route's domain (near_interface_accel._rule.route_columns) at the
    loosest tol, whose heights are the widest."""
    rho = np.array([c["rho"]])
    side, dz = np.array([max(c["z"], -c["zp"])]), np.array([c["z"] - c["zp"]])
    return bool(_rule.route_columns(rho, side, dz, c["k_p"], c["k_m"], _settings.TOL_MAX)[0])


DEFAULTS = dict(batch=dict(depth=40, detour=0.5, n_gauss=16), columns=dict(detour=0.5, n_gauss=16),
                route=dict(tol=1e-12, n_gauss=16))


def measure(cases, path, settings):
    records = []
    for s in settings:
        s = {**DEFAULTS[path], **s}
        subset = [c for c in cases if route_serves(c)] if path == "route" else cases
        for c in subset:
            x, dzk = rule_geometry(c)
            nodes = None
            if path == "batch":
                got, sec = run_batch(c, **s)
            elif path == "route":
                got, sec, nodes = run_route(c, **s)
            else:
                got, sec = run_column(c, **s)
            records.append(dict(path=path, **s, nodes=nodes, regime=c["regime"], k_p=c["k_p"],
                                k_m=[c["k_m"].real, c["k_m"].imag], rho=c["rho"], z=c["z"],
                                zp=c["zp"], rho_k=x, dz_k=dzk, band=band_of(x),
                                error=row_error(got, c["ref"]), seconds=sec))
        print(f"  {path} {s}: worst {max(r['error'] for r in records[-len(subset):]):.1e}",
              file=sys.stderr, flush=True)
    return records


def table(records, path, key, values, fixed, seconds=False):
    """Worst row error per band (rows) and setting (columns); with seconds, the median
    CPU seconds of one call in the band instead."""
    rs = [r for r in records if r["path"] == path
          and all(r.get(k) == v for k, v in fixed.items())]
    print(f"\n{path}, " + ", ".join(f"{k} {v}" for k, v in fixed.items())
          + f"; columns: {key}")
    print("| rho kmax | " + " | ".join(f"{key} {v:g}" for v in values) + " |")
    print("|---|" + "---:|" * len(values))
    for name in BAND_NAMES:
        cells = []
        for v in values:
            sel = [r["seconds" if seconds else "error"] for r in rs
                   if r["band"] == name and r[key] == v]
            cells.append((f"{np.median(sel):.1e}" if seconds else f"{max(sel):.1e}") if sel else "")
        print(f"| {name} | " + " | ".join(cells) + " |")


def emit(records):
    """The evidence tables of near_interface_accel._evidence as Python source: the worst row
    error per band and setting (lam_mult 2, detour 0.5, 16-point rule), and the median
    CPU seconds of one batch triple."""
    base = [r for r in records if r.get("lam_mult") == 2.0 and r["n_gauss"] == 16
            and r.get("detour") == 0.5]
    route = [r for r in records if r["path"] == "route"]
    if route:
        emit_route(route)
    if not base:
        return

    def cell(path, key, value, name, what):
        sel = [r[what] for r in base if r["path"] == path and r[key] == value
               and r["band"] == name]
        if not sel:
            raise SystemExit(f"no {path} record at {key} = {value} in band {name}")
        return max(sel) if what == "error" else float(np.median(sel))

    print('"""The real-axis paths\' rule evidence, written by bench/rule_evidence.py --full --emit\n'
          '(held-out rows: tests/test_front_door.py).\n\n'
          'BATCH_EVIDENCE[band][rtol] and COLUMN_EVIDENCE[band][p]: the worst row error measured in\n'
          'each band of rho kmax over all reference rows (lam_mult 2, detour 0.5, 16-point rule);\n'
          'BATCH_SECONDS[band][rtol]: the median CPU seconds of one triple of the batch path on one\n'
          'thread.\n"""')
    types = {"BATCH_EVIDENCE": "dict[str, dict[float, float]]",
             "COLUMN_EVIDENCE": "dict[str, dict[int, float]]",
             "BATCH_SECONDS": "dict[str, dict[float, float]]"}
    for title, path, key, values, what in (
            ("BATCH_EVIDENCE", "batch", "rtol", (1e-6, 1e-8, 1e-9, 1e-10), "error"),
            ("COLUMN_EVIDENCE", "columns", "p", range(3, 8), "error"),
            ("BATCH_SECONDS", "batch", "rtol", (1e-6, 1e-8, 1e-9, 1e-10), "seconds")):
        print(f"{title}: {types[title]} = {{")
        for name in BAND_NAMES:
            cells = ", ".join(f"{v!r}: {cell(path, key, v, name, what):.1e}" for v in values)
            print(f"    {name!r}: {{{cells}}},")
        print("}")


def emit_route(route):
    """near_interface_accel/_route_evidence.py: per level of tol, the rule size with the
    fewest median nodes whose worst error, times SAFETY, meets the level in every band
    where some size meets it (the largest measured size when none does), and its worst
    error per band."""
    names = _settings.ROUTE_BAND_NAMES
    gauss_of, evidence = {}, {}
    for level in _settings.ROUTE_TOLS:
        at = [r for r in route if r["tol"] == level]
        sizes = sorted({r["n_gauss"] for r in at})

        def worst(n, name):
            sel = [r["error"] for r in at if r["n_gauss"] == n and r["route_band"] == name]
            if not sel:
                raise SystemExit(f"no route record at tol {level:g}, n {n} in band {name}")
            return max(sel)

        # Bands where no size meets the level are refused there at that level.
        met = [b for b in names if any(worst(n, b) * _settings.SAFETY <= level for n in sizes)]
        ok = [n for n in sizes if all(worst(n, b) * _settings.SAFETY <= level for b in met)]
        cost = {n: np.median([r["nodes"] for r in at if r["n_gauss"] == n]) for n in sizes}
        gauss_of[level] = min(ok, key=lambda n: cost[n]) if ok else max(sizes)
        evidence[level] = {b: worst(gauss_of[level], b) for b in names}
    print('"""The cut route\'s rule evidence, written by bench/rule_evidence.py --paths route '
          '--full --sets far one mp band height --emit\n(held-out rows: tests/test_cut_route.py).'
          '\n\nROUTE_GAUSS[level]: the Gauss rule size laid for each level of tol; '
          'ROUTE_EVIDENCE[level][band]:\nthe worst row error measured in each band of rho kmax at '
          'that level and size.\n"""')
    print("ROUTE_GAUSS: dict[float, int] = {"
          + ", ".join(f"{t!r}: {n}" for t, n in gauss_of.items()) + "}")
    print("ROUTE_EVIDENCE: dict[float, dict[str, float]] = {")
    for level, row in evidence.items():
        print(f"    {level!r}: {{")
        for name, e in row.items():
            print(f"        {name!r}: {e:.1e},")
        print("    },")
    print("}")


def route_table(records):
    """Worst row error and median node count per route band, tol and rule size."""
    route = [r for r in records if r["path"] == "route"]
    sizes = sorted({r["n_gauss"] for r in route})
    for level in sorted({r["tol"] for r in route}, reverse=True):
        print(f"\nroute, tol {level:g}: worst error / median nodes / median CPU us per column")
        print("| rho kmax | " + " | ".join(f"n {n}" for n in sizes) + " |")
        print("|---|" + "---:|" * len(sizes))
        for name in _settings.ROUTE_BAND_NAMES:
            cells = []
            for n in sizes:
                sel = [r for r in route if r["tol"] == level and r["n_gauss"] == n
                       and r["route_band"] == name]
                cells.append(f"{max(r['error'] for r in sel):.1e} / "
                             f"{np.median([r['nodes'] for r in sel]):.0f} / "
                             f"{1e6 * np.median([r['seconds'] for r in sel]):.0f}" if sel else "")
            print(f"| {name} | " + " | ".join(cells) + " |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--full", action="store_true", help="every reference and setting")
    ap.add_argument("--sweep", action="store_true", help="also lam_mult, Gauss rule, detour")
    ap.add_argument("--save", help="write every record to this JSON file")
    ap.add_argument("--load", nargs="+", help="print the tables of saved records")
    ap.add_argument("--emit", action="store_true",
                    help="print the rule's evidence tables as Python source")
    ap.add_argument("--only", nargs="+", help="only the regimes starting with these names")
    ap.add_argument("--skip", nargs="+", help="leave out the regimes starting with these")
    ap.add_argument("--sets", nargs="+", default=["far", "one", "mp", "band"],
                    help="reference sets: far, one, mp, band, height (mpmath rows far from the "
                         "interface), hold (the held-out rows, a check, not evidence)")
    ap.add_argument("--scales", nargs="*", type=float, default=[2.0**-10, 64.0],
                    help="unit scalings to repeat every set in")
    ap.add_argument("--lam-mult", type=float, default=2.0,
                    help="lam_mult of the rtol and p runs")
    ap.add_argument("--paths", nargs="+", default=["batch", "columns"],
                    help="the paths to measure: batch, columns (the extension's), route "
                         "(the cut route of the package)")
    ap.add_argument("--below", type=float, help="only the rows with rho kmax below this")
    ap.add_argument("--scaled-only", action="store_true",
                    help="only the scaled copies of the sets")
    ap.add_argument("--p", nargs="+", type=int, help="the column path's p (default 2 .. 7)")
    ap.add_argument("--route-gauss", nargs="+", type=int,
                    help="the route's Gauss rule sizes (default 8, 12, 16)")
    ap.add_argument("--rtol", nargs="+", type=float, help="the batch path's rtol")
    args = ap.parse_args()
    if args.load:
        records = [r for f in args.load for r in json.loads(pathlib.Path(f).read_text())]
    else:
        cases = all_cases(tuple(args.sets), tuple(args.scales))
        if args.below is not None:
            cases = [c for c in cases if rule_geometry(c)[0] < args.below]
        if args.scaled_only:
            cases = [c for c in cases if " x" in c["regime"]]
        if args.only:
            cases = [c for c in cases if c["regime"].startswith(tuple(args.only))]
        if args.skip:
            cases = [c for c in cases if not c["regime"].startswith(tuple(args.skip))]
        if not args.full:
            cases = [c for c in cases if rule_geometry(c)[0] <= 1e3]
        print(f"{len(cases)} reference rows", file=sys.stderr)
        records = []

        def run(path, settings, subset=cases):
            records.extend(measure(subset, path, settings))
            if args.save:           # after every step, so that a long run can be cut short
                pathlib.Path(args.save).write_text(json.dumps(records) + "\n")

        rtols = args.rtol or ((1e-6, 1e-8, 1e-9, 1e-10) if args.full else (1e-8, 1e-10))
        ps = args.p or (range(2, 8) if args.full else (3, 5))
        if "batch" in args.paths:
            run("batch", [dict(rtol=r, lam_mult=args.lam_mult) for r in rtols])
        if "columns" in args.paths:
            run("columns", [dict(p=p, lam_mult=args.lam_mult) for p in ps])
        if "route" in args.paths:
            run("route", [dict(tol=t, n_gauss=n) for t in _settings.ROUTE_TOLS
                          for n in (args.route_gauss or (8, 12, 16))])
        if args.sweep:
            # lam_mult 20 lays tables of several GB beyond rho kmax of about 5e3 (p = 5)
            # and the batch path's real section slows down: the sweep stops there.
            near = [c for c in cases if rule_geometry(c)[0] <= 5e3]
            run("batch", [dict(rtol=1e-10, lam_mult=m) for m in (1.5, 3.0, 5.0, 20.0)], near)
            run("columns", [dict(p=5, lam_mult=m) for m in (1.5, 3.0, 5.0, 20.0)], near)
            run("batch", [dict(rtol=1e-10, lam_mult=2.0, n_gauss=n) for n in (8, 24)])
            run("columns", [dict(p=5, lam_mult=2.0, n_gauss=n) for n in (8, 24)])
            run("batch", [dict(rtol=1e-10, lam_mult=2.0, detour=d) for d in (0.25, 1.0)])
            run("columns", [dict(p=5, lam_mult=2.0, detour=d) for d in (0.25, 1.0)])
    for r in records:          # saved runs may predate a change of the bands
        r["band"] = band_of(r["rho_k"])
        i = _rule.route_band_index(r["rho_k"])
        r["route_band"] = _settings.ROUTE_BAND_NAMES[i] if i >= 0 else None
    if args.emit:
        emit(records)
        return
    if any(r["path"] == "route" for r in records):
        route_table(records)
    if not any(r["path"] in ("batch", "columns") for r in records):
        return
    base = dict(lam_mult=2.0, n_gauss=16, detour=0.5)
    table(records, "batch", "rtol", [1e-6, 1e-8, 1e-9, 1e-10], base)
    table(records, "columns", "p", list(range(2, 8)), base)
    print("\nmedian CPU seconds of one triple (batch) and one single-member column (columns):")
    table(records, "batch", "rtol", [1e-6, 1e-8, 1e-9, 1e-10], base, seconds=True)
    table(records, "columns", "p", list(range(2, 8)), base, seconds=True)
    if any(r.get("lam_mult", 2.0) != 2.0 for r in records):
        table(records, "batch", "lam_mult", [1.5, 2.0, 3.0, 5.0, 20.0],
              dict(rtol=1e-10, n_gauss=16, detour=0.5))
        table(records, "columns", "lam_mult", [1.5, 2.0, 3.0, 5.0, 20.0],
              dict(p=5, n_gauss=16, detour=0.5))
        table(records, "batch", "n_gauss", [8, 16, 24], dict(rtol=1e-10, lam_mult=2.0, detour=0.5))
        table(records, "columns", "n_gauss", [8, 16, 24], dict(p=5, lam_mult=2.0, detour=0.5))
        table(records, "batch", "detour", [0.25, 0.5, 1.0], dict(rtol=1e-10, lam_mult=2.0, n_gauss=16))
        table(records, "columns", "detour", [0.25, 0.5, 1.0], dict(p=5, lam_mult=2.0, n_gauss=16))


if __name__ == "__main__":
    main()
