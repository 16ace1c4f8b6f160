"""Calls run in child processes under an address-space limit and a deadline per call,
for the tests of SixTable's files: a call that crashes its child or outlives its
deadline is named instead of taking the test run with it, and the child is started
again for the calls after it."""
import json
import os
import select
import subprocess
import sys
import tempfile
import textwrap
import time

# Set by the sanitizer build: its shadow memory cannot live under an address-space limit.
SANITIZED = os.environ.get("NEAR_INTERFACE_SANITIZED") == "1"

CHILD = textwrap.dedent("""
    import json, os, resource, sys, time
    import numpy as np
    import near_interface_accel as nia
    room = int(sys.argv[1])
    if room > 0:
        with open("/proc/self/status") as f:
            mapped = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (mapped + room, mapped + room))
    names = {"np": np, "nia": nia, "os": os}

    def read_back(table, points):
        # The largest row error against the rows stored beside the points (inf for a
        # NaN row), and whether every row is finite.
        with np.load(points) as f:
            rho, z, zp, ref = f["rho"], f["z"], f["zp"], f["rows"]
        got = table(rho, z, zp)
        err = np.abs(got - ref).max(axis=1) / np.abs(ref).max(axis=1)
        return float(np.where(np.isnan(err), np.inf, err).max()), bool(np.isfinite(got).all())

    def loaded(path, points, **kw):
        t = nia.SixTable.load(path, **kw)
        return ["loaded", *read_back(t, points)]

    names.update(read_back=read_back, loaded=loaded)
    exec(json.loads(sys.argv[2]), names)
    for line in sys.stdin:
        case, call = json.loads(line)
        print(json.dumps(["begin", case]), flush=True)
        t0 = time.process_time()
        try:
            got = eval(call, names)
        except BaseException as e:
            got = [type(e).__name__, str(e)[:600]]
        print(json.dumps(["end", case, time.process_time() - t0, got]), flush=True)
""")


def run_calls(calls, deadline, room=1 << 30, setup=""):
    """{case: (CPU seconds, outcome)} for `calls` ({case: Python expression}), run in
    order in child processes whose address space may grow by `room` bytes beyond
    their imports (no limit under the sanitizer), after `setup` (code defining more
    names for the calls).  The outcome is what the expression
    returned, [exception name, message] for what it raised, or ["crash", exit code,
    stderr] / ["deadline", seconds] for a call that killed its child or outlived
    `deadline` seconds."""
    results = {}
    pending = list(calls)
    while pending:
        err = tempfile.TemporaryFile("w+")
        proc = subprocess.Popen([sys.executable, "-c", CHILD, str(0 if SANITIZED else room),
                                 json.dumps(setup)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                                text=True)
        try:
            proc.stdin.write("".join(json.dumps([c, calls[c]]) + "\n" for c in pending))
            proc.stdin.close()
            current, started = None, time.monotonic()
            while True:
                left = started + deadline - time.monotonic()
                if current is not None and (left <= 0 or not select.select([proc.stdout], [], [], left)[0]):
                    results[current] = (deadline, ["deadline", deadline])
                    break
                line = proc.stdout.readline()
                if not line:
                    if current is not None:
                        proc.wait(timeout=30)
                        err.seek(0)
                        results[current] = (None, ["crash", proc.returncode, err.read()[-2000:]])
                    break
                record = json.loads(line)
                if record[0] == "begin":
                    current, started = record[1], time.monotonic()
                else:
                    results[record[1]] = (record[2], record[3])
                    current = None
        finally:
            proc.kill()
            proc.wait()
            err.close()
        pending = [c for c in pending if c not in results]
    return results
