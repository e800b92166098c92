#!/usr/bin/python3
"""How evenly the "Indexing" line moves through each stage of the encoder.

    bench/progress_stages.py TIMELINE [TIMELINE ...]

TIMELINE is a file written by bench/progress_gaps.sh with GAPS_TIMELINE set,
from a build with stage marks (bench/stage_trace.sh's build-trace/ostrevane),
so that the "trace" lines tell where the stages begin and end. For each
stage (counting, populating, the rounds, and the emit's own line) it prints
its seconds, the percentages it moved the line, and the mean and longest
gap between two updates of the line within it.

The populating's share of the line comes from an estimate of the rounds'
time, which is proportional to a constant (kRoundUnitSeconds in
encoder/fast/fast_encoder.cpp). When the estimate is right, the
populating's and the rounds' mean gaps are equal; their ratio gives the
value that would have made them so, printed as "constant that evens
them" for the build's value, named by --constant (default the one in the
source).
"""
import argparse
import os
import re
import sys


def source_constant():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "encoder", "fast", "fast_encoder.cpp")
    try:
        with open(path) as f:
            m = re.search(r"kRoundUnitSeconds\s*=\s*([0-9.e+-]+);", f.read())
        return float(m.group(1)) if m else None
    except OSError:
        return None


def parse(path):
    """(seconds, text) of every update, and the seconds of each stage mark."""
    updates, marks = [], {}
    with open(path) as f:
        for line in f:
            at, _, text = line.rstrip("\n").split(None, 2) + [""] * (3 - len(line.split(None, 2)))
            at = float(at)
            if text.startswith("trace"):
                name = text.split("MB", 1)[-1].strip()
                marks.setdefault(name, at)  # the first of repeated marks
                if name == "decided":
                    marks["last decided"] = at
            else:
                updates.append((at, text))
    return updates, marks


def stage(updates, begin, end, pattern):
    """The updates of one stage: those that match `pattern` from `begin` to
    `end`, with the update just before `begin` as the stage's start."""
    inside = [(t, x) for t, x in updates if begin <= t <= end and re.search(pattern, x)]
    before = [(t, x) for t, x in updates if t < begin]
    start = before[-1] if before else (begin, "")
    times = [start[0]] + [t for t, _ in inside]
    gaps = [b - a for a, b in zip(times, times[1:])]
    return inside, gaps


def report(path, constant):
    updates, marks = parse(path)
    need = ["counted", "populated", "round arrays freed"]
    if any(n not in marks for n in need):
        sys.exit(f"{path}: no stage marks (run a build-trace/ostrevane with GAPS_TIMELINE)")
    indexing = r"^Indexing; Done"
    zero = next((t for t, x in updates if x == "Indexing; Done 0%"), 0.0)
    stages = [
        ("counting", zero + 1e-9, marks["counted"], indexing),
        ("populating", marks["counted"], marks["populated"], indexing),
        ("rounds", marks["populated"], marks["round arrays freed"], indexing),
        ("emit", marks["round arrays freed"], float("inf"), r"Each rotation|Done 100%$"),
    ]
    print(path)
    mean = {}
    for name, begin, end, pattern in stages:
        inside, gaps = stage(updates, begin, end, pattern)
        if not gaps:
            print(f"  {name:10s} no updates")
            continue
        pct = [int(m.group(1)) for _, x in inside for m in [re.search(r"Indexing; Done (\d+)%", x)] if m]
        moved = f"{pct[0]:3d}-{pct[-1]:3d}%" if pct else "        "
        mean[name] = sum(gaps) / len(gaps)
        print(f"  {name:10s} {min(end, updates[-1][0]) - begin:7.3f} s  {moved}  {len(gaps):6d} updates"
              f"  mean gap {mean[name]:.3f} s  longest {max(gaps):.3f} s")
    if constant and "populating" in mean and "rounds" in mean:
        print(f"  constant that evens them: {constant * mean['rounds'] / mean['populating']:.3g}"
              f" (this build: {constant:g})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("timelines", nargs="+")
    parser.add_argument("--constant", type=float, default=None,
                        help="the build's kRoundUnitSeconds (default: the source's)")
    args = parser.parse_args()
    constant = args.constant if args.constant is not None else source_constant()
    for path in args.timelines:
        report(path, constant)


if __name__ == "__main__":
    main()
