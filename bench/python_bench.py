#!/usr/bin/python3
"""The Python module against python3-lz4 and against the C library itself,
in one run, medians of interleaved rounds (each round runs every column
once, so a slow phase of a shared machine weighs on all of them alike).

  /usr/bin/python3 bench/python_bench.py [--build DIR] [--repeats N]
      [--sections calls,decode,threads] [--sizes 4K,64K,whole] [FILE_OR_DIR...]

FILE_OR_DIR defaults to corpus/ and realworld/ (scripts/make-corpus.sh,
bench/make-realworld.sh). Needs the build tree's module (scripts/test
builds it) and python3-lz4 for the first table.

calls:   calls per second of compress and decompress on 4 KiB and 64 KiB
         slices (16 of each, spread over the file) and on the whole file:
         ours, lz4 blocks made by lz4.block at its default (fast) setting and
         at high compression 9; and the two calls our decompress makes,
         decoded_size and the decoding (as decompress_into a buffer used
         before). For 4 KiB and 64 KiB, a call's time is the mean of many
         calls over the 16 slices.
decode:  decompress() of the whole file's stream (a new bytes object each
         call) against the C library doing the same through ctypes on the
         shared library (ostrevane_decoded_size, malloc of exactly that,
         ostrevane_decompress, free), and decompress_into() a reused buffer
         against the C library into a reused buffer (both with the slack);
         MB/s of output (1 MB = 2^20 bytes). The C calls cost ctypes about
         a microsecond each, against milliseconds of decoding.
threads: wall time of 4 threads each decompressing the same work at once
         over one thread doing all four shares, for 4 KiB and 64 KiB
         slices and whole streams (0.25 is perfect scaling), with
         decompress() and with decompress_into() a buffer per thread;
         beside them the same ratio for python-lz4's decompress and for
         memset of the same sizes (into new memory and into each thread's
         buffer), what the interpreter and the memory allow; and the
         memory traffic of decompress() without its decoding: the size
         walk over each stream and a copy of its bytes into each thread's
         buffer (what a decoder that moved each stream byte once would
         cost, beside the walk).
"""
import argparse
import ctypes
import ctypes.util
import os
import pathlib
import statistics
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
MiB = 1 << 20
SLICES = 16


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=str(ROOT / "build"), help="the build tree (default build/)")
    p.add_argument("--repeats", type=int, default=7, help="rounds per figure (default 7)")
    p.add_argument("--sections", default="calls,decode,threads")
    p.add_argument("--sizes", default="4K,64K,whole",
                   help="the slice sizes of the calls and threads tables (default 4K,64K,whole)")
    p.add_argument("paths", nargs="*")
    return p.parse_args()


def sizes_of(text):
    """The slice sizes named by --sizes, None for the whole file."""
    named = {"4K": 4096, "64K": 65536, "whole": None}
    return tuple(named[name] for name in text.split(","))


def files_of(paths):
    paths = paths or [str(ROOT / "corpus"), str(ROOT / "realworld")]
    found = []
    for path in map(pathlib.Path, paths):
        if path.is_dir():
            found += sorted(p for p in path.iterdir() if p.is_file() and not p.name.endswith(".Ostrevane"))
        elif path.is_file():
            found.append(path)
        else:
            print(f"python_bench: skipping {path} (not found)")
    return found


def interleaved_medians(repeats, work):
    """The median seconds of each function in `work`, timed in turn, one run
    of each per round and the order turning from round to round."""
    times = [[] for _ in work]
    for r in range(repeats):
        for k in range(len(work)):
            i = (k + r) % len(work)
            start = time.perf_counter()
            work[i]()
            times[i].append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def slices(data, size):
    if len(data) <= size:
        return [data]
    step = (len(data) - size) // (SLICES - 1)
    return [data[i * step:i * step + size] for i in range(SLICES)]


def loop(call, items, passes):
    def run():
        for _ in range(passes):
            for item in items:
                call(item)
    return run


