// Variants of the decoder's entry on small calls, in one process, against
// liblz4: each variant's stream/ is compiled with its namespace renamed and
// its DecompressBuffer wrapped (bench/small_calls_ab.sh does it), so the
// variants and LZ4_decompress_safe take turns within each round and meet
// the same moment of a shared machine. Slices as bench/small_calls cuts
// them (16 per file, each compressed on its own, lz4 at level 9).
//   small_calls_ab ROUNDS SIZE FILE...
// Two destinations per variant: `exact`, a heap buffer of exactly the
// decoded size (a C caller's); `block`, a mapped 96 KiB block with the
// room for any short stream (what the Python module decodes into, far
// from the heap streams as a module's block is). Prints per file the
// median ns per call, and the medians over the rounds of each variant's
// time over liblz4's and over the first variant's (lower is faster), and
// of the copy ceiling's over liblz4's (bench/copy_ceiling.h: the slices'
// block copies alone, parsed beforehand, which no decoder of this format
// can beat).
#include <lz4.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/copy_ceiling.h"
#include "bench/small_slices.h"
#include "ostrevane/ostrevane.h"

extern "C" {
VARIANT_DECLARATIONS
}

namespace {

using ostrevane::bench::Median;
using ostrevane::bench::Seconds;
using ostrevane::bench::Slice;
using ostrevane::bench::SlicesOf;

using Entry = size_t (*)(const uint8_t*, uint32_t, uint8_t*, size_t);
struct Variant {
  const char* name;
  Entry entry;
};

constexpr size_t kBytesPerRun = size_t{32} << 20;  // output bytes per timed run, about
constexpr size_t kBlockBytes = 96 << 10;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("usage: small_calls_ab ROUNDS SIZE FILE...\n");
    return 2;
  }
  const std::vector<Variant> variants = {VARIANT_TABLE};
  const int rounds = std::atoi(argv[1]);
  const size_t size = std::strtoul(argv[2], nullptr, 10);
  auto* block = static_cast<uint8_t*>(
      mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (block == MAP_FAILED) return 1;
  std::printf("slices of %zu bytes, ns per call; /lz4 and /first: medians over %d rounds of the time ratio\n", size,
              rounds);
  for (int a = 3; a < argc; ++a) {
    const std::vector<Slice> slices = SlicesOf(ostrevane::bench::ReadFile(argv[a]), size);
    std::vector<uint8_t> exact(size);
    std::vector<char> lz4Out(size);
    // Each variant's bytes first, into both destinations.
    for (const Variant& v : variants) {
      for (const Slice& s : slices) {
        for (int into = 0; into < 2; ++into) {
          uint8_t* out = into == 0 ? exact.data() : block;
          const size_t capacity = into == 0 ? s.plain.size() : kBlockBytes;
          if (v.entry(s.ours.data(), static_cast<uint32_t>(s.ours.size()), out, capacity) != s.plain.size() ||
              std::memcmp(out, s.plain.data(), s.plain.size()) != 0) {
            std::printf("%s: variant %s does not decode a slice\n", argv[a], v.name);
            return 1;
          }
        }
      }
    }
    // The copy ceiling: each slice's block copies alone, parsed beforehand
    // into the 96 KiB block (from a copy of its stream with slack behind).
    std::vector<std::vector<uint8_t>> padded;
    std::vector<ostrevane::bench::Replay> replays;
    for (const Slice& s : slices) {
      padded.emplace_back(s.ours);
      padded.back().resize(s.ours.size() + ostrevane::kInputPoolSlack);
      replays.push_back(ostrevane::bench::ParseCopies(padded.back().data(), static_cast<uint32_t>(s.ours.size()), block));
    }
    const size_t passes = std::max<size_t>(1, kBytesPerRun / (size * slices.size()));
    // Work 0 is liblz4; then per variant its exact and block calls; the
    // ceiling last.
    const size_t ceiling = 1 + 2 * variants.size();
    const size_t works = ceiling + 1;
    auto run = [&](size_t w) {
      size_t sum = 0;
      for (size_t p = 0; p < passes; ++p) {
        if (w == ceiling) {
          for (const ostrevane::bench::Replay& r : replays) ostrevane::bench::ReplayCopies(r);
          sum += replays.size();
          continue;
        }
        for (const Slice& s : slices) {
          if (w == 0) {
            sum += static_cast<size_t>(LZ4_decompress_safe(s.lz4.data(), lz4Out.data(), static_cast<int>(s.lz4.size()),
                                                           static_cast<int>(s.plain.size())));
          } else {
            const Variant& v = variants[(w - 1) / 2];
            const bool exactly = (w - 1) % 2 == 0;
            sum += v.entry(s.ours.data(), static_cast<uint32_t>(s.ours.size()), exactly ? exact.data() : block,
                           exactly ? s.plain.size() : kBlockBytes);
          }
        }
      }
      return sum;
    };
    std::vector<std::vector<double>> t(works);
    size_t check = 0;
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < works; ++k) {
        const size_t w = (k + static_cast<size_t>(r)) % works;
        const double start = Seconds();
        check += run(w);
        t[w].push_back((Seconds() - start) / static_cast<double>(passes * slices.size()) * 1e9);
      }
    }
    if (check == 0) std::printf("(nothing decoded)\n");
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    size_t streamBytes = 0;
    for (const Slice& s : slices) streamBytes += s.ours.size();
    std::printf("%-15s stream %5zu  lz4 %6.0f ns\n", name.c_str(), streamBytes / slices.size(), Median(t[0]));
    std::vector<double> ceilingOverLz4;
    for (int r = 0; r < rounds; ++r) ceilingOverLz4.push_back(t[ceiling][r] / t[0][r]);
    std::printf("  %-16s %6.0f ns  /lz4 %.3f\n", "copy ceiling", Median(t[ceiling]), Median(ceilingOverLz4));
    for (size_t w = 1; w < ceiling; ++w) {
      const size_t first = 1 + (w - 1) % 2;
      std::vector<double> overLz4, overFirst;
      for (int r = 0; r < rounds; ++r) {
        overLz4.push_back(t[w][r] / t[0][r]);
        overFirst.push_back(t[w][r] / t[first][r]);
      }
      std::printf("  %-10s %-5s %6.0f ns  /lz4 %.3f  /first %.3f\n", variants[(w - 1) / 2].name,
                  (w - 1) % 2 == 0 ? "exact" : "block", Median(t[w]), Median(overLz4), Median(overFirst));
    }
  }
  munmap(block, kBlockBytes);
  return 0;
}
