"""mpmath rows high above and below the interface near the source axis, for the front
door's height reach of the real-axis paths: z - zp from 20 to 200 in units of 1/kmax,
rho kmax 0.1, 3 and 30, k_p = 1 and five grounds (k_m = 20 - 15i, 4.58 - 0.98i,
0.5 - 0.05i, 3 and 2 - 0.1i), the whole height on one side (the field point high,
zp = 0, or the source deep, z = 0) or shared (z = -zp), the splits taken in turn.

Each row is integrated at 30 digits along the real axis from 0 to c = 1.3 kmax with J0,
then along the two Hankel rays e^(+-i pi/4) from c with H0^(1)/2 and H0^(2)/2
(tests/far_field_reference.py's kernel, K0-based Hankel functions, ray panels and
Gauss-Legendre rule), or for rho = 0 along the real axis on to c + 90 / (z - zp) with
J0 = 1.  Beyond max(k_p, Re k_m) the axis stops where lambda |e^(zp gamma_m - z gamma_p)|
has fallen below 1e-50 (below every digit kept; the rays are then not needed).  Far
from the interface that factor turns through (z - zp) k radians on [0, k], fastest
beside the branch points on the axis, so the panels are at most
h = min(2 pi / rho, 0.5, 1 / (z - zp), |Im k_m|) long, and beside each real branch point
k (k_p, and k_m on a lossless ground) lambda = k -+ L s^2 on panels of length
L = min(h / 2, 2 / (k dz^2), k_p |k_p / k_m|^2 / 2) (about two radians of the factor,
and no longer than the distance of T2's pole from k_p), widening by doubles.
Every row is computed twice, the second time with all panels halved (and the mapped
ones too); the stored gap is the largest difference over the row's largest modulus
(at most 2e-27 in the stored rows).

    python tests/tall_reference.py [count]   # compute and store the first count cases
                                             # (all by default; 10 to 60 s of CPU a row)
    python tests/tall_reference.py --wide [processes]
                                             # compute the wide cases (wide_cases) in
                                             # parallel and add them to the stored file
The stored file holds the rows computed in the time there was: all cases at heights
100, 50 and 20 (15 each) and the first at 200, 46 rows; then the wide cases, which
reach the heights of lossy grounds far from the source axis: eight grounds from
lossless to |Im k_m| / Re k_m = 0.75 and contrasts 0.5 to 117, rho kmax 0.1 to 3000,
z - zp 30 to 300 / kmax, and four splits (the three above and "mixed": z = 5 dz / 6,
zp = -dz / 6, the shape of a field point above a shallow source), each row marked
wide = true.  Of the 1,120 wide cases, 16 are among the first rows and are not
computed again; rows whose gap exceeds WIDE_GAP_MAX are left out: 46, the deep and
shared rows of the two grounds with |k_m| < k_p at rho kmax 300 .. 3000, 1e-22 ..
1e-73 in size, where the sum along the axis cancels beyond the 30 digits (gaps of
1e-18 to 3).  1,058 wide rows are stored.
"""
import json
import pathlib
import sys

import mpmath as mp

import far_field_reference as ffr

DATA = pathlib.Path(__file__).parent / "data" / "tall_reference.json"
DPS = 30

K_P = 1.0
GROUNDS = [20 - 15j, 4.58 - 0.98j, 0.5 - 0.05j, 3.0 + 0j, 2 - 0.1j]
# Heights z - zp and distances rho in units of 1/kmax, in the order computed; at each
# height and distance the five grounds, the splits taken in turn.
HEIGHTS = [100.0, 50.0, 200.0, 20.0]
XS = [0.1, 3.0, 30.0]
SPLITS = ["high", "deep", "shared"]

# The wide cases: every ground at every distance, height and split.
WIDE_GROUNDS = [20 - 15j, 4.58 - 0.98j, 10 - 5j, 0.7 - 0.3j, 100 - 60j, 2 - 0.1j,
                0.5 - 0.05j, 3.0 + 0j]
