#include "driver/run.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/files.h"
#include "driver/memcpy_bench.h"
#include "driver/pools.h"
#include "driver/thread_count.h"
#include "driver/timing.h"
#include "ostrevane/ostrevane.h"
#include "platform/pages.h"

namespace ostrevane {
namespace {

constexpr const char kBanner[] =
    "Ostrevane, an LZSS file compressor built for decompression speed, by the Ostrevane authors";
constexpr uint32_t kBenchmarkRepeatCount = 64;
constexpr uint32_t kMaxDecodedBytes = 0x7FFFFFFF;  // the largest decoded size
constexpr uint32_t kMaxBytesPerStreamByte = 8;     // a 2-byte match of 16 bytes

int Fail(const char* format, const std::string& name) {
  std::printf(format, name.c_str());
  return kExitFailure;
}

// Why a stream is refused, for the end of its failure line: the library's
// own words, except that the pool is never what is too small, the decoded
// size is.
const char* RefusalReason(ostrevane_status status) {
  if (status == OSTREVANE_ERROR_OUTPUT_TOO_SMALL) return "its decoded size does not fit (2 GiB or more)";
  return ostrevane_status_string(status);
}

bool Refuse(const std::string& name, ostrevane_status status) {
  std::printf("Ostrevane: '%s' is not a valid compressed file: %s.\n", name.c_str(), RefusalReason(status));
  return false;
}

// Decodes repeat-count times; the result of the last pass is the one kept.
// Returns false (after printing the refusal) for a stream that may not be
// decoded into the pool.
bool Decompress(const std::string& name, const Pools& pools, uint32_t streamLength,
                uint32_t repeatCount, uint32_t* producedSize, uint64_t* figure) {
  // A stream long enough to decode to 2 GiB or more (8 bytes per stream
  // byte at most, and 16 for a last token cut short) is walked exactly
  // first, so that one that does is refused before gigabytes of the pool
  // are faulted in and decoded.
  if (streamLength > (kMaxDecodedBytes - OSTREVANE_DECOMPRESS_SLACK) / kMaxBytesPerStreamByte) {
    size_t exact = 0;
    const ostrevane_status walked = ostrevane_decoded_size(pools.input, streamLength, &exact);
    if (walked != OSTREVANE_OK) return Refuse(name, walked);
  }
  PrepareDecompressionOutput(pools, streamLength);

  const int32_t start = SynchronizeClock();
  ostrevane_status status = OSTREVANE_OK;
  size_t decoded = 0;
  for (uint32_t i = 0; i < repeatCount && status == OSTREVANE_OK; ++i) {
    status = ostrevane_decompress(pools.input, streamLength, pools.output, pools.outputBytes, &decoded);
  }
  const int32_t elapsed = ElapsedCount(start, MillisecondClock());
  if (status != OSTREVANE_OK) return Refuse(name, status);
  *producedSize = static_cast<uint32_t>(decoded);
  *figure = DecompressionFigure(*producedSize, elapsed, repeatCount);
  std::printf("RAM-to-RAM performance: %d MB/s.\n", AsPrinted(*figure));
  return true;
}

// Returns false when the encoder could not get the memory it needs.
bool Compress(const Pools& pools, uint32_t inputSize, uint32_t threads, uint32_t* producedSize, uint64_t* figure) {
  const int32_t start = SynchronizeClock();
  size_t produced = 0;
  const ostrevane_status status =
      ostrevane_compress_threads(pools.input, inputSize, pools.output, pools.outputBytes, &produced, stdout, threads);
  const int32_t elapsed = ElapsedCount(start, MillisecondClock());
  if (status != OSTREVANE_OK) return false;
  *producedSize = static_cast<uint32_t>(produced);
  *figure = CompressionFigure(inputSize, elapsed);
  std::printf("RAM-to-RAM performance: %d bytes/s.\n", AsPrinted(*figure));
  return true;
}

// Benchmark mode after a compression: the same memory-copy comparison,
// with the compression speed in whole MB/s. It runs in the output pool when
// that is large enough, else in a buffer of its own.
void BenchmarkAfterCompression(const Pools& pools, uint64_t bytesPerSecond) {
  const uint64_t megabytesPerSecond = bytesPerSecond >> 20;
  if (pools.outputBytes >= kMemcpyBenchmarkBytes) {
    RunMemcpyBenchmark(pools.output, megabytesPerSecond);
    return;
  }
  uint8_t* buffer = static_cast<uint8_t*>(AllocateLarge(kMemcpyBenchmarkBytes));
  if (buffer == nullptr) {
    std::printf("Ostrevane: Not enough memory for the memcpy() benchmark.\n");
    return;
  }
  RunMemcpyBenchmark(buffer, megabytesPerSecond);
  FreeLarge(buffer, kMemcpyBenchmarkBytes);
}

}  // namespace

int RunOstrevane(int argc, char** argv) {
  std::printf("%s\n", kBanner);
  if (argc < 2) {
    std::puts("Usage: Ostrevane filename");
    return kExitFailure;
  }
  const bool benchmark = argc == 3;
  const uint32_t repeatCount = benchmark ? kBenchmarkRepeatCount : 1;
  const std::string inputName = argv[1];
  uint32_t threads = 1;
  if (!ThreadCountFromEnvironment(&threads)) return kExitFailure;

  InputFile in;
  switch (OpenInputFile(inputName.c_str(), &in)) {
    case OpenStatus::kOk: break;
    case OpenStatus::kCantOpen: return Fail("Ostrevane: Can't open '%s' file.\n", inputName);
    case OpenStatus::kNotRegularFile: return Fail("Ostrevane: '%s' is not a regular file.\n", inputName);
    case OpenStatus::kTooLarge: return Fail("Ostrevane: '%s' is too large (2 GiB or more).\n", inputName);
  }
  const bool decompress = HasCompressedExtension(inputName);

  Pools pools;
  if (!AllocatePools(decompress, in.size, &pools)) {
    std::fclose(in.file);
    return Fail("Ostrevane: Not enough memory for '%s'.\n", inputName);
  }
  if (!decompress && threads != 1) PrepareCompressionInput(pools, threads);
  if (!ReadAndCloseInputFile(&in, pools.input)) {
    FreePools(&pools);
    return Fail("Ostrevane: Can't read '%s' file.\n", inputName);
  }
  std::printf(decompress ? "Decompressing %d bytes ...\n" : "Compressing %d bytes ...\n",
              static_cast<int32_t>(in.size));
  std::fflush(stdout);

  uint32_t producedSize = 0;
  uint64_t figure = 0;
  if (decompress) {
    if (!Decompress(inputName, pools, in.size, repeatCount, &producedSize, &figure)) {
      FreePools(&pools);
      return kExitFailure;
    }
  } else if (!Compress(pools, in.size, threads, &producedSize, &figure)) {
    FreePools(&pools);
    return Fail("\nOstrevane: Not enough memory for '%s'.\n", inputName);
  }

  const std::string outputName = OutputNameFor(inputName, decompress);
  if (!WriteOutputFile(outputName, pools.output, producedSize, in.permissions)) {
    FreePools(&pools);
    return Fail("Ostrevane: Can't write '%s' file.\n", outputName);
  }

  if (benchmark) {
    if (decompress) {
      RunMemcpyBenchmark(pools.output, figure);
    } else {
      BenchmarkAfterCompression(pools, figure);
    }
  }
  FreePools(&pools);
  return kExitSuccess;
}

}  // namespace ostrevane
