/* The Python module `ostrevane` over the C library (include/ostrevane/ostrevane.h).
 *
 * Written against the interpreter's own C API: the library is plain C, so
 * one C file covers it with no other build dependency, and the buffer
 * protocol, the interpreter lock and the fast-call convention are used
 * directly. Every call takes its arguments' buffers without copying them,
 * releases the interpreter lock while the library works (but for the
 * shortest decoding calls, see KEEP_LOCK_BELOW_STREAM_BYTES), and keeps the
 * buffers exported (so a bytearray cannot be resized) until it returns. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "ostrevane/ostrevane.h"

PyDoc_STRVAR(module_doc,
"Ostrevane streams from Python: compress(data, threads=1),\n"
"decompress(data), decoded_size(data) and decompress_into(data, buffer).\n"
"\n"
"Every argument takes any C-contiguous object with the buffer protocol\n"
"(bytes, bytearray, memoryview, array.array, numpy arrays) without a copy;\n"
"other objects raise TypeError. The interpreter lock is released while the\n"
"library works, so calls on several threads run side by side (a decoding\n"
"call on a stream under 12 KiB keeps it: such a call takes less time than\n"
"handing the lock over). A stream the library refuses raises\n"
"ostrevane.Error, a ValueError whose `status` is the library's status (one\n"
"of the ERROR_* constants) and whose text is the library's message; a\n"
"compression that cannot allocate raises MemoryError. A buffer must not\n"
"be modified by another thread while a call uses it.");

/* A decoding call on a stream shorter than this keeps the interpreter lock:
 * it takes a few microseconds, less than handing the lock to a waiting
 * thread and taking it back costs, so releasing it made calls on several
 * threads slower than on one. 4 threads each decoding 16 slices of a file
 * over and over, wall time over one thread doing all of it (source.tar,
 * binary.so): slices of 4 KiB (streams of 2-3 KiB) 3.4x and 4.2x when
 * released, 1.02x and 1.07x when kept; 16 KiB (streams of 6 and 10 KiB)
 * 1.65x and 1.11x released, 1.05x and 1.11x kept; 32 KiB (streams of 11 and
 * 20 KiB) 1.03x and 0.47x released, 1.18x and 1.08x kept. Compression
 * always releases it: its shortest calls take hundreds of microseconds. */
#define KEEP_LOCK_BELOW_STREAM_BYTES (12 * 1024)

/* Lets other threads run Python while the library works, unless `keep`;
 * take_lock_back(the result) ends it. */
static PyThreadState* release_lock_unless(int keep) { return keep ? NULL : PyEval_SaveThread(); }

static void take_lock_back(PyThreadState* saved) {
  if (saved != NULL) PyEval_RestoreThread(saved);
}

static int is_short_stream(const Py_buffer* stream) { return stream->len < KEEP_LOCK_BELOW_STREAM_BYTES; }

/* decompress_into() decodes a short stream into this block and copies it
 * out. It holds any short stream's decoded bytes (at most 8 per stream
 * byte) with room behind them for the library's widest moves, so the whole
 * stream goes through its fastest loop; into a destination of about the
 * decoded size, the last stretch goes token by token. 4 KiB slices, ns per
 * call, same run: source.tar 3039 -> 1855, binary.so 3647 -> 2042,
 * random.bin 1647 -> 586 (python-lz4: 1368-1403, 1622-1665, 230-500).
 * Used only with the interpreter lock held, which short streams keep. */
static unsigned char short_scratch[8 * KEEP_LOCK_BELOW_STREAM_BYTES + OSTREVANE_DECOMPRESS_SLACK];

/* Decodes the short stream `src` into short_scratch, storing the decoded
 * size; the statuses are ostrevane_decompress's with room enough. */
static ostrevane_status decode_short(const Py_buffer* src, size_t* decoded) {
  return ostrevane_decompress(src->buf, (size_t)src->len, short_scratch, sizeof short_scratch, decoded);
}

/* ostrevane.Error; set once when the module is created. */
static PyObject* error_type = NULL;

/* Raises the exception for a status other than OSTREVANE_OK: MemoryError
 * for a compression that could not allocate, else ostrevane.Error with the
 * status in its `status` attribute. Returns NULL for the caller to return. */
