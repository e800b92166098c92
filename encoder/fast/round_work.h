// The groups of one round, on one worker or several.
//
// Takes: a placed round (groups.h) and the workers' states.
// Produces: the choices of every position in the round's groups, and the
// "Indexing" progress of that work.
// Invariant: each group is worked through by one worker, start to end,
// but for the parts a large group offers (large_group.h), which the
// round's other workers take once out of groups; workers share nothing
// but the choices array, in which the groups' and parts' positions are
// disjoint, and the queue of groups and offers under its lock. So the
// choices, and the progress lines, do not depend on which worker took
// which group or part, nor on how many workers there are. A large group that runs
// on beside the later rounds reads its own copy of its entries, and
// every choice is in place once the last of them is joined.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "encoder/fast/groups.h"
#include "encoder/fast/index_progress.h"
#include "encoder/fast/large_group.h"
#include "encoder/fast/small_group.h"

namespace ostrevane::fast {

// What one worker keeps from group to group.
struct Worker {
  Dictionaries chains;
  std::optional<LargeState> large;
};

// A large group worked through on a worker of its own beside the later
// rounds, from a copy of its entries (the next round's placing reuses the
// round's arrays). A group that does not fit beside those already
// running copies its entries and waits, so that its round need not; it
// is let go at the start of a round, once it fits, so that the round's
// budget counts it.
struct Background {
  uint32_t worker = 0;       // its index in Workers::each
  LargeArray<Entry> entries;
  uint64_t bytes = 0;        // the memory it holds while it runs
  bool ok = false;
  bool released = false;     // it may run (under BackgroundGate::lock)
  std::atomic<bool> copied{false};  // its entries are copied: the round's may go
  std::atomic<bool> finished{false};
  std::thread thread;
};

// The memory the released background groups may hold, within `limit`
// (or one group alone, however large).
struct BackgroundGate {
  std::mutex lock;
  std::condition_variable released;
  uint64_t limit = 0;
  uint64_t reserved = 0;
};

struct Workers {
  std::vector<std::unique_ptr<Worker>> each;
  // Where the background groups offer their parts, which the workers
  // free once the rounds are done take (FinishBackground).
  std::unique_ptr<RoundQueue> tail;
  std::vector<uint8_t> busy;  // by worker: it runs a group in the background
  std::vector<std::unique_ptr<Background>> background;
  BackgroundGate gate;
  SharedProgress shared;  // the units the workers report
  std::atomic<int32_t> spareHelpers{0};  // see WorkerContext::spareHelpers
  WorkerContext context;                 // what every worker reads
  Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();
};

// The workers not running a group in the background.
uint32_t FreeWorkers(const Workers& w);

// The workers an input counted in `plan` gets for `requested`: as many
// as keep the memory within about 3.5 bytes per position beside what one
// worker takes, and up to 4 on smaller inputs.
uint32_t WorkersWithin(uint32_t requested, const RoundPlan& plan);

// How much work group g is beside the others of its round, for the
// schedule: a position one, or kLargeWeight in a large group.
constexpr uint64_t kLargeWeight = 8;
uint64_t GroupUnits(const RoundPlan& plan, uint32_t g);

// The progress units of working through group g, and of placing and
// working through every group, each about what it costs: a position
// placed is one, worked through kSmallGroupUnits, or kLargeGroupUnits
// in a large group (one thread, python.tar and 256 MB of the corpus's
// files in turn: 6.6 ns a position placed, 70 ns worked through in a
// small group, 92-165 ns in a large one).
constexpr uint64_t kSmallGroupUnits = 10;
constexpr uint64_t kLargeGroupUnits = 20;
// A group of millions of entries costs more a position again: its arrays
// by entry are fresh pages, and its split reads the input (one thread,
// 1 GiB of the corpus's files in turn: 129 and 145 ns an entry in its two
// groups of 38M and 8.9M entries, 68-86 ns in its groups of 65K to 2.5M
// and 66 ns in its small ones; 162 ns in python.tar's 8.7M group). Such a
// group holds a percent or more of the line, and at kLargeGroupUnits
// its 8.9M group held one for 1.1-1.2 s where the rounds' mean was 0.7 s.
constexpr uint64_t kHugeGroupFrom = uint64_t{1} << 22;
constexpr uint64_t kHugeGroupUnits = 24;
uint64_t GroupProgressUnits(const RoundPlan& plan, uint32_t g);
uint64_t RoundUnits(const RoundPlan& plan);

// `count` workers for one input. The first gets its arrays at once; the
// others when they take their first group.
bool StartWorkers(Workers& w, uint32_t count, const uint8_t* input, uint32_t* choices, const uint8_t* decide,
                  uint32_t searched, IndexProgress& progress);

// Every choice of round `round`'s groups. A position worked through is a
// unit of the progress; the workers report them as they go.
// With more than one worker free, a large group that holds more than its
// share of the round's work goes on a worker of its own in the
// background, and the round returns without waiting for it.
bool DecideRound(Workers& w, const RoundPlan& plan, const PlacedRound& placed, uint32_t round);

// Waits for the groups still running in the background, the free
// workers taking the parts they offer meanwhile.
bool FinishBackground(Workers& w);

}  // namespace ostrevane::fast
