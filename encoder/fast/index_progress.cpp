#include "encoder/fast/index_progress.h"

#include <algorithm>

namespace ostrevane::fast {

void ShowIndexProgress(IndexProgress& ip, uint64_t done) {
  ip.done = done;
  if (!ip.console.Wanted()) return;
  const int32_t percent = ip.from + static_cast<int32_t>(uint64_t(ip.to - ip.from) * std::min(done, ip.total) / ip.total);
  if (percent <= ip.lastShown) return;
  // Every percentage in turn, so that the lines do not depend on where
  // the stages report (rounds, ranges and workers differ with the thread
  // count), only on the work being done.
  if (FILE* console = ip.console.console) {
    while (ip.lastShown < percent) std::fprintf(console, "Indexing; Done %d%%\r", ++ip.lastShown);
    std::fflush(console);
  }
  ip.lastShown = percent;
  if (ip.console.report != nullptr) ip.console.report->Reach(ip.console.report->total * percent / 100);
}

}  // namespace ostrevane::fast