def passes_for(items, bytes_per_run=16 * MiB):
    """Passes over the slices for about `bytes_per_run` of input per timed
    run (16 MiB for decoding; compressing is some 50 times slower)."""
    return max(1, bytes_per_run // max(1, sum(map(len, items))))


def size_label(size):
    return "%dK" % (size // 1024) if size < MiB else "%.0fM" % (size / MiB)


def rate_column(rate):
    return "%10.0f" % rate if rate >= 100 else "%10.2f" % rate


def calls_table(files, repeats, ostrevane, sizes):
    try:
        import lz4.block
    except ImportError:
        print("python_bench: python3-lz4 is not installed, so the calls table is skipped"
              " (Debian: sudo apt-get install python3-lz4)")
        return
    lz4_fast = lz4.block.compress
    lz4_hc = lambda d: lz4.block.compress(d, mode="high_compression", compression=9)
    print("Calls per second (medians of %d rounds); c = compress, d = decompress; "
          "lz4-1 = lz4.block default, lz4-9 = high compression 9; the parts of our decompress: "
          "size = decoded_size, into = decompress_into a buffer used before" % repeats)
    print("%-15s %6s %10s %10s %10s %10s %10s %10s %8s %8s %10s %10s" % (
        "file", "input", "c ours", "c lz4-1", "c lz4-9", "d ours", "d lz4-1", "d lz4-9", "d/lz4-9", "d/lz4-1",
        "size", "into"))
    summary = {}
    for path in files:
        data = path.read_bytes()
        for size in sizes:
            items = slices(data, size) if size else [data]
            passes = passes_for(items)
            compress_passes = passes_for(items, MiB // 4) if size else 1
            rounds = repeats if size else min(repeats, 3)
            ours = [ostrevane.compress(x) for x in items]
            fast = [lz4_fast(x) for x in items]
            hc = [lz4_hc(x) for x in items]
            assert all(ostrevane.decompress(s) == x for s, x in zip(ours, items))
            buffer = bytearray(max(map(len, items)) + ostrevane.DECOMPRESS_SLACK)
            t = interleaved_medians(rounds, [
                loop(ostrevane.compress, items, compress_passes),
                loop(lz4_fast, items, compress_passes),
                loop(lz4_hc, items, compress_passes),
                loop(ostrevane.decompress, ours, passes),
                loop(lz4.block.decompress, fast, passes),
                loop(lz4.block.decompress, hc, passes),
                loop(ostrevane.decoded_size, ours, passes),
                loop(lambda s: ostrevane.decompress_into(s, buffer), ours, passes),
            ])
            calls = [len(items) * compress_passes] * 3 + [len(items) * passes] * 5
            rate = [n / s for n, s in zip(calls, t)]
            label = size_label(size or len(data))
            print("%-15s %6s %s %7.2fx %7.2fx %s" % (path.name[:15], label, " ".join(map(rate_column, rate[:6])),
                                                   rate[3] / rate[5], rate[3] / rate[4],
                                                   " ".join(map(rate_column, rate[6:]))))
            summary.setdefault(size_label(size) if size else "whole", []).append((rate[3] / rate[5], rate[3] / rate[4]))
    for label, ratios in summary.items():
        print("%-15s %6s decompress calls/s over lz4-9's: geometric mean %.2fx, over lz4-1's: %.2fx" % (
            "all files", label, statistics.geometric_mean(r[0] for r in ratios),
            statistics.geometric_mean(r[1] for r in ratios)))
    print()


class CLibrary:
    """The shared library and libc through ctypes, for the C caller's own
    figures in this process."""

    def __init__(self, build):
        self.lib = ctypes.CDLL(str(pathlib.Path(build) / "libostrevane.so"))
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"))
        self.libc.malloc.restype = ctypes.c_void_p
        self.libc.malloc.argtypes = [ctypes.c_size_t]
        self.libc.free.argtypes = [ctypes.c_void_p]
        self.libc.memset.restype = ctypes.c_void_p
        self.libc.memset.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_size_t]
        self.libc.memcpy.restype = ctypes.c_void_p
        self.libc.memcpy.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        for name in ("ostrevane_decompress", "ostrevane_decoded_size"):
            getattr(self.lib, name).restype = ctypes.c_int
        self.lib.ostrevane_decompress.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
                                                  ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
        self.lib.ostrevane_decoded_size.argtypes = [ctypes.c_char_p, ctypes.c_size_t,
                                                    ctypes.POINTER(ctypes.c_size_t)]

    def one_shot(self, stream):
        """What a C caller with only the stream does, as decompress() does:
        size it, allocate exactly that, decode, free."""
        size = ctypes.c_size_t()
        decoded = ctypes.c_size_t()

        def run():
            assert self.lib.ostrevane_decoded_size(stream, len(stream), ctypes.byref(size)) == 0
            out = self.libc.malloc(size.value)
            assert self.lib.ostrevane_decompress(stream, len(stream), out, size.value, ctypes.byref(decoded)) == 0
            self.libc.free(out)
        return run

    def into(self, stream, buffer):
        decoded = ctypes.c_size_t()
        address = ctypes.addressof(ctypes.c_char.from_buffer(buffer))

        def run():
            assert self.lib.ostrevane_decompress(stream, len(stream), address, len(buffer),
                                                 ctypes.byref(decoded)) == 0
        return run


def decode_table(files, repeats, ostrevane, build):
    c = CLibrary(build)
    print("Decoding a whole stream from Python and from C in the same process (MB/s of output, "
          "1 MB = 2^20 bytes, medians of %d rounds)" % repeats)
    print("%-15s %8s %8s %10s %10s %7s %10s %10s %7s" % (
        "file", "stream", "output", "decompress", "C one-shot", "ratio", "into", "C into", "ratio"))
    ratios = []
    for path in files:
        data = path.read_bytes()
        stream = ostrevane.compress(data)
        buffer = bytearray(len(data) + ostrevane.DECOMPRESS_SLACK)
        py_into_buffer = bytearray(len(buffer))
        t = interleaved_medians(repeats, [
            lambda: ostrevane.decompress(stream),
            c.one_shot(stream),
            lambda: ostrevane.decompress_into(stream, py_into_buffer),
            c.into(stream, buffer),
        ])
        speed = [len(data) / MiB / s for s in t]
        ratios.append((speed[0] / speed[1], speed[2] / speed[3], speed[0] / speed[3]))
        print("%-15s %7.1fM %7.1fM %10.0f %10.0f %6.2fx %10.0f %10.0f %6.2fx" % (
            path.name[:15], len(stream) / MiB, len(data) / MiB, speed[0], speed[1], speed[0] / speed[1],
            speed[2], speed[3], speed[2] / speed[3]))
    if ratios:
        print("%-15s median ratios: decompress/C one-shot %.2fx, into/C into %.2fx, decompress/C into %.2fx" % (
            "all files", *(statistics.median(r[i] for r in ratios) for i in range(3))))
    print()


def on_threads(count, share):
    """The wall time of `count` threads running share(thread's index) at
    once, from a barrier that every thread has reached."""
    barrier = threading.Barrier(count + 1)
    done = []

    def work(index):
        barrier.wait()
        share(index)
        done.append(time.perf_counter())

    threads = [threading.Thread(target=work, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    return max(done) - start


def threads_table(files, repeats, ostrevane, build, sizes):
    try:
        import lz4.block
    except ImportError:
        lz4 = None
    c = CLibrary(build)
    print("4 threads decompressing at once, wall time over one thread doing all four shares "
          "(medians of %d rounds; 0.25 is perfect); decompress() makes a new result each call, "
          "decompress_into() writes a buffer of each thread's own. The same work's ceilings in the same run: "
          "lz4 = python-lz4's decompress of lz4 blocks of the same slices (it always releases the lock); "
          "memset new = malloc, memset and free of each result's size (what a new result costs the memory), "
          "memset into = memset of each thread's own buffer (both through ctypes, which releases the lock "
          "for every call); walk+copy = ostrevane_decoded_size over each stream and a memcpy of its bytes "
          "(as many as the result holds) into each thread's buffer, through ctypes" % repeats)
    print("The floors: 4 threads of memset take this long, so over the one thread's decoding the ratio cannot "
          "go below floor = memset 4 threads / decoding on 1 thread (new memory for decompress, each thread's "
          "buffer for decompress_into); w+c floor = walk+copy on 4 threads / decompress on 1 thread")
    print("%-15s %6s %10s %10s %7s %10s %10s %7s %7s %7s %7s %8s %8s %7s %7s %7s %7s" % (
        "file", "input", "1 thread", "4 threads", "ratio", "into 1", "into 4", "ratio", "lz4", "memset", "memset",
        "memset 4", "memset 4", "floor", "floor", "w+c", "w+c"))
    print("%-15s %6s %10s %10s %7s %10s %10s %7s %7s %7s %7s %8s %8s %7s %7s %7s %7s" % (
        "", "", "", "", "", "", "", "", "4/1", "new 4/1", "into 4/1", "new", "into", "new", "into", "4/1",
        "floor"))
    summary = {}
    for path in files:
        data = path.read_bytes()
        for size in sizes:
            plain = slices(data, size) if size else [data]
            items = [ostrevane.compress(x) for x in plain]
            blocks = [lz4.block.compress(x) for x in plain] if lz4 else []
            lengths = [len(x) for x in plain]
            passes = passes_for(plain)
            buffers = [bytearray(max(lengths) + ostrevane.DECOMPRESS_SLACK) for _ in range(4)]
            addresses = [ctypes.addressof(ctypes.c_char.from_buffer(b)) for b in buffers]

            def into(passes):
                return lambda i: loop(lambda s: ostrevane.decompress_into(s, buffers[i]), items, passes)()

            def fresh_memset(n):
                p = c.libc.malloc(n)
                c.libc.memset(p, 1, n)
                c.libc.free(p)

            def memset_into(passes):
                return lambda i: loop(lambda n: c.libc.memset(addresses[i], 1, n), lengths, passes)()

            def walk_and_copy(passes):
                def share(i):
                    size = ctypes.c_size_t()
                    for _ in range(passes):
                        for stream, n in zip(items, lengths):
                            c.lib.ostrevane_decoded_size(stream, len(stream), ctypes.byref(size))
                            c.libc.memcpy(addresses[i], stream, min(len(stream), n))
                return share

            work = [
                lambda: on_threads(1, lambda i: loop(ostrevane.decompress, items, 4 * passes)()),
                lambda: on_threads(4, lambda i: loop(ostrevane.decompress, items, passes)()),
                lambda: on_threads(1, into(4 * passes)),
                lambda: on_threads(4, into(passes)),
                lambda: on_threads(1, lambda i: loop(fresh_memset, lengths, 4 * passes)()),
                lambda: on_threads(4, lambda i: loop(fresh_memset, lengths, passes)()),
                lambda: on_threads(1, memset_into(4 * passes)),
                lambda: on_threads(4, memset_into(passes)),
                lambda: on_threads(1, walk_and_copy(4 * passes)),
                lambda: on_threads(4, walk_and_copy(passes)),
            ]
            if lz4:
                work += [lambda: on_threads(1, lambda i: loop(lz4.block.decompress, blocks, 4 * passes)()),
                         lambda: on_threads(4, lambda i: loop(lz4.block.decompress, blocks, passes)())]
            t = interleaved_medians(repeats, work)
            lz4_ratio = "%6.2fx" % (t[11] / t[10]) if lz4 else "%7s" % "-"
            label = size_label(size or len(data))
            print("%-15s %6s %9.1fms %9.1fms %6.2fx %9.1fms %9.1fms %6.2fx %s %6.2fx %6.2fx %6.1fms %6.1fms "
                  "%6.2fx %6.2fx %6.2fx %6.2fx" % (
                      path.name[:15], label, t[0] * 1e3, t[1] * 1e3, t[1] / t[0], t[2] * 1e3, t[3] * 1e3,
                      t[3] / t[2], lz4_ratio, t[5] / t[4], t[7] / t[6], t[5] * 1e3, t[7] * 1e3, t[5] / t[0],
                      t[7] / t[2], t[9] / t[8], t[9] / t[0]))
            summary.setdefault(size_label(size) if size else "whole", []).append((t[1] / t[0], t[3] / t[2]))
    for label, ratios in summary.items():
        print("%-15s %6s decompress median %.2fx, worst %.2fx; decompress_into median %.2fx, worst %.2fx" % (
            "all files", label, statistics.median(r[0] for r in ratios), max(r[0] for r in ratios),
            statistics.median(r[1] for r in ratios), max(r[1] for r in ratios)))
    print()


def main():
    args = parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build) / "python"))
    try:
        import ostrevane
    except ImportError:
        sys.exit(f"python_bench: no ostrevane module in {args.build}/python (scripts/test builds it)")
    files = files_of(args.paths)
    if not files:
        sys.exit("python_bench: no input files (scripts/make-corpus.sh corpus; bench/make-realworld.sh realworld)")
    print("ostrevane %s from %s, Python %s" % (ostrevane.__version__, ostrevane.__file__, sys.version.split()[0]))
    sections = args.sections.split(",")
    if "calls" in sections:
        calls_table(files, args.repeats, ostrevane, sizes_of(args.sizes))
    if "decode" in sections:
        decode_table(files, args.repeats, ostrevane, args.build)
    if "threads" in sections:
        threads_table(files, args.repeats, ostrevane, args.build, sizes_of(args.sizes))


if __name__ == "__main__":
    main()
