"""Calls that must end well: Ctrl-C during either entry point, calls in a forked
child, column tables too large for memory, and inputs for which the integrals
have no value.  Calls that could hang or crash run in a child process with a
deadline."""
import contextlib
import math
import multiprocessing
import os
import re
import select
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import _near_interface_accel as accel
import _near_interface_testing as nt

GX, GW = np.polynomial.legendre.leggauss(16)
NAN, INF = float("nan"), float("inf")

# Set by the sanitizer build: its shadow memory cannot live under an address-space limit.
SANITIZED = os.environ.get("NEAR_INTERFACE_SANITIZED") == "1"

CHILD_PRELUDE = """
import os, signal, sys, time, numpy as np, _near_interface_accel as accel
gx, gw = np.polynomial.legendre.leggauss(16)
# Python keeps SIGINT ignored when it starts with it ignored (a background job).
signal.signal(signal.SIGINT, signal.default_int_handler)

def small():
    return accel.near_interface_six_batch(1.0, 2 - 0.1j, [1.0, 3.0], [0.1, 0.2], [-0.1, -0.3],
                                          1e-8, 20.0, 40, 0.5, gx, gw)

def busy_ticks():
    # CPU ticks of every thread of this process (utime + stime).
    total = 0
    for task in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{task}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total
"""

# Calls that run for minutes, hours, or (rtol < 0 with a huge depth) forever.
ENDLESS = {
    # rtol < 0 refines to the depth budget; the unbounded recursion overflowed the stack.
    "batch-negative-rtol-huge-depth":
        "accel.near_interface_six_batch(1.0, 2 - 0.1j, [1.0], [0.1], [-0.1], -1.0, 10.0, "
        "10**6, 0.5, gx, gw)",
    # Rounding never lets the error estimate fall below 1e-15: 2^40 panels per section.
    "batch-rtol-below-rounding":
        "accel.near_interface_six_batch(1.0, 4.58 - 0.98j, [0.5, 1.0, 2.0], [0.1] * 3, "
        "[-0.2] * 3, 1e-15, 20.0, 40, 0.5, gx, gw)",
    # One column, one member, p = 16: nearly all the time goes to building the table.
    "columns-table-build":
        "accel.near_interface_six_columns(1.0, 4.58 - 0.98j, [1.0], [0, 1], [0.5], [-0.2], "
        "20.0, 16, 0.5, 0, gx, gw)",
    # One column of 200,000 members: its members are spread over the team.
    "columns-big-column":
        "accel.near_interface_six_columns(1.0, 4.58 - 0.98j, [1.0], [0, 200000], "
        "np.full(200000, 0.3), np.full(200000, -0.2), 20.0, 6, 0.5, 0, gx, gw)",
    # 4,000 columns of 50 members: whole columns per thread.
    "columns-many-small":
        "accel.near_interface_six_columns(1.0, 4.58 - 0.98j, np.linspace(0.1, 30.0, 4000), "
        "np.arange(0, 200001, 50), np.full(200000, 0.3), np.full(200000, -0.2), 20.0, 6, "
        "0.5, 0, gx, gw)",
}


@contextlib.contextmanager
def child(code, env=None):
    """A Python child running code, killed on the way out whatever happened."""
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env={**os.environ, **(env or {})})
    try:
        yield proc
    finally:
        proc.kill()
        proc.wait()


def read_line(proc, deadline):
    """The child's next output line, or None when the deadline passes first."""
    fd = proc.stdout.fileno()
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        chunk = os.read(fd, 1)
        if not chunk:
            return line.decode() or None
        line += chunk
    return line.decode().strip()

def interrupt_when_started(proc, delay, within=3.0):
    """Sends SIGINT `delay` seconds after the child prints "start"; the child must
    print "interrupted" within `within` seconds (by default 3 s: well under a second
    on an idle machine, the bound leaves room for a loaded one), then "idle" and
    "same" (its next call works and gives the rows it gave before), and exit
    normally.  Returns the seconds from the signal to "interrupted"."""
    assert read_line(proc, time.monotonic() + 120) == "start"
    time.sleep(delay)
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    answer = read_line(proc, sent + 10.0)
    took = time.monotonic() - sent
    if answer is None:
        proc.kill()
        pytest.fail("no answer to SIGINT: " + proc.communicate()[1].decode()[-2000:])
    assert answer == "interrupted", answer
    assert took < within, f"KeyboardInterrupt {took:.3f} s after the signal"
    assert read_line(proc, time.monotonic() + 30) == "idle"
    assert read_line(proc, time.monotonic() + 30) == "same"
    assert proc.wait(timeout=30) == 0
    return took



