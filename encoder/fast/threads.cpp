/*
 * Settles how many workers a thread request gets.
 */
#include "encoder/fast/threads.h"

#include <algorithm>

namespace ostrevane::fast {

uint32_t WorkersFor(uint32_t threads) {
  // hardware_concurrency() may return 0 when unknown; max keeps one worker.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());  // online cores
  return std::min(threads, kMaxWorkers);
}

}  // namespace ostrevane::fast
