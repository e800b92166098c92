#include "encoder/match_finder.h"

#include <cassert>
#include <cstring>

#include "stream/platform.h"

namespace ostrevane {

const uint8_t* FindMatch(const uint8_t* window_start, const uint8_t* needle,
                         uint32_t window_length, uint32_t needle_length) {
  const uint32_t n = needle_length;
  const uint32_t L = window_length;
  // The probes read the pairs at n - 4 and n - 2, the words at 0 .. n - 4.
  assert(n >= 4 && n <= 16 && n % 4 == 0);
  if (n > L) return nullptr;

  // One flag per byte pair (read as a 16-bit little-endian value) that
  // occurs somewhere in the needle. Cleared and filled on every call.
  uint8_t pairTable[65536];
  std::memset(pairTable, 0, sizeof pairTable);
  for (uint32_t j = 0; j + 1 < n; ++j) pairTable[Load16(needle + j)] = 1;

  // Candidates are the offsets 0 .. L - n. Every probe reads bytes
  // i + n - 4 .. i + n - 1 and every compared word lies in i .. i + n - 1,
  // so with i <= L - n nothing at or past the window's end is read.
  // A probed pair that is absent from the needle rules out every start
  // whose occurrence would contain it, so no occurrence is skipped and the
  // first one found is the leftmost.
  const uint32_t lastCandidate = L - n;
  const uint32_t firstWord = Load32(needle);
  uint32_t i = 0;
  while (i <= lastCandidate) {
    const uint8_t* candidate = window_start + i;
    if (!pairTable[Load16(candidate + n - 2)]) {
      i += n - 1;
      continue;
    }
    if (!pairTable[Load16(candidate + n - 4)]) {
      i += n - 3;
      continue;
    }
    if (Load32(candidate) != firstWord) {
      ++i;
      continue;
    }
    bool equal = true;
    for (int k = static_cast<int>(n) - 4; k >= 0; k -= 4) {
      if (Load32(candidate + k) != Load32(needle + k)) {
        equal = false;
        break;
      }
    }
    if (equal) return candidate;
    ++i;
  }
  return nullptr;
}

}  // namespace ostrevane
