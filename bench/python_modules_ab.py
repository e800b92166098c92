#!/usr/bin/python3
"""Two or more builds of the module in one process, timed in turn each
round: decompress() calls on 16 slices of each file (or decompress_into()
a buffer used before, with --into), beside python-lz4's decompress of
lz4 -9 blocks of the same slices. Separate processes of one
build read 0.8x to 1.2x apart on a shared machine; in one process the
modules share the heap, the caches and the clock's moods.

  /usr/bin/python3 bench/python_modules_ab.py [--size 4096] [--repeats 11]
      [--into] BUILD... -- FILE...

Each BUILD is a build tree (its python/ holds the module) or a module's .so.
Prints ns per call for each module and lz4, then each module's calls per
second over lz4's (medians of the rounds).
"""
import argparse
import importlib.machinery
import importlib.util
import pathlib
import statistics
import sys
import time

SLICES = 16


def load(path):
    """The module built at `path`, loaded beside any other build of it."""
    path = pathlib.Path(path)
    if path.is_dir():
        path = next((path / "python").glob("ostrevane*.so"))
    loader = importlib.machinery.ExtensionFileLoader("ostrevane", str(path))
    spec = importlib.util.spec_from_file_location("ostrevane", str(path), loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def main():
    argv = sys.argv[1:]
    if "--" not in argv:
        sys.exit(__doc__)
    cut = argv.index("--")
    p = argparse.ArgumentParser()
    p.add_argument("--size", type=int, default=4096)
    p.add_argument("--repeats", type=int, default=11)
    p.add_argument("--into", action="store_true")
    p.add_argument("builds", nargs="+")
    args = p.parse_args(argv[:cut])
    import lz4.block
    modules = [load(b) for b in args.builds]
    print("%-15s %6s " % ("file", "slice") + " ".join("%8s" % ("ns %d" % i) for i in range(len(modules))) +
          " %8s | over lz4" % "ns lz4")
    for name in argv[cut + 1:]:
        data = pathlib.Path(name).read_bytes()
        step = max(0, len(data) - args.size) // (SLICES - 1)
        items = [data[i * step:i * step + args.size] for i in range(SLICES)]
        streams = [modules[0].compress(x) for x in items]
        blocks = [lz4.block.compress(x, mode="high_compression", compression=9) for x in items]
        for m in modules:
            assert all(m.decompress(s) == x for s, x in zip(streams, items))
        passes = max(1, (16 << 20) // (SLICES * args.size))
        buffer = bytearray(args.size + modules[0].DECOMPRESS_SLACK)
        calls = [(lambda s, m=m: m.decompress_into(s, buffer)) if args.into else m.decompress for m in modules]
        work = [(call, streams) for call in calls] + [(lz4.block.decompress, blocks)]
        times = [[] for _ in work]
        for r in range(args.repeats):
            for k in range(len(work)):
                i = (k + r) % len(work)
                call, inputs = work[i]
                start = time.perf_counter()
                for _ in range(passes):
                    for s in inputs:
                        call(s)
                times[i].append(time.perf_counter() - start)
        ns = [statistics.median(t) / (passes * SLICES) * 1e9 for t in times]
        print("%-15s %6d " % (pathlib.Path(name).name[:15], args.size) + " ".join("%8.0f" % x for x in ns) +
              " | " + " ".join("%.2f" % (ns[-1] / x) for x in ns[:-1]))


if __name__ == "__main__":
    main()