SMALL_WORKER_STACKS = {"OMP_STACKSIZE": "256K"}


@pytest.mark.parametrize("call, env", [(call, None) for call in ENDLESS.values()] + [
    (ENDLESS["batch-negative-rtol-huge-depth"], SMALL_WORKER_STACKS),
    # Millions of triples: the SIGINT lands while the arguments are still being checked.
    ("accel.near_interface_six_batch(1.0, 4.58 - 0.98j, np.ones(5_000_000), "
     "np.full(5_000_000, 0.1), np.full(5_000_000, -0.2), 1e-15, 20.0, 40, 0.5, gx, gw)", None),
], ids=list(ENDLESS) + ["batch-negative-rtol-small-worker-stacks", "batch-during-checks"])
def test_sigint_interrupts_the_call(call, env):
    code = CHILD_PRELUDE + textwrap.dedent(f"""
        before = small()
        print("start", flush=True)
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        else:
            print("returned", flush=True)
        # No thread may still be working: the process burns almost no CPU now.
        t0 = busy_ticks(); time.sleep(0.5); spent = busy_ticks() - t0
        print("idle" if spent <= 15 else f"busy {{spent}}", flush=True)
        after = small()
        print("same" if np.array_equal(before, after) else "differs", flush=True)
    """)
    with child(code, env) as proc:
        interrupt_when_started(proc, 0.0 if "5_000_000" in call else 1.0)


# A column fill whose tables hold about 42 million nodes each (rho = 3000,
# lam_mult 20, p = 6, 16-point rule: 7.4 GB per table): three columns one after
# the other on one thread, so that one table is held at a time.  Laying each
# section's nodes, sizing and filling the kernel lists and evaluating the member
# each run for a second or more; signals at these delays land in different ones
# (the zero-fill of the kernel lists, 2.6 to 4 s, and the copies of the node
# lists, 0.8 s, once let a signal wait for up to 7 s).
GIANT_FILL = ("accel.near_interface_six_columns(1.0, 4.58 - 0.98j, [3000.0] * 3, [0, 1, 2, 3], "
              "[0.5] * 3, [-0.2] * 3, 20.0, 6, 0.5, 1, gx, gw)")


def giant_table_bytes():
    return nt.column_table_nodes(3000.0, 1.0, 4.58 - 0.98j, 0.7, 20.0, 6, 16) * \
        nt.table_bytes_per_node()


@pytest.mark.skipif(SANITIZED, reason="the sanitized build maps shadow memory beside a 7.4 GB "
                    "table and runs each phase several times slower")
@pytest.mark.parametrize("delay", [0.5, 2.0, 5.0, 8.0], ids=["0.5s", "2s", "5s", "8s"])
def test_sigint_interrupts_a_giant_table_in_every_phase(delay):
    need = giant_table_bytes()
    assert 7.0e9 < need < 7.8e9
    budget = nt.table_memory_budget()
    if need > (budget - nt.table_memory_margin(budget, 0)) - (1 << 30):
        pytest.skip(f"{need / 1e9:.1f} GB table, {budget / 1e9:.1f} GB of memory available")
    code = CHILD_PRELUDE + textwrap.dedent(f"""
        before = small()
        print("start", flush=True)
        try:
            {GIANT_FILL}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        except MemoryError as e:
            print("MemoryError", e, flush=True)
        else:
            print("returned", flush=True)
        t0 = busy_ticks(); time.sleep(0.5); spent = busy_ticks() - t0
        print("idle" if spent <= 15 else f"busy {{spent}}", flush=True)
        after = small()
        print("same" if np.array_equal(before, after) else "differs", flush=True)
    """)
    with child(code) as proc:
        interrupt_when_started(proc, delay, within=0.5)


def test_sigint_handler_of_the_program_is_kept():
    # A program's own SIGINT handler runs for a SIGINT during a call, and is
    # still installed after it.
    code = CHILD_PRELUDE + textwrap.dedent(f"""
        import signal
        seen = []
        def handler(signum, frame):
            seen.append(signum)
            raise RuntimeError("handled")
        signal.signal(signal.SIGINT, handler)
        print("start", flush=True)
        try:
            {ENDLESS["batch-rtol-below-rounding"]}
        except RuntimeError as e:
            print(str(e), flush=True)
        print("kept" if signal.getsignal(signal.SIGINT) is handler and seen else "lost",
              flush=True)
    """)
    with child(code) as proc:
        assert read_line(proc, time.monotonic() + 120) == "start"
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        assert read_line(proc, time.monotonic() + 10) == "handled"
        assert read_line(proc, time.monotonic() + 10) == "kept"


