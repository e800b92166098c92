"""What the module's tests share: the inputs, the program, hand-made streams.

CTest runs them with the built module on PYTHONPATH and OSTREVANE_BINARY
naming the program whose files the module must match byte for byte.
"""
import os
import pathlib
import random
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _source_text():
    """The repository's own C++ sources, concatenated in path order: text
    with the repeats of real code."""
    files = sorted(p for d in ("stream", "encoder", "api", "driver") for p in (ROOT / d).rglob("*.[ch]*"))
    return b"".join(p.read_bytes() for p in files)


def _inputs():
    rng = random.Random(27)
    text = _source_text()
    return {
        "empty": b"",
        "one_byte": b"x",
        "below_a_match": b"abcabca",
        "text_4k": text[:4096],
        "text_64k": text[:65536],
        "text_all": text,
        "random_100k": rng.randbytes(100_000),
        "zeros_1m": bytes(1 << 20),
        "period_3": b"abc" * 100_000,
        "mixed": text[:30_000] + rng.randbytes(5_000) + bytes(40_000) + text[:30_000],
    }


INPUTS = _inputs()

# Hand-made streams. Each token's size is the low two bits of its first byte
# plus one; 0x40 is a header of 4 literals, 0x4D 0x00 a 16-byte match at
# distance 4.
MATCH_FIRST = bytes([0x41, 0x00])  # a 4-byte match before any output
CUT_RUN = bytes([0xF0, 0x41, 0x42])  # 15 literals announced, 2 present
EXPANDING = bytes([0x40]) + b"abcd" + bytes([0x4D, 0x00]) * 4  # 4 + 64 bytes


def expanding_stream(matches):
    """A valid stream of 4 literals and `matches` 16-byte matches: 8 output
    bytes per stream byte, the most a stream yields."""
    return bytes([0x40]) + b"abcd" + bytes([0x4D, 0x00]) * matches


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("OSTREVANE_BINARY")
    if not path:
        pytest.skip("OSTREVANE_BINARY is not set (CTest sets it to the built program)")
    return path


def run_program(program, path):
    """Runs the program on `path` as a user would; it writes beside it."""
    result = subprocess.run([program, str(path)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert result.returncode == 0, result.stdout.decode(errors="replace")
