// What fresh anonymous memory costs one thread to make resident, by page
// size and by way, in turns: small or huge pages, each page written once
// (TouchForWriting) or the whole range faulted in one call
// (PopulateForWriting), then a memset of the resident range as the yardstick.
//   fresh_pages MIB PAUSE [ROUNDS]
// PAUSE seconds of sleep before each mapping: on a virtual machine whose
// host takes freed memory back, a huge page first touched after a pause
// is backed anew, and one touched right after another run's is not.
// Prints the milliseconds of each.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_util.h"
#include "platform/pages.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fresh_pages MIB PAUSE [ROUNDS]\n");
    return 2;
  }
  using namespace ostrevane;
  const size_t bytes = static_cast<size_t>(std::atoi(argv[1])) << 20;
  const int pause = std::atoi(argv[2]), rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  for (int r = 0; r < rounds; ++r) {
    for (int way = 0; way < 4; ++way) {
      const bool huge = way & 1, populate = way & 2;
      if (pause > 0) sleep(static_cast<unsigned>(pause));
      void* const p = AllocateLarge(bytes, huge ? Pages::kHuge : Pages::kSmall);
      if (p == nullptr) return 1;
      const double start = bench::Seconds();
      if (populate) {
        PopulateForWriting(p, bytes);
      } else {
        TouchForWriting(p, bytes);
      }
      const double resident = bench::Seconds();
      std::memset(p, 1, bytes);
      const double filled = bench::Seconds();
      std::printf("%s %s %7.1f ms, then memset %5.1f ms\n", huge ? "huge " : "small", populate ? "populated" : "touched  ",
                  (resident - start) * 1e3, (filled - resident) * 1e3);
      FreeLarge(p, bytes);
    }
  }
  return 0;
}
