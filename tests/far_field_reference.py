"""mpmath references for the six integrals out to large horizontal distance, by two
independent routes that must agree.

At rho = 1000 the integrand along the real axis runs through about a thousand periods
of J0(rho lambda) and the result is what is left after heavy cancellation, so the two
routes are chosen for a working precision (DPS digits) that absorbs it, and for a
contour whose Bessel factors stay bounded:

- axis route: the real axis from 0 to c = 1.3 max(|k_m|, k_p) with J0, in Gauss-Legendre
  panels no longer than one period 2 pi / rho (and 0.05), the panels beside the branch
  point k_p mapped by lambda = k_p -+ L s^2 so that the square-root point becomes smooth;
  then from c the rays along e^{+i pi/4} with H0^(1)/2 and e^{-i pi/4} with H0^(2)/2.
- cut route: nothing on the real axis.  The H0^(1)/2 half runs up the imaginary axis
  from 0, the H0^(2)/2 half down it, and the lower half-plane adds a hairpin around the
  vertical branch cut lambda = k - i t of each medium (k = k_p and k = k_m), where the
  two sides differ only in the sign of sqrt(i (k - lambda)) = -+ i sqrt(t).  Every piece
  decays like e^{-rho t}; no oscillation has to cancel.

The Hankel functions are taken through K0: H0^(1)(w) = 2/(pi i) K0(-i w) and
H0^(2)(w) = 2i/pi K0(i w).  Gauss-Legendre nodes and weights are computed at the
working precision.  Run as a script to print the stored rows of
tests/data/far_field_reference.json, or with --merge to store them there (slow: up to a
minute per row at rho = 0.1 and 1, a few minutes per rho at 1000).  --far computes the
rows at rho = 3000 and 1e4 (FAR_RHOS, the two smallest heights only): the cut route
takes seconds there (everything decays like e^(-rho t)), the axis route about a minute
per row at 3000 and a few at 1e4 (one panel per period of J0); the stored rows agree
to 1e-25 at 3000 and 1e-23 at 1e4 of the row's largest modulus.
"""
import functools
import json
import pathlib
import sys

import mpmath as mp

DPS = 30
GL_POINTS = 24
DATA = pathlib.Path(__file__).parent / "data" / "far_field_reference.json"


@functools.lru_cache(maxsize=None)
def _gauss_legendre(n, dps):
    """Nodes and weights of the n-point rule on [-1, 1], by Newton's method on P_n."""
    with mp.workdps(dps + 10):
        nodes, weights = [], []
        for i in range(1, n + 1):
            x = mp.cos(mp.pi * (i - mp.mpf(1) / 4) / (n + mp.mpf(1) / 2))
            for _ in range(100):
                p0, p1 = mp.mpf(1), x
                for k in range(2, n + 1):
                    p0, p1 = p1, ((2 * k - 1) * x * p1 - (k - 1) * p0) / k
                dp = n * (x * p1 - p0) / (x * x - 1)
                dx = p1 / dp
                x -= dx
                if abs(dx) < mp.mpf(10) ** (-(dps + 8)):
                    break
            nodes.append(x)
            weights.append(2 / ((1 - x * x) * dp * dp))
        return nodes, weights


def _gl(f, t0, t1):
    """Sum over the Gauss-Legendre nodes of [t0, t1] of the six-vector f(t)."""
    x, w = _gauss_legendre(GL_POINTS, mp.mp.dps)
    mid, half = (t0 + t1) / 2, (t1 - t0) / 2
    total = [mp.mpc(0)] * 6
    for xj, wj in zip(x, w):
        v = f(mid + half * xj)
        total = [s + wj * half * vc for s, vc in zip(total, v)]
    return total


def _root_v(lam, k):
    return mp.sqrt(1j * (k - lam))


def _kernel(lam, k_p, k_m, z, zp, gp=None, gm=None):
    """T1, T2, P, -gp P, -gp gm T2, gm P at lambda; gamma = sqrt(i (lam + k)) sqrt(i (k - lam))
    unless given."""
    if gp is None:
        gp = mp.sqrt(1j * (lam + k_p)) * _root_v(lam, k_p)
    if gm is None:
        gm = mp.sqrt(1j * (lam + k_m)) * _root_v(lam, k_m)
    n = 2 * lam * mp.exp(zp * gm - z * gp)
    t2 = n / (k_m**2 * gp + k_p**2 * gm)
    p = t2 * (gp - gm)
    return [n / (gp + gm), t2, p, -gp * p, -gp * gm * t2, gm * p]


