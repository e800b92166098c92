#!/usr/bin/python3
"""Wall times of short whole runs, to the microsecond, for builds taking
turns with lz4 -9 in each round: /usr/bin/time's 10 ms steps cannot tell
a 30 ms run from a 40 ms one.
  bench/short_runs.py [--repeats N] [--threads T] FILE BINARY ...
Prints per build the median wall time over the rounds and lz4 -9's median
time over it (above 1: faster than lz4 -9). The input is copied into a
scratch folder first, and each run writes its output there."""
import argparse, os, shutil, statistics, subprocess, tempfile, time

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=21)
parser.add_argument("--threads", default="0")
parser.add_argument("file")
parser.add_argument("binaries", nargs="+")
args = parser.parse_args()
work = tempfile.mkdtemp()
try:
    path = os.path.join(work, os.path.basename(args.file))
    shutil.copy(args.file, path)
    env = dict(os.environ, OSTREVANE_THREADS=args.threads)
    runs = {b: [] for b in ["lz4 -9"] + args.binaries}
    for _ in range(args.repeats):
        for b in runs:
            command = ["lz4", "-9", "-f", "-q", path, path + ".lz4"] if b == "lz4 -9" else [b, path]
            start = time.perf_counter()
            subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            runs[b].append(time.perf_counter() - start)
    lz4 = statistics.median(runs["lz4 -9"])
    for b, times in runs.items():
        m = statistics.median(times)
        print(f"{os.path.basename(args.file)} threads={args.threads} {b}: median {m * 1e3:.1f} ms, "
              f"min {min(times) * 1e3:.1f} ms, lz4 -9 over it {lz4 / m:.2f}")
finally:
    shutil.rmtree(work)
