"""What Ctrl-C costs and how fast it acts.

1. The cost of the cancellation check on the batch path: the point plan over the
   same triples on one thread, with a live cancellation flag (as the entry point
   runs it) and without one, alternating, medians of per-thread CPU time.
2. The time from SIGINT to KeyboardInterrupt on both paths: a child process runs
   a long call, the parent sends SIGINT one second in and waits for the child to
   report the KeyboardInterrupt; medians over repeats.
"""
import os
import select
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np

import _near_interface_testing as nt

GX, GW = np.polynomial.legendre.leggauss(16)
REPEATS = 9
TARGET_COST = 0.01  # the check may cost at most 1% of the uninterrupted speed


def thread_cpu():
    """CPU seconds of the calling thread."""
    return time.thread_time()


def check_cost():
    rng = np.random.default_rng(3)
    n = 200
    rho = rng.uniform(0.0, 20.0, n)
    z = rng.uniform(0.0, 1.0, n)
    zp = -rng.uniform(0.0, 1.0, n)
    args = (1.0, 4.58 - 0.98j, rho, z, zp, 1e-8, 20.0, 40, 0.5, GX, GW)
    with_flag, without = [], []
    rows = {}
    for r in range(REPEATS):
        for flag in ((True, False) if r % 2 == 0 else (False, True)):
            t0 = thread_cpu()
            rows[flag] = nt.plan_rows(*args, with_flag=flag)
            (with_flag if flag else without).append(thread_cpu() - t0)
    assert np.array_equal(rows[True], rows[False]), "the flag changed a row"
    a, b = np.median(with_flag), np.median(without)
    cost = a / b - 1.0
    print(f"batch point plan, {n} triples, one thread: with flag {a * 1e3:.1f} ms, "
          f"without {b * 1e3:.1f} ms (medians of {REPEATS})")
    print(f"  cost of the cancellation check: {cost * 100:+.2f}%   target <= "
          f"{TARGET_COST * 100:.0f}%: {'met' if cost <= TARGET_COST else 'MISSED'}")
    print("  rows identical with and without the flag: yes")


CHILD = """
import signal, numpy as np, _near_interface_accel as accel
signal.signal(signal.SIGINT, signal.default_int_handler)  # even when started ignored
gx, gw = np.polynomial.legendre.leggauss(16)
print("start", flush=True)
try:
    {call}
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""

CALLS = {
    "batch, rtol < 0, depth 10^6": "accel.near_interface_six_batch(1.0, 2 - 0.1j, [1.0], [0.1], "
    "[-0.1], -1.0, 10.0, 10**6, 0.5, gx, gw)",
    "batch, rtol 1e-15": "accel.near_interface_six_batch(1.0, 4.58 - 0.98j, [0.5, 1.0, 2.0], "
    "[0.1] * 3, [-0.2] * 3, 1e-15, 20.0, 40, 0.5, gx, gw)",
    "columns, p = 16 table build": "accel.near_interface_six_columns(1.0, 4.58 - 0.98j, [1.0], "
    "[0, 1], [0.5], [-0.2], 20.0, 16, 0.5, 0, gx, gw)",
    "columns, 200,000 members": "accel.near_interface_six_columns(1.0, 4.58 - 0.98j, "
    "np.linspace(0.1, 30.0, 4000), np.arange(0, 200001, 50), np.full(200000, 0.3), "
    "np.full(200000, -0.2), 20.0, 6, 0.5, 0, gx, gw)",
}


def read_line(proc, deadline):
    fd = proc.stdout.fileno()
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        chunk = os.read(fd, 1)
        if not chunk:
            return None
        line += chunk
    return line.decode().strip()


def interrupt_latency(call, repeats=3):
    times = []
    for _ in range(repeats):
        proc = subprocess.Popen([sys.executable, "-c", CHILD.format(call=call)],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            if read_line(proc, time.monotonic() + 60) != "start":
                return None
            time.sleep(1.0)
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
            if read_line(proc, sent + 20) != "interrupted":
                return None
            times.append(time.monotonic() - sent)
        finally:
            proc.kill()
            proc.wait()
    return float(np.median(times))


def main():
    check_cost()
    print("time from SIGINT to KeyboardInterrupt (median of 3, includes the pipe back):")
    for name, call in CALLS.items():
        t = interrupt_latency(call)
        shown = "no KeyboardInterrupt" if t is None else f"{t * 1e3:.0f} ms"
        verdict = "" if t is None else ("  target ~200 ms: met" if t <= 0.25 else "  target ~200 ms: MISSED")
        print(f"  {name:32s} {shown}{verdict}")


if __name__ == "__main__":
    main()