@functools.lru_cache(maxsize=None)
def _j0(x):
    return mp.besselj(0, x)


def _k0_series(w):
    """K0(w) = -(log(w/2) + Euler gamma) I0(w) + sum_k (w^2/4)^k / (k!)^2 H_k, H_k the
    harmonic numbers; extra digits cover the growth of the terms, about e^|w|."""
    with mp.workdps(mp.mp.dps + int(0.9 * abs(w)) + 10):
        w = mp.mpc(w)
        q = w * w / 4
        term, harmonic, i0, rest = mp.mpc(1), mp.mpf(0), mp.mpc(1), mp.mpc(0)
        eps = mp.mpf(10) ** (-mp.mp.dps)
        k = 0
        while True:
            k += 1
            term *= q / (k * k)
            harmonic += mp.mpf(1) / k
            i0 += term
            rest += term * harmonic
            if abs(term) * harmonic < eps * abs(i0):
                break
        return -(mp.log(w / 2) + mp.euler) * i0 + rest


def _k0_asymptotic(w):
    """K0(w) ~ sqrt(pi/(2w)) e^-w sum_k (-1)^k ((2k-1)!!)^2 / (k! (8w)^k), summed to its
    smallest term (relative error about e^(-2|w|), below 1e-21 for |w| >= 25)."""
    w = mp.mpc(w)
    term, total, k = mp.mpc(1), mp.mpc(1), 0
    while True:
        k += 1
        nxt = -term * (2 * k - 1) ** 2 / (k * 8 * w)
        if abs(nxt) >= abs(term) or abs(nxt) < mp.mpf(10) ** (-mp.mp.dps - 5):
            break
        term = nxt
        total += term
    return mp.sqrt(mp.pi / (2 * w)) * mp.exp(-w) * total


@functools.lru_cache(maxsize=None)
def _k0(w):
    """K0 at w with Re w >= 0 (principal branch)."""
    return _k0_series(w) if abs(w) < 25 else _k0_asymptotic(w)


def _half_hankel(kind, w):
    if kind == 1:
        return _k0(-1j * w) / (mp.pi * 1j)
    return 1j * _k0(1j * w) / mp.pi


def _scaled(v, f):
    return [vc * f for vc in v]


def _add(a, b):
    return [x + y for x, y in zip(a, b)]


def _ray_edges(rate):
    """Panel ends along a ray whose integrand decays like e^(-rate t): fine near 0,
    then panels of length 2/rate out to 80/rate (e^-80)."""
    first = [mp.mpf(0)] + [mp.mpf(2) ** (j - 6) / rate for j in range(6)]
    return first + [j / rate for j in range(2, 82, 2)]


def _graded(grade):
    """Edges 0, 2^-grade, ..., 1/2, 1 of [0, 1] (just 0, 1 for grade 0)."""
    return [mp.mpf(0)] + [mp.mpf(2) ** -j for j in range(grade, -1, -1)]


def axis_route(k_p, k_m, rho, z, zp, grade=0):
    """Real axis with J0 to c, then the two Hankel rays from c.  grade > 0 cuts the two
    mapped panels beside k_p into panels halving towards it (see cut_route)."""
    k_p, k_m, rho, z, zp = mp.mpf(k_p), mp.mpc(k_m), mp.mpf(rho), mp.mpf(z), mp.mpf(zp)
    c = mp.mpf("1.3") * max(abs(k_m), k_p)
    step = min(2 * mp.pi / rho, mp.mpf("0.05"))
    edges = [step * j for j in range(int(c / step) + 1)]
    edges = sorted(set(e for e in edges if e < c) | {k_p, c})
    total = [mp.mpc(0)] * 6

    def on_axis(lam):
        return _scaled(_kernel(mp.mpc(lam), k_p, k_m, z, zp), _j0(rho * lam))

    for e0, e1 in zip(edges[:-1], edges[1:]):
        if e1 == k_p or e0 == k_p:  # lambda = k_p -+ L s^2: smooth in s at the branch point
            L, sign = e1 - e0, (-1 if e1 == k_p else 1)
            g = _graded(grade)
            piece = [mp.mpc(0)] * 6
            for s0, s1 in zip(g[:-1], g[1:]):
                piece = _add(piece, _gl(lambda s: _scaled(on_axis(k_p + sign * L * s * s),
                                                          2 * L * s), s0, s1))
        else:
            piece = _gl(on_axis, e0, e1)
        total = _add(total, piece)
    rate = (rho + (z - zp)) / mp.sqrt(2)
    for kind, d in ((1, mp.expjpi(mp.mpf(1) / 4)), (2, mp.expjpi(-mp.mpf(1) / 4))):
        def on_ray(t, kind=kind, d=d):
            lam = c + t * d
            return _scaled(_kernel(lam, k_p, k_m, z, zp), _half_hankel(kind, rho * lam) * d)

        edges = _ray_edges(rate)
        for e0, e1 in zip(edges[:-1], edges[1:]):
            total = _add(total, _gl(on_ray, e0, e1))
    return total