def test_sigint_handler_that_returns_lets_the_call_finish():
    # A handler that does not raise means "go on": the call is run again and
    # returns the rows it would have returned without the signal.
    code = CHILD_PRELUDE + textwrap.dedent("""
        import signal
        seen = []
        signal.signal(signal.SIGINT, lambda signum, frame: seen.append(signum))
        rho = np.linspace(0.0, 30.0, 3000)
        args = (1.0, 4.58 - 0.98j, rho, np.full(rho.size, 0.1), np.full(rho.size, -0.2),
                1e-10, 20.0, 40, 0.5, gx, gw)
        print("start", flush=True)
        rows = accel.near_interface_six_batch(*args)
        print("seen" if seen else "not seen", flush=True)
        print("same" if np.array_equal(rows, accel.near_interface_six_batch(*args)) else "differs",
              flush=True)
    """)
    with child(code) as proc:
        assert read_line(proc, time.monotonic() + 120) == "start"
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        assert read_line(proc, time.monotonic() + 120) == "seen"
        assert read_line(proc, time.monotonic() + 120) == "same"


def test_refinement_fits_small_thread_stacks():
    # rtol < 0 bisects to the depth bound: about 1.6 MB of recursion on a large
    # stack.  A thread with a small stack stops bisecting before its stack ends.
    code = textwrap.dedent("""
        import threading, numpy as np, _near_interface_testing as nt
        gx, gw = np.polynomial.legendre.leggauss(4)
        print(nt.deep_refinement(10000, gx, gw)[1], flush=True)
        for kib in (256, 512):
            threading.stack_size(kib * 1024)
            out = []
            worker = threading.Thread(target=lambda: out.append(nt.deep_refinement(10000, gx, gw)))
            worker.start()
            worker.join()
            print(out[0][1], flush=True)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    main, small, medium = (int(v) for v in done.stdout.split())
    assert main > nt.max_bisections() * 500   # every level on the main thread's stack
    assert small < 256 * 1024 and medium < 512 * 1024


def batch_rows():
    rho = np.linspace(0.0, 5.0, 12)
    return accel.near_interface_six_batch(1.0, 4.58 - 0.98j, rho, np.full(12, 0.3),
                                          np.full(12, -0.2), 1e-8, 20.0, 40, 0.5, GX, GW)


def column_rows():
    # One big column (spread over the team) and small ones.
    offsets = np.array([0, 300, 301, 305])
    z = np.linspace(0.0, 1.0, 305)
    return accel.near_interface_six_columns(1.0, 4.58 - 0.98j, [0.7, 2.0, 0.0], offsets, z,
                                            -z[::-1] - 0.01, 20.0, 2, 0.5, 0, GX, GW)


def both_rows(_=None):
    return batch_rows(), column_rows()


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded")
def test_call_in_forked_child_after_parallel_calls():
    parent = both_rows()  # starts the thread team in this process
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # child: report the rows through the pipe and leave at once
        try:
            data = b"".join(np.ascontiguousarray(r).tobytes() for r in both_rows())
            with os.fdopen(write_end, "wb") as out:
                out.write(data)
        finally:
            os._exit(0)
    os.close(write_end)
    received = b""
    deadline = time.monotonic() + 120
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                pytest.fail("the forked child did not finish its calls")
            chunk = os.read(read_end, 1 << 16)
            if not chunk:
                break
            received += chunk
    finally:
        os.close(read_end)
        if os.waitpid(pid, os.WNOHANG) == (0, 0):
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    expected = b"".join(np.ascontiguousarray(r).tobytes() for r in parent)
    assert received == expected


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded")
def test_fork_pool_after_parallel_calls():
    parent = both_rows()
    with multiprocessing.get_context("fork").Pool(2) as pool:
        results = pool.map_async(both_rows, range(3)).get(timeout=120)
    for batch, columns in results:
        np.testing.assert_array_equal(batch, parent[0])
        np.testing.assert_array_equal(columns, parent[1])


def table_gb(rho, p, dz=0.7, k_m=4.58 - 0.98j):
    return nt.column_table_nodes(rho, 1.0, k_m, dz, 20.0, p, 16) * nt.table_bytes_per_node() / 1e9


def test_table_size_known_before_building():
    # The count never falls short of the table built, and is close to it.
    gx, gw = np.polynomial.legendre.leggauss(8)
    for rho, dz, lam_mult, p in [(0.0, 0.5, 20.0, 0), (0.3, 0.01, 20.0, 2), (7.0, 0.0, 20.0, 1),
                                 (100.0, 3.0, 1.1, 0), (1.0, 100.0, 20.0, 2), (2.0, 0.2, 0.5, 1)]:
        built = len(nt.column_table(rho, 1.0, 2 - 0.1j, dz, lam_mult, p, 0.5, gx, gw)["nodes"])
        counted = nt.column_table_nodes(rho, 1.0, 2 - 0.1j, dz, lam_mult, p, 8)
        assert built <= counted <= 1.25 * built + 64


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory needs an unlimited address space")
@pytest.mark.parametrize("rho, p", [(1e5, 3), (1.0, 16)], ids=["rho-1e5", "p-16"])
def test_oversized_tables_refused_at_once(rho, p):
    assert table_gb(rho, p) > 2.2  # more than the child may map
    code = textwrap.dedent(f"""
        import resource, time, numpy as np, _near_interface_accel as accel
        gx, gw = np.polynomial.legendre.leggauss(16)
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        t0 = time.monotonic()
        try:
            accel.near_interface_six_columns(1.0, 4.58 - 0.98j, [{rho!r}], [0, 1], [0.5], [-0.2],
                                             20.0, {p}, 0.5, 0, gx, gw)
        except MemoryError as e:
            print(f"{{time.monotonic() - t0:.3f}} {{e}}")
        else:
            print("no MemoryError")
        out = accel.near_interface_six_columns(1.0, 4.58 - 0.98j, [1.0], [0, 1], [0.5], [-0.2],
                                               20.0, 2, 0.5, 0, gx, gw)
        print("next call works" if np.isfinite(out).all() else "next call failed")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    first, second = done.stdout.strip().splitlines()
    took, message = first.split(" ", 1)
    assert float(took) < 0.5, first
    assert re.fullmatch(r"column tables need \S+ GB at once \(1 table, the largest \S+ GB\), "
                        r"more than the \S+ GB of memory available", message), message
    assert second == "next call works"


def test_table_larger_than_the_machine_refused_without_limit():
    need = table_gb(1e5, 3)
    if need * 1e9 <= nt.table_memory_budget():
        pytest.skip("this machine could hold the table")
    t0 = time.monotonic()
    with pytest.raises(MemoryError, match=r"column tables need 30\.7 GB at once"):
        accel.near_interface_six_columns(1.0, 4.58 - 0.98j, [1e5], [0, 1], [0.5], [-0.2], 20.0,
                                         3, 0.5, 1, GX, GW)
    assert time.monotonic() - t0 < 1.0


# Inputs that leave the integrals without a value.  The batch path gives NaN rows;
# the column path did too where its table was finite and laid, but gave exact
# zeros where every exponent was NaN, and ran out of memory on an infinite table.
UNDEFINED = {
    "k_p-nan": dict(k_p=NAN),
    "re-k_m-nan": dict(k_m=complex(NAN, -0.1)),
    "im-k_m-nan": dict(k_m=complex(2.0, NAN)),
    "k_p-minus-inf": dict(k_p=-INF),
    "im-k_m-minus-inf": dict(k_m=complex(2.0, -INF)),
    "k_p-inf": dict(k_p=INF),
    "re-k_m-inf": dict(k_m=complex(INF, -0.1)),
    "im-k_m-inf": dict(k_m=complex(2.0, INF)),
    # With z = zp = 0 nothing pulls the real section in: it never ends.
    "lam_mult-inf-touching": dict(lam_mult=INF, geometries=[(1.0, 0.0, 0.0), (2.0, 0.0, 0.0)]),
}
GEOMETRIES = [(1.0, 0.1, -0.1), (0.0, 0.1, -0.1), (1.0, 0.0, 0.0)]


def side_by_side(k_p=1.0, k_m=2.0 - 0.1j, lam_mult=20.0, geometries=GEOMETRIES):
    rho, z, zp = (np.array(v) for v in zip(*geometries))
    gx, gw = np.polynomial.legendre.leggauss(8)
    batch = accel.near_interface_six_batch(k_p, k_m, rho, z, zp, 1e-6, lam_mult, 12, 0.5, gx, gw)
    columns = accel.near_interface_six_columns(k_p, k_m, rho, np.arange(len(rho) + 1), z, zp,
                                               lam_mult, 1, 0.5, 0, gx, gw)
    return batch, columns


@pytest.mark.parametrize("over", list(UNDEFINED.values()), ids=list(UNDEFINED))
def test_undefined_integrals_give_nan_rows_on_both_paths(over):
    batch, columns = side_by_side(**over)
    for rows in (batch, columns):
        assert np.isnan(rows.real).all() and np.isnan(rows.imag).all()


def test_rows_that_really_vanish_stay_zero():
    # A source 10,000 below a lossy ground: e^(-Re gamma_m |zp|) is below e^-9000,
    # so the integrals are 0 in double precision on both paths.
    batch, columns = side_by_side(k_m=4.58 - 0.98j, geometries=[(1.0, 0.1, -1e4)])
    assert np.all(columns == 0)
    assert np.abs(batch).max() < 1e-300


def unaligned(values, dtype=np.float64):
    """A C-contiguous copy of values that starts one byte past an aligned address."""
    values = np.asarray(values, dtype=dtype)
    raw = np.zeros(values.nbytes + 1, dtype=np.uint8)
    out = raw[1:].view(dtype)
    out[:] = values
    assert out.flags.c_contiguous and not out.flags.aligned
    return out


def test_unaligned_arrays_give_the_same_rows():
    # Arrays from pickled or raw buffers can be unaligned; reading them through
    # typed pointers was undefined (the sanitizer build reports it).
    rho, z, zp = [0.0, 1.0, 2.5], [0.1, 0.0, 0.3], [-0.2, -0.1, 0.0]
    args = (1.0, 4.58 - 0.98j)
    batch = accel.near_interface_six_batch(*args, rho, z, zp, 1e-8, 20.0, 40, 0.5, GX, GW)
    moved = accel.near_interface_six_batch(*args, unaligned(rho), unaligned(z), unaligned(zp),
                                           1e-8, 20.0, 40, 0.5, unaligned(GX), unaligned(GW))
    np.testing.assert_array_equal(moved, batch)
    columns = accel.near_interface_six_columns(*args, rho, [0, 1, 2, 3], z, zp, 20.0, 2, 0.5, 0,
                                               GX, GW)
    moved = accel.near_interface_six_columns(*args, unaligned(rho),
                                             unaligned([0, 1, 2, 3], np.int64), unaligned(z),
                                             unaligned(zp), 20.0, 2, 0.5, 0, unaligned(GX),
                                             unaligned(GW))
    np.testing.assert_array_equal(moved, columns)


# A child that limits its address space and leaves `left` MB of it, with a
# ballast array mapped (never written) to take the rest.
LIMITED_PRELUDE = """
import resource, time, numpy as np, _near_interface_accel as accel
gx, gw = np.polynomial.legendre.leggauss(16)
LIMIT = 2 << 30

def vmsize():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))

def leave(mb):
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))
    return np.empty(LIMIT - vmsize() - (mb << 20), dtype=np.uint8)
"""

THREAD_ROOM_CALLS = {
    "batch": "accel.near_interface_six_batch(1.0, 2 - 0.1j, [1.0], [0.1], [-0.1], 1e-8, 20.0, 40, "
             "0.5, gx, gw)",
    "columns": "accel.near_interface_six_columns(1.0, 2 - 0.1j, [1.0, 2.0], [0, 1, 3], "
               "[0.1, 0.2, 0.4], [-0.1, -0.3, -0.2], 20.0, 3, 0.5, 0, gx, gw)",
}


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory needs an unlimited address space")
@pytest.mark.parametrize("entry", list(THREAD_ROOM_CALLS))
@pytest.mark.parametrize("left_mb, threads", [(8, None), (40, "8")], ids=["8MB-default", "40MB-8"])
def test_no_room_for_threads_runs_on_the_calling_thread(entry, left_mb, threads):
    # The first parallel call of a process with no room left for its threads'
    # stacks: the OpenMP runtime printed "Thread creation failed" and ended the
    # process.  The call must give its rows (or raise MemoryError) instead.
    code = LIMITED_PRELUDE + textwrap.dedent(f"""
        ballast = leave({left_mb})
        try:
            rows = {THREAD_ROOM_CALLS[entry]}
        except MemoryError as e:
            print("MemoryError", e)
        else:
            print("rows", np.ascontiguousarray(rows).tobytes().hex())
    """)
    env = {**os.environ, "OMP_NUM_THREADS": threads} if threads else None
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120, env=env)
    assert done.returncode == 0, done.stderr[-2000:]
    kind, value = done.stdout.split(" ", 1)
    if kind == "rows":
        np.testing.assert_array_equal(np.frombuffer(bytes.fromhex(value.strip()), np.complex128),
                                      eval(THREAD_ROOM_CALLS[entry], {"accel": accel, "gx": GX,
                                                                      "gw": GW}).ravel())
    else:
        assert kind == "MemoryError", done.stdout


