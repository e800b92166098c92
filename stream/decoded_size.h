// The decoded size of a token stream, from a walk over its tokens that
// copies nothing.
#pragma once

#include <cstdint>

#include "stream/decoder.h"

namespace ostrevane {

// The exact number of bytes DecompressBuffer would decode from the
// `streamLength` bytes at `stream`, given room enough. Refuses the streams
// the decoder refuses, with the decoder's status: a match before the first
// decoded byte, a stream that ends inside a token, a decoded size that does
// not fit a signed 32-bit count. Reads nothing outside the stream.
// Walks on the fastest available path; DecodedSizeOn takes a given one
// (for tests and benchmarks), with the same result on each.
DecodeResult DecodedSize(const uint8_t* stream, uint32_t streamLength);
DecodeResult DecodedSizeOn(DecoderPath path, const uint8_t* stream, uint32_t streamLength);

// About the number of bytes the stream decodes to, from a walk over a
// sample of its tokens that costs a small fraction of DecodedSize on long
// streams; exact, by DecodedSize, on streams up to 4 MiB, and 0 for one
// that DecodedSize refuses. For sizing work ahead of decoding, never for
// a buffer: it may be too small or too large. Reads nothing outside the
// stream.
uint64_t EstimatedDecodedSize(const uint8_t* stream, uint32_t streamLength);

}  // namespace ostrevane
