"""The front door six_integrals, six_grid and the cut route's _tables.route_rows and
route_nodes over generated inputs.  Every call must end in a documented outcome:
rows of the documented shape (finite wherever the inputs lie in the documented
range), or TypeError, ValueError or MemoryError with a message that says what is
wrong (never a bare "std::bad_alloc").  The calls run in a child process under an
address-space limit, so that an input that asks for too much memory is refused
there instead of filling the machine, and with a deadline, so that a call that
never ends is named instead of hanging the run.  The inputs come from fixed seeds:
a failing case is the same case in every run, and its call is printed."""
import json
import math
import os
import select
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

# Set by the sanitizer build: its shadow memory cannot live under an address-space limit.
SANITIZED = os.environ.get("NEAR_INTERFACE_SANITIZED") == "1"

ROOM = 3 << 30       # address space a child may map beyond what it holds after its imports
BATCH_SECONDS = 120  # a batch takes a few seconds; the deadline only names a call that never ends

CHILD = textwrap.dedent(f"""
    import json, resource, sys, time
    import numpy as np
    import near_interface_accel as nia
    from near_interface_accel import _tables
    nan, inf = float("nan"), float("inf")
    with open("/proc/self/status") as f:
        mapped = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (mapped + {ROOM}, mapped + {ROOM}))
    names = {{"np": np, "nia": nia, "_tables": _tables, "nan": nan, "inf": inf}}
    for line in sys.stdin:
        case, call = json.loads(line)
        print(json.dumps(["begin", case]), flush=True)
        t0 = time.monotonic()
        try:
            out = eval(call, names)
        except BaseException as e:
            got = [type(e).__name__, str(e)[:400]]
        else:
            a = np.asarray(out)
            got = ["rows", list(a.shape), str(a.dtype), bool(np.isfinite(a).all())]
        print(json.dumps(["end", case, time.monotonic() - t0, got]), flush=True)
""")


def run_cases(cases):
    """{case id: (seconds, outcome)} for the calls of `cases` ({id: (call, ...)}), run in one
    child in order; fails naming the call that crashed the child or outlived the deadline."""
    proc = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        proc.stdin.write("".join(json.dumps([case, c[0]]) + "\n" for case, c in cases.items()))
        proc.stdin.close()
        results, current = {}, None
        deadline = time.monotonic() + BATCH_SECONDS
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
                pytest.fail(f"no end within {BATCH_SECONDS} s: {cases[current][0]}")
            line = proc.stdout.readline()
            if not line:
                break
            record = json.loads(line)
            if record[0] == "begin":
                current = record[1]
            else:
                results[record[1]] = (record[2], record[3])
                current = None
        code = proc.wait(timeout=30)
        if current is not None or code != 0:
            call = cases[current][0] if current is not None else "after the last call"
            pytest.fail(f"child ended with {code} during {call}: {proc.stderr.read()[-2000:]}")
        return results
    finally:
        proc.kill()
        proc.wait()


def documented(outcome, expect, shape):
    """None when `outcome` is documented for a case expecting `expect`, else what is wrong.
    expect: "rows" (inputs in the documented range: finite rows, or the ValueError of a
    tol that cannot be delivered there), "any" (rows of the shape, or a documented
    error), or an exception name with a message pattern the call must raise.  shape:
    the rows' shape, and their dtype when it is not complex128 (route_nodes' counts)."""
    dtype_wanted = "complex128"
    if shape and isinstance(shape[-1], str):
        shape, dtype_wanted = shape[:-1], shape[-1]
    kind = outcome[0]
    if isinstance(expect, tuple):
        name, pattern = expect
        if kind != name or not __import__("re").search(pattern, outcome[1]):
            return f"expected {name} matching {pattern!r}, got {outcome}"
        return None
    if kind == "rows":
        _, got_shape, dtype, finite = outcome
        if tuple(got_shape) != shape or dtype != dtype_wanted:
            return f"rows of shape {got_shape} and dtype {dtype}, not {shape} {dtype_wanted}"
        if expect == "rows" and not finite:
            return "NaN or infinite rows for inputs in the documented range"
        return None
    if kind not in ("TypeError", "ValueError", "MemoryError"):
        return f"undocumented {kind}: {outcome[1]}"
    message = outcome[1]
    if not message or message.startswith("std::"):
        return f"{kind} without a message saying what is wrong: {message!r}"
    if kind == "MemoryError" and not any(ch.isdigit() for ch in message):
        return f"MemoryError that does not say how much: {message!r}"
    if expect == "rows" and kind != "ValueError":
        return f"{kind} for inputs in the documented range: {message}"
    return None


