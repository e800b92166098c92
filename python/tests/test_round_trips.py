"""The module writes and reads the program's own files: the same stream bytes
at every thread count, and the program decodes what the module writes."""
import os
import pathlib
import re
import tracemalloc

import pytest

import ostrevane
from conftest import INPUTS, ROOT, run_program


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


@pytest.mark.parametrize("name", ["empty", "text_64k", "zeros_1m", "random_100k"])
def test_decompress_into_writes_the_decoded_bytes_in_place(name):
    data = INPUTS[name]
    stream = ostrevane.compress(data)
    buffer = bytearray(b"\xee" * (len(data) + ostrevane.DECOMPRESS_SLACK + 100))
    assert ostrevane.decompress_into(stream, buffer) == len(data)
    assert buffer[:len(data)] == data
    # Nothing is written past the slack.
    assert buffer[len(data) + ostrevane.DECOMPRESS_SLACK:] == b"\xee" * 100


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
    # The result and the bytes object's header, no second buffer and no
    # copy of the stream.
    assert len(data) <= peak <= len(data) + ostrevane.DECOMPRESS_SLACK + 256


def test_compress_keeps_no_second_copy():
    data = INPUTS["text_all"]
    stream, peak = peak_allocation(lambda: ostrevane.compress(data))
    # The destination at its bound, shrunk in place: the library's index is
    # not a Python allocation, and nothing copies the input.
    assert peak <= len(data) + len(data) // 8 + 4096
    assert ostrevane.decompress(stream) == data


def test_version_is_the_librarys():
    header = pathlib.Path(os.environ.get("OSTREVANE_HEADER", ROOT / "include/ostrevane/ostrevane.h")).read_text()
    expected = ".".join(re.search(r"#define OSTREVANE_VERSION_%s (\d+)" % part, header).group(1)
                        for part in ("MAJOR", "MINOR", "PATCH"))
    assert ostrevane.__version__ == expected



def test_the_readme_example_runs_as_written(monkeypatch):
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("## From Python"):]
    example = section[section.index("```python\n") + 10:section.index("```\n", section.index("```python"))]
    monkeypatch.chdir(ROOT)
    exec(compile(example, "README.md", "exec"), {})
