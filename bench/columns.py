"""Column path: member-node throughput, table building against member evaluation,
thread scaling, and the ratio against a NumPy implementation of the same fixed
table (vectorised over nodes and members, scipy.special for J0 and H0), on the
same inputs in the same run.

Fill: k_p = 1, k_m = 2 - 0.1i, lam_mult = 20, detour 0.5, p = 2, 16-point rule;
members z in [0, 0.5], zp in [-0.5, 0]; 200 columns of 50 to 5,000 members
(log-uniform), rho in [0.05, 5], plus one column of 100,000 members.  Member
loops against the floor loop on one table of that fill.  Thread balance by
per-thread CPU time on 300 columns of 20 to 200 members, on 1,000 columns of 50
to 5,000 members plus three of about 100,000, and on one column of 60,000.

Timings are medians over REPEATS.  One-thread figures use the calling thread's
CPU time (a region of one thread runs on the calling thread), which is robust
to other processes on the machine; thread balance uses every thread's CPU time
(/proc/self/task/*/schedstat), wall time is shown beside it.

Run from the repository root with the modules installed (make bench), or
against a development build with PYTHONPATH=build/dev.
"""
import os

# The NumPy peer runs on one thread: single-threaded BLAS for its products.
for var in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")
# Idle OpenMP threads sleep instead of spinning, so that a thread's CPU time is
# its share of the work.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import math  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
import scipy.special as sp  # noqa: E402

import _near_interface_accel as accel  # noqa: E402
import _near_interface_testing as nt  # noqa: E402
from per_thread import thread_cpu  # noqa: E402

REPEATS = 3
K_P, K_M, LAM_MULT, DETOUR, P = 1.0, 2.0 - 0.1j, 20.0, 0.5, 2
GX, GW = np.polynomial.legendre.leggauss(16)
RAY = complex(0.7071067811865476, 0.7071067811865475)


# ---- fills ------------------------------------------------------------------

def make_fill(rng, sizes):
    sizes = np.asarray(sizes, dtype=np.int64)
    rho = rng.uniform(0.05, 5.0, len(sizes))
    m = int(sizes.sum())
    z = rng.uniform(0.0, 0.5, m)
    zp = -rng.uniform(0.0, 0.5, m)
    offsets = np.concatenate([[0], np.cumsum(sizes)])
    return rho, offsets, z, zp


def node_counts(rho, offsets, z, zp):
    counts = []
    for c in range(len(rho)):
        lo, hi = offsets[c], offsets[c + 1]
        dz = float(np.min(z[lo:hi] - zp[lo:hi]))
        counts.append(len(nt.column_table(rho[c], K_P, K_M, dz, LAM_MULT, P, DETOUR, GX, GW)["nodes"]))
    return np.array(counts)


def ours(fill, threads):
    rho, offsets, z, zp = fill
    return accel.near_interface_six_columns(K_P, K_M, rho, offsets, z, zp, LAM_MULT, P, DETOUR,
                                            threads, GX, GW)


def one_member_per_column(fill):
    """The same columns with only their least-separated member: the same tables."""
    rho, offsets, z, zp = fill
    keep = [offsets[c] + int(np.argmin(z[offsets[c]:offsets[c + 1]] - zp[offsets[c]:offsets[c + 1]]))
            for c in range(len(rho))]
    return rho, np.arange(len(rho) + 1), z[keep], zp[keep]


def median_time(f, clock):
    ts = []
    for _ in range(REPEATS):
        t0 = clock()
        f()
        ts.append(clock() - t0)
    return float(np.median(ts))


# ---- NumPy peer: the same fixed-table method ------------------------------------

def np_section_ends(dz):
    kmax = max(abs(K_M), K_P)
    a, b = 1.1 * kmax, LAM_MULT * kmax
    if dz > 0 and not (60.0 / dz >= b):
        r = 60.0 / dz
        a2 = max(min(a, r), 2.2 * K_P)
        b2 = max(1.5 * a2, r)
        if not b2 <= abs(K_M.real):
            a, b = a2, b2
    return a, b


def np_refine(edges, rho):
    maxlen = 2 * math.pi / rho if rho > 0 else math.inf
    out = [edges[0]]
    for e in edges[1:]:
        while True:
            last = out[-1]
            step = min(e - last, maxlen)
            if last > 0:
                step = min(step, last)
            x = last + step
            if x >= e:
                break
            out.append(x)
        out.append(e)
    return np.array(out)