static PyObject* raise_status(ostrevane_status status) {
  const char* message = ostrevane_status_string(status);
  if (status == OSTREVANE_ERROR_OUT_OF_MEMORY) {
    PyErr_SetString(PyExc_MemoryError, message);
    return NULL;
  }
  PyObject* error = PyObject_CallFunction(error_type, "s", message);
  if (error == NULL) return NULL;
  PyObject* code = PyLong_FromLong((long)status);
  if (code == NULL || PyObject_SetAttrString(error, "status", code) < 0) {
    Py_XDECREF(code);
    Py_DECREF(error);
    return NULL;
  }
  Py_DECREF(code);
  PyErr_SetObject(error_type, error);
  Py_DECREF(error);
  return NULL;
}

/* Exports `object`'s bytes into `view`, writable ones when `writable`, as
 * the interpreter's own "y*" and "w*" arguments do: any failure, a missing
 * buffer protocol or a non-contiguous or read-only buffer, is a TypeError. */
static int get_buffer(PyObject* object, Py_buffer* view, int writable, const char* function,
                      const char* argument) {
  if (PyObject_GetBuffer(object, view, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) == 0) return 0;
  PyErr_Clear();
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a %scontiguous bytes-like object, not '%.100s'",
               function, argument, writable ? "writable " : "", Py_TYPE(object)->tp_name);
  return -1;
}

/* The thread count of compress() as the library's parameters take it:
 * an int, 0 for one per online core, as the program's OSTREVANE_THREADS.
 * A count too large for the parameters asks for one thread per core,
 * which is what the most threads the library runs come to. */
static int get_threads(PyObject* object, unsigned* threads) {
  if (!PyLong_Check(object)) {
    PyErr_Format(PyExc_TypeError, "compress() argument 'threads' must be an int, not '%.100s'",
                 Py_TYPE(object)->tp_name);
    return -1;
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (overflow == 0 && value == -1 && PyErr_Occurred()) return -1;
  if (overflow < 0 || (overflow == 0 && value < 0)) {
    PyErr_SetString(PyExc_ValueError, "compress() argument 'threads' must be 0 (one per core) or more");
    return -1;
  }
  const int per_core = overflow > 0 || value == 0 || (unsigned long long)value >= OSTREVANE_THREADS_PER_CORE;
  *threads = per_core ? OSTREVANE_THREADS_PER_CORE : (unsigned)value;
  return 0;
}

/* A new bytes object of `size` bytes to write into: never the shared empty
 * object that PyBytes_FromStringAndSize returns for size 0. */
static PyObject* new_bytes(size_t size) {
  if (size > (size_t)PY_SSIZE_T_MAX) return PyErr_NoMemory();
  return PyBytes_FromStringAndSize(NULL, size == 0 ? 1 : (Py_ssize_t)size);
}

/* Cuts a bytes object made by new_bytes to its first `size` bytes. The
 * allocator shrinks a block in place (a large one by unmapping its tail);
 * only blocks of at most 512 bytes may move, copying what little they hold. */
static PyObject* shrink_bytes(PyObject* bytes, size_t size) {
  if (_PyBytes_Resize(&bytes, (Py_ssize_t)size) < 0) return NULL;
  return bytes;
}

PyDoc_STRVAR(compress_doc,
"compress($module, data, /, threads=1)\n"
"--\n"
"\n"
"The stream of `data`, the same bytes the ostrevane program writes.\n"
"\n"
"`threads`: at most that many threads, 0 for one per online core; the\n"
"stream is the same for every count. Raises ostrevane.Error\n"
"(ERROR_INPUT_TOO_LARGE) for 2 GiB or more, MemoryError when the index\n"
"(about 10 bytes per input byte) cannot be allocated.");

static PyObject* compress(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  (void)module;
  PyObject* data = NULL;
  PyObject* threads_object = NULL;
  const Py_ssize_t nkw = kwnames == NULL ? 0 : PyTuple_GET_SIZE(kwnames);
  if (nargs < 1 || nargs > 2) {
    PyErr_Format(PyExc_TypeError, "compress() takes 1 or 2 positional arguments (%zd given)", nargs);
    return NULL;
  }
  data = args[0];
  if (nargs == 2) threads_object = args[1];
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, i);
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "threads") == 0 &&
        threads_object == NULL) {
      threads_object = args[nargs + i];
    } else {
      PyErr_Format(PyExc_TypeError, "compress() got an unexpected or repeated keyword argument '%S'", name);
      return NULL;
    }
  }
  unsigned threads = 1;
  if (threads_object != NULL && get_threads(threads_object, &threads) < 0) return NULL;

  Py_buffer src;
  if (get_buffer(data, &src, 0, "compress", "data") < 0) return NULL;
  const size_t src_size = (size_t)src.len;
  /* 0 for inputs of 2^31 bytes or more, which the library then refuses
   * before it touches the destination. */
  const size_t bound = ostrevane_compress_bound(src_size);
  PyObject* stream = new_bytes(bound);
  if (stream == NULL) {
    PyBuffer_Release(&src);
    return NULL;
  }
  ostrevane_compress_params params = {0};
  params.size = sizeof params;
  params.threads = threads;
  size_t stream_size = 0;
  ostrevane_status status;
  Py_BEGIN_ALLOW_THREADS
  status = ostrevane_compress_with(src.buf, src_size, PyBytes_AS_STRING(stream), bound, &stream_size, &params);
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&src);
  if (status != OSTREVANE_OK) {
    Py_DECREF(stream);
    return raise_status(status);
  }
  return shrink_bytes(stream, stream_size);
}

