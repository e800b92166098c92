/* Ostrevane: an LZSS compressed format built for decompression speed.
 *
 * The stream is a bare sequence of byte-aligned tokens with no header,
 * length or checksum (doc/format.md in the sources, installed as
 * PREFIX/share/doc/Ostrevane/format.md). A stream does not record its
 * decoded size; ostrevane_decoded_size works it out from the tokens.
 * Without a checksum, a damaged stream may decode to wrong bytes with no
 * error: keep a checksum beside it where that matters.
 *
 * All calls are thread-safe on distinct buffers. What they keep from one
 * call to the next: a 4 KiB table that the first compression builds, kept
 * until the process ends; the encoder's cache of freed blocks, shared by
 * the compressions that run at the same time and emptied when the last of
 * them returns; and the decoder's choice of path, made once from the CPU.
 * No call's result depends on them.
 *
 * Memory: only compression allocates (about 10 bytes per input byte, see
 * ostrevane_compress); every other call works in the caller's buffers
 * alone. A call's source and destination must not overlap.
 *
 * NULL: a pointer with a size beside it may be NULL when that size is 0;
 * a pointer to a size the call stores may be NULL, and the size is then
 * not stored; each call says what else may be NULL. A NULL where none
 * may be is refused with OSTREVANE_ERROR_INVALID_ARGUMENT. */
#ifndef OSTREVANE_OSTREVANE_H
#define OSTREVANE_OSTREVANE_H

#include <stddef.h>
#include <stdio.h>

/* Marks the calls the shared library exports; all else in it is hidden. */
#if defined(__GNUC__)
#define OSTREVANE_API __attribute__((visibility("default")))
#else
#define OSTREVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define OSTREVANE_VERSION_MAJOR 0
#define OSTREVANE_VERSION_MINOR 1
#define OSTREVANE_VERSION_PATCH 0
#define OSTREVANE_VERSION_NUMBER \
  (OSTREVANE_VERSION_MAJOR * 10000 + OSTREVANE_VERSION_MINOR * 100 + OSTREVANE_VERSION_PATCH)
/* "MAJOR.MINOR.PATCH", spelled from the numbers above (the build reads
 * them from here too). */
#define OSTREVANE_VERSION_TEXT_(n) #n
#define OSTREVANE_VERSION_TEXT(n) OSTREVANE_VERSION_TEXT_(n)
#define OSTREVANE_VERSION_STRING                    \
  OSTREVANE_VERSION_TEXT(OSTREVANE_VERSION_MAJOR) "." \
  OSTREVANE_VERSION_TEXT(OSTREVANE_VERSION_MINOR) "." \
  OSTREVANE_VERSION_TEXT(OSTREVANE_VERSION_PATCH)

/* The library's version, for comparing with the header's at run time.
 * The string is never NULL. */
OSTREVANE_API unsigned ostrevane_version_number(void);
OSTREVANE_API const char* ostrevane_version_string(void);

/* The largest input ostrevane_compress takes and the largest decoded size
 * ostrevane_decompress gives: 2^31 - 1 bytes. */
#define OSTREVANE_MAX_SIZE 0x7FFFFFFF

typedef enum {
  OSTREVANE_OK = 0,
  /* A match token reaches before the first decoded byte. */
  OSTREVANE_ERROR_MATCH_BEFORE_OUTPUT = -1,
  /* The destination is too small for the result (see each call). */
  OSTREVANE_ERROR_OUTPUT_TOO_SMALL = -2,
  /* The stream ends inside a token. */
  OSTREVANE_ERROR_TRUNCATED = -3,
  /* The input is longer than OSTREVANE_MAX_SIZE bytes. */
  OSTREVANE_ERROR_INPUT_TOO_LARGE = -4,
  /* The encoder could not allocate its index. */
  OSTREVANE_ERROR_OUT_OF_MEMORY = -5,
  /* The stream decodes to 2^31 bytes or more. */
  OSTREVANE_ERROR_DECODED_TOO_LARGE = -6,
  /* A pointer that must not be NULL is, or the parameters set a field
   * this library does not know (see each call). */
  OSTREVANE_ERROR_INVALID_ARGUMENT = -7
} ostrevane_status;

/* A short English description of a status; never NULL ("unknown status"
 * for a value that is not one). */