# Each ran for minutes to hours at depth 40: the rule bisected an integrand of
# rounding noise to its depth budget, in a detour segment (k_p = -k_m makes
# gamma_p + gamma_m vanish) or in a tail panel ahead of a NaN one (lam_mult < 0
# sends the rays backwards into overflow), while the row was bound to be NaN.
NAN_ROW_CALLS = {
    "k_p-minus-k_m": "accel.near_interface_six_batch(-1.0, 1 + 0j, [1.0], [0.1], [-0.1], 1e-8, "
                     "20.0, 40, 0.5, gx, gw)",
    "lam_mult-negative": "accel.near_interface_six_batch(1.0, 2 - 0.1j, [3.14], [1.95], [-1.82], "
                         "1e-8, -20.0, 40, 0.5, gx, gw)",
}


@pytest.mark.parametrize("call", list(NAN_ROW_CALLS.values()), ids=list(NAN_ROW_CALLS))
def test_rows_bound_to_be_nan_end_without_refining_noise(call):
    code = textwrap.dedent(f"""
        import numpy as np, _near_interface_accel as accel
        gx, gw = np.polynomial.legendre.leggauss(16)
        rows = {call}
        print("nan" if np.isnan(rows.real).all() and np.isnan(rows.imag).all() else rows)
    """)
    # About 0.02 s now; the deadline only tells an end from an endless call.
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "nan"


