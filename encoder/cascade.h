// The fixed match cascade: which (length, reach) searches are tried at a
// position, in which order, and which token each one writes.
#pragma once

#include <cstdint>

#include "stream/format.h"

namespace ostrevane {

struct Attempt {
  uint32_t matchLength;  // 4, 8, 12 or 16
  uint32_t tokenSize;    // 2, 3 or 4 bytes
  uint32_t reach;        // largest distance searched
  uint32_t tokenCode;
};

// Each token size's attempts reach as far as its distance field holds;
// the 3-byte token's nearer reach is the cascade's own.
constexpr uint32_t kShortReach = kShortWindowMaxDistance;
constexpr uint32_t kMediumNearReach = 0x3FFFF;
constexpr uint32_t kMediumReach = kMediumWindowMaxDistance;
constexpr uint32_t kLongReach = kLongWindowMaxDistance;

// Ordered by match length per token byte, largest first; for equal ratios
// the smaller token first; for the same token the smaller reach first.
constexpr Attempt kCascade[] = {
    {16, 2, kShortReach, TokenCode(16, 2)},      {12, 2, kShortReach, TokenCode(12, 2)},
    {16, 3, kMediumNearReach, TokenCode(16, 3)}, {16, 3, kMediumReach, TokenCode(16, 3)},
    {8, 2, kShortReach, TokenCode(8, 2)},        {12, 3, kMediumNearReach, TokenCode(12, 3)},
    {12, 3, kMediumReach, TokenCode(12, 3)},     {16, 4, kLongReach, TokenCode(16, 4)},
    {12, 4, kLongReach, TokenCode(12, 4)},       {8, 3, kMediumNearReach, TokenCode(8, 3)},
    {8, 3, kMediumReach, TokenCode(8, 3)},       {4, 2, kShortReach, TokenCode(4, 2)},
    {8, 4, kLongReach, TokenCode(8, 4)},         {4, 3, kMediumNearReach, TokenCode(4, 3)},
    {4, 3, kMediumReach, TokenCode(4, 3)},
};
constexpr uint32_t kCascadeLength = sizeof(kCascade) / sizeof(kCascade[0]);

// No match starts at the last this-many input positions, so every needle
// is followed by input bytes.
constexpr uint32_t kUnsearchedTail = 33;

// Windows never start more than this far behind the position.
constexpr uint32_t kWindowFloorDistance = 0x1FFFFFFF;

inline uint32_t WindowStart(uint32_t p, uint32_t reach) {
  const uint32_t floor = p < kWindowFloorDistance ? 0 : p - kWindowFloorDistance;
  return (p - floor <= reach) ? floor : p - reach;
}

// What the cascade decided at one position.
struct MatchChoice {
  bool found;
  uint32_t attempt;   // index into kCascade
  uint32_t distance;  // p minus the occurrence's start
};

}  // namespace ostrevane
