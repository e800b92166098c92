// The floor of a compression's whole run: the program's own file work with
// no encoding at all. It opens FILE and creates FILE.Ostrevane as the
// program does, reserves the output's start, allocates the two pools,
// reads the file into the input pool on the threads OSTREVANE_THREADS asks
// for, writes a stream's worth of bytes into the output pool
// (the bytes an encoder would write there), writes them to the file, puts
// it in place and frees the pools. What a real run takes beyond this is
// the encoder's.
//   io_floor FILE            (OSTREVANE_THREADS as for the program)
//   IO_FLOOR_OUTPUT=BYTES    the stream's length (default: an eighth of FILE,
//                            zeros.bin's ratio)
//   IO_FLOOR_STEPS=1         prints each step's wall time to stderr
// bench/short_runs.py times it like a build of the program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/files.h"
#include "driver/pools.h"
#include "driver/thread_count.h"

using namespace ostrevane;

namespace {

// Each step's wall time since the one before, when asked for.
void Step(const char* name) {
  static const bool shown = std::getenv("IO_FLOOR_STEPS") != nullptr;
  static auto last = std::chrono::steady_clock::now();
  const auto now = std::chrono::steady_clock::now();
  if (shown) std::fprintf(stderr, "%-22s %7.3f ms\n", name, std::chrono::duration<double, std::milli>(now - last).count());
  last = now;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: io_floor FILE\n");
    return 2;
  }
  Step("start");
  uint32_t threads = 1;
  if (!ThreadCountFromEnvironment(&threads)) return 1;
  const std::string name = argv[1];
  InputFile in;
  if (OpenInputFile(name.c_str(), &in) != OpenStatus::kOk) return 1;
  OutputFile out;
  if (!CreateOutputFile(OutputNameFor(name, false), &out)) return 1;
  if (in.size > 0 && !ReserveOutputStart(&out)) return 1;
  Step("files opened");
  Pools pools;
  if (!AllocatePools(false, in.size, &pools)) return 1;
  Step("pools allocated");
  if (!ReadAndCloseInputFile(&in, pools.input, threads)) return 1;
  Step("input read");
  const char* asked = std::getenv("IO_FLOOR_OUTPUT");
  size_t produced = asked != nullptr ? std::strtoull(asked, nullptr, 10) : in.size / 8;
  if (produced > pools.outputBytes) produced = pools.outputBytes;
  std::memset(pools.output, 0x11, produced);
  Step("stream stored");
  if (!WriteOutput(&out, pools.output, produced)) return 1;
  Step("stream written");
  if (!FinishOutputFile(&out, produced, in.status)) return 1;
  Step("file in place");
  FreePools(&pools, threads);
  Step("pools freed");
  return 0;
}
