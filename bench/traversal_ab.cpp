// The small-group traversal of several revisions in one process (see
// bench/traversal_ab.sh): the input's positions grouped once by their
// first four bytes, as the encoder groups them, then in every round each
// variant gathers and traverses every small group. The variants take
// turns every kTurn groups, the order rotating, so that the machine's
// moods (other processes, the host) fall on all of them alike; each
// keeps its dictionaries from turn to turn. Prints each variant's time
// per round, its median and the median of the first variant's time over
// its own, and fails when a variant's choices differ from the first's.
//   traversal_ab ROUNDS FILE...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "encoder/cascade.h"
#include "encoder/fast/groups.h"

VARIANT_DECLARATIONS

namespace {

using Traverse = double (*)(const uint8_t*, uint64_t, const uint32_t*, const uint64_t*, uint32_t, uint32_t,
                           uint32_t*);
// Groups per turn: enough that the dictionaries warm up in each.
constexpr uint32_t kTurn = 32;
struct Variant {
  const char* name;
  Traverse traverse;
};
const Variant kVariants[] = {VARIANT_TABLE};
constexpr size_t kCount = sizeof kVariants / sizeof kVariants[0];

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool RunFile(const char* path, int rounds) {
  std::vector<uint8_t> input = ostrevane::bench::ReadFile(path);
  if (input.empty()) return false;
  input.resize(input.size() + 64);  // the grams' last loads stay inside
  const uint64_t size = input.size() - 64;
  const uint64_t searched = size > ostrevane::kUnsearchedTail ? size - ostrevane::kUnsearchedTail : 0;
  // The encoder's grouping: GroupBitsFor, then a counting sort by key.
  uint32_t bits = 0;
  while (bits < ostrevane::fast::kMaxGroupBits && (searched >> bits) > ostrevane::fast::kGroupTarget) ++bits;
  const uint32_t groups = 1u << bits;
  std::vector<uint64_t> begin(groups + 1, 0);
  std::vector<uint32_t> keys(searched);
  for (uint64_t p = 0; p < searched; ++p) {
    keys[p] = ostrevane::fast::GroupKey<4>(input.data() + p) & (groups - 1);
    ++begin[keys[p] + 1];
  }
  for (uint32_t g = 0; g < groups; ++g) begin[g + 1] += begin[g];
  std::vector<uint32_t> positions(searched);
  std::vector<uint64_t> fill(begin.begin(), begin.end() - 1);
  for (uint64_t p = 0; p < searched; ++p) positions[fill[keys[p]]++] = static_cast<uint32_t>(p);
  uint64_t small = 0;
  for (uint32_t g = 0; g < groups; ++g) small += begin[g + 1] - begin[g] < ostrevane::fast::kChainLimit ? begin[g + 1] - begin[g] : 0;
  std::printf("%s: %llu positions, %u groups, %.1f%% in small groups\n", path, static_cast<unsigned long long>(searched),
              groups, searched ? 100.0 * small / searched : 0.0);
  std::vector<std::vector<uint32_t>> choices(kCount, std::vector<uint32_t>(searched + 1));
  std::vector<std::vector<double>> seconds(kCount), ratio(kCount);
  bool same = true;
  for (int r = 0; r < rounds; ++r) {
    double round[kCount] = {};
    for (size_t v = 0; v < kCount; ++v) std::fill(choices[v].begin(), choices[v].end(), 0);
    for (uint32_t from = 0, turn = 0; from < groups; from += kTurn, ++turn) {
      const uint32_t to = std::min(groups, from + kTurn);
      for (size_t k = 0; k < kCount; ++k) {
        const size_t v = (k + turn + r) % kCount;
        const double s = kVariants[v].traverse(input.data(), searched, positions.data(), begin.data(), from, to,
                                               choices[v].data());
        if (s < 0) return false;
        round[v] += s;
      }
    }
    std::printf("  round %d:", r + 1);
    for (size_t v = 0; v < kCount; ++v) {
      seconds[v].push_back(round[v]);
      ratio[v].push_back(round[0] / round[v]);
      std::printf(" %s %.3f s", kVariants[v].name, round[v]);
      if (v > 0 && choices[v] != choices[0]) same = false;
    }
    std::printf("\n");
  }
  for (size_t v = 0; v < kCount; ++v) {
    std::printf("  %-12s median %.3f s, %s/%s median %.3f (%.3f-%.3f)\n", kVariants[v].name, Median(seconds[v]),
                kVariants[0].name, kVariants[v].name, Median(ratio[v]),
                *std::min_element(ratio[v].begin(), ratio[v].end()), *std::max_element(ratio[v].begin(), ratio[v].end()));
  }
  std::printf("  choices: %s\n", same ? "identical in every variant" : "DIFFER");
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: traversal_ab ROUNDS FILE...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  bool ok = true;
  for (int i = 2; i < argc; ++i) ok = RunFile(argv[i], rounds) && ok;
  return ok ? 0 : 1;
}