def np_panel_nodes(edges):
    nsub = 2**P
    e0, e1 = edges[:-1, None], edges[1:, None]
    j = np.arange(nsub)[None, :]
    lo = e0 + (e1 - e0) / nsub * j
    hi = e0 + (e1 - e0) / nsub * (j + 1)
    half, mid = ((hi - lo) / 2).ravel(), ((hi + lo) / 2).ravel()
    return (mid[:, None] + half[:, None] * GX).ravel(), (half[:, None] * GW).ravel()


def np_gamma(lam, k):
    return np.sqrt(1j * (lam + k)) * np.sqrt(1j * (k - lam))


def np_table(rho, dz):
    a, b = np_section_ends(dz)
    q = DETOUR / max(rho, 1e-12)
    h = max(min(0.35 * a, q), 1e-6 * a)
    edges = [0.0, a] + [(i * a) / 7 for i in range(1, 7)]
    for d in (K_P, abs(K_M.real)):
        edges += [u for u in (d * (1 + f) for f in (0, -0.15, 0.15, -0.4, 0.4)) if 0 < u < a]
    t, w = np_panel_nodes(np_refine(sorted(set(edges)), rho))
    phi = np.pi * t / a
    lam_d = t + 1j * h * np.sin(phi)
    fac_d = sp.jv(0, rho * lam_d) * (w + 1j * (np.pi / a) * h * w * np.cos(phi))
    t, w = np_panel_nodes(np_refine([a, b], rho))
    lam_r, fac_r = t + 0j, w * sp.j0(rho * t)
    v, tail_end, e = min(0.3535533905932738 / (rho + dz), b), 84.8528137423857 / (rho + dz), [0.0]
    while tail_end > e[-1]:
        e.append(e[-1] + v)
        v *= 2
    t, w = np_panel_nodes(np.array(e))
    if rho == 0:
        lam_t, fac_t = b + t * RAY, w * RAY
    else:
        up, down = b + t * RAY, b + t * RAY.conjugate()
        lam_t = np.concatenate([up, down])
        fac_t = np.concatenate([sp.hankel1(0, rho * up) * w * RAY / 2,
                                sp.hankel2(0, rho * down) * w * RAY.conjugate() / 2])
    return np.concatenate([lam_d, lam_r, lam_t]), np.concatenate([fac_d, fac_r, fac_t])


def np_finish(nodes, factors):
    gp, gm = np_gamma(nodes, K_P), np_gamma(nodes, K_M)
    t1 = 2 * nodes / (gp + gm)
    t2 = 2 * nodes / (K_M**2 * gp + K_P**2 * gm)
    x = (gp - gm) * t2
    return gp, gm, np.array([t1, t2, x, -gp * x, -gp * gm * t2, gm * x]) * factors


def numpy_columns(fill, chunk=256):
    rho, offsets, z, zp = fill
    out = np.empty((len(z), 6), complex)
    for c in range(len(rho)):
        lo, hi = offsets[c], offsets[c + 1]
        if hi == lo:
            continue
        nodes, factors = np_table(rho[c], float(np.min(z[lo:hi] - zp[lo:hi])))
        gp, gm, terms = np_finish(nodes, factors)
        for s in range(lo, hi, chunk):
            e = min(s + chunk, hi)
            decay = np.exp(zp[s:e, None] * gm - z[s:e, None] * gp)
            out[s:e] = decay @ terms.T
    return out


# ---- member loops against the floor ---------------------------------------------

def member_loops(fill):
    """Member evaluation on one table of the fill, all loops taken in turn in
    one run (medians): the block-staged loops on ordinary std::vector copies
    (the evaluation before the one-pass loops and aligned lists), the
    evaluate_members the entry runs, the one-pass loops, and the floor loop.
    Members from the column whose blocks are all live, so that the floor does
    no more work than the others."""
    rho, offsets, z, zp = fill
    c = int(np.argmax(np.diff(offsets)[:-1]))
    lo, hi = offsets[c], offsets[c] + 400
    zc, zpc = z[lo:hi], zp[lo:hi]
    dz = float(np.min(zc - zpc))
    names = (("staged_plain", "block-staged, plain lists (before)"),
             ("staged", "block-staged, aligned lists"),
             ("grouped", "evaluate_members (entry)"),
             ("one_pass", "one-pass loops"),
             ("floor", "floor loop"))
    for build, label in ((2, "AVX-512"), (1, "AVX2"), (0, "generic")):
        d = nt.member_loop_times(rho[c], K_P, K_M, dz, LAM_MULT, P, DETOUR, GX, GW, zc, zpc,
                                 build, 9 if build else 3)
        if d is None:
            continue
        per = float(d["nodes"]) * len(zc)
        med = {k: float(np.median(d[k])) * 1e9 / per for k, _ in names}
        print(f"members  : {label}, N = {d['nodes']}, {len(zc)} members, live blocks "
              f"{d['live_blocks']}/{d['member_blocks']}; ns per member-node: "
              + ", ".join(f"{text} {med[k]:.2f}" for k, text in names))
        print(f"           evaluate_members / floor {med['grouped'] / med['floor']:.2f} "
              f"(target <= 1.10); before / evaluate_members {med['staged_plain'] / med['grouped']:.2f} "
              f"(target >= 1.25); one-pass / floor {med['one_pass'] / med['floor']:.2f}")


