/*
 * Ties each DecoderPath to its table row and picks among the rows by asking each one's
 * availability check.
 */
#include "stream/decoder_paths.h"

#include "platform/cpu.h"
#include "stream/decoder.h"

namespace ostrevane {
namespace {

using namespace decoding;

bool Always() { return true; }

// Indexed by DecoderPath, slowest first.
constexpr PathEntry kPaths[kDecoderPathCount] = {
    {"portable", Always, DecodeBulkPortable, kPortableReach, kPortableReadMargin, WalkSizesPortable},
    {"avx512-vbmi", CpuRunsVbmi, DecodeBulkVbmi, kVbmiReach, kVbmiReadMargin, WalkSizesVbmi},
};

// Chosen once: the fastest path this machine runs.
DecoderPath ChooseFastestPath() {
  // The test decrements i before the body runs, so with two paths only index 1 is tried; row 0 is
  // the fallback below.
  for (size_t i = kDecoderPathCount; i-- > 1;) {
    if (kPaths[i].available()) return static_cast<DecoderPath>(i);
  }
  return DecoderPath::kPortable;
}

}  // namespace

const decoding::PathEntry& decoding::PathOf(DecoderPath path) { return kPaths[static_cast<size_t>(path)]; }

const char* DecoderPathName(DecoderPath path) { return PathOf(path).name; }

bool DecoderPathAvailable(DecoderPath path) { return PathOf(path).available(); }

// Never empty, since the portable row's check always holds; ascending order puts the fastest path
// last.
std::vector<DecoderPath> AvailableDecoderPaths() {
  std::vector<DecoderPath> paths;
  for (size_t i = 0; i < kDecoderPathCount; ++i) {
    if (kPaths[i].available()) paths.push_back(static_cast<DecoderPath>(i));
  }
  return paths;
}

DecoderPath FastestDecoderPath() {
  // Initialized on the first call, thread-safely; later calls skip the CPU checks.
  static const DecoderPath fastest = ChooseFastestPath();
  return fastest;
}

}  // namespace ostrevane
