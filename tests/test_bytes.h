// The helpers the tests share: hex byte lists, test inputs, compressing
// through the public call, decoding with slack, and resident pages.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "ostrevane/ostrevane.h"
#include "stream/decoder.h"

namespace ostrevane::testing {

using Bytes = std::vector<uint8_t>;

// "F0 30 31" -> {0xF0, 0x30, 0x31}; "(15 x 61)" style is not supported, use
// Repeat and Concat instead.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

inline Bytes Repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Bytes first, first+1, ... (wrapping at 256).
inline Bytes Ascending(uint8_t first, size_t count) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

// An input in which no 4-byte sequence occurs twice: pseudo-random bytes,
// each re-drawn while it would complete a 4-byte sequence already used.
inline Bytes NoRepeatedQuads(size_t count, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::unordered_set<uint32_t> seen;
  Bytes out;
  out.reserve(count);
  while (out.size() < count) {
    const uint8_t candidate = static_cast<uint8_t>(rng());
    if (out.size() >= 3) {
      const size_t n = out.size();
      const uint32_t quad = out[n - 3] | (out[n - 2] << 8) | (out[n - 1] << 16) |
                            (static_cast<uint32_t>(candidate) << 24);
      if (!seen.insert(quad).second) continue;
    }
    out.push_back(candidate);
  }
  return out;
}

inline Bytes RandomBytes(size_t count, uint32_t alphabet, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(count);
  for (auto& b : out) b = static_cast<uint8_t>(rng() % alphabet);
  return out;
}

// The stream of `size` bytes at `input`, from ostrevane_compress; empty
// if it fails.
inline Bytes ApiCompress(const void* input, size_t size) {
  Bytes stream(ostrevane_compress_bound(size));
  size_t produced = 0;
  if (ostrevane_compress(input, size, stream.data(), stream.size(), &produced) != OSTREVANE_OK) return {};
  stream.resize(produced);
  return stream;
}
inline Bytes ApiCompress(const std::string& text) { return ApiCompress(text.data(), text.size()); }
inline Bytes ApiCompress(const Bytes& input) { return ApiCompress(input.data(), input.size()); }

// What DecompressBuffer decodes from `stream`, given the slack behind it
// and room for any stream of its length; empty if it refuses the stream.
inline Bytes DecodeWithSlack(const Bytes& stream) {
  Bytes in = stream;
  in.resize(stream.size() + kStreamSlack, 0);
  Bytes out(DecodeCapacityFor(static_cast<uint32_t>(stream.size()), 0));
  const DecodeResult r = DecompressBuffer(in.data(), static_cast<uint32_t>(stream.size()), out.data(), out.size());
  if (r.status != DecodeStatus::kOk) return {};
  out.resize(r.decodedSize);
  return out;
}

// How many pages of [p, p + bytes) are resident (SIZE_MAX if that cannot
// be told).
inline size_t ResidentPages(const void* p, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  if (mincore(const_cast<void*>(p), bytes, resident.data()) != 0) return SIZE_MAX;
  size_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  return count;
}

// Everything written to a scratch console file so far.
inline std::string ReadAll(FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  return text;
}

}  // namespace ostrevane::testing
