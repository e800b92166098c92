#include "encoder/fast/index_progress.h"

namespace ostrevane::fast {

void ShowIndexProgress(IndexProgress& ip, uint64_t done) {
  ip.done = done;
  if (ip.console == nullptr) return;
  const int32_t percent = static_cast<int32_t>(done * 100 / ip.total);
  if (percent <= ip.lastShown) return;
  // Every percentage in turn, so that the lines do not depend on where
  // the stages report (rounds, ranges and workers differ with the thread
  // count), only on the work being done.
  while (ip.lastShown < percent) std::fprintf(ip.console, "Indexing; Done %d%%\r", ++ip.lastShown);
  std::fflush(ip.console);
}

}  // namespace ostrevane::fast
