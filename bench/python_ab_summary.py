#!/usr/bin/python3
"""Per-file medians over the rounds of bench/python_ab.sh's output, for the
old and the new build, and the median over files of each: from the calls
table, our decompress calls per second over python-lz4's of lz4 -9 blocks
(d/lz4-9), for each slice size; from the threads table, decompress() on 4
threads over one (lower is better).

  bench/python_ab.sh OLD NEW 3 --sections calls,threads ... | tee ab.txt
  /usr/bin/python3 bench/python_ab_summary.py ab.txt
"""
import re
import statistics
import sys


# A calls row: file, slice, six rates, d/lz4-9, d/lz4-1, two rates.
CALLS_ROW = re.compile(r"(\S+)\s+(\d+K)\s+(?:\S+\s+){6}(\d+\.\d+)x\s+\d+\.\d+x\s+\S+\s+\S+$")
# A threads row: file, slice, 1 thread and 4 threads in ms, their ratio.
THREADS_ROW = re.compile(r"(\S+)\s+(\d+[KM])\s+\S+ms\s+\S+ms\s+(\d+\.\d+)x")


def table(ratios, title):
    sizes = sorted({size for _, _, size in ratios}, key=lambda s: (s[-1] == "M", int(s[:-1])))
    if not sizes:
        return
    sizes = sizes if sizes[-1][-1] != "M" else [s for s in sizes if s[-1] == "K"] + ["whole"]
    ratios = {(b, f, s if s[-1] == "K" else "whole"): r for (b, f, s), r in ratios.items()}
    files = list(dict.fromkeys(name for _, name, _ in ratios))
    print(title)
    print("%-15s" % "file" + "".join("%16s" % size for size in sizes))
    medians = {}
    for name in files:
        cells = []
        for size in sizes:
            old, new = (statistics.median(ratios.get((b, name, size), [float("nan")])) for b in ("old", "new"))
            medians.setdefault(size, []).append((old, new))
            cells.append("%7.2f -> %5.2f" % (old, new))
        print("%-15s" % name + "".join("%16s" % c for c in cells))
    print("%-15s" % "median" + "".join("%16s" % ("%7.2f -> %5.2f" % (
        statistics.median(o for o, _ in medians[s]), statistics.median(n for _, n in medians[s]))) for s in sizes))
    print()


def main():
    calls, threads = {}, {}  # (build, file, size) -> [the ratio of each round]
    build = None
    for line in open(sys.argv[1]):
        heading = re.match(r"== round \d+: (old|new) ", line)
        if heading:
            build = heading.group(1)
            continue
        for pattern, ratios in ((CALLS_ROW, calls), (THREADS_ROW, threads)):
            row = pattern.match(line)
            if row and build and row.group(1) != "all":
                ratios.setdefault((build, row.group(1), row.group(2)), []).append(float(row.group(3)))
    table(calls, "decompress calls/s over python-lz4's of lz4 -9 blocks, median of the rounds, old -> new")
    table(threads, "decompress() on 4 threads over one thread doing the same work, median of the rounds, old -> new")


if __name__ == "__main__":
    main()