def lit(x):
    """Python source for a value the child evaluates (nan and inf by name)."""
    if isinstance(x, complex):
        return f"complex({lit(x.real)}, {lit(x.imag)})"
    if isinstance(x, float):
        return "nan" if math.isnan(x) else ("inf" if x == math.inf else
                                            ("-inf" if x == -math.inf else repr(x)))
    if isinstance(x, (list, tuple)):
        return "[" + ", ".join(lit(v) for v in x) + "]"
    return repr(x)


def shaped(values, form):
    """Source for heights or distances in the forms callers pass them."""
    if form == "list":
        return lit(values)
    if form == "array":
        return f"np.array({lit(values)})"
    if form == "zero-d":
        return f"np.float64({lit(values[0])})"
    if form == "masked":
        return f"np.ma.masked_array({lit(values)}, mask=[i % 2 == 0 for i in range({len(values)})])"
    if form == "complex":
        return f"np.array({lit(values)}, dtype=complex)"
    raise AssertionError(form)


def pick(rng, choices):
    return choices[int(rng.integers(len(choices)))]


def log_uniform(rng, lo, hi):
    return float(10.0 ** rng.uniform(math.log10(lo), math.log10(hi)))


# Media: the documented range (k_p from 1e-3 to 64, Re k_m > 0 >= Im k_m, contrast
# |k_m| / k_p from 0.5 to 300), the cuts on one vertical line (Re k_m = k_p), weak
# contrast, and values outside (k_p <= 0, NaN, infinite, subnormal, huge).
def medium(rng):
    if rng.random() < 0.75:
        k_p = log_uniform(rng, 1e-3, 64.0)
        kind = pick(rng, ["lossy", "lossy", "lossless", "one-line", "weak"])
        if kind == "lossy":
            k_m = k_p * complex(log_uniform(rng, 0.5, 200.0), -log_uniform(rng, 1e-3, 50.0))
        elif kind == "lossless":
            k_m = complex(k_p * log_uniform(rng, 0.5, 200.0), 0.0)
        elif kind == "one-line":
            k_m = complex(k_p * pick(rng, [1.0, 1.0005, 1.0000001]), -k_p * log_uniform(rng, 0.1, 3.0))
        else:
            k_m = complex(k_p * (1.0 + rng.uniform(-1e-3, 1e-3)), -k_p * log_uniform(rng, 1e-6, 1e-2))
        ok = 0.5 <= abs(k_m) / k_p <= 300.0 and abs(k_m.imag) <= abs(k_m.real)
        return k_p, k_m, ok
    k_p = pick(rng, [0.0, -1.0, -1e-3, 1e-300, 1e-12, 1e-7, 1e300, math.nan, math.inf, 1.0])
    k_m = pick(rng, [4.58 - 0.98j, 1 - 1j, 1.0 + 0j, -2 - 0.5j, 2 + 0.5j, complex(math.nan, 0),
                     complex(1e300, -1.0), 3.0 - 1e-300j, 0j])
    return k_p, k_m, False


