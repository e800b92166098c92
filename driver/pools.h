// The two buffers a compression, or a decompression in benchmark mode,
// works in, allocated once before the work. A normal decompression works
// in the files' own pages instead (driver/run.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrevane {

// Readable, zeroed bytes behind the input data: the decoder's fixed-width
// loads at the last token run into them.
constexpr size_t kInputPoolSlack = 512;
// Smallest decompression pool: benchmark mode's two 512 MiB copy blocks
// and their alignment need 0x40000040 bytes of it.
constexpr size_t kDecompressionPoolMinimum = 0x45700200;
// Headroom of the compression pool beyond the longest possible stream.
constexpr size_t kCompressionPoolHeadroom = 0x2000200;

struct Pools {
  uint8_t* input;
  size_t inputBytes;
  uint8_t* output;
  size_t outputBytes;
};

size_t DecompressionPoolSize(uint32_t streamLength);
size_t CompressionPoolSize(uint32_t inputSize);

// Allocates both pools zeroed, so no uninitialised byte can reach an output.
// Returns false (and allocates nothing) when either allocation fails.
bool AllocatePools(bool decompress, uint32_t inputSize, Pools* pools);
// Frees both pools. With `threads` other than 1 (0: one per online core),
// the input pool's pages are given back side by side first.
void FreePools(Pools* pools, uint32_t threads = 1);

// Faults in the part of the decompression pool that decoding the
// `streamLength`-byte stream in the input pool will write, so that the
// timed passes measure decoding rather than the kernel zeroing fresh
// pages. Sized from an estimate of the decoded size with a margin; any
// page past it is faulted in by the decoding itself, as before.
void PrepareDecompressionOutput(const Pools& pools, uint32_t streamLength);

}  // namespace ostrevane