@pytest.mark.parametrize("call", [
    NAN_ROW_CALLS["k_p-minus-k_m"].replace(", 40, ", ", 8, "),
    NAN_ROW_CALLS["lam_mult-negative"].replace(", 40, ", ", 8, "),
    # rtol = 0: no finite tail goes quiet, but a tail whose total is NaN does.
    NAN_ROW_CALLS["k_p-minus-k_m"].replace("1e-8, 20.0, 40", "0.0, 20.0, 4"),
], ids=["k_p-minus-k_m-depth-8", "lam_mult-negative-depth-8", "rtol-0"])
def test_rows_bound_to_be_nan_keep_their_shallow_value(call):
    # At a small depth these calls finished before, with NaN rows.
    rows = eval(call, {"accel": accel, "gx": GX, "gw": GW})
    assert np.isnan(rows.real).all() and np.isnan(rows.imag).all()


MB = 1 << 20


@pytest.mark.parametrize("bytes_, budget, stacks, held, fits", [
    (900 * MB, 1000 * MB, 0, 0, True),              # a tenth of the budget is kept back
    (901 * MB, 1000 * MB, 0, 0, False),
    (892 * MB, 1000 * MB, 8 * MB, 0, True),         # and the team's stacks
    (893 * MB, 1000 * MB, 8 * MB, 0, False),
    (400 * MB, 1000 * MB, 0, 500 * MB, True),       # and what running calls hold
    (401 * MB, 1000 * MB, 0, 500 * MB, False),
    (NAN, 1000 * MB, 0, 0, False),
    (1e15, INF, 0, 0, True),                        # nothing could be read: no limit
    (0.0, 0.0, 0, 0, True),
], ids=["tenth-fits", "tenth-over", "stacks-fit", "stacks-over", "held-fits", "held-over",
        "nan", "no-budget", "nothing-needed"])
