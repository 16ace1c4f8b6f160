"""Evidence for the front door's height reach of the real-axis paths.

Measures the row error (largest |error| over the row's largest modulus) of the batch
path at the front door's rtol and of the column path at its p (batch_rtol and column_p
of the column's band of rho kmax, as plan() chooses them) against the mpmath rows far
from the interface (tests/data/tall_reference.json, z - zp 20 .. 200 / kmax, rho kmax
0.1 .. 30, five grounds) and against the one medium in closed form (k_m = k_p = 1, the
same heights and splits, 10 and 300, rho kmax 0 .. 3000) at tol 1e-6, 1e-8, 1e-10 and
1e-12, and prints the worst error
per band, height (z - zp in units of 1/kmax) and tol, and per band the largest height
up to which every row met tol / SAFETY on both paths wherever the band's rule picks a
setting.

    python bench/height_reach.py
    python bench/height_reach.py --wide [processes]

--wide measures the wide rows of tests/tall_reference.py (rho kmax 0.1 .. 3000, z - zp
30 .. 300 / kmax, eight grounds): the batch path, the column path with the member alone
and beside a member at z = zp = 0 (whose table keeps the full detour), at the rule's
settings, and prints per band and tol the worst error over the rows that the rule takes
(their band's height reach or _reach.tall_reach), every row taken that missed tol /
SAFETY, and how many rows each ground leaves.
"""
import collections
import os
import pathlib
import sys

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from near_interface_accel import _local, _reach, _rule, _settings  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
from columns_reference import homogeneous_row_mp  # noqa: E402
from tall_reference import load, split  # noqa: E402

TOLS = (1e-6, 1e-8, 1e-10, 1e-12)


def row_error(got, ref):
    ref = np.asarray(ref)
    return float(np.max(np.abs(np.asarray(got) - ref)) / np.max(np.abs(ref)))


def measure(r, tol):
    """(band, height in 1/kmax, batch error or None, column error or None) of one row."""
    k_p, k_m = r["k_p"], r["k_m"]
    kmax = max(abs(k_m), k_p)
    band = _rule.band_index(r["rho"] * kmax)
    rtol, p = _rule.batch_rtol(band, tol), _rule.column_p(band, tol)
    rho, z, zp = (np.array([r[key]]) for key in ("rho", "z", "zp"))
    batch = column = None
    if rtol is not None:
        got = _local.six_batch_chunked(k_p, k_m, rho, z, zp, rtol, _settings.LAM_MULT,
                                       _settings.DEPTH, _settings.DETOUR, _settings.GX, _settings.GW)
        batch = row_error(got[0], r["row"])
    if p is not None:
        got = _local.six_columns_chunked(k_p, k_m, rho, np.array([0, 1], dtype=np.int64), z, zp,
                                         _settings.LAM_MULT, p, _settings.DETOUR, 1, _settings.GX,
                                         _settings.GW)
        column = row_error(got[0], r["row"])
    return band, round((r["z"] - r["zp"]) * kmax), batch, column


def cell(b, c):
    """batch / column worst errors, '-' for a path the rule does not take."""
    return "/".join(f"{'-':>7}" if e is None else f"{e:7.1e}" for e in (b, c))


def one_medium():
    """Rows of one medium, k_m = k_p = 1, in closed form (at 40 digits)."""
    for height in (10.0, 20.0, 50.0, 100.0, 200.0, 300.0):
        for x in (0.0, 0.1, 1.0, 3.0, 10.0, 30.0, 100.0, 300.0, 1000.0, 3000.0):
            for name in ("high", "deep", "shared"):
                z, zp = split(name, height)
                yield dict(regime=f"one medium, {name}", k_p=1.0, k_m=1.0 + 0j, rho=x, z=z,
                           zp=zp, row=list(homogeneous_row_mp(1.0, x, z, zp)))


def mixed(r, tol):
    """Row error of the column path with the row's member beside one at z = zp = 0."""
    k_p, k_m = r["k_p"], r["k_m"]
    band = _rule.band_index(r["rho"] * max(abs(k_m), k_p))
    p = _rule.column_p(band, tol)
    if p is None:
        return None
    got = _local.six_columns_chunked(k_p, k_m, np.array([r["rho"]]), np.array([0, 2], dtype=np.int64),
                                     np.array([r["z"], 0.0]), np.array([r["zp"], 0.0]),
                                     _settings.LAM_MULT, p, _settings.DETOUR, 1, _settings.GX, _settings.GW)
    return row_error(got[0], r["row"])