def geometry(rng, n, kmax):
    """n points (rho, z, zp) over distances rho kmax from 1e-3 to 1e5 and heights up to
    hundreds of wavelengths, on and off the interface."""
    rho = [pick(rng, [0.0, log_uniform(rng, 1e-3, 1e5) / kmax, log_uniform(rng, 1e-3, 1e5) / kmax])
           for _ in range(n)]
    z = [pick(rng, [0.0, log_uniform(rng, 1e-5, 500.0) / kmax]) for _ in range(n)]
    zp = [-pick(rng, [0.0, log_uniform(rng, 1e-5, 500.0) / kmax]) for _ in range(n)]
    for i in range(n):
        if rho[i] + z[i] - zp[i] == 0.0:
            z[i] = 0.1 / kmax
    return rho, z, zp


def front_door_case(rng):
    k_p, k_m, ok = medium(rng)
    kmax = max(abs(k_m), abs(k_p)) if np.isfinite(abs(k_m)) and np.isfinite(k_p) and \
        max(abs(k_m), abs(k_p)) > 0 else 1.0
    n = int(rng.integers(1, 4))
    rho, z, zp = geometry(rng, n, kmax)
    if rng.random() < 0.1:  # a height or distance outside the documented range
        pick(rng, [z, rho])[0] = pick(rng, [-1.0, math.nan, math.inf])
        ok = False
    tol = pick(rng, [1e-6, 1e-8, 1e-10, 1e-10, 1e-12]) if rng.random() < 0.9 else \
        pick(rng, [0.0, -1e-8, math.nan, 1e-2, 1e-13])
    ok = ok and 1e-12 <= tol <= 1e-2
    form = pick(rng, ["list", "array"] * 6 + ["zero-d", "masked", "complex"])
    call = (f"nia.six_integrals({lit(k_p)}, {lit(k_m)}, {shaped(rho, form)}, "
            f"{shaped(z, 'array')}, {shaped(zp, 'array')}, tol={lit(tol)})")
    # What the call must do, the first failing check deciding when several fail.
    if form in ("masked", "complex"):
        return call, ("TypeError", "rho") if ok else "any", (n, 6)
    if form == "zero-d" and n == 1:
        return call, ("ValueError", "must be 1-D") if ok else "any", (n, 6)
    if k_p <= 0:  # outside the documented media, whatever else fails: a refusal
        return call, ("ValueError", ""), None
    return call, "rows" if ok else "any", (n, 6)


def grid_case(rng):
    k_p, k_m, ok = medium(rng)
    kmax = max(abs(k_m), abs(k_p)) if np.isfinite(abs(k_m)) and np.isfinite(k_p) and \
        max(abs(k_m), abs(k_p)) > 0 else 1.0
    # Tables stay small: rho kmax up to 300, p up to 3.
    n_rho, n_z, n_zp = (int(rng.integers(0, 4)) for _ in range(3))
    rho = [pick(rng, [0.0, log_uniform(rng, 1e-3, 300.0) / kmax]) for _ in range(n_rho)]
    z = [log_uniform(rng, 1e-4, 3.0) / kmax for _ in range(n_z)]
    zp = [-log_uniform(rng, 1e-4, 3.0) / kmax for _ in range(n_zp)]
    lam_mult = pick(rng, [20.0, 20.0, 5.0, 1.5, 0.0, -1.0, math.nan, math.inf])
    p = int(rng.integers(-1, 4))
    n_g = int(rng.integers(0, 9))
    ok = ok and lam_mult in (20.0, 5.0) and p >= 0 and n_g > 0
    form = pick(rng, ["list", "array"] * 5 + ["zero-d"])
    gx, gw = (f"np.polynomial.legendre.leggauss({n_g})[{k}]" if n_g else "np.empty(0)"
              for k in (0, 1))
    call = (f"nia.six_grid({lit(k_p)}, {lit(k_m)}, {shaped(rho, form) if rho else '[]'}, "
            f"{lit(z)}, {lit(zp)}, {lit(lam_mult)}, {p}, 0.5, {gx}, {gw}, "
            f"n_threads={int(rng.integers(0, 3))}, progress=False)")
    if form == "zero-d" and rho:
        # The dimensions are checked right after conversion, before any value.
        return call, ("ValueError", "must be 1-D"), None
    return call, "rows" if ok else "any", (n_rho, n_z, n_zp, 6)


