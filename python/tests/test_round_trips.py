"""The module writes and reads the program's own files: the same stream bytes
at every thread count, and the program decodes what the module writes."""
import os
import pathlib
import random
import re
import tracemalloc

import pytest

import ostrevane
from conftest import INPUTS, ROOT, expanding_stream, run_program


@pytest.mark.parametrize("name", sorted(INPUTS))
def test_streams_are_the_programs(name, program, tmp_path):
    data = INPUTS[name]
    plain = tmp_path / name
    plain.write_bytes(data)
    run_program(program, plain)
    written = (tmp_path / (name + ".Ostrevane")).read_bytes()

    assert ostrevane.compress(data) == written
    assert ostrevane.compress(data, threads=4) == written
    assert ostrevane.compress(data, 0) == written
    assert ostrevane.decoded_size(written) == len(data)
    assert ostrevane.decompress(written) == data

    # And the other way: the program decodes the module's stream.
    ours = tmp_path / "ours"
    ours.mkdir()
    (ours / (name + ".Ostrevane")).write_bytes(ostrevane.compress(data))
    run_program(program, ours / (name + ".Ostrevane"))
    assert (ours / name).read_bytes() == data


@pytest.mark.parametrize("name", ["empty", "text_4k", "text_64k", "zeros_1m", "random_100k"])
@pytest.mark.parametrize("slack", [0, 1, 15, 16, 100])
def test_decompress_into_writes_its_view_alone(name, slack):
    # The view of exactly the decoded size (and then some) inside a larger
    # buffer: the call writes within the view and nowhere else.
    data = INPUTS[name]
    stream = ostrevane.compress(data)
    room = len(data) + slack
    buffer = bytearray(b"\xee" * (room + 200))
    assert ostrevane.decompress_into(stream, memoryview(buffer)[100:100 + room]) == len(data)
    assert buffer[100:100 + len(data)] == data
    assert buffer[:100] == b"\xee" * 100 and buffer[100 + room:] == b"\xee" * 100


def decoded_or_refused(call):
    try:
        return bytes(call())
    except ostrevane.Error as e:
        return ("refused", e.status)


# decompress() takes one of three ways by the stream's length: under 12 KiB,
# up to 128 KiB, longer. At each edge, the densest stream (8 bytes out per
# stream byte, the most any way must hold), a random stream cut there (a
# token split at the cut, or not) and a short one after a long one on the
# same thread: what decompress_into an exact buffer gives.
@pytest.mark.parametrize("length", [12 * 1024 - 1, 12 * 1024, 12 * 1024 + 1,
                                    128 * 1024 - 1, 128 * 1024, 128 * 1024 + 1])
def test_decompress_at_the_edges_of_its_ways(length):
    random_stream = ostrevane.compress(random.Random(length).randbytes(length))
    for stream in (expanding_stream((length - 5) // 2), random_stream[:length], random_stream[:length - 1]):
        def into_exact():
            out = bytearray(ostrevane.decoded_size(stream))
            return out[:ostrevane.decompress_into(stream, out)]
        expected = decoded_or_refused(into_exact)
        assert decoded_or_refused(lambda: ostrevane.decompress(stream)) == expected
    assert ostrevane.decompress(ostrevane.compress(b"tail" * 5)) == b"tail" * 5


def peak_allocation(call):
    """What `call` returns, and the most memory the interpreter's allocators
    held for it at once beyond what they held before."""
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        result = call()
        return result, tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()


def test_decompress_allocates_the_result_once_and_copies_no_input():
    data = INPUTS["zeros_1m"] * 8  # 8 MiB from a stream of about 1 MiB
    stream = ostrevane.compress(data)
    out, peak = peak_allocation(lambda: ostrevane.decompress(stream))
    assert out == data
    # The result, at exactly its size, and the bytes object's header: no
    # second buffer and no copy of the stream.
    assert len(data) <= peak <= len(data) + 256


def test_compress_keeps_no_second_copy():
    data = INPUTS["text_all"]
    stream, peak = peak_allocation(lambda: ostrevane.compress(data))
    # The destination at its bound, shrunk in place: the library's index is
    # not a Python allocation, and nothing copies the input.
    assert peak <= len(data) + len(data) // 8 + 4096
    assert ostrevane.decompress(stream) == data


def test_version_is_the_librarys():
    header = pathlib.Path(os.environ.get("OSTREVANE_HEADER", ROOT / "include/ostrevane/ostrevane.h")).read_text()
    expected = ".".join(re.search(rf"#define OSTREVANE_VERSION_{part} (\d+)", header).group(1)
                        for part in ("MAJOR", "MINOR", "PATCH"))
    assert ostrevane.__version__ == expected



def test_the_readme_example_runs_as_written(monkeypatch):
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("## From Python"):]
    example = section[section.index("```python\n") + 10:section.index("```\n", section.index("```python"))]
    monkeypatch.chdir(ROOT)
    exec(compile(example, "README.md", "exec"), {})