def test_table_reservation_counts_margin_and_running_calls(bytes_, budget, stacks, held, fits):
    # The test module reserves in the process's one ledger; no call runs meanwhile.
    assert nt.table_bytes_reserved() == 0
    with contextlib.ExitStack() as stack:
        if held:
            stack.enter_context(nt.reserve_table_bytes(held, INF, 0))
        assert nt.table_bytes_reserved() == held
        got = nt.reserve_table_bytes(bytes_, budget, stacks)
        assert (got is not None) == fits
        if got is not None:
            assert nt.table_bytes_reserved() == held + math.ceil(bytes_)
            got.release()
            got.release()  # a second release gives nothing back
    assert nt.table_bytes_reserved() == 0


# A column whose table takes about `mb` MB (rho found by bisection on the count).
SIZED_COLUMN = """
import _near_interface_testing as nt

def sized_rho(mb, p=9):
    lo, hi = 0.0, 1e4
    for _ in range(60):
        mid = 0.5 * (lo + hi)
        size = nt.column_table_nodes(mid, 1.0, 4.58 - 0.98j, 0.7, 20.0, p, 16) * nt.table_bytes_per_node()
        lo, hi = (mid, hi) if size < mb * (1 << 20) else (lo, mid)
    return hi

def column(rho, p=9, columns=1):
    return accel.near_interface_six_columns(1.0, 4.58 - 0.98j, [rho] * columns,
                                            list(range(columns + 1)), [0.5] * columns,
                                            [-0.2] * columns, 20.0, p, 0.5, 1, gx, gw)

def rss():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmRSS:"))
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory needs an unlimited address space")
def test_concurrent_calls_share_one_memory_budget():
    # Two calls on two threads, each with a table that fits alone and not
    # together: while the first builds its table, the second is refused before
    # building anything; once the first has returned, the second runs.
    code = LIMITED_PRELUDE + SIZED_COLUMN + textwrap.dedent("""
        import threading
        ballast = leave(480)
        budget = nt.table_memory_budget()
        rho = sized_rho(0.6 * (budget - nt.table_memory_margin(budget, 8 << 20)) / (1 << 20))
        first = []
        before = rss()
        worker = threading.Thread(target=lambda: first.append(column(rho)))
        worker.start()
        # The first call's table grows only after its check has passed.
        deadline = time.monotonic() + 60
        while rss() - before < (32 << 20) and worker.is_alive() and time.monotonic() < deadline:
            time.sleep(0.001)
        try:
            column(rho)
        except MemoryError as e:
            print("second", e, flush=True)
        else:
            print("second ran", flush=True)
        worker.join()
        print("first", "rows" if first and np.isfinite(first[0]).all() else "failed", flush=True)
        print("again", "rows" if np.isfinite(column(rho)).all() else "failed", flush=True)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    second, first, again = done.stdout.strip().splitlines()
    assert re.fullmatch(r"second column tables need \S+ GB at once \(\d+ tables?, the largest "
                        r"\S+ GB\), more than the \S+ GB of memory available \(\S+ GB more is "
                        r"held by running calls\)", second), second
    assert first == "first rows"
    assert again == "again rows"


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory needs an unlimited address space")
def test_tables_near_the_budget_refused_before_building():
    # Tables of 0.99 of the budget passed the check and ran out of memory
    # seconds into the build; the margin refuses them at once, with the size.
    code = LIMITED_PRELUDE + SIZED_COLUMN + textwrap.dedent("""
        ballast = leave(400)
        rho = sized_rho(0.99 * nt.table_memory_budget() / (1 << 20))
        try:
            column(rho)
        except MemoryError as e:
            print(e)
        else:
            print("no MemoryError")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert re.fullmatch(r"column tables need 0\.\d+ GB at once \(1 table, the largest 0\.\d+ "
                        r"GB\), more than the \S+ GB of memory available", done.stdout.strip()), \
        done.stdout


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory needs an unlimited address space")
def test_sigint_gives_the_tables_back():
    # A call stopped by Ctrl-C while it builds its tables gives their memory
    # back: a call needing most of the room runs afterwards.
    code = CHILD_PRELUDE + LIMITED_PRELUDE + SIZED_COLUMN + textwrap.dedent("""
        ballast = leave(480)
        budget = nt.table_memory_budget()
        rho = sized_rho(0.6 * (budget - nt.table_memory_margin(budget, 0)) / (1 << 20))
        print("start", flush=True)
        try:
            column(rho, columns=200)  # one table after another, for minutes
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        print("again", "rows" if np.isfinite(column(rho)).all() else "failed", flush=True)
    """)
    with child(code) as proc:
        assert read_line(proc, time.monotonic() + 120) == "start"
        time.sleep(1.0)
        proc.send_signal(signal.SIGINT)
        assert read_line(proc, time.monotonic() + 30) == "interrupted"
        assert read_line(proc, time.monotonic() + 60) == "again rows"


def test_every_module_reserves_in_one_ledger():
    # Each module links its own copy of the core; all reserve in the ledger the
    # first one loaded published.  A reservation held through the test module
    # leaves no room to the extension's column call nor to the package's grid call.
    import near_interface_accel as nia
    from near_interface_accel import _tables
    small = dict(k_p=1.0, k_m=4.58 - 0.98j, rho=[1.0], offsets=[0, 1], z=[0.5], zp=[-0.2],
                 lam_mult=20.0, p=2, detour=0.5, n_threads=1, gx=GX, gw=GW)
    grid = dict(k_p=1.0, k_m=4.58 - 0.98j, rho=[1.0], z=[0.5], zp=[-0.2], lam_mult=20.0, p=2,
                detour=0.5, gx=GX, gw=GW, n_threads=1)
    held_message = (r"column tables need \S+ GB at once \(1 table, the largest \S+ GB\), more "
                    r"than the 0 GB of memory available "
                    r"\(7\.21e\+07 GB more is held by running calls\)")
    with nt.reserve_table_bytes(1e18, INF, 0):  # entered as its largest entry, 2^56 bytes
        assert _tables.table_room(1) == 0
        with pytest.raises(MemoryError, match=held_message):
            accel.near_interface_six_columns(**small)
        with pytest.raises(MemoryError, match=held_message):
            nia.six_grid(**grid)
    assert nt.table_bytes_reserved() == 0 and _tables.table_room(1) > 0
    np.testing.assert_allclose(nia.six_grid(**grid)[0, 0, 0],
                               accel.near_interface_six_columns(**small)[0], rtol=1e-12)


# Two calls on two threads, one through each module: the first's table takes
# 0.6 of the room (its check passed), the second's as much.
GRID_AND_COLUMN = """
import threading
import near_interface_accel as nia

def grid(rho, p=9):
    return nia.six_grid(1.0, 4.58 - 0.98j, [rho], [0.5], [-0.2], 20.0, p, 0.5, gx, gw,
                        n_threads=1, progress=False)

def need_gb(kind, rho, p=9):
    # What each call claims: the column path its table, the grid its table with a
    # live-list entry per node and one thread's product scratch.
    nodes = nt.column_table_nodes(rho, 1.0, 4.58 - 0.98j, 0.7, 20.0, p, 16)
    need = nodes * nt.table_bytes_per_node()
    if kind == "grid":
        need = nodes * (nt.table_bytes_per_node() + 8.0) + 24 * (1 << 20)
    return f"{need / 1e9:.3g}"
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory needs an unlimited address space")
@pytest.mark.parametrize("first, second", [("grid", "column"), ("column", "grid")],
                         ids=["grid-then-column", "column-then-grid"])
def test_grid_and_column_calls_at_once_share_one_budget(first, second):
    # While a call of one module builds its table, a call of the other whose table
    # does not fit beside it is refused before it builds, with the first's claim in
    # its message; once the first has returned, the second runs.
    code = LIMITED_PRELUDE + SIZED_COLUMN + GRID_AND_COLUMN + textwrap.dedent(f"""
        ballast = leave(480)
        budget = nt.table_memory_budget()
        rho = sized_rho(0.6 * (budget - nt.table_memory_margin(budget, 8 << 20)) / (1 << 20))
        calls = {{"grid": lambda: grid(rho), "column": lambda: column(rho)}}
        print("held", need_gb("{first}", rho), flush=True)
        done = []
        before = rss()
        worker = threading.Thread(target=lambda: done.append(calls["{first}"]()))
        worker.start()
        # The first call's table grows only after its check has passed.
        deadline = time.monotonic() + 60
        while rss() - before < (32 << 20) and worker.is_alive() and time.monotonic() < deadline:
            time.sleep(0.001)
        t0 = time.monotonic()
        try:
            calls["{second}"]()
        except MemoryError as e:
            print("second", e, flush=True)
        else:
            print("second ran", flush=True)
        took = time.monotonic() - t0
        alive = worker.is_alive()
        worker.join()
        print("refused", "while the first ran" if alive else "after the first", flush=True)
        print("first", "rows" if done and np.isfinite(done[0]).all() else "failed", flush=True)
        print("again", "rows" if np.isfinite(calls["{second}"]()).all() else "failed", flush=True)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    held, second, when, first_rows, again = done.stdout.strip().splitlines()
    held = held.split()[1]
    assert re.fullmatch(r"second column tables need \S+ GB at once \(1 table, the largest \S+ GB\), "
                        r"more than the \S+ GB of memory "
                        r"available \(" + re.escape(held) + r" GB more is held by running calls\)",
                        second), (held, second)
    assert when == "refused while the first ran"
    assert first_rows == "first rows"
    assert again == "again rows"