def hairpin(k, at_k_p, k_p, k_m, rho, z, zp):
    """The integrand along the hairpin around the vertical cut below the branch point k
    (at_k_p: the cut of gamma_p, else of gamma_m), in sigma with lambda = k - i sigma^2:
    the jump of the kernel between the cut's right and left sides times H0^(2)(rho
    lambda) / 2 and dlambda = -2 i sigma dsigma."""
    def on_cut(sigma):
        t = sigma * sigma
        lam = k - 1j * t
        root_u = mp.sqrt(1j * (lam + k))
        f = _half_hankel(2, rho * lam) * (-2j * sigma)
        sides = []
        for root_v in (-1j * sigma, 1j * sigma):      # right side, left side
            g = root_u * root_v
            gp, gm = (g, None) if at_k_p else (None, g)
            sides.append(_kernel(lam, k_p, k_m, z, zp, gp=gp, gm=gm))
        return [(r - l) * f for r, l in zip(*sides)]
    return on_cut


def cut_route(k_p, k_m, rho, z, zp, grade=0):
    """Imaginary axis both ways from 0, plus a hairpin around the cut below each k.

    With a strong contrast the pole of T2 comes within about k_p |k_p / k_m|^2 / 2 of the
    branch point k_p (6e-6 at |k_m| = 300), on the far side of the cut, that is within
    sqrt of that of sigma = 0: grade > 0 adds hairpin edges halving towards sigma = 0
    (down to 0.05 * 2^-grade) and the axis route likewise grades its panels beside k_p,
    so that the pole stays outside each panel's ellipse of convergence."""
    k_p, k_m, rho, z, zp = mp.mpf(k_p), mp.mpc(k_m), mp.mpf(rho), mp.mpf(z), mp.mpf(zp)
    dz = z - zp
    total = [mp.mpc(0)] * 6
    # Imaginary axis, lambda = +- i s: H0^(1)(i rho s)/2 = K0(rho s)/(pi i) and
    # H0^(2)(-i rho s)/2 = i K0(rho s)/pi; dlambda = +- i ds.
    def on_imag(s):
        k0 = _k0(rho * s)
        up = _scaled(_kernel(mp.mpc(0, s), k_p, k_m, z, zp), k0 / mp.pi)
        down = _scaled(_kernel(mp.mpc(0, -s), k_p, k_m, z, zp), k0 / mp.pi)
        return _add(up, down)

    # K0 has a logarithmic point at s = 0: panels halving towards it.
    # Beyond 1/rho panels grow by half their start, at most to 4 and to 4/rho, so that
    # each holds at most 4 radians of e^(-i dz s) (dz <= 1) and a factor e^-4 of K0.
    edges = [mp.mpf(0)] + [mp.mpf(2) ** (-j) / rho for j in range(60, -1, -1)]
    while edges[-1] < 80 / rho:
        edges.append(edges[-1] + min(edges[-1] / 2, 4, 4 / rho))
    for e0, e1 in zip(edges[:-1], edges[1:]):
        total = _add(total, _gl(on_imag, e0, e1))
    # Hairpins: lambda = k - i t with t = sigma^2, both sides, -i dt = -2 i sigma dsigma.
    for k in (k_p, k_m):
        on_cut = hairpin(k, k is k_p, k_p, k_m, rho, z, zp)
        smax = mp.sqrt(80 / rho)
        count = int(smax * (4 + smax * dz / 2)) + 4   # phase about dz sigma^2 on the cut
        edges = {smax * j / count for j in range(count + 1)}
        # The pole of T2 (k_m^2 gp + k_p^2 gm = 0) lies near k_p on the far side of its
        # cut, about 0.1 from the real sigma axis for k_m = 4.58 - 0.98i: panels of at
        # most 0.05 in sigma below sigma = 1 keep it well outside each panel's ellipse
        # of convergence.
        edges |= {mp.mpf(j) / 20 for j in range(1, 20) if mp.mpf(j) / 20 < smax}
        edges |= {e / 20 for e in _graded(grade)[1:-1] if e / 20 < smax}
        edges = sorted(edges)
        for e0, e1 in zip(edges[:-1], edges[1:]):
            total = _add(total, _gl(on_cut, e0, e1))
    return total


