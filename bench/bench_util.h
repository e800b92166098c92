// What the benchmark programs share: reading a corpus file and timing a
// piece of work as the median of repeats.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ostrevane::bench {

inline std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Medians, since a shared machine's slow moments only ever add time.
template <typename Fn>
double MedianSeconds(int repeats, Fn&& fn) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace ostrevane::bench