OSTREVANE_API const char* ostrevane_status_string(ostrevane_status status);

/* The largest stream `input_size` bytes can compress to: a destination of
 * this size always suffices. 0 when input_size is 2^31 or more. */
OSTREVANE_API size_t ostrevane_compress_bound(size_t input_size);

/* Compresses `src_size` bytes at `src` into the `dst_capacity` bytes at
 * `dst`, which must not overlap the source, and stores the stream's length
 * in *compressed_size (not when compressed_size is NULL). `src` may be
 * NULL for an empty input, `dst` for a capacity of 0. A destination of ostrevane_compress_bound(src_size)
 * bytes always suffices; a smaller one works when the stream fits, at the
 * cost of a scratch stream of the bound's size. Reads nothing outside the
 * source and writes nothing outside the destination.
 * Prints nothing. The same input always gives the same stream, the one the
 * ostrevane program writes.
 * Memory: allocates an index of about 10 bytes per input byte (from 7 for
 * random bytes to 12 for a run of one byte), freed before it returns; a
 * 4 KiB table built by the first call is kept until the process ends.
 * Errors: OSTREVANE_ERROR_INPUT_TOO_LARGE, OSTREVANE_ERROR_OUTPUT_TOO_SMALL
 * (the stream is longer than dst_capacity), OSTREVANE_ERROR_OUT_OF_MEMORY
 * (the index or the scratch stream could not be allocated),
 * OSTREVANE_ERROR_INVALID_ARGUMENT (a NULL source or destination with a
 * nonzero size). On an error neither the destination nor *compressed_size
 * is written. */
OSTREVANE_API ostrevane_status ostrevane_compress(const void* src, size_t src_size, void* dst,
                                                  size_t dst_capacity, size_t* compressed_size);

/* Called as a compression advances: `bytes_done` of `bytes_total` (the
 * input size) is the share of the work done, counted in input bytes. It
 * only grows, and the last call, just before the compression returns
 * successfully, has bytes_done == bytes_total. On threads, it may be
 * called on any of the call's threads, but never on two at once. */
typedef void (*ostrevane_progress_callback)(size_t bytes_done, size_t bytes_total, void* user);

/* ostrevane_compress_params.threads: one thread per online core. */
#define OSTREVANE_THREADS_PER_CORE 0xFFFFFFFFu

/* How ostrevane_compress_with compresses. Zero every field, set `size`
 * to sizeof(ostrevane_compress_params), then set what you need: a zero
 * field keeps its default. Later versions only append fields, so a
 * program built against this header keeps working with them. */
typedef struct {
  size_t size;        /* sizeof(ostrevane_compress_params), as the caller's header has it */
  unsigned threads;   /* 0 or 1: one thread (the default); N: at most N; OSTREVANE_THREADS_PER_CORE */
  ostrevane_progress_callback progress;  /* NULL: no progress calls */
  void* progress_user;                   /* passed to `progress` as is */
} ostrevane_compress_params;

/* As ostrevane_compress, with the same memory, NULLs and errors, as
 * `params` ask (NULL: the defaults, which make it ostrevane_compress). The stream
 * is the same for every thread count; the call returns when all its
 * threads have finished. Prints nothing. Errors besides
 * ostrevane_compress's: OSTREVANE_ERROR_INVALID_ARGUMENT when params->size
 * is smaller than a size_t, or larger than this library's struct with a
 * nonzero byte past it (a field it does not know). */
OSTREVANE_API ostrevane_status ostrevane_compress_with(const void* src, size_t src_size, void* dst,
                                                       size_t dst_capacity, size_t* compressed_size,
                                                       const ostrevane_compress_params* params);

/* As ostrevane_compress, with the same memory, NULLs and errors, printing
 * the program's progress lines and statistics on `console` (stdout in the
 * program; NULL prints nothing). A call that fails for want of memory may
 * already have printed progress lines. */
OSTREVANE_API ostrevane_status ostrevane_compress_verbose(const void* src, size_t src_size, void* dst,
                                                          size_t dst_capacity, size_t* compressed_size,
                                                          FILE* console);

/* As ostrevane_compress_verbose, on up to `threads` threads: 1 is the
 * default's one thread, N at most N, 0 one per online core (unlike
 * ostrevane_compress_params.threads). The stream, and what is printed on
 * `console`, are the same for every thread count; the call returns when
 * all its threads have finished. */
