// Variants of the vector bulk decoder in one process, against the copy
// ceiling: each variant's stream/decode_vbmi.cpp is compiled with its
// bulk entry renamed and linked in here (bench/decode_loop_ab.sh does
// it), so the variants and the ceiling take turns within one round and
// meet the same moment of a shared machine. Only the bulk loop differs;
// the first and last tokens go one by one as in every variant's caller.
//   decode_loop_ab ROUNDS FILE...   (FILE.Ostrevane beside each FILE)
// Prints per file and variant the median MB/s and the medians over the
// rounds of its speed over the ceiling's and over the first variant's.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/copy_ceiling.h"
#include "stream/decode_step.h"

namespace {

using namespace ostrevane;
using bench::Median;
using bench::Seconds;
using Bulk = void (*)(decoding::DecoderState&, const uint8_t*, uint8_t*, uint8_t*);
struct Variant {
  const char* name;
  Bulk bulk;
};

}  // namespace

// decode_loop_ab.sh defines VARIANT_DECLARATIONS (one declaration per
// renamed entry) and VARIANT_TABLE (their {name, entry} rows).
namespace ostrevane::decoding {
VARIANT_DECLARATIONS
}  // namespace ostrevane::decoding

namespace {

// The stream's tokens through `bulk` where its margins allow, the rest one
// by one; the stream has kInputPoolSlack readable bytes behind it.
size_t DecodeWith(Bulk bulk, const uint8_t* stream, uint32_t length, uint8_t* out, uint8_t* outEnd) {
  decoding::DecoderState s{stream, out, 0};
  const uint8_t* const end = stream + length;
  constexpr size_t kMargin = 256;  // past every variant's reach and read margin
  while (s.source < end && s.out - out < static_cast<ptrdiff_t>(kBlockBytes)) decoding::DecodeToken(s, out, outEnd);
  if (end - s.source > static_cast<ptrdiff_t>(kMargin)) bulk(s, end - kMargin, out, outEnd);
  while (s.source < end) decoding::DecodeToken(s, out, outEnd);
  return static_cast<size_t>(s.out - out);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: decode_loop_ab ROUNDS FILE...\n");
    return 2;
  }
  const std::vector<Variant> variants = {VARIANT_TABLE};
  const int rounds = std::atoi(argv[1]);
  for (int a = 2; a < argc; ++a) {
    const std::vector<uint8_t> plain = bench::ReadFile(argv[a]);
    const std::vector<uint8_t> file = bench::ReadFile(std::string(argv[a]) + ".Ostrevane");
    const uint32_t length = static_cast<uint32_t>(file.size());
    // The output, then the stream and its slack, in one mapping, as the
    // program maps its two files near each other.
    const size_t capacity = size_t{length} * 8 + 4096;
    const size_t mapped = capacity + length + kInputPoolSlack;
    uint8_t* out = static_cast<uint8_t*>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (out == MAP_FAILED) return 1;
    const std::span<uint8_t> stream(out + capacity, length + kInputPoolSlack);
    std::copy(file.begin(), file.end(), stream.begin());
    for (const Variant& v : variants) {
      std::memset(out, 0, plain.size());
      if (DecodeWith(v.bulk, stream.data(), length, out, out + capacity) != plain.size() ||
          std::memcmp(out, plain.data(), plain.size()) != 0) {
        std::printf("%s: variant %s does not decode the stream\n", argv[a], v.name);
        return 1;
      }
    }
    const bench::Replay replay = bench::ParseCopies(stream.data(), length, out);
    // Small files are timed over several passes, at least 8 MiB decoded.
    const size_t passes = std::max<size_t>(1, (size_t{8} << 20) / std::max<size_t>(plain.size(), 1));
    const size_t n = variants.size();
    std::vector<std::vector<double>> time(n + 1);  // the ceiling last
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k <= n; ++k) {
        const size_t j = (k + static_cast<size_t>(r)) % (n + 1);
        const double start = Seconds();
        for (size_t p = 0; p < passes; ++p) {
          if (j == n) {
            bench::ReplayCopies(replay);
          } else {
            DecodeWith(variants[j].bulk, stream.data(), length, out, out + capacity);
          }
        }
        time[j].push_back((Seconds() - start) / static_cast<double>(passes));
      }
    }
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    for (size_t j = 0; j < n; ++j) {
      std::vector<double> overCeiling, overFirst;
      for (int r = 0; r < rounds; ++r) {
        overCeiling.push_back(time[n][r] / time[j][r]);
        overFirst.push_back(time[0][r] / time[j][r]);
      }
      std::printf("%-15s %-10s %8.0f MB/s  /ceil %.3f  /first %.3f\n", name.c_str(), variants[j].name,
                  static_cast<double>(plain.size()) / 1048576.0 / Median(time[j]), Median(overCeiling),
                  Median(overFirst));
    }
    munmap(out, mapped);
  }
  std::printf("(medians over %d rounds; /ceil: over the copy ceiling, /first: over the first variant, per round)\n",
              rounds);
  return 0;
}