WIDE_XS = [0.1, 3.0, 30.0, 100.0, 300.0, 1000.0, 3000.0]
WIDE_HEIGHTS = [30.0, 60.0, 100.0, 200.0, 300.0]
WIDE_SPLITS = ["high", "deep", "shared", "mixed"]
# A wide row whose two panel sets differ by more than this is not stored: 30 digits
# did not hold it.
WIDE_GAP_MAX = 1e-20


def split(name, dz):
    """(z, zp) of a split of the height dz."""
    if name == "high":
        return dz, 0.0
    if name == "deep":
        return 0.0, -dz
    if name == "mixed":
        return 5 * dz / 6, -dz / 6
    return dz / 2, -dz / 2


def axis_tall(k_p, k_m, rho, z, zp, refine=1):
    """The six integrals along the real axis and the Hankel rays (see the module text)."""
    k_p, k_m, rho, z, zp = mp.mpf(k_p), mp.mpc(k_m), mp.mpf(rho), mp.mpf(z), mp.mpf(zp)
    dz = z - zp
    kmax = max(abs(k_m), k_p)
    c = mp.mpf("1.3") * kmax
    h = min(mp.mpf("0.5"), 1 / dz)
    if k_m.imag != 0:
        h = min(h, abs(k_m.imag))
    if rho > 0:
        h = min(h, 2 * mp.pi / rho)
    h /= refine
    branch = [k_p] + ([k_m.real] if k_m.imag == 0 else [])
    edges = {h * j for j in range(int(c / h) + 1)} | {c}
    mapped = {}
    # The pole of T2 lies about k_p |k_p / k_m|^2 / 2 from k_p, off the axis on the far
    # side of the cut: the mapped panels beside k_p are no longer than that, so that the
    # pole stays outside each panel's ellipse of convergence.
    near = k_p * abs(k_p / k_m) ** 2 / 2
    for k in branch:
        L = min(h / 2, 2 / (k * dz * dz) / refine, near / refine)
        edges = {e for e in edges if abs(e - k) >= L}
        edges |= {k, k - L, k + L}
        mapped[k] = L
        step = L
        while 2 * step < h:
            step *= 2
            edges |= {k - step, k + step}
    edges = sorted(e for e in edges if 0 <= e <= c)

    def on_axis(lam):
        f = ffr._j0(rho * lam) if rho > 0 else 1
        return ffr._scaled(ffr._kernel(mp.mpc(lam), k_p, k_m, z, zp), f)

    total = [mp.mpc(0)] * 6
    top = max([k_p, k_m.real])
    for e0, e1 in zip(edges[:-1], edges[1:]):
        if e0 > top and abs(mp.exp(zp * ffr._root_v(e0, k_m) * mp.sqrt(1j * (e0 + k_m))
                                   - z * ffr._root_v(e0, k_p) * mp.sqrt(1j * (e0 + k_p)))
                            ) * e0 < mp.mpf(10) ** -50:
            return total     # the factor has decayed below every digit kept, for good
        k = e1 if e1 in mapped else (e0 if e0 in mapped else None)
        if k is not None and abs(e1 - e0) <= mapped[k] * (1 + mp.mpf(10) ** -20):
            L, sign = e1 - e0, (-1 if e1 == k else 1)
            piece = ffr._gl(lambda s, k=k, L=L, sign=sign:
                            ffr._scaled(on_axis(k + sign * L * s * s), 2 * L * s), 0, 1)
        else:
            piece = ffr._gl(on_axis, e0, e1)
        total = ffr._add(total, piece)
    if rho == 0:
        far = [c + j * 2 / (dz * refine) for j in range(int(45 * refine) + 1)]
        for e0, e1 in zip(far[:-1], far[1:]):
            total = ffr._add(total, ffr._gl(on_axis, e0, e1))
        return total
    rate = (rho + dz) / mp.sqrt(2)
    for kind, d in ((1, mp.expjpi(mp.mpf(1) / 4)), (2, mp.expjpi(-mp.mpf(1) / 4))):
        def on_ray(t, kind=kind, d=d):
            lam = c + t * d
            return ffr._scaled(ffr._kernel(lam, k_p, k_m, z, zp),
                               ffr._half_hankel(kind, rho * lam) * d)

        ray = ffr._ray_edges(rate)
        if refine > 1:
            ray = sorted(set(ray) | {(a + b) / 2 for a, b in zip(ray[:-1], ray[1:])})
        for e0, e1 in zip(ray[:-1], ray[1:]):
            total = ffr._add(total, ffr._gl(on_ray, e0, e1))
    return total


