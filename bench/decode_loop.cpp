// One stream decoded many times on one path, timed by the thread's own
// CPU clock as well as the wall clock: on a shared machine the CPU time of
// an in-cache decoding leaves out the time other processes take the core
// for, so two builds compare by it where wall-clock medians scatter.
//   decode_loop STREAM.Ostrevane [PASSES] [portable]
// Prints the decoded MB/s (1 MB = 2^20 bytes) by the best pass's CPU time,
// by the median pass's CPU time and by the median pass's wall time.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "driver/pools.h"
#include "platform/pages.h"
#include "stream/decoder.h"

namespace {

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: decode_loop STREAM.Ostrevane [PASSES] [portable]\n");
    return 2;
  }
  const std::vector<uint8_t> file = ostrevane::bench::ReadFile(argv[1]);
  // Mapped near the output, as the program maps its input (see decode_bench).
  uint8_t* const stream = static_cast<uint8_t*>(ostrevane::AllocateLarge(file.size()));
  if (stream == nullptr) return 1;
  std::copy(file.begin(), file.end(), stream);
  const int passes = argc > 2 ? std::atoi(argv[2]) : 200;
  const ostrevane::DecoderPath path = argc > 3 && std::strcmp(argv[3], "portable") == 0
                                          ? ostrevane::DecoderPath::kPortable
                                          : ostrevane::FastestDecoderPath();
  const uint32_t length = static_cast<uint32_t>(file.size());
  const size_t capacity = ostrevane::DecompressionPoolSize(length);
  uint8_t* out = static_cast<uint8_t*>(ostrevane::AllocateLarge(capacity));
  if (out == nullptr) return 1;
  std::vector<double> cpu, wall;
  uint64_t decoded = 0;
  for (int pass = 0; pass <= passes; ++pass) {
    const double cpuStart = ThreadSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    const ostrevane::DecodeResult r = ostrevane::DecompressBufferOn(path, stream, length, out, capacity);
    const auto wallEnd = std::chrono::steady_clock::now();
    const double cpuEnd = ThreadSeconds();
    if (r.status != ostrevane::DecodeStatus::kOk) return 1;
    decoded = r.decodedSize;
    if (pass == 0) continue;  // the first pass faults the output's pages in
    cpu.push_back(cpuEnd - cpuStart);
    wall.push_back(std::chrono::duration<double>(wallEnd - wallStart).count());
  }
  std::sort(cpu.begin(), cpu.end());
  std::sort(wall.begin(), wall.end());
  const double mb = static_cast<double>(decoded) / 1048576.0;
  std::printf("%s %s: best cpu %.0f, median cpu %.0f, median wall %.0f MB/s\n", argv[1],
              ostrevane::DecoderPathName(path), mb / cpu.front(), mb / cpu[cpu.size() / 2], mb / wall[wall.size() / 2]);
  ostrevane::FreeLarge(out, capacity);
  ostrevane::FreeLarge(stream, file.size());
  return 0;
}
