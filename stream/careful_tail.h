// The end of a decoding into a destination with no room behind the
// decoded bytes: the tokens whose 16-byte blocks would run past the
// destination's end are decoded one at a time, the part of each block
// past the end going to a bounce block instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/decoder.h"

namespace ostrevane::decoding {

// Decodes the tokens of the `streamLength`-byte stream at `stream` from
// `source` on (a token start, whose output begins `out` bytes into
// `output`; every byte before it is final) into the `outputCapacity` bytes
// at `output`, writing nothing at or past their end and reading nothing
// outside the stream. Refuses with kOutputTooLarge as soon as a token's
// output would pass the capacity. `irregular` (a token before `source`
// reached before the output or copied from less than its length back)
// decodes the whole stream again, as if into zeroed memory. Same bytes and
// statuses as the fast loop given room enough.
DecodeResult DecodeCarefulTail(const uint8_t* stream, uint32_t streamLength, uint8_t* output,
                               size_t outputCapacity, const uint8_t* source, size_t out, bool irregular);

}  // namespace ostrevane::decoding
