// The small slices that bench/small_calls and bench/small_calls_ab time:
// 16 slices of a file (or the whole of a shorter one), each compressed on
// its own, by this library and by liblz4 at high-compression level 9.
#pragma once

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ostrevane/ostrevane.h"

namespace ostrevane::bench {

struct Slice {
  std::vector<uint8_t> plain;
  std::vector<uint8_t> ours;
  std::vector<char> lz4;
};

inline std::vector<Slice> SlicesOf(const std::vector<uint8_t>& data, size_t size) {
  constexpr size_t kSlices = 16;
  std::vector<Slice> slices;
  const size_t n = data.size() <= size ? 1 : kSlices;
  const size_t step = n == 1 ? 0 : (data.size() - size) / (n - 1);
  for (size_t i = 0; i < n; ++i) {
    Slice s;
    s.plain.assign(data.begin() + i * step, data.begin() + std::min(data.size(), i * step + size));
    s.ours.resize(ostrevane_compress_bound(s.plain.size()));
    size_t produced = 0;
    if (ostrevane_compress(s.plain.data(), s.plain.size(), s.ours.data(), s.ours.size(), &produced) != OSTREVANE_OK) {
      std::exit(1);
    }
    s.ours.resize(produced);
    s.lz4.resize(LZ4_compressBound(static_cast<int>(s.plain.size())));
    const int bytes = LZ4_compress_HC(reinterpret_cast<const char*>(s.plain.data()), s.lz4.data(),
                                      static_cast<int>(s.plain.size()), static_cast<int>(s.lz4.size()), 9);
    s.lz4.resize(static_cast<size_t>(bytes));
    slices.push_back(std::move(s));
  }
  return slices;
}

}  // namespace ostrevane::bench
