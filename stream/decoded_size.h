// The decoded size of a token stream, from a walk over its tokens that
// copies nothing.
#pragma once

#include <cstdint>

#include "stream/decoder.h"

namespace ostrevane {

// The exact number of bytes DecompressBufferNoSlack would decode from the
// `streamLength` bytes at `stream`, given room enough. Refuses the streams
// the decoder refuses, with the decoder's status: a match before the first
// decoded byte, a stream that ends inside a token, a decoded size that does
// not fit a signed 32-bit count. Reads nothing outside the stream.
DecodeResult DecodedSize(const uint8_t* stream, uint32_t streamLength);

}  // namespace ostrevane
