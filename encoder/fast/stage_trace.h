// A timeline of the fast encoder's stages for finding idle cores: built
// with OSTREVANE_STAGE_TRACE defined, each mark prints to standard error
// the wall time since the first mark, and the process's CPU time over the
// wall time since the previous mark (how many cores the stage kept busy).
// It also prints the resident memory then and the peak so far, in MB.
// Without it the marks compile to nothing.
#pragma once

#ifdef OSTREVANE_STAGE_TRACE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ostrevane::fast {

// Seconds since an arbitrary start, for spans within a stage.
inline double TraceNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void TraceStage(const char* name) {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point start = Clock::now();
  static double lastWall = 0, lastCpu = 0;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double dw = wall - lastWall;
  if (lastWall == 0) std::fprintf(stderr, "trace epoch %.3f\n", std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - wall);
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  std::fprintf(stderr, "trace %8.3f s  +%7.3f s  busy %5.1f  rss %7.1f  peak %7.1f MB  %s\n", wall, dw,
               dw > 0 ? (cpu - lastCpu) / dw : 0.0, resident * 4096 / 1e6, u.ru_maxrss / 1e3, name);
  lastWall = wall;
  lastCpu = cpu;
}

}  // namespace ostrevane::fast
#else
namespace ostrevane::fast {
inline void TraceStage(const char*) {}
}  // namespace ostrevane::fast
#endif