PyDoc_STRVAR(decoded_size_doc,
"decoded_size($module, data, /)\n"
"--\n"
"\n"
"The number of bytes the stream `data` decodes to, from one pass over its\n"
"tokens that copies nothing. Raises ostrevane.Error for exactly the\n"
"streams decompress() refuses, with the same status.");

// The stream's decoded size, measured with the lock released unless the
// stream is short.
static ostrevane_status measure_stream(const Py_buffer* src, size_t* size) {
  PyThreadState* saved = release_lock_unless(is_short_stream(src));
  const ostrevane_status status = ostrevane_decoded_size(src->buf, (size_t)src->len, size);
  take_lock_back(saved);
  return status;
}

static PyObject* decoded_size(PyObject* module, PyObject* data) {
  (void)module;
  Py_buffer src;
  if (get_buffer(data, &src, 0, "decoded_size", "data") < 0) return NULL;
  size_t size = 0;
  const ostrevane_status status = measure_stream(&src, &size);
  PyBuffer_Release(&src);
  if (status != OSTREVANE_OK) return raise_status(status);
  return PyLong_FromSize_t(size);
}

PyDoc_STRVAR(decompress_doc,
"decompress($module, data, /)\n"
"--\n"
"\n"
"The bytes the stream `data` decodes to. Safe for untrusted bytes: a\n"
"stream the library refuses raises ostrevane.Error. The result is one\n"
"allocation of exactly the decoded size: a stream under 12 KiB decodes\n"
"into a bytes object of the most it can decode to, cut to size; one of up\n"
"to 128 KiB into a block of the calling thread's, copied; a longer one is\n"
"sized by decoded_size() first.");

/* Room behind a round's output that the library's fastest loop wants: its
 * rounds stop this near a destination's end (4 KiB and a block) and the
 * tokens past them go one at a time. */
#define ROUND_ROOM (4096 + 16)

/* Room past that for the library to copy a short stream, with 192 zero
 * bytes behind it, beside the output rather than onto its own stack: so
 * near, its fastest loop keeps block sources as 32-bit offsets. */
#define SHORT_STREAM_COPY_ROOM(stream_size) ((stream_size) + 192)

/* A destination for the stream `src` that holds whatever it decodes to
 * with a round's room behind it, so that every token goes through the
 * fastest loop. */
static size_t roomy_capacity(const Py_buffer* src) {
  return ostrevane_decompress_bound((size_t)src->len) + ROUND_ROOM + SHORT_STREAM_COPY_ROOM((size_t)src->len);
}

/* Decodes `src` into the `capacity` bytes at `dst`, with the lock released
 * unless the stream is short. */
static ostrevane_status decode(const Py_buffer* src, void* dst, size_t capacity, size_t* decoded) {
  PyThreadState* saved = release_lock_unless(is_short_stream(src));
  const ostrevane_status status = ostrevane_decompress(src->buf, (size_t)src->len, dst, capacity, decoded);
  take_lock_back(saved);
  return status;
}

/* decompress() of a short stream: decoded straight into a bytes object of
 * roomy_capacity(), then cut to the decoded size. That is at most 113 KiB,
 * below the least size the C allocator maps by itself (128 KiB), so the
 * block comes from its heap and the cut gives the tail back in place. It
 * spares the walk that sizes the result and any copy of it. */
