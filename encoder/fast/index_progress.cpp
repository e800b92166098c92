#include "encoder/fast/index_progress.h"

namespace ostrevane::fast {

void ShowIndexProgress(IndexProgress& ip, uint64_t done, uint64_t total) {
  if (ip.console == nullptr) return;
  const uint64_t scaled = total == 0 ? 0 : done * 100 / total;
  const int32_t percent = static_cast<int32_t>((ip.passesDone * 100 + scaled) / ip.passesTotal);
  if (percent == ip.lastShown) return;
  ip.lastShown = percent;
  std::fprintf(ip.console, "Indexing; Done %d%%\r", percent);
  std::fflush(ip.console);
}

}  // namespace ostrevane::fast
