"""Every kind of buffer is read or written in place: the same stream from the
same bytes whatever holds them, and decompress_into writes the caller's
memory itself, at the view's offset, whatever the item size."""
import array
import mmap

import pytest

import ostrevane
from conftest import INPUTS

np = pytest.importorskip("numpy")

DATA = INPUTS["mixed"]
STREAM = ostrevane.compress(DATA)


def in_mmap(data):
    mapped = mmap.mmap(-1, max(len(data), 1))
    mapped[:len(data)] = data
    return memoryview(mapped)[:len(data)]


def in_items(data, make):
    """`data` as an array of items wider than a byte, when its length is a
    whole number of them."""
    if len(data) % 8:
        pytest.skip("the length is not a whole number of 8-byte items")
    return make(data)


# The same bytes in each kind of buffer a caller may hold them in.
HOLDERS = {
    "bytes": bytes,
    "bytearray": bytearray,
    "memoryview": memoryview,
    "memoryview_at_offset": lambda d: memoryview(b"\x00" * 7 + d + b"\x00" * 9)[7:7 + len(d)],
    "mmap": in_mmap,
    "numpy_uint8": lambda d: np.frombuffer(d, dtype=np.uint8),
    "array_uint32": lambda d: in_items(d, lambda d: array.array("I", d)),
    "numpy_int32_2d": lambda d: in_items(d, lambda d: np.frombuffer(d, dtype=np.int32).reshape(-1, 2)),
}


@pytest.mark.parametrize("kind", sorted(HOLDERS))
def test_every_source_kind_gives_the_same_stream(kind):
    assert ostrevane.compress(HOLDERS[kind](DATA)) == STREAM


def in_whole_items(stream, data):
    """The stream and its data with literal tokens of 1 or 2 bytes appended
    (2 or 3 stream bytes) until the stream is a whole number of 8-byte
    items."""
    pad = -len(stream) % 8
    pad = 9 if pad == 1 else pad
    odd = pad % 2
    twos = (pad - 3 * odd) // 2
    return stream + b"\x10x" * twos + b"\x20xy" * odd, data + b"x" * twos + b"xy" * odd


@pytest.mark.parametrize("kind", sorted(HOLDERS))
def test_every_source_kind_decodes_alike(kind):
    stream, data = in_whole_items(STREAM, DATA)
    held = HOLDERS[kind](stream)
    assert ostrevane.decoded_size(held) == len(data)
    assert ostrevane.decompress(held) == data
    out = bytearray(len(data) + ostrevane.DECOMPRESS_SLACK)
    assert ostrevane.decompress_into(held, out) == len(data)
    assert out[:len(data)] == data


def destinations(size):
    """Writable buffers of at least `size` bytes, each with a way to read
    back the bytes it holds."""
    padded = bytearray(size + 64)
    yield "bytearray", bytearray(size), bytes
    yield "memoryview_at_offset", memoryview(padded)[32:32 + size], lambda _: bytes(padded[32:32 + size])
    yield "mmap", mmap.mmap(-1, size), lambda m: m[:]
    yield "array_uint32", array.array("I", bytes(size + (-size) % 4)), lambda a: a.tobytes()
    yield "numpy_uint8", np.zeros(size, dtype=np.uint8), lambda a: a.tobytes()
    yield "numpy_float64_2d", np.zeros((size + 7) // 8, dtype=np.float64).reshape(-1, 1), lambda a: a.tobytes()


@pytest.mark.parametrize("kind", [k for k, _, _ in destinations(1)])
def test_every_writable_kind_is_written_in_place(kind):
    size = len(DATA) + ostrevane.DECOMPRESS_SLACK
    _, buffer, read_back = next(d for d in destinations(size) if d[0] == kind)
    assert ostrevane.decompress_into(STREAM, buffer) == len(DATA)
    assert read_back(buffer)[:len(DATA)] == DATA


@pytest.mark.parametrize("make", [
    lambda n: bytes(n),
    lambda n: memoryview(bytearray(n)).toreadonly(),
    lambda n: np.zeros(n, dtype=np.uint8)[::2],  # writable, not contiguous
    lambda n: np.zeros((n, 2), dtype=np.uint8, order="F"),  # contiguous only as Fortran
    lambda n: read_only_array(n),
])
def test_destinations_that_cannot_be_written_in_place(make):
    buffer = make(2 * (len(DATA) + ostrevane.DECOMPRESS_SLACK))
    with pytest.raises(TypeError):
        ostrevane.decompress_into(STREAM, buffer)


def read_only_array(n):
    a = np.zeros(n, dtype=np.uint8)
    a.flags.writeable = False
    return a


def test_a_read_only_array_is_a_fine_source():
    stream = np.frombuffer(STREAM, dtype=np.uint8).copy()
    stream.flags.writeable = False
    assert ostrevane.decompress(stream) == DATA


def test_exported_buffers_are_released():
    # A bytearray cannot be resized while exported: each call gives its
    # buffers back, on success and on error alike.
    source = bytearray(STREAM)
    broken = bytearray(STREAM + b"\xf0")
    out = bytearray(len(DATA) + ostrevane.DECOMPRESS_SLACK)
    ostrevane.decompress_into(source, out)
    ostrevane.compress(source)
    ostrevane.decoded_size(source)
    ostrevane.decompress(source)
    for call in (lambda: ostrevane.decompress_into(source, bytearray(3)),
                 lambda: ostrevane.decompress_into(broken, out), lambda: ostrevane.decompress(broken),
                 lambda: ostrevane.decoded_size(broken)):
        with pytest.raises(ostrevane.Error):
            call()
    for buffer in (source, broken, out):
        buffer.extend(b"more")
