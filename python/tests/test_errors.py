"""Every status the library returns reaches Python as its exception, with the
library's status and message, and misuse is refused before the library runs."""
import mmap
import os
import subprocess
import sys
import textwrap

import pytest

import ostrevane
from conftest import CUT_RUN, EXPANDING, MATCH_FIRST, expanding_stream

# The library's messages, as its status strings give them.
MESSAGES = {
    ostrevane.ERROR_MATCH_BEFORE_OUTPUT: "a match reaches before the start of the output",
    ostrevane.ERROR_OUTPUT_TOO_SMALL: "the destination is too small",
    ostrevane.ERROR_TRUNCATED: "the stream ends inside a token",
    ostrevane.ERROR_INPUT_TOO_LARGE: "the input is 2 GiB or larger",
    ostrevane.ERROR_DECODED_TOO_LARGE: "the decoded size is 2 GiB or more",
}


def decode_all_ways(stream):
    """The three decoding calls on one stream, each through its own path."""
    return {
        "decoded_size": lambda: ostrevane.decoded_size(stream),
        "decompress": lambda: ostrevane.decompress(stream),
        "decompress_into": lambda: ostrevane.decompress_into(stream, bytearray(1 << 16)),
    }


def expect_error(call, status):
    with pytest.raises(ostrevane.Error) as caught:
        call()
    assert caught.value.status == status
    assert str(caught.value) == MESSAGES[status]
    assert isinstance(caught.value, ValueError)


@pytest.mark.parametrize("stream,status", [
    (MATCH_FIRST, ostrevane.ERROR_MATCH_BEFORE_OUTPUT),
    (CUT_RUN, ostrevane.ERROR_TRUNCATED),
    (EXPANDING[:-1], ostrevane.ERROR_TRUNCATED),
])
def test_refused_streams(stream, status):
    for call in decode_all_ways(stream).values():
        expect_error(call, status)


def test_destination_too_small():
    assert ostrevane.decoded_size(EXPANDING) == 68
    expect_error(lambda: ostrevane.decompress_into(EXPANDING, bytearray(60)), ostrevane.ERROR_OUTPUT_TOO_SMALL)
    expect_error(lambda: ostrevane.decompress_into(EXPANDING, bytearray(0)), ostrevane.ERROR_OUTPUT_TOO_SMALL)
    assert ostrevane.decompress_into(EXPANDING, bytearray(68 + ostrevane.DECOMPRESS_SLACK)) == 68


def test_decoded_size_of_2_gib_or_more():
    # 2^27 matches of 16 bytes decode to 2^31 + 4 bytes.
    stream = expanding_stream(1 << 27)
    for name, call in decode_all_ways(stream).items():
        if name != "decompress_into":
            expect_error(call, ostrevane.ERROR_DECODED_TOO_LARGE)
    assert ostrevane.decoded_size(stream[:-2]) == (1 << 31) - 12


def test_inputs_of_2_gib_or_more():
    # An anonymous mapping whose pages are never touched: the size alone is
    # refused.
    with mmap.mmap(-1, 1 << 31) as huge:
        view = memoryview(huge)
        try:
            expect_error(lambda: ostrevane.compress(view), ostrevane.ERROR_INPUT_TOO_LARGE)
            for call in decode_all_ways(view).values():
                expect_error(call, ostrevane.ERROR_INPUT_TOO_LARGE)
        finally:
            view.release()


def test_compression_without_memory_raises_memory_error():
    # In a child whose address space is capped just above what it holds, so
    # the encoder's index (about 10 bytes per input byte) cannot be had.
    child = textwrap.dedent("""
        import resource, sys
        import ostrevane
        data = bytes(range(256)) * (1 << 17)  # 32 MiB
        with open("/proc/self/status") as f:
            size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        resource.setrlimit(resource.RLIMIT_AS, (size + (96 << 20), hard))
        for threads in (1, 4):
            try:
                ostrevane.compress(data, threads=threads)
            except MemoryError as e:
                print("MemoryError", e)
            else:
                print("compressed")
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        assert ostrevane.decompress(ostrevane.compress(data)) == data
        print("recovered")
    """)
    result = subprocess.run([sys.executable, "-c", child], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=dict(os.environ), timeout=300)
    assert result.returncode == 0, result.stdout.decode(errors="replace")
    assert result.stdout.decode().splitlines() == ["MemoryError out of memory"] * 2 + ["recovered"]


class NotABuffer:
    pass


@pytest.mark.parametrize("value", [None, 12, "text", [1, 2, 3], NotABuffer(), memoryview(bytes(10))[::2]])
def test_objects_without_contiguous_bytes_raise_type_error(value):
    stream = ostrevane.compress(b"data")
    for call in (lambda: ostrevane.compress(value), lambda: ostrevane.decompress(value),
                 lambda: ostrevane.decoded_size(value), lambda: ostrevane.decompress_into(value, bytearray(64)),
                 lambda: ostrevane.decompress_into(stream, value)):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("readonly", [b"x" * 64, memoryview(bytearray(64)).toreadonly()])
def test_read_only_destination_raises_type_error(readonly):
    with pytest.raises(TypeError, match="writable"):
        ostrevane.decompress_into(ostrevane.compress(b"data"), readonly)


def test_overlapping_buffers_are_refused():
    stream = ostrevane.compress(b"abcd" * 100)
    buffer = bytearray(len(stream) + 1000)
    buffer[:len(stream)] = stream
    view = memoryview(buffer)
    with pytest.raises(ValueError, match="overlaps"):
        ostrevane.decompress_into(view[:len(stream)], view)
    with pytest.raises(ValueError, match="overlaps"):
        ostrevane.decompress_into(view[:len(stream)], view[len(stream) - 1:])
    # Side by side is fine.
    assert ostrevane.decompress_into(view[:len(stream)], view[len(stream):]) == 400
    assert buffer[len(stream):len(stream) + 400] == b"abcd" * 100


def test_arguments():
    with pytest.raises(TypeError):
        ostrevane.compress(b"x", threads="2")
    with pytest.raises(TypeError):
        ostrevane.compress(b"x", 1, 2)
    with pytest.raises(TypeError):
        ostrevane.compress(b"x", level=3)
    with pytest.raises(TypeError):
        ostrevane.compress(b"x", 1, threads=1)
    with pytest.raises(TypeError):
        ostrevane.compress()
    with pytest.raises(TypeError):
        ostrevane.decompress_into(b"x")
    with pytest.raises(ValueError):
        ostrevane.compress(b"x", threads=-1)
    # A count beyond any machine's asks for as many as the library allows.
    data = bytes(range(256)) * 1000
    assert ostrevane.compress(data, threads=1 << 70) == ostrevane.compress(data)
