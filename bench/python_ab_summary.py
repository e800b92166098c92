#!/usr/bin/python3
"""Per-file medians over the rounds of bench/python_ab.sh's output: for each
file and slice size, our decompress calls per second over python-lz4's of
lz4 -9 blocks (d/lz4-9) for the old and the new build, and the median over
files of each.

  bench/python_ab.sh OLD NEW 3 --sections calls ... | tee ab.txt
  /usr/bin/python3 bench/python_ab_summary.py ab.txt
"""
import re
import statistics
import sys


def main():
    ratios = {}  # (build, file, size) -> [d/lz4-9 of each round]
    build = None
    for line in open(sys.argv[1]):
        heading = re.match(r"== round \d+: (old|new) ", line)
        if heading:
            build = heading.group(1)
            continue
        row = re.match(r"(\S+)\s+(\d+K)\s+(?:\S+\s+){6}(\d+\.\d+)x\s+\d+\.\d+x", line)
        if row and build and row.group(1) != "all":
            ratios.setdefault((build, row.group(1), row.group(2)), []).append(float(row.group(3)))
    sizes = sorted({size for _, _, size in ratios}, key=lambda s: int(s[:-1]))
    files = list(dict.fromkeys(name for _, name, _ in ratios))
    print("decompress calls/s over python-lz4's of lz4 -9 blocks, median of the rounds, old -> new")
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


if __name__ == "__main__":
    main()
