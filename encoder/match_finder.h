// The design's substring search: the oracle every faster search must agree
// with.
#pragma once

#include <cstdint>

namespace ostrevane {

// Returns the lowest-address occurrence of the `needle_length` bytes at
// `needle` (4 to 16) that lies wholly inside the `window_length` bytes from
// `window_start`, or nullptr. Reads nothing outside the window and the
// needle; keeps no state between calls.
const uint8_t* FindMatch(const uint8_t* window_start, const uint8_t* needle,
                         uint32_t window_length, uint32_t needle_length);

}  // namespace ostrevane