def route_case(rng):
    k_p, k_m, ok = medium(rng)
    kmax = max(abs(k_m), abs(k_p)) if np.isfinite(abs(k_m)) and np.isfinite(k_p) and \
        max(abs(k_m), abs(k_p)) > 0 else 1.0
    n_g = pick(rng, [16, 16, 32, 8, 0])
    gx, gw = (f"np.polynomial.legendre.leggauss({n_g})[{k}]" if n_g else "np.empty(0)"
              for k in (0, 1))
    n_cols = int(rng.integers(1, 3))
    rho = [log_uniform(rng, 1.0, 1e5) / kmax if rng.random() < 0.85 else
           pick(rng, [1e16, 1e-300, 0.0, math.nan]) for _ in range(n_cols)]
    sizes = [int(rng.integers(0, 3)) for _ in range(n_cols)]
    offsets = [0] + list(np.cumsum(sizes).tolist())
    # Heights within the route's growth cap dz^2 kmax / (2 rho) <= 16, and beyond it.
    z, zp = [], []
    for c, m in enumerate(sizes):
        reach = math.sqrt(2.0 * rho[c] * pick(rng, [16.0, 16.0, 64.0, 100.0]) / kmax) \
            if np.isfinite(rho[c]) and rho[c] > 0 else 1.0
        for _ in range(m):
            z.append(rng.uniform(0.0, 0.5) * reach)
            zp.append(-rng.uniform(0.0, 0.5) * reach)
    # The levels the front door lays the route for, and tolerances outside its range.
    tol = pick(rng, [1e-6, 1e-8, 1e-10, 1e-12, 1e-12, 1e-16, 0.5])
    if rng.random() < 0.5:
        dz = [log_uniform(rng, 1e-3, 1e3) / kmax for _ in range(n_cols)]
        call = (f"_tables.route_nodes(np.array({lit(rho)}), {lit(k_p)}, {lit(k_m)}, "
                f"np.array({lit(dz)}), {gx}, {gw}, {lit(tol)})")
        return call, "any", (n_cols, "float64")
    call = (f"_tables.route_rows({lit(k_p)}, {lit(k_m)}, np.array({lit(rho)}), "
            f"np.array({offsets}, dtype=np.int64), np.array({lit(z)}), np.array({lit(zp)}), "
            f"{gx}, {gw}, {lit(tol)}, {int(rng.integers(0, 3))})")
    # Rows the route returns have passed its checks: they must hold values.
    return call, "rows", (len(z), 6)


SURFACES = {"six_integrals": front_door_case, "six_grid": grid_case, "route": route_case}
BATCH = 30     # calls per child
SEEDS = {"six_integrals": [11, 12, 13], "six_grid": [21, 22], "route": [31, 32]}


def batch(surface, seed):
    """{case id: (call, expect, shape)} of one seed."""
    rng = np.random.default_rng(seed)
    return {f"{surface}-{seed}-{i}": SURFACES[surface](rng) for i in range(BATCH)}


CALL_SECONDS = 10.0  # the slowest documented call here takes about 0.3 s


def check(cases):
    results = run_cases(cases)
    wrong = []
    for case, (call, expect, shape) in cases.items():
        seconds, outcome = results[case]
        problem = documented(outcome, expect, shape)
        if problem is None and seconds > CALL_SECONDS:
            problem = f"took {seconds:.1f} s"
        if problem is not None:
            wrong.append(f"{case}: {call}\n    {problem}")
    assert not wrong, "\n".join(wrong)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory needs an unlimited address space")
@pytest.mark.parametrize("surface, seed", [(s, seed) for s, seeds in SEEDS.items() for seed in seeds],
                         ids=[f"{s}-{seed}" for s, seeds in SEEDS.items() for seed in seeds])
def test_generated_calls_end_in_documented_outcomes(surface, seed):
    check(batch(surface, seed))