static PyObject* decompress_short(const Py_buffer* src) {
  const size_t capacity = roomy_capacity(src);
  PyObject* out = new_bytes(capacity);
  if (out == NULL) return NULL;
  size_t decoded = 0;
  const ostrevane_status status = decode(src, PyBytes_AS_STRING(out), capacity, &decoded);
  if (status != OSTREVANE_OK) {
    Py_DECREF(out);
    return raise_status(status);
  }
  return shrink_bytes(out, decoded);
}

/* decompress() sized by the walk of decoded_size(): a bytes object of
 * exactly the decoded size, decoded into. */
static PyObject* decompress_sized(const Py_buffer* src) {
  size_t size = 0;
  ostrevane_status status = measure_stream(src, &size);
  if (status != OSTREVANE_OK) return raise_status(status);
  if (size == 0) return PyBytes_FromStringAndSize(NULL, 0);
  /* Exactly the decoded size: the library decodes the last tokens through
   * a bounce block of its own instead of moving 16 bytes past the end. */
  PyObject* out = new_bytes(size);
  if (out == NULL) return NULL;
  size_t decoded = 0;
  status = decode(src, PyBytes_AS_STRING(out), size, &decoded);
  if (status != OSTREVANE_OK) {
    Py_DECREF(out);
    return raise_status(status);
  }
  /* Shorter only if another thread changed the stream meanwhile. */
  return decoded == size ? out : shrink_bytes(out, decoded);
}

/* Streams of up to this many bytes that are not short decode into a block
 * of their thread's and are copied into a bytes object of exactly their
 * decoded size: the copy costs less than the walk that sizes the result
 * (64 KiB slices, ns per call, same process: source.tar 22389 -> 15284,
 * binary.so 42326 -> 26325, random.bin 4372 -> 3148). A bytes object of
 * roomy_capacity(), as for short streams, would be faster while the C
 * allocator serves it from its heap, but at 128 KiB or more it may map
 * it afresh and unmap it at every call (markup.xml: 46477 ns). */
#define THREAD_BLOCK_STREAM_BYTES (128 * 1024)
#define THREAD_BLOCK_BYTES (8 * THREAD_BLOCK_STREAM_BYTES + OSTREVANE_DECOMPRESS_SLACK + ROUND_ROOM)

/* The calling thread's block of THREAD_BLOCK_BYTES, made at its first call
 * and freed when the thread ends (pages only as far as decoding reached
 * are ever touched); NULL when it cannot be allocated. */
static pthread_key_t thread_block_key;

static unsigned char* thread_block(void) {
  unsigned char* block = pthread_getspecific(thread_block_key);
  if (block != NULL) return block;
  block = malloc(THREAD_BLOCK_BYTES);
  if (block != NULL && pthread_setspecific(thread_block_key, block) != 0) {
    free(block);
    block = NULL;
  }
  return block;
}

static PyObject* decompress_through_block(const Py_buffer* src) {
  unsigned char* block = thread_block();
  if (block == NULL) return decompress_sized(src);
  size_t decoded = 0;
  const ostrevane_status status = decode(src, block, THREAD_BLOCK_BYTES, &decoded);
  if (status != OSTREVANE_OK) return raise_status(status);
  return PyBytes_FromStringAndSize((const char*)block, (Py_ssize_t)decoded);
}

static PyObject* decompress(PyObject* module, PyObject* data) {
  (void)module;
  Py_buffer src;
  if (get_buffer(data, &src, 0, "decompress", "data") < 0) return NULL;
  PyObject* out = is_short_stream(&src)                        ? decompress_short(&src)
                  : (size_t)src.len <= THREAD_BLOCK_STREAM_BYTES ? decompress_through_block(&src)
                                                                 : decompress_sized(&src);
  PyBuffer_Release(&src);
  return out;
}

PyDoc_STRVAR(decompress_into_doc,
"decompress_into($module, data, buffer, /)\n"
"--\n"
"\n"
"Decodes the stream `data` into the writable `buffer` and returns the\n"
"decoded size. The buffer must hold decoded_size(data) bytes, else\n"
"ostrevane.Error (ERROR_OUTPUT_TOO_SMALL) is raised; DECOMPRESS_SLACK\n"
"bytes more make the call a little faster, and bytes past the decoded\n"
"size may be overwritten. It must not overlap `data`.");

