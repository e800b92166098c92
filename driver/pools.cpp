#include "driver/pools.h"

#include <algorithm>
#include <cstdlib>

#include "ostrevane/ostrevane.h"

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
  // calloc of a large block maps fresh zero pages: no cost until touched.
  pools->input = static_cast<uint8_t*>(std::calloc(pools->inputBytes, 1));
  pools->output = static_cast<uint8_t*>(std::calloc(pools->outputBytes, 1));
  if (pools->input == nullptr || pools->output == nullptr) {
    FreePools(pools);
    return false;
  }
  return true;
}

void FreePools(Pools* pools) {
  std::free(pools->output);
  std::free(pools->input);
  pools->output = nullptr;
  pools->input = nullptr;
}

}  // namespace ostrevane