def balance(rng):
    """One thread against two on three fills, alternating: the one-thread CPU
    time over the busiest thread's CPU time (2.0 is a perfect split), beside the
    wall-clock speed-up."""
    fills = (("many small columns", make_fill(rng, rng.integers(20, 200, 300))),
             ("realistic", make_fill(rng, np.concatenate([
                 np.round(np.exp(rng.uniform(math.log(50), math.log(5000), 1000))).astype(int),
                 [100_000, 95_000, 105_000]]))),
             ("one giant column", make_fill(rng, [60_000])))
    for label, fill in fills:
        ratio, wall = [], []
        for _ in range(REPEATS):
            t0 = time.perf_counter()
            one = sum(thread_cpu(lambda: ours(fill, 1)))
            t1 = time.perf_counter()
            two = thread_cpu(lambda: ours(fill, 2))
            t2 = time.perf_counter()
            ratio.append(one / max(two))
            wall.append((t1 - t0) / (t2 - t1))
        print(f"balance  : {label:18s} {len(fill[0])} columns, {len(fill[2])} members: one-thread CPU / "
              f"busiest thread {np.median(ratio):.2f} (target >= 1.90); wall speed-up {np.median(wall):.2f}")


# ---- report -----------------------------------------------------------------

def main():
    rng = np.random.default_rng(2026)
    sizes = np.round(np.exp(rng.uniform(math.log(50), math.log(5000), 200))).astype(int)
    full = make_fill(rng, np.concatenate([sizes, [100_000]]))
    counts = node_counts(*full)
    member_nodes = float(np.sum(np.diff(full[1]) * counts))
    print(f"fill: {len(full[0])} columns, {len(full[2])} members, nodes per table "
          f"{counts.min()}..{counts.max()}, {member_nodes:.3g} member-node evaluations")

    tables_only = one_member_per_column(full)
    t_build = median_time(lambda: ours(tables_only, 1), time.thread_time)
    t_one = median_time(lambda: ours(full, 1), time.thread_time)
    t_eval = t_one - t_build
    print(f"1 thread : {t_one:.3f} s CPU; tables {t_build:.3f} s ({100 * t_build / t_one:.1f}%), "
          f"members {t_eval:.3f} s ({100 * t_eval / t_one:.1f}%)")
    print(f"           member evaluation {1e9 * t_eval / member_nodes:.2f} ns per member-node; "
          f"{member_nodes / t_one / 1e6:.0f} M member-nodes/s overall")
    w1 = median_time(lambda: ours(full, 1), time.perf_counter)
    w2 = median_time(lambda: ours(full, 2), time.perf_counter)
    print(f"wall     : 1 thread {w1:.3f} s ({member_nodes / w1 / 1e6:.0f} M member-nodes/s), "
          f"2 threads {w2:.3f} s ({member_nodes / w2 / 1e6:.0f} M member-nodes/s), speedup {w1 / w2:.2f}")

    member_loops(full)
    balance(rng)

    # NumPy peer on a subset of the fill (it is slow), same inputs.
    pick = [0, 1, 2, 3, 4, 5]
    rho, offsets, z, zp = full
    parts = [(offsets[c], offsets[c + 1]) for c in pick]
    sub = (rho[pick], np.concatenate([[0], np.cumsum([hi - lo for lo, hi in parts])]),
           np.concatenate([z[lo:hi] for lo, hi in parts]), np.concatenate([zp[lo:hi] for lo, hi in parts]))
    ref = numpy_columns(sub)
    got = ours(sub, 1)
    agree = float(np.max(np.abs(got - ref)) / np.max(np.abs(ref)))
    t_np = median_time(lambda: numpy_columns(sub), time.thread_time)
    t_us = median_time(lambda: ours(sub, 1), time.thread_time)
    print(f"numpy    : {len(pick)} columns, {len(sub[2])} members: numpy {t_np:.3f} s, ours {t_us:.4f} s "
          f"(1 thread), ratio {t_np / t_us:.1f} (target >= 30); largest difference {agree:.1e} of the largest entry")


if __name__ == "__main__":
    main()