def six_tall(k_p, k_m, rho, z, zp):
    """The row as Python complex numbers and the gap between the two panel sets."""
    with mp.workdps(DPS):
        one = axis_tall(k_p, k_m, rho, z, zp)
        two = axis_tall(k_p, k_m, rho, z, zp, refine=2)
        gap = max(abs(x - y) for x, y in zip(one, two)) / max(abs(x) for x in two)
        return [complex(v) for v in two], float(gap)


def cases():
    """(k_m, split, height in 1/kmax, rho kmax) of every stored row."""
    i = 0
    for height in HEIGHTS:
        for x in XS:
            for k_m in GROUNDS:
                yield k_m, SPLITS[i % len(SPLITS)], height, x
                i += 1


def wide_cases():
    """(k_m, split, height in 1/kmax, rho kmax) of every wide row."""
    for x in WIDE_XS:
        for height in WIDE_HEIGHTS:
            for k_m in WIDE_GROUNDS:
                for name in WIDE_SPLITS:
                    yield k_m, name, height, x


def wide_row(case):
    """The stored dict of one wide case."""
    k_m, name, height, x = case
    kmax = max(abs(k_m), K_P)
    rho = x / kmax
    z, zp = split(name, height / kmax)
    row, gap = six_tall(K_P, k_m, rho, z, zp)
    return dict(regime=name, k_p=K_P, k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp,
                row=[[v.real, v.imag] for v in row], gap=gap, wide=True)


def main_wide(processes):
    """Computes the wide cases not yet stored, in parallel, storing as they come."""
    import multiprocessing
    stored = json.loads(DATA.read_text())["rows"]
    have = {(r["k_m"][0], r["k_m"][1], r["regime"], r["rho"], r["z"], r["zp"])
            for r in stored}
    todo = []
    for case in wide_cases():
        k_m, name, height, x = case
        kmax = max(abs(k_m), K_P)
        z, zp = split(name, height / kmax)
        if (k_m.real, k_m.imag, name, x / kmax, z, zp) not in have:
            todo.append(case)
    print(f"{len(todo)} wide rows to compute", flush=True)
    left_out = 0
    with multiprocessing.Pool(processes) as pool:
        for i, row in enumerate(pool.imap_unordered(wide_row, todo)):
            if row["gap"] > WIDE_GAP_MAX:
                left_out += 1
            else:
                stored.append(row)
            if i % 20 == 0 or i + 1 == len(todo):
                store(stored)
                print(f"{i + 1} / {len(todo)}, {left_out} left out", flush=True)


def load(wide=False):
    """Stored rows: dicts with regime (the split), k_p, k_m (complex), rho, z, zp, row
    (six complex) and gap; the wide rows alone with wide=True, else the others."""
    rows = [r for r in json.loads(DATA.read_text())["rows"] if r.get("wide", False) == wide]
    for r in rows:
        r["k_m"] = complex(*r["k_m"])
        r["row"] = [complex(*v) for v in r["row"]]
    return rows


def store(rows):
    """Write rows to DATA under a header naming this script and the precision."""
    DATA.write_text(json.dumps(dict(script="tests/tall_reference.py", digits=DPS, rows=rows),
                               indent=1) + "\n")


def main(limit=None):
    rows = []
    for i, (k_m, name, height, x) in enumerate(cases()):
        if limit is not None and i >= limit:
            break
        kmax = max(abs(k_m), K_P)
        rho = x / kmax
        z, zp = split(name, height / kmax)
        row, gap = six_tall(K_P, k_m, rho, z, zp)
        rows.append(dict(regime=name, k_p=K_P, k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp,
                         row=[[v.real, v.imag] for v in row], gap=gap))
        print(k_m, name, height, x, f"gap {gap:.1e}", flush=True)
        store(rows)     # after every row: a long run keeps what it has


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--wide":
        main_wide(int(sys.argv[2]) if len(sys.argv) > 2 else None)
    else:
        main(int(sys.argv[1]) if len(sys.argv) > 1 else None)