static PyObject* decompress_into(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  (void)module;
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "decompress_into() takes exactly 2 arguments (%zd given)", nargs);
    return NULL;
  }
  Py_buffer src;
  if (get_buffer(args[0], &src, 0, "decompress_into", "data") < 0) return NULL;
  Py_buffer dst;
  if (get_buffer(args[1], &dst, 1, "decompress_into", "buffer") < 0) {
    PyBuffer_Release(&src);
    return NULL;
  }
  const char* src_begin = src.buf;
  const char* dst_begin = dst.buf;
  if (src.len > 0 && dst.len > 0 && src_begin < dst_begin + dst.len && dst_begin < src_begin + src.len) {
    PyBuffer_Release(&dst);
    PyBuffer_Release(&src);
    PyErr_SetString(PyExc_ValueError, "decompress_into(): the buffer overlaps the data");
    return NULL;
  }
  size_t decoded = 0;
  ostrevane_status status;
  if (is_short_stream(&src) && decode_short(&src, &decoded) == OSTREVANE_OK && decoded <= (size_t)dst.len) {
    if (decoded != 0) memcpy(dst.buf, short_scratch, decoded);
    status = OSTREVANE_OK;
  } else {
    /* A refused stream, or one too large for the buffer, is decoded into
     * the buffer itself for the status the buffer's size gives. */
    PyThreadState* saved = release_lock_unless(is_short_stream(&src));
    status = ostrevane_decompress(src.buf, (size_t)src.len, dst.buf, (size_t)dst.len, &decoded);
    take_lock_back(saved);
  }
  PyBuffer_Release(&dst);
  PyBuffer_Release(&src);
  if (status != OSTREVANE_OK) return raise_status(status);
  return PyLong_FromSize_t(decoded);
}

static PyMethodDef module_methods[] = {
    {"compress", (PyCFunction)(void (*)(void))compress, METH_FASTCALL | METH_KEYWORDS, compress_doc},
    {"decompress", decompress, METH_O, decompress_doc},
    {"decoded_size", decoded_size, METH_O, decoded_size_doc},
    {"decompress_into", (PyCFunction)(void (*)(void))decompress_into, METH_FASTCALL, decompress_into_doc},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "ostrevane", module_doc, -1, module_methods, NULL, NULL, NULL, NULL,
};

/* The library's statuses under their own names, less the prefix. */
static const struct {
  const char* name;
  ostrevane_status status;
} status_names[] = {
    {"OK", OSTREVANE_OK},
    {"ERROR_MATCH_BEFORE_OUTPUT", OSTREVANE_ERROR_MATCH_BEFORE_OUTPUT},
    {"ERROR_OUTPUT_TOO_SMALL", OSTREVANE_ERROR_OUTPUT_TOO_SMALL},
    {"ERROR_TRUNCATED", OSTREVANE_ERROR_TRUNCATED},
    {"ERROR_INPUT_TOO_LARGE", OSTREVANE_ERROR_INPUT_TOO_LARGE},
    {"ERROR_OUT_OF_MEMORY", OSTREVANE_ERROR_OUT_OF_MEMORY},
    {"ERROR_DECODED_TOO_LARGE", OSTREVANE_ERROR_DECODED_TOO_LARGE},
    {"ERROR_INVALID_ARGUMENT", OSTREVANE_ERROR_INVALID_ARGUMENT},
};

PyMODINIT_FUNC PyInit_ostrevane(void) {
  PyObject* module = PyModule_Create(&module_def);
  if (module == NULL) return NULL;
  if (error_type == NULL) {
    error_type = PyErr_NewExceptionWithDoc(
        "ostrevane.Error",
        "A stream or an input the library refuses: `status` is the library's status\n"
        "(an ERROR_* constant of this module), the text its message.",
        PyExc_ValueError, NULL);
    if (error_type == NULL) goto fail;
  }
  static int thread_block_key_made = 0;
  if (!thread_block_key_made) {
    if (pthread_key_create(&thread_block_key, free) != 0) {
      PyErr_SetString(PyExc_RuntimeError, "ostrevane: no thread-specific key left");
      goto fail;
    }
    thread_block_key_made = 1;
  }
  if (PyModule_AddObjectRef(module, "Error", error_type) < 0) goto fail;
  if (PyModule_AddStringConstant(module, "__version__", ostrevane_version_string()) < 0) goto fail;
  if (PyModule_AddIntConstant(module, "DECOMPRESS_SLACK", OSTREVANE_DECOMPRESS_SLACK) < 0) goto fail;
  for (size_t i = 0; i < sizeof status_names / sizeof status_names[0]; ++i) {
    if (PyModule_AddIntConstant(module, status_names[i].name, status_names[i].status) < 0) goto fail;
  }
  return module;
fail:
  Py_DECREF(module);
  return NULL;
}
