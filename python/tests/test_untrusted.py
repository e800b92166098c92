"""Untrusted bytes never crash the module: mutated streams are decoded or
refused with ostrevane.Error, the three decoding calls agree on which, and
a result never depends on what the memory held before."""
import random

import pytest

import ostrevane
from conftest import INPUTS

SEEDS = [ostrevane.compress(INPUTS[name]) for name in ("text_4k", "mixed", "period_3", "random_100k")]


def mutate(stream, rng):
    """One of the damages a stream meets: flipped bits, bytes overwritten,
    inserted or dropped, a cut, a splice of two places, or bare noise."""
    s = bytearray(stream)
    kind = rng.randrange(6)
    if kind == 0:
        for _ in range(rng.randint(1, 8)):
            s[rng.randrange(len(s))] ^= 1 << rng.randrange(8)
    elif kind == 1:
        at = rng.randrange(len(s))
        s[at:at + 4] = rng.randbytes(4)
    elif kind == 2:
        at = rng.randrange(len(s))
        s[at:at] = rng.randbytes(rng.randint(1, 5))
    elif kind == 3:
        at = rng.randrange(len(s))
        del s[at:at + rng.randint(1, 5)]
    elif kind == 4:
        s = s[:rng.randrange(len(s))]
    else:
        a, b = sorted(rng.randrange(len(s)) for _ in range(2))
        s = s[:a] + s[b:] + s[a:b]
    return bytes(s) if rng.randrange(8) else rng.randbytes(rng.randint(0, 600))


def outcome(call):
    try:
        return call()
    except ostrevane.Error as e:
        return ("refused", e.status)


@pytest.mark.parametrize("seed", range(len(SEEDS)))
def test_mutated_streams(seed):
    rng = random.Random(seed)
    for _ in range(1500):
        stream = mutate(SEEDS[seed], rng)
        size = outcome(lambda: ostrevane.decoded_size(stream))
        decoded = outcome(lambda: ostrevane.decompress(stream))
        if isinstance(size, tuple):
            assert decoded == size
            continue
        assert len(decoded) == size
        # Into memory that held other bytes: the same result; a destination
        # shorter than the result is refused.
        for fill in (b"\x00", b"\xff"):
            out = bytearray(fill * (size + ostrevane.DECOMPRESS_SLACK))
            assert ostrevane.decompress_into(stream, out) == size
            assert out[:size] == decoded
        if size:
            assert outcome(lambda: ostrevane.decompress_into(stream, bytearray(size - 1))) == (
                "refused", ostrevane.ERROR_OUTPUT_TOO_SMALL)