OSTREVANE_API ostrevane_status ostrevane_compress_threads(const void* src, size_t src_size, void* dst,
                                                          size_t dst_capacity, size_t* compressed_size,
                                                          FILE* console, unsigned threads);

/* A speed hint: room this many bytes past the decoded size lets
 * ostrevane_decompress move every token as one 16-byte block. Without it
 * the last tokens go through a small bounce block, a little slower; a
 * destination of exactly the decoded size works. */
#define OSTREVANE_DECOMPRESS_SLACK 16

/* A destination size with which ostrevane_decompress refuses no stream of
 * `src_size` bytes for room and moves every token as a whole block:
 * 16 * floor((src_size - 1) / 2) + 16, that is 8 bytes per stream byte
 * for an even size and 8 * src_size + 8 for an odd one (0 for an empty
 * stream). A token yields at most 8 bytes per stream byte, and the last
 * token's 16-byte block ends at most this far in. Capped at 2^31 - 1 +
 * OSTREVANE_DECOMPRESS_SLACK, since larger decoded sizes are refused. */
OSTREVANE_API size_t ostrevane_decompress_bound(size_t src_size);

/* Decodes the `src_size`-byte stream at `src` into `dst` and stores the
 * decoded size in *decoded_size (not when decoded_size is NULL). `src`
 * may be NULL for an empty stream, `dst` for a capacity of 0 (which holds
 * only a stream that decodes to nothing). Safe for untrusted input: it never reads
 * outside the source (no slack is needed behind it) and never writes
 * outside the `dst_capacity` bytes of the destination, whatever the
 * stream holds. The destination must hold the decoded size (with
 * OSTREVANE_DECOMPRESS_SLACK bytes more, or ostrevane_decompress_bound
 * (src_size) bytes, it is a little faster) and must not overlap the
 * source; bytes past the decoded size, up to dst_capacity, may be
 * overwritten with unspecified values or keep their contents. The decoded
 * bytes depend on the stream alone, never on what the destination held.
 * Allocates nothing.
 * Errors: OSTREVANE_ERROR_MATCH_BEFORE_OUTPUT, OSTREVANE_ERROR_TRUNCATED,
 * OSTREVANE_ERROR_OUTPUT_TOO_SMALL, OSTREVANE_ERROR_DECODED_TOO_LARGE (a
 * decoded size of 2^31 or more, whatever the destination: given more room
 * than ostrevane_decompress_bound could ask for, such a stream is refused
 * before the destination is touched, else where the room runs out),
 * OSTREVANE_ERROR_INPUT_TOO_LARGE, OSTREVANE_ERROR_INVALID_ARGUMENT (a
 * NULL source or destination with a nonzero size). On an error
 * *decoded_size is not written and the destination's first dst_capacity
 * bytes are unspecified (nothing past them is written). */
OSTREVANE_API ostrevane_status ostrevane_decompress(const void* src, size_t src_size, void* dst,
                                                    size_t dst_capacity, size_t* decoded_size);

/* Stores in *decoded_size the exact number of bytes ostrevane_decompress
 * would decode from the `src_size`-byte stream at `src` (with decoded_size
 * NULL, it only checks the stream; `src` may be NULL for an empty
 * stream), so a reader can
 * allocate exactly the decoded size (or that plus
 * OSTREVANE_DECOMPRESS_SLACK, for speed) and no more.
 * One pass over the tokens that copies nothing and allocates nothing; it
 * reads nothing outside the source. It refuses exactly the streams that
 * ostrevane_decompress refuses with room enough, with the same status:
 * OSTREVANE_ERROR_MATCH_BEFORE_OUTPUT, OSTREVANE_ERROR_TRUNCATED,
 * OSTREVANE_ERROR_DECODED_TOO_LARGE (a decoded size of 2^31 or more),
 * OSTREVANE_ERROR_INPUT_TOO_LARGE, and OSTREVANE_ERROR_INVALID_ARGUMENT
 * for a NULL source with a nonzero size. *decoded_size is left alone on
 * error. */
OSTREVANE_API ostrevane_status ostrevane_decoded_size(const void* src, size_t src_size, size_t* decoded_size);

#ifdef __cplusplus
}
#endif

#endif
