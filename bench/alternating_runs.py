#!/usr/bin/python3
"""Whole runs of several builds (or one build under several settings)
taking turns, the order reversed every other repeat: the median wall time
(to the microsecond, which /usr/bin/time does not give), each against the
first's, and the peak memory per input byte, worst and median.
  bench/alternating_runs.py FILE REPEATS LABEL=BINARY[:VAR=VALUE,...] ...
OSTREVANE_THREADS comes from T (default 0, one thread per core). The
output FILE.Ostrevane is written beside FILE: give a copy in a scratch
folder."""
import os
import statistics as st
import subprocess
import sys
import time

path, repeats, specs = sys.argv[1], int(sys.argv[2]), []
for arg in sys.argv[3:]:
    label, rest = arg.split("=", 1)
    binary, _, settings = rest.partition(":")
    env = dict(os.environ, OSTREVANE_THREADS=os.environ.get("T", "0"))
    for kv in filter(None, settings.split(",")):
        key, value = kv.split("=", 1)
        env[key] = value
    specs.append((label, binary, env))
size, out = os.path.getsize(path), path + ".Ostrevane"
runs = {label: [] for label, _, _ in specs}
for r in range(repeats):
    for label, binary, env in specs if r % 2 == 0 else specs[::-1]:
        if os.path.exists(out):
            os.remove(out)
        start = time.perf_counter()
        child = subprocess.Popen([binary, path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        runs[label].append((wall, usage.ru_maxrss * 1024 / size, (usage.ru_utime + usage.ru_stime) / wall))
if os.path.exists(out):
    os.remove(out)
first = st.median(w for w, _, _ in runs[specs[0][0]])
for label, _, _ in specs:
    v = runs[label]
    median = st.median(w for w, _, _ in v)
    print(f"{os.path.basename(path):14s} {label:8s} median {median * 1e3:7.1f} ms (first/this {first / median:.3f})"
          f"  peak max {max(m for _, m, _ in v):.2f} median {st.median(m for _, m, _ in v):.2f} B/byte"
          f"  busy {st.median(b for _, _, b in v):.1f}")
