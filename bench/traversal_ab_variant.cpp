// One variant of the small-group traversal for bench/traversal_ab.cpp,
// compiled by bench/traversal_ab.sh from a revision's sources with the
// namespace `fast` renamed, so that several variants link into one
// harness. Fresh blocks come straight from the system here: the harness
// times the traversal, not the encoder's cache of blocks.
#include <chrono>

#include "encoder/fast/choices.cpp"
#include "encoder/fast/small_group.cpp"
#if __has_include("encoder/fast/gram_runs.cpp")
#include "encoder/fast/gram_runs.cpp"
#endif
#include "fresh_blocks.h"  // beside this file: older trees lack it

namespace ostrevane::fast {

// Gathers and traverses groups [from, to) of those with fewer than
// kChainLimit entries: group g is positions[begin[g] .. begin[g + 1]).
// The dictionaries stay from call to call, as a worker's do from group to
// group. Returns the seconds taken, or a negative number when memory ran
// out.
double TraverseSmallGroups(const uint8_t* input, uint64_t searched, const uint32_t* positions, const uint64_t* begin,
                           uint32_t from, uint32_t to, uint32_t* choices) {
  static const std::vector<uint8_t> decide = BuildDecisionTable();
  static WorkerContext context;
  static Dictionaries f;
  context.input = input;
  context.choices = choices;
  context.decide = decide.data();
  context.searched = searched;
  f.context = &context;
  if (f.grams.data == nullptr && (!f.grams.Allocate(kChainLimit) || !f.outcomes.Allocate(kChainLimit))) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t g = from; g < to; ++g) {
    const uint64_t n = begin[g + 1] - begin[g];
    if (n == 0 || n >= kChainLimit) continue;
    const Entry* const e = reinterpret_cast<const Entry*>(positions + begin[g]);
    GatherGrams<4>(input, choices, nullptr, e, n, f.grams.data, f.outcomes.data);
    if (!ChainTraversal<4>(f, f.grams.data, n)) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ostrevane::fast