def measure_wide(r):
    """(taken by the rule, [(band, tol, path, error)]) of one wide row."""
    kmax = max(abs(r["k_m"]), r["k_p"])
    x, dz = r["rho"] * kmax, r["z"] - r["zp"]
    band = _rule.band_index(x)
    taken = bool(dz * kmax <= _reach.height_reach(band)
                 or _reach.tall_reach(np.array([x]), np.array([dz]), np.array([-r["zp"]]),
                                      r["k_p"], r["k_m"])[0])
    out = []
    for tol in TOLS:
        _, _, batch, column = measure(r, tol)
        for path, err in (("batch", batch), ("column", column), ("beside 0", mixed(r, tol))):
            if err is not None:
                out.append((band, tol, path, err))
    return taken, out


def main_wide(processes):
    import multiprocessing
    rows = load(wide=True)
    worst = {}
    left = collections.Counter()
    taken_rows = 0
    with multiprocessing.Pool(processes) as pool:
        for r, (taken, errors) in zip(rows, pool.imap(measure_wide, rows, chunksize=4)):
            if not taken:
                left[r["k_m"]] += 1
                continue
            taken_rows += 1
            for band, tol, path, err in errors:
                worst[band, tol] = max(worst.get((band, tol), 0.0), err)
                if err * _settings.SAFETY > tol:
                    print(f"miss: {path} band {_settings.BAND_NAMES[band]} tol {tol:g}: {err:.2e} "
                          f"({r['regime']}, k_m = {r['k_m']}, rho = {r['rho']:g}, z = "
                          f"{r['z']:g}, zp = {r['zp']:g})")
    print(f"{len(rows)} wide rows, {taken_rows} taken by the rule; left per ground: "
          + ", ".join(f"{k}: {n}" for k, n in sorted(left.items(), key=lambda kv: abs(kv[0]))))
    print("worst row error over the rows taken, all paths, per band and tol")
    print(f"{'band':12} " + " ".join(f"{t:>9g}" for t in TOLS))
    for band in sorted({b for b, _ in worst}):
        print(f"{_settings.BAND_NAMES[band]:12} " + " ".join(
            f"{worst[band, t]:9.1e}" if (band, t) in worst else f"{'-':>9}" for t in TOLS))


def main():
    worst = {}
    failed = collections.defaultdict(lambda: np.inf)   # lowest height that missed tol / SAFETY
    heights = collections.defaultdict(set)     # (set, band) -> heights
    rows = ([dict(r, set="mpmath") for r in load()]
            + [dict(r, set="one medium") for r in one_medium()])
    for r in rows:
        for tol in TOLS:
            band, height, batch, column = measure(r, tol)
            heights[r["set"], band].add(height)
            for path, err in (("batch", batch), ("column", column)):
                if err is None:
                    continue
                key = (r["set"], band, height, tol, path)
                worst[key] = max(worst.get(key, 0.0), err)
                if err * _settings.SAFETY > tol:
                    failed[r["set"], band] = min(failed[r["set"], band], height)
                    print(f"miss: {path} band {_settings.BAND_NAMES[band]} height {height} tol "
                          f"{tol:g}: {err:.2e} ({r['regime']}, k_m = {r['k_m']}, rho = "
                          f"{r['rho']:g})")
    print("worst row error, batch / column, per band, z - zp (1/kmax) and tol")
    print(f"{'set':10} {'band':10} {'height':>6} " + " ".join(f"{t:>15g}" for t in TOLS))
    for key in sorted(heights):
        for height in sorted(heights[key]):
            cells = [cell(worst.get((*key, height, tol, "batch")),
                          worst.get((*key, height, tol, "column"))) for tol in TOLS]
            print(f"{key[0]:10} {_settings.BAND_NAMES[key[1]]:10} {height:6d} " + " ".join(cells))
    for key in sorted(heights):
        ok = [h for h in heights[key] if h < failed[key]]
        print(f"{key[0]}, band {_settings.BAND_NAMES[key[1]]}: every row met tol / SAFETY up to "
              f"z - zp = {max(ok) if ok else 0} / kmax (measured {sorted(heights[key])}); "
              f"first miss at {failed[key]}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--wide":
        main_wide(int(sys.argv[2]) if len(sys.argv) > 2 else None)
    else:
        main()
