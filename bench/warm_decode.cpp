// The warm library figure for a stream: the decoder run 8 times into one
// pool allocated as the program allocates it, the first pass faulting its
// pages in; prints the median of the other 7 in MB/s (1 MB = 2^20 bytes),
// the unit the program prints.
//   warm_decode STREAM.Ostrevane
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver/pools.h"
#include "ostrevane/ostrevane.h"
#include "platform/pages.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: warm_decode STREAM.Ostrevane\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t capacity = ostrevane::DecompressionPoolSize(static_cast<uint32_t>(stream.size()));
  uint8_t* out = static_cast<uint8_t*>(ostrevane::AllocateLarge(capacity));
  if (out == nullptr) return 1;
  std::vector<double> seconds;
  size_t decoded = 0;
  for (int pass = 0; pass < 8; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    if (ostrevane_decompress(stream.data(), stream.size(), out, capacity, &decoded) != OSTREVANE_OK) return 1;
    const auto end = std::chrono::steady_clock::now();
    if (pass > 0) seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.0f\n", decoded / 1048576.0 / seconds[seconds.size() / 2]);
  ostrevane::FreeLarge(out, capacity);
  return 0;
}