def six_far(k_p, k_m, rho, z, zp, grade=0):
    """The cut route's six values as Python complex numbers, and the largest difference
    between the two routes relative to the row's largest modulus (at DPS digits)."""
    with mp.workdps(DPS):
        cut = cut_route(k_p, k_m, rho, z, zp, grade)
        axis = axis_route(k_p, k_m, rho, z, zp, grade)
        gap = max(abs(x - y) for x, y in zip(cut, axis)) / max(abs(x) for x in cut)
        return [complex(v) for v in cut], float(gap)


# The grid of the accuracy guide: k_p = 1, both grounds, rho from 0.1 to 1000, z - zp
# from 0.01 to 1.
K_MS = [2 - 0.1j, 4.58 - 0.98j]
RHOS = [0.1, 1.0, 10.0, 30.0, 100.0, 300.0, 1000.0]
HEIGHTS = [(0.005, -0.005), (0.01, -0.01), (0.05, -0.05), (0.5, -0.5)]
# Farther out only the worst heights (the smallest z - zp): the axis route's cost grows
# with rho (one Gauss panel per period of J0), several minutes per row at rho = 1e4.
FAR_RHOS = [3000.0, 10000.0]
FAR_HEIGHTS = [(0.005, -0.005), (0.05, -0.05)]


def load():
    """Stored rows: a list of dicts with k_m, rho, z, zp, row (six complex) and route_gap,
    the relative difference of the two routes."""
    rows = json.loads(DATA.read_text())
    for r in rows:
        r["k_m"] = complex(*r["k_m"])
        r["row"] = [complex(*v) for v in r["row"]]
    return rows


def merge(rows):
    """Store rows in tests/data/far_field_reference.json, replacing any stored row of the
    same k_m, rho, z and zp; ordered by ground, then rho, then height."""
    stored = json.loads(DATA.read_text()) if DATA.exists() else []
    by_key = {(tuple(r["k_m"]), r["rho"], r["z"], r["zp"]): r for r in stored + rows}
    out = sorted(by_key.values(), key=lambda r: (-r["k_m"][1], r["rho"], r["z"]))
    DATA.write_text(json.dumps(out, indent=1) + "\n")


if __name__ == "__main__":
    # python tests/far_field_reference.py [--merge] [--far] [rho ...]: rows for the
    # given distances (all of RHOS by default, FAR_RHOS with --far, which also takes
    # only FAR_HEIGHTS) on stdout, or merged into the stored file row by row.
    args = sys.argv[1:]
    store = "--merge" in args
    far = "--far" in args
    rhos = [float(v) for v in args if not v.startswith("--")] or (FAR_RHOS if far else RHOS)
    out = []
    for rho in rhos:
        for k_m in K_MS:
            for z, zp in (FAR_HEIGHTS if far else HEIGHTS):
                row, gap = six_far(1.0, k_m, rho, z, zp)
                print(f"k_m={k_m} rho={rho} z={z} zp={zp} route gap {gap:.1e}",
                      file=sys.stderr, flush=True)
                out.append(dict(k_m=[k_m.real, k_m.imag], rho=rho, z=z, zp=zp,
                                row=[[v.real, v.imag] for v in row], route_gap=gap))
                if store:
                    merge(out[-1:])
    if not store:
        json.dump(out, sys.stdout, indent=1)
        print()
