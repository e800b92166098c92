// The first pass and the placing of several revisions in one process (see
// bench/first_pass_ab.sh), as one worker runs them: every round each
// variant counts the whole input and places every round's positions,
// the order rotating from round to round so that the machine's moods
// fall on all of them alike. Prints each variant's times per round, their
// medians and the median of the first variant's time over its own, and
// fails when a variant's entries differ from the first's.
//   first_pass_ab ROUNDS FILE...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_util.h"
#include "encoder/cascade.h"

VARIANT_DECLARATIONS

namespace {

using CountAndPlace = bool (*)(const uint8_t*, uint32_t, uint32_t, double*, uint64_t*);
struct Variant {
  const char* name;
  CountAndPlace run;
};
const Variant kVariants[] = {VARIANT_TABLE};
constexpr size_t kCount = sizeof kVariants / sizeof kVariants[0];

bool RunFile(const char* path, int rounds) {
  std::vector<uint8_t> input = ostrevane::bench::ReadFile(path);
  if (input.empty()) return false;
  const uint32_t size = static_cast<uint32_t>(input.size());
  input.resize(input.size() + 64);  // the grams' last loads stay inside
  const uint32_t searched = size > ostrevane::kUnsearchedTail ? size - ostrevane::kUnsearchedTail : 0;
  std::printf("%s: %u positions\n", path, searched);
  std::vector<std::vector<double>> times[2] = {std::vector<std::vector<double>>(kCount),
                                               std::vector<std::vector<double>>(kCount)};
  std::vector<std::vector<double>> ratio[2] = {std::vector<std::vector<double>>(kCount),
                                               std::vector<std::vector<double>>(kCount)};
  bool same = true;
  for (int r = 0; r < rounds; ++r) {
    double s[kCount][2] = {};
    uint64_t digest[kCount] = {};
    for (size_t k = 0; k < kCount; ++k) {
      const size_t v = (k + r) % kCount;
      if (!kVariants[v].run(input.data(), size, searched, s[v], &digest[v])) return false;
    }
    std::printf("  round %d:", r + 1);
    for (size_t v = 0; v < kCount; ++v) {
      for (int stage = 0; stage < 2; ++stage) {
        times[stage][v].push_back(s[v][stage]);
        ratio[stage][v].push_back(s[0][stage] / s[v][stage]);
      }
      std::printf(" %s count %.4f place %.4f s", kVariants[v].name, s[v][0], s[v][1]);
      same = same && digest[v] == digest[0];
    }
    std::printf("\n");
  }
  const char* const stageName[2] = {"count", "place"};
  for (int stage = 0; stage < 2; ++stage) {
    for (size_t v = 0; v < kCount; ++v) {
      const std::vector<double>& q = ratio[stage][v];
      std::printf("  %s %-10s median %.4f s, %s/%s median %.3f (%.3f-%.3f)\n", stageName[stage], kVariants[v].name,
                  ostrevane::bench::Median(times[stage][v]), kVariants[0].name, kVariants[v].name, ostrevane::bench::Median(q),
                  *std::min_element(q.begin(), q.end()), *std::max_element(q.begin(), q.end()));
    }
  }
  std::printf("  entries: %s\n", same ? "identical in every variant" : "DIFFER");
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: first_pass_ab ROUNDS FILE...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  bool ok = true;
  for (int i = 2; i < argc; ++i) ok = RunFile(argv[i], rounds) && ok;
  return ok ? 0 : 1;
}
