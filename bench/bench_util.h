// What the benchmark programs share: their command line, reading a corpus
// file and its stream, and timing a piece of work as the median of repeats.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "driver/pools.h"
#include "encoder/encoder.h"

namespace ostrevane::bench {

inline std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// `[--repeats N] [--sequential] FILE...`: the files, the repeats (else
// `repeats`), and whether each piece of work runs all its repeats before
// the next (else they take turns, InterleavedMedians).
struct Arguments {
  int repeats;
  std::vector<std::string> files;
  bool sequential = false;
};

inline Arguments ParseArguments(int argc, char** argv, int repeats) {
  Arguments a{repeats, {}};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
      a.repeats = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--sequential") == 0) {
      a.sequential = true;
    } else {
      a.files.push_back(argv[i]);
    }
  }
  return a;
}

// A corpus file's stream: FILE.Ostrevane when present, else made by the
// encoder (which takes a while on large files).
inline std::vector<uint8_t> StreamFor(const std::string& name, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> stream = ReadFile(name + ".Ostrevane");
  const uint32_t n = static_cast<uint32_t>(plain.size());
  if (stream.empty() && n != 0) {
    stream.resize(CompressBound(n));
    std::vector<uint8_t> in = plain;
    in.resize(n + kInputPoolSlack);
    EncoderStats stats;
    FILE* quiet = std::fopen("/dev/null", "w");
    stream.resize(CompressBuffer(in.data(), n, stream.data(), stats, quiet).producedSize);
    std::fclose(quiet);
  }
  return stream;
}

// The steady clock, in seconds.
inline double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The median of `x` (the upper one of an even count).
inline double Median(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return x[x.size() / 2];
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

// Medians of several pieces of work timed in turn, one run of each per
// round and the order turning from round to round, so a slow phase of a
// shared machine weighs on all of them alike and their ratios hold.
// With `sequential`, each piece runs all its repeats before the next
// instead, with its buffers warm from its own previous run.
inline std::vector<double> InterleavedMedians(int repeats, const std::vector<std::function<void()>>& work,
                                              bool sequential = false) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> t(work.size());
  auto time = [&](size_t w) {
    const auto start = Clock::now();
    work[w]();
    t[w].push_back(std::chrono::duration<double>(Clock::now() - start).count());
  };
  if (sequential) {
    for (size_t w = 0; w < work.size(); ++w) {
      for (int r = 0; r < repeats; ++r) time(w);
    }
  } else {
    for (int r = 0; r < repeats; ++r) {
      for (size_t k = 0; k < work.size(); ++k) time((k + static_cast<size_t>(r)) % work.size());
    }
  }
  std::vector<double> medians;
  for (auto& v : t) {
    std::sort(v.begin(), v.end());
    medians.push_back(v[v.size() / 2]);
  }
  return medians;
}

}  // namespace ostrevane::bench
