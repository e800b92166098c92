#include "driver/pools.h"

#include <algorithm>
#include <cstdlib>

#include "encoder/fast/recycle.h"
#include "encoder/fast/thread_team.h"
#include "ostrevane/ostrevane.h"
#include "stream/decoded_size.h"
#include "platform/pages.h"

namespace ostrevane {

size_t DecompressionPoolSize(uint32_t streamLength) {
  return std::max(ostrevane_decompress_bound(streamLength), kDecompressionPoolMinimum);
}

size_t CompressionPoolSize(uint32_t inputSize) {
  return ostrevane_compress_bound(inputSize) + kCompressionPoolHeadroom;
}

bool AllocatePools(bool decompress, uint32_t inputSize, Pools* pools) {
  pools->inputBytes = static_cast<size_t>(inputSize) + kInputPoolSlack;
  pools->outputBytes = decompress ? DecompressionPoolSize(inputSize) : CompressionPoolSize(inputSize);
  // Fresh zero pages, no cost until touched: huge pages for a
  // decompression, where they spare the decoder's far matches most TLB
  // misses, and small ones for a compression (binary.so on one thread took
  // the same time with its pools in either, and zeros.bin after a pause
  // less in small ones).
  const Pages pages = decompress ? Pages::kHuge : Pages::kSmall;
  pools->input = static_cast<uint8_t*>(AllocateLarge(pools->inputBytes, pages));
  pools->output = static_cast<uint8_t*>(AllocateLarge(pools->outputBytes, pages));
  if (pools->input == nullptr || pools->output == nullptr) {
    FreePools(pools);
    return false;
  }
  return true;
}

void PrepareDecompressionOutput(const Pools& pools, uint32_t streamLength) {
  // An estimate from a sample of the tokens, not the exact walk: on a
  // 338 MB output the exact walk took 170 ms of a 700 ms run, the sample
  // 1.3 ms, between 0.99 and 1.10 of the size on every corpus file. The
  // margin covers an estimate a little short; its pages cost little
  // beside the run's.
  const uint64_t estimate = EstimatedDecodedSize(pools.input, streamLength);
  const uint64_t withMargin = estimate + estimate / 16 + (uint64_t{1} << 20);
  PopulateForWriting(pools.output, static_cast<size_t>(std::min<uint64_t>(withMargin, pools.outputBytes)));
}

void FreePools(Pools* pools, uint32_t threads) {
  // On one thread, giving back zeros.bin's 16 MiB input pool took 2.0-4.4
  // ms (median 2.9) of a 23 ms run at 15 threads; on 4 threads 1.6-2.5
  // ms (median 1.8), and on 8 no less (bench/io_floor, IO_FLOOR_STEPS).
  constexpr uint32_t kDiscardThreads = 4;
  if (threads != 1 && pools->input != nullptr) {
    fast::DiscardSideBySide(pools->input, pools->inputBytes, std::min(kDiscardThreads, fast::WorkersFor(threads)));
  }
  FreeLarge(pools->output, pools->outputBytes);
  FreeLarge(pools->input, pools->inputBytes);
  pools->output = nullptr;
  pools->input = nullptr;
}

}  // namespace ostrevane
