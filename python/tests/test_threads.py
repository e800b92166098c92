"""Calls on several threads run side by side: each call releases the
interpreter lock while the library works, and concurrent calls give the
results one thread gives. (Wall-time ratios belong to bench/python_bench.py.)"""
import random
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import ostrevane
from conftest import INPUTS, expanding_stream

# A stream of 16 MiB that decodes to 128 MiB, and one of 64 MiB for the
# pass that only sizes it: tens of milliseconds in the library for each.
LONG_STREAM = expanding_stream(1 << 23)
LONG_DECODED = 4 + 16 * (1 << 23)
LONGER_STREAM = expanding_stream(1 << 25)


def advances_seen_by_python(call):
    """Runs `call` on a thread and counts, from this thread, the times its
    CPU clock moved on between two looks taken while the call was under way.
    This thread needs the interpreter lock for every look, so a call that
    kept the lock could be seen at most once, across its whole length; a
    call that releases it is seen moving all along."""
    state = {"entered": False, "left": False}

    def work():
        state["entered"] = True
        call()
        state["left"] = True

    worker = threading.Thread(target=work)
    worker.start()
    clock = time.pthread_getcpuclockid(worker.ident)
    advances, last = 0, None
    try:
        while not state["left"]:
            if state["entered"]:
                now = time.clock_gettime(clock)
                if last is not None and now - last > 0.0002 and not state["left"]:
                    advances += 1
                last = now
            time.sleep(0.001)
    except OSError:  # the clock went with the thread
        pass
    worker.join()
    return advances


@pytest.mark.parametrize("name,call", [
    ("compress", lambda: ostrevane.compress(INPUTS["text_all"] * 4)),
    ("decompress", lambda: ostrevane.decompress(LONG_STREAM)),
    ("decoded_size", lambda: ostrevane.decoded_size(LONGER_STREAM)),
    ("decompress_into",
     lambda: ostrevane.decompress_into(LONG_STREAM, bytearray(LONG_DECODED + ostrevane.DECOMPRESS_SLACK))),
])
def test_the_lock_is_released_while_the_library_works(name, call):
    # A call seen moving three times proves it; a loaded machine may stall
    # a short one, so it gets a few tries.
    assert any(advances_seen_by_python(call) >= 3 for _ in range(3)), name


def test_threads_calling_at_once_get_what_one_thread_gets():
    names = ["text_64k", "mixed", "random_100k", "zeros_1m", "period_3", "text_all"]
    streams = {name: ostrevane.compress(INPUTS[name]) for name in names}

    def round_trip(name):
        for _ in range(5):
            stream = ostrevane.compress(INPUTS[name], threads=2)
            out = bytearray(len(INPUTS[name]) + ostrevane.DECOMPRESS_SLACK)
            n = ostrevane.decompress_into(stream, out)
            if stream != streams[name] or ostrevane.decompress(stream) != INPUTS[name] or \
                    out[:n] != INPUTS[name] or ostrevane.decoded_size(stream) != n:
                return name
        return None

    with ThreadPoolExecutor(max_workers=8) as pool:
        assert [r for r in pool.map(round_trip, names * 4) if r] == []


def test_threads_decompressing_at_once_keep_their_results_apart():
    # Each thread decodes its own streams of every length decompress()
    # handles its own way (short, up to 128 KiB, longer), over and over, all
    # at once: a result that took another thread's bytes shows here.
    rng = random.Random(8)
    datas = [bytes([k]) * 3000 + rng.randbytes(size) for k in range(8) for size in (2_000, 40_000, 95_000, 160_000)]
    streams = [ostrevane.compress(d) for d in datas]
    start = threading.Barrier(8)

    def work(k):
        start.wait()
        mine = range(k * 4, k * 4 + 4)
        return [i for _ in range(60) for i in mine if ostrevane.decompress(streams[i]) != datas[i]]

    with ThreadPoolExecutor(max_workers=8) as pool:
        assert [bad for bad in pool.map(work, range(8)) if bad] == []
