/*
 * Precomputes which cascade attempt wins for each 12-bit class code.
 */
#include "encoder/fast/choices.h"

namespace ostrevane::fast {

std::vector<uint8_t> BuildDecisionTable() {
  std::vector<uint8_t> table(1u << kCodeBits, static_cast<uint8_t>(kCascadeLength));
  for (uint32_t code = 0; code < table.size(); ++code) {
    for (uint32_t i = 0; i < kCascadeLength; ++i) {
      const Attempt& a = kCascade[i];
      const uint32_t cls = (code >> CodeShift(a.matchLength)) & 0x7;
      // Class 0 needs its own test, since it would pass the comparison; class 2 satisfies reaches
      // of class 2 to 4.
      if (cls != kNoOccurrence && cls <= ReachClass(a.reach)) {
        table[code] = static_cast<uint8_t>(i);
        break;
      }
    }
  }
  return table;
}

}  // namespace ostrevane::fast
