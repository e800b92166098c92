#include "encoder/fast/round_work.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include "encoder/fast/stage_trace.h"
#include "encoder/fast/thread_team.h"

namespace ostrevane::fast {

// A large group's parts (SpreadOverHelpers). Its own worker and its
// helpers take them in order; when it runs in a round, the round's other
// workers take those whose dictionaries fit the round's budget, the
// heavy ones first.
struct PartOffer {
  PartOffer(const std::vector<uint64_t>& entries, uint64_t lightEntries, const DecidePart& decide)
      : entries(entries), decide(decide), taken(entries.size(), 0) {
    for (size_t k = 0; k < entries.size(); ++k) (entries[k] > lightEntries ? heavy : light).push_back(k);
  }
  const std::vector<uint64_t>& entries;  // by part, what its small-group dictionaries may hold
  const DecidePart& decide;
  std::mutex lock;  // for what follows, up to `elsewhere`
  std::vector<uint8_t> taken;
  size_t front = 0;  // the parts before it are taken
  std::vector<size_t> heavy, light;
  size_t lightFront = 0;   // the light parts before it are taken
  uint32_t elsewhere = 0;  // parts the round's workers run now (under the round's lock)
  std::atomic<bool> failed{false};

  bool Open() const { return !failed.load(std::memory_order_relaxed) && front != taken.size(); }
  size_t Mark(size_t k) {
    taken[k] = 1;
    while (front != taken.size() && taken[front]) ++front;
    return k;
  }
  // The next part in order, or none when all are taken or one failed.
  std::optional<size_t> Take() {
    std::lock_guard<std::mutex> held(lock);
    if (!Open()) return std::nullopt;
    return Mark(front);
  }
  // The first heavy part that `fits`, else the next light one.
  template <typename Fits>
  std::optional<size_t> TakeFitting(Fits&& fits) {
    std::lock_guard<std::mutex> held(lock);
    if (!Open()) return std::nullopt;
    for (size_t k : heavy) {
      if (!taken[k] && fits(entries[k])) return Mark(k);
    }
    while (lightFront != light.size() && taken[light[lightFront]]) ++lightFront;
    if (lightFront != light.size()) return Mark(light[lightFront]);
    return std::nullopt;
  }
};

// The round's groups waiting for a worker.
struct RoundQueue {
  std::mutex lock;
  std::condition_variable changed;
  // The heavy groups, largest first, so that no worker is left with one
  // at the end; and the light ones.
  std::vector<uint32_t> heavy;
  std::vector<uint8_t> heavyTaken;
  size_t heavyLeft = 0;
  std::vector<uint32_t> light;
  size_t nextLight = 0;
  // The workers' dictionaries and the running large groups' arrays take
  // `held` bytes, at most `budget`. Dictionaries are kept (freeing and
  // mapping memory again would cost more than the work), except by a
  // worker that waits for the budget.
  uint64_t budget = 0;
  uint64_t held = 0;
  bool failed = false;
  // The large groups' parts that the round's workers may take once they
  // are out of groups, and how many workers run a group or a part large
  // enough to offer parts (while any does, it may offer more).
  std::vector<PartOffer*> offers;
  uint32_t spreading = 0;
  // The background groups' queue (Workers::tail): the count above is of
  // the groups still running there, and its workers join it only once
  // the rounds are done.
  bool tail = false;
#ifdef OSTREVANE_STAGE_TRACE
  struct Span { uint32_t worker; char kind; uint64_t entries; double from, to; };
  std::vector<Span> spans;
  double start = 0;
  uint64_t heldMost = 0;
#endif
};

namespace {

bool Ready(Worker& w) {
  if (w.chains.grams.data != nullptr) return true;
  return w.chains.grams.Allocate(kChainLimit) && w.chains.outcomes.Allocate(kChainLimit);
}

// Reports the group's units as it goes.
bool DecideGroup(Worker& w, const RoundPlan& plan, const PlacedRound& placed, uint32_t g) {
  return DecideGroupFromPositions(w.chains, *w.large, placed.others.data + placed.begin[g], plan.count[g],
                                  ProgressShare{w.chains.context->progress, GroupProgressUnits(plan, g)});
}

// On several workers, the heavy groups' tables are fuller (up to 0.8 full
// against a quarter on one worker), so that more of them fit the memory
// budget at once.
constexpr bool kDenseOnWorkers = true;

// Groups up to this size are light: their dictionaries take at most what
// every worker may keep. Larger ones grow a worker's dictionaries (up to
// 8 MiB, at half load for 2^16 entries), and the workers' memory is kept
// within a budget by which of them may grow.
constexpr uint64_t kLightEntries = 8192;

// The dictionary bytes a group (or a part of one) of `entries` needs; a
// large group's parts need at most those of a part just below 2^16
// entries.
uint64_t SlotBytesOf(uint64_t entries) {
  return ChainSlotBytes(std::min<uint64_t>(entries, kChainLimit - 1), kDenseOnWorkers);
}
uint64_t SlotBytesFor(const RoundPlan& plan, uint32_t g) { return SlotBytesOf(plan.count[g]); }

// The memory a large group holds only while it runs: its arrays per
// entry (links, choices, split keys and parts: about 28 bytes an entry).
uint64_t TransientBytesOf(uint64_t entries) { return entries >= kChainLimit ? 28 * entries : 0; }
uint64_t TransientBytes(const RoundPlan& plan, uint32_t g) { return TransientBytesOf(plan.count[g]); }

// A worker's chain slots, which a group may reuse, and everything it keeps
// from group to group: the slots and the sorted traversal's arrays.
uint64_t SlotTableBytes(const Worker& w) { return w.chains.tables.slots.count * sizeof(ChainSlot); }
uint64_t KeptBytes(const Worker& w) { return SlotTableBytes(w) + w.chains.runs.Bytes(); }

// The slots a worker whose slots take `cap` adds by taking a group or
// part of `entries`, and all it adds to the round's memory with them.
uint64_t SlotBytesBeyond(uint64_t cap, uint64_t entries) {
  const uint64_t need = SlotBytesOf(entries);
  return need > cap ? need - cap : 0;
}
uint64_t AddedBytes(uint64_t cap, uint64_t entries) { return SlotBytesBeyond(cap, entries) + TransientBytesOf(entries); }

// The next group worker `w` may take, with the bytes it adds to `held`;
// kNone when none may be taken now.
uint32_t TakeGroup(RoundQueue& q, const RoundPlan& plan, const Worker& w, uint64_t* added) {
  const uint64_t cap = SlotTableBytes(w);
  if (q.heavyLeft != 0) {
    for (size_t i = 0; i < q.heavy.size(); ++i) {
      if (q.heavyTaken[i]) continue;
      const uint32_t g = q.heavy[i];
      const uint64_t add = AddedBytes(cap, plan.count[g]);
      // A group that needs no more than the worker keeps adds nothing,
      // however full the budget is.
      if (add == 0 || q.held + add <= q.budget) {
        q.heavyTaken[i] = 1;
        --q.heavyLeft;
        *added = add;
        return g;
      }
    }
  }
  if (q.nextLight < q.light.size()) {
    const uint32_t g = q.light[q.nextLight++];
    const uint64_t need = SlotBytesFor(plan, g);
    *added = need > cap ? need - cap : 0;  // within what every worker may keep
    return g;
  }
  return kNone;
}

// The next part offered that worker `w` may take, with the bytes it adds
// to `held`; null when none may be taken now, and `unfit` then says
// whether one waits for the budget. A part's dictionaries count as a
// group's do; its other arrays are within what its group reserved (the
// parts are disjoint, so those running at once hold no more than the
// group would alone).
PartOffer* TakePart(RoundQueue& q, const Worker& w, size_t* part, uint64_t* added, bool* unfit) {
  const uint64_t cap = SlotTableBytes(w);
  const auto tableBytes = [cap](uint64_t entries) { return entries == 0 ? 0 : SlotBytesBeyond(cap, entries); };
  for (PartOffer* offer : q.offers) {
    bool allFit = true;
    const std::optional<size_t> k = offer->TakeFitting([&](uint64_t entries) {
      const uint64_t add = tableBytes(entries);
      if (add == 0 || q.held + add <= q.budget) return true;
      allFit = false;
      return false;
    });
    if (k) {
      *part = *k;
      *added = tableBytes(offer->entries[*k]);
      ++offer->elsewhere;
      return offer;
    }
    *unfit = *unfit || !allFit;
  }
  return nullptr;
}

// Takes groups from the queue until none is left, then the parts that the
// round's large groups offer, until none is left and no worker runs
// anything that may offer more: so no worker of the round waits while a
// large group's parts remain.
void WorkThroughQueue(Worker& w, RoundQueue& q, const RoundPlan& plan, const PlacedRound& placed, [[maybe_unused]] uint32_t me = 0) {
  std::unique_lock<std::mutex> guard(q.lock);
  while (!q.failed) {
    uint64_t added = 0;
    const uint64_t keptBefore = KeptBytes(w);
    const uint32_t g = TakeGroup(q, plan, w, &added);
    PartOffer* offer = nullptr;
    size_t part = 0;
    bool unfit = false;
    if (g == kNone) offer = TakePart(q, w, &part, &added, &unfit);
    if (g == kNone && offer == nullptr) {
      if (q.heavyLeft == 0 && !unfit && q.spreading == 0 && q.offers.empty()) break;
      // Heavy groups and parts wait for the budget: this worker's
      // dictionaries go back to it, and it waits for another to finish.
      // A worker that only waits for parts to be offered keeps them.
      if ((q.heavyLeft != 0 || unfit) && keptBefore != 0) {
        TrimChains(w.chains, 0);
        q.held -= keptBefore;
        q.changed.notify_all();
      }
#ifdef OSTREVANE_STAGE_TRACE
      const char waitKind = (q.heavyLeft != 0 || unfit) ? 'B' : 'O';
      const double t0 = TraceNow();
      q.changed.wait(guard);
      q.spans.push_back({me, waitKind, 0, t0, TraceNow()});
#else
      q.changed.wait(guard);
#endif
      continue;
    }
    const uint64_t entries = offer != nullptr ? offer->entries[part] : plan.count[g];
    const bool spreading = entries >= kSpreadFrom;
    q.held += added;
    q.spreading += spreading;
#ifdef OSTREVANE_STAGE_TRACE
    q.heldMost = std::max(q.heldMost, q.held);
    const double t0 = TraceNow();
    const uint64_t traced = offer != nullptr ? offer->entries[part] : plan.count[g];
#endif
    guard.unlock();
    // Memory refused on the way fails the group like any other refusal,
    // so that workers waiting for the budget learn of it.
    bool ok = false;
    try {
      ok = Ready(w);
      if (ok) {
        if (!w.large) w.large.emplace();
        w.large->round = &q;
        ok = offer != nullptr ? offer->decide(part, w.chains, *w.large) : DecideGroup(w, plan, placed, g);
      }
    } catch (const std::exception&) {
      ok = false;
    }
    // A large group's arrays go with it; the worker's stay in no round.
    if (entries >= kChainLimit) w.large.reset();
    if (w.large) w.large->round = nullptr;
    guard.lock();
#ifdef OSTREVANE_STAGE_TRACE
    q.spans.push_back({me, offer != nullptr ? 'P' : (traced >= kChainLimit ? 'L' : traced > kLightEntries ? 'H' : 'g'),
                       traced, t0, TraceNow()});
#endif
    q.spreading -= spreading;
    // The reservation becomes what the worker now keeps.
    q.held = q.held - keptBefore - added + KeptBytes(w);
    if (offer != nullptr) {
      --offer->elsewhere;
      if (!ok) offer->failed.store(true);
    }
    q.changed.notify_all();
    if (!ok) {
      q.failed = true;
      break;
    }
  }
}

// What a worker keeps besides its dictionaries: its links, gathered
// grams and choices by group index, resident as far as the largest group
// it has taken reached (3.6 MiB once that had 2^16 entries or more; a
// large group's parts take as many).
constexpr uint64_t kWorkerBesidesBytes =
    kChainLengths * kChainLimit * sizeof(ChainLink) + kChainLimit * (sizeof(GramEntry) + sizeof(uint32_t));

// The share of each worker besides its dictionaries that WorkersWithin
// fits the workers to. It is less than what a worker holds at most:
// most hold less, and the rounds' budgets count the rest.
constexpr uint64_t kWorkerFitBytes = 2u << 20;

// The memory all workers together may take: 5 bytes per position. (One
// worker takes about 10 bytes per input byte beside them; with more, the
// rounds' entries carry no grams, which leaves them 1.3 bytes more, and
// the recycled blocks of recycle.h take a quarter of a byte.) On
// source.tar at 15 threads, the two largest groups hold most of 3.5 in
// the background while the rounds' heavy groups wait for the rest. In
// runs after a pause, 3.5 took 0.55 s and 4.5 0.50 s (lz4 -9 1.13 s); with
// the denser dictionaries of small_group.cpp, 4.5 took 0.35 s and 5 as
// much cold but 0.33 s warm (lz4 -9 0.78 s), and their peaks over ten
// runs were at most 11.26 and 11.57 bytes per input byte; 5.5 reached
// 12.05.
uint64_t WorkersAllowance(uint64_t searched) { return searched * 5; }

// The least budget a round's heavy groups get, however much the
// background groups reserve: a quarter of the allowance. Their reserve
// counts every array at its largest, 32 bytes an entry, so one group
// that holds an eighth of the positions (a tar of Python sources: 8.7M
// entries of four spaces, 286 MB reserved) took it all, and the rounds'
// heavy groups ran one or two at a time beside it for the whole
// compression (budgets of 11-16 MB at 8 MB a group; cores busy 3 to 6
// in those rounds). With the floor that input at 15 threads took
// 0.82-0.92 s against 1.06-1.22 s, at a peak of 683 MB against 642-653
// (one thread's: 769 MB). Not counting the background beyond a quarter
// of the allowance instead gained no more (0.87-0.95 s) at 693-710 MB,
// and source.tar's peak grew from 289 to 310-315 MB for nothing (the
// floor: 301-307 MB, 0.31-0.36 s against 0.34-0.37 s).
uint64_t RoundBudgetFloor(uint64_t allowance) { return allowance / 4; }

// How many workers that memory is shared by is fitted to 3.5 bytes per
// position: fitted to 5, more workers took the peak of inputs of 16 to
// 24 MB to 12.9-13.2 bytes per input byte.
uint64_t WorkersFitting(uint64_t searched) { return searched * 7 / 2; }

// Inputs below some 13 MB get this many workers all the same.
constexpr uint64_t kFewWorkers = 4;

// The memory a large group's helpers may take together: half a byte per
// position. Each takes at most HelperBytes (its links, gathered grams,
// choices and dictionaries), so an input of fewer than some 35M positions
// gets one (the least that still spreads a group, and so the tests'
// inputs reach that path): with one spare helper per worker beyond the
// first, markup.xml (15.6 MB) at 15 threads peaked at 12.73-13.27 bytes
// per input byte against 12.02-12.33 without helpers and 12.20-12.40 with
// one, and python.tar (58 MB) at 15 threads took 0.84-0.89 s with the 2
// helpers this allowance then gave (3 now, with smaller dictionaries),
// 0.80-0.99 s with 5, 0.87-0.97 s with 14 and 1.41-1.43 s with none (same
// runs).
uint64_t HelpersAllowance(uint64_t searched) { return searched / 2; }

uint64_t HelperBytes() { return kWorkerBesidesBytes + ChainSlotBytes(kChainLimit - 1, kDenseOnWorkers); }

// Up to `wanted` of the spare helpers, taken from the count.
int32_t TakeHelpers(std::atomic<int32_t>& spare, int32_t wanted) {
  int32_t have = spare.load(std::memory_order_relaxed);
  while (have > 0 && !spare.compare_exchange_weak(have, have - std::min(have, wanted), std::memory_order_relaxed)) {
  }
  return std::max(0, std::min(have, wanted));
}

}  // namespace

bool CanShareParts(const Dictionaries& f, const LargeState& ls, uint64_t n) {
  const std::atomic<int32_t>* const spare = f.context->spareHelpers;
  return (ls.round != nullptr && (!ls.round->tail || n >= kTailSpreadFrom)) || (spare != nullptr && spare->load(std::memory_order_relaxed) > 0);
}

bool SpreadOverHelpers(Dictionaries& f, LargeState& ls, const std::vector<uint64_t>& entries,
                       const DecidePart& decide) {
  PartOffer offer(entries, kLightEntries, decide);
  // In a round, its other workers take parts too once out of groups;
  // the offer is withdrawn, and the parts they took have ended, before
  // it goes out of scope.
  RoundQueue* const round = ls.round;
  if (round != nullptr) {
    {
      std::lock_guard<std::mutex> guard(round->lock);
      round->offers.push_back(&offer);
    }
    round->changed.notify_all();
  }
  const auto withdraw = [&] {
    if (round == nullptr) return;
    std::unique_lock<std::mutex> guard(round->lock);
    round->offers.erase(std::find(round->offers.begin(), round->offers.end(), &offer));
    round->changed.wait(guard, [&] { return offer.elsewhere == 0; });
  };
  std::atomic<int32_t>* const spare = f.context->spareHelpers;
  const int32_t wanted = static_cast<int32_t>(std::min<size_t>(entries.size(), INT32_MAX)) - 1;
  const int32_t helpers = spare == nullptr ? 0 : TakeHelpers(*spare, wanted);
  struct Helper {
    Dictionaries chains;
    LargeState large;
  };
  try {
    std::vector<std::unique_ptr<Helper>> each;
    for (int32_t h = 0; h < helpers; ++h) {
      auto helper = std::make_unique<Helper>();
      helper->chains.context = f.context;
      each.push_back(std::move(helper));
    }
    RunOnWorkers(static_cast<uint32_t>(helpers) + 1, [&](uint32_t i) {
      Dictionaries& c = i == 0 ? f : each[i - 1]->chains;
      LargeState& l = i == 0 ? ls : each[i - 1]->large;
      if (i == 0 || (c.grams.Allocate(kChainLimit) && c.outcomes.Allocate(kChainLimit))) {
        while (const std::optional<size_t> k = offer.Take()) {
          if (!decide(*k, c, l)) offer.failed.store(true);
        }
      } else {
        offer.failed.store(true);
      }
      // A helper's arrays go, and the helper with them, as soon as it is
      // out of parts, so that another group may take it.
      if (i != 0) {
        each[i - 1].reset();
        spare->fetch_add(1, std::memory_order_relaxed);
      }
    });
  } catch (...) {
    offer.failed.store(true);
    withdraw();
    throw;
  }
  withdraw();
  return !offer.failed.load();
}

uint32_t WorkersWithin(uint32_t requested, const RoundPlan& plan) {
  // Each worker gets its own share and as much again for heavy groups,
  // or only what the largest group's dictionaries take beside its own,
  // when that is less: random.bin's groups are all near the average, and
  // it peaked at 6.5 bytes per input byte on the 9 workers of both
  // shares.
  // Below some 25 MB of input that fixed share outweighs the bytes per
  // position, and fewer workers run, down to kFewWorkers: on those
  // inputs one thread's own fixed memory is past 12 bytes per input byte
  // already (8 workers at least took 4 MB ones from 14 to 20).
  const uint64_t largest = *std::max_element(plan.count.begin(), plan.count.end());
  const uint64_t perWorker = std::min(2 * (kWorkerFitBytes + ChainSlotBytes(kLightEntries)),
                                      kWorkerFitBytes + ChainSlotBytes(std::min(largest, kChainLimit - 1), kDenseOnWorkers));
  const uint64_t fit = std::max<uint64_t>(kFewWorkers, WorkersFitting(plan.searched) / perWorker);
  return static_cast<uint32_t>(std::min<uint64_t>(requested, fit));
}

uint64_t GroupUnits(const RoundPlan& plan, uint32_t g) {
  return IsLargeGroup(plan, g) ? kLargeWeight * plan.count[g] : plan.count[g];
}

uint64_t GroupProgressUnits(const RoundPlan& plan, uint32_t g) {
  const uint64_t n = plan.count[g];
  return (n >= kHugeGroupFrom ? kHugeGroupUnits : IsLargeGroup(plan, g) ? kLargeGroupUnits : kSmallGroupUnits) * n;
}

uint64_t RoundUnits(const RoundPlan& plan) {
  uint64_t units = 0;
  for (uint32_t g = 0; g < plan.count.size(); ++g) units += plan.count[g] + GroupProgressUnits(plan, g);
  return units;
}

bool StartWorkers(Workers& w, uint32_t count, const uint8_t* input, uint32_t* choices, const uint8_t* decide,
                  uint32_t searched, IndexProgress& progress) {
  w.each.clear();
  w.shared.progress = &progress;
  w.context.input = input;
  w.context.choices = choices;
  w.context.decide = decide;
  w.context.searched = searched;
  w.context.progress = &w.shared;
  w.context.dense = kDenseOnWorkers && count > 1;
  w.context.spareHelpers = count > 1 ? &w.spareHelpers : nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->chains.context = &w.context;
    w.each.push_back(std::move(worker));
  }
  w.busy.assign(count, 0);
  // One spare helper per worker beyond the first, as many as the
  // helpers' allowance holds, and one at least.
  const uint64_t helpers = std::max<uint64_t>(1, HelpersAllowance(searched) / HelperBytes());
  w.spareHelpers.store(static_cast<int32_t>(std::min<uint64_t>(count - 1, helpers)));
  // The background groups may reserve the whole allowance, although the
  // rounds keep their floor beside it: held to what the floor leaves,
  // they waited, and source.tar at 15 threads took 0.30-0.34 s against
  // 0.24-0.28 s (7 runs each, taking turns), to lower markup.xml's peak
  // only from 10.70-11.38 to 10.50-11.03 bytes per input byte; held to
  // half the floor less, source.tar was as fast, and markup.xml peaked at
  // 10.91-11.17.
  w.gate.limit = WorkersAllowance(searched);
  w.each[0]->large.emplace();
  return Ready(*w.each[0]);
}

uint32_t FreeWorkers(const Workers& w) {
  return static_cast<uint32_t>(std::count(w.busy.begin(), w.busy.end(), uint8_t{0}));
}

namespace {

// Whether a background group of `bytes` may run beside the released ones
// that reserve `reserved`: within the gate's limit, or alone.
bool FitsBeside(const BackgroundGate& gate, uint64_t reserved, uint64_t bytes) {
  return reserved == 0 || reserved + bytes <= gate.limit;
}

// Lets waiting background groups run: those that fit beside the
// released ones, or all of them when `all`.
void ReleaseWaiting(Workers& w, bool all) {
  bool any = false;
  {
    std::lock_guard<std::mutex> guard(w.gate.lock);
    for (const auto& job : w.background) {
      if (job->released) continue;
      if (all || FitsBeside(w.gate, w.gate.reserved, job->bytes)) {
        job->released = true;
        w.gate.reserved += job->bytes;
        any = true;
      }
    }
  }
  if (any) w.gate.released.notify_all();
}

// Joins the background groups that are done (all of them when `all`),
// freeing their workers; false if one of them failed.
bool JoinBackground(Workers& w, bool all) {
  if (all) ReleaseWaiting(w, true);
  bool ok = true;
  auto& jobs = w.background;
  for (size_t i = 0; i < jobs.size();) {
    Background& job = *jobs[i];
    if (!all && !job.finished.load(std::memory_order_acquire)) {
      ++i;
      continue;
    }
    job.thread.join();
    ok = ok && job.ok;
    w.busy[job.worker] = 0;
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return ok;
}

// The memory the background groups hold: the released ones' reserve,
// and the waiting ones' copies of their entries.
uint64_t BackgroundBytes(Workers& w) {
  std::lock_guard<std::mutex> guard(w.gate.lock);
  uint64_t bytes = w.gate.reserved;
  for (const auto& job : w.background) {
    if (!job->released) bytes += job->entries.count * sizeof(Entry);
  }
  return bytes;
}

uint64_t ReservedBytes(Workers& w) {
  std::lock_guard<std::mutex> guard(w.gate.lock);
  return w.gate.reserved;
}

bool AnyWaiting(Workers& w) {
  std::lock_guard<std::mutex> guard(w.gate.lock);
  return std::any_of(w.background.begin(), w.background.end(), [](const auto& job) { return !job->released; });
}

// What a large group takes in the background at most: its entries, its
// arrays, and dictionaries for its parts, besides those its worker keeps.
uint64_t BackgroundBytesFor(const RoundPlan& plan, uint32_t g) {
  return plan.count[g] * sizeof(Entry) + TransientBytes(plan, g) + 2 * SlotBytesFor(plan, g);
}

// Starts large group g on free worker i in the background, from a copy of
// its entries; false (and nothing started) when memory or a thread is
// refused, and the group then goes with the round.
bool StartBackground(Workers& w, uint32_t i, const RoundPlan& plan, const PlacedRound& placed, uint32_t g) {
  const uint64_t n = plan.count[g];
  auto job = std::make_unique<Background>();
  job->worker = i;
  if (!job->entries.Allocate(n)) return false;
  const Entry* const from = placed.others.data + placed.begin[g];
  Worker& worker = *w.each[i];
  if (!Ready(worker)) return false;
  job->bytes = n * sizeof(Entry) + KeptBytes(worker) + TransientBytes(plan, g) + SlotBytesFor(plan, g);
  const uint64_t units = GroupProgressUnits(plan, g);
  Background* const running = job.get();
  BackgroundGate& gate = w.gate;
  RoundQueue& tail = *w.tail;
  const auto leaveTail = [&tail] {
    {
      std::lock_guard<std::mutex> guard(tail.lock);
      --tail.spreading;
    }
    tail.changed.notify_all();
  };
  // Room for it first: a vector that failed to grow with its thread
  // running would end the process.
  w.background.reserve(w.background.size() + 1);
  // Until it finishes, it may offer parts to the workers of the tail.
  {
    std::lock_guard<std::mutex> guard(tail.lock);
    ++tail.spreading;
  }
  try {
    job->thread = std::thread([&worker, &gate, &tail, leaveTail, running, from, n, units] {
      // The copy, whose first touch of fresh pages took the caller up to
      // 17 ms a group, is made here; the next round's placing waits for it.
      std::memcpy(running->entries.data, from, n * sizeof(Entry));
      running->copied.store(true, std::memory_order_release);
      {
        std::unique_lock<std::mutex> guard(gate.lock);
        gate.released.wait(guard, [&] { return running->released; });
      }
#ifdef OSTREVANE_STAGE_TRACE
      const double runFrom = TraceNow();
#endif
      // Memory refused inside fails the compression, once the rounds
      // have joined this thread.
      try {
        if (!worker.large) worker.large.emplace();
        worker.large->round = &tail;
        running->ok = DecideGroupFromPositions(worker.chains, *worker.large, running->entries.data, n,
                                               ProgressShare{worker.chains.context->progress, units});
      } catch (const std::exception&) {
        running->ok = false;
      }
      worker.large.reset();  // a large group's arrays go with it
#ifdef OSTREVANE_STAGE_TRACE
      std::fprintf(stderr, "background group of %llu entries: %.1f ms, from %.3f s\n", static_cast<unsigned long long>(n),
                   (TraceNow() - runFrom) * 1e3, runFrom);
#endif
      {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.reserved -= running->bytes;
      }
      leaveTail();
      running->finished.store(true, std::memory_order_release);
    });
  } catch (const std::exception&) {
    leaveTail();
    return false;
  }
  w.busy[i] = 1;
  w.background.push_back(std::move(job));
  ReleaseWaiting(w, false);
  return true;
}

#ifdef OSTREVANE_STAGE_TRACE
// The round's wall time and memory, then per worker its time in groups
// and parts, its waits (for the budget, for parts to be offered), when
// it left, and its longest group or part ('g' light, 'H' heavy, 'L'
// large, 'P' a part).
void TraceRoundSpans(const RoundQueue& q, uint32_t workers, const char* what) {
  std::fprintf(stderr, "%s: wall %.1f ms on %u workers, budget %.1f MB, held at most %.1f MB\n", what,
               (TraceNow() - q.start) * 1e3, workers, q.budget / 1e6, q.heldMost / 1e6);
  for (uint32_t i = 0; i < workers; ++i) {
    double busy = 0, budgetWait = 0, offerWait = 0, left = 0, longest = 0;
    uint64_t longestEntries = 0, items = 0;
    char longestKind = '-';
    for (const auto& s : q.spans) {
      if (s.worker != i) continue;
      left = std::max(left, s.to - q.start);
      const double took = s.to - s.from;
      if (s.kind == 'B' || s.kind == 'O') {
        (s.kind == 'B' ? budgetWait : offerWait) += took;
        continue;
      }
      busy += took;
      ++items;
      if (took > longest) {
        longest = took;
        longestEntries = s.entries;
        longestKind = s.kind;
      }
    }
    std::fprintf(stderr,
                 "  worker %2u: %3llu taken, busy %5.1f ms, waits %5.1f budget %5.1f offers, left at %5.1f, "
                 "longest %c %llu %.1f ms\n",
                 i, static_cast<unsigned long long>(items), busy * 1e3, budgetWait * 1e3, offerWait * 1e3, left * 1e3,
                 longestKind, static_cast<unsigned long long>(longestEntries), longest * 1e3);
  }
}
#endif

}  // namespace

Workers::Workers() : tail(std::make_unique<RoundQueue>()) { tail->tail = true; }

Workers::~Workers() { JoinBackground(*this, true); }

bool FinishBackground(Workers& w) {
  // Every group waiting at the gate may run now: the rounds hold nothing.
  ReleaseWaiting(w, true);
  std::vector<uint32_t> free;
  for (uint32_t i = 0; i < w.each.size(); ++i) {
    if (!w.busy[i]) free.push_back(i);
  }
  if (!w.background.empty() && !free.empty()) {
    // The free workers take the parts the background groups offer, within
    // what the allowance leaves beside them, until no group is left that
    // may offer more. (source.tar at 15 threads: its 1.9M-entry group ran
    // on alone for 45 ms after the last round.)
    RoundQueue& q = *w.tail;
    {
      std::lock_guard<std::mutex> guard(q.lock);
      const uint64_t allowance = WorkersAllowance(w.context.searched);
      const uint64_t besides = uint64_t{free.size()} * kWorkerBesidesBytes + ReservedBytes(w);
      q.budget = std::max(allowance > besides ? allowance - besides : 0, RoundBudgetFloor(allowance));
      for (uint32_t i : free) q.held += KeptBytes(*w.each[i]);
    }
#ifdef OSTREVANE_STAGE_TRACE
    q.start = TraceNow();
#endif
    const RoundPlan noGroups;
    const PlacedRound nothingPlaced;
    RunOnWorkers(static_cast<uint32_t>(free.size()), [&](uint32_t i) {
      WorkThroughQueue(*w.each[free[i]], q, noGroups, nothingPlaced, i);
    });
#ifdef OSTREVANE_STAGE_TRACE
    TraceRoundSpans(q, static_cast<uint32_t>(free.size()), "after the rounds");
#endif
    if (q.failed) {
      JoinBackground(w, true);
      return false;
    }
  }
  return JoinBackground(w, true);
}

namespace {

bool DecideRoundGroups(Workers& w, const RoundPlan& plan, const PlacedRound& placed, uint32_t round) {
  if (!JoinBackground(w, false)) return false;
  // Waiting groups that fit now run beside this round, within its budget.
  ReleaseWaiting(w, false);
  const uint32_t first = FirstGroupOf(plan, round), end = EndGroupOf(plan, round);
  std::vector<uint32_t> free;
  for (uint32_t i = 0; i < w.each.size(); ++i) {
    if (!w.busy[i]) free.push_back(i);
  }
  // The large groups that hold more than a free worker's share of the
  // round's work, largest first, each on a worker of its own in the
  // background while one worker at least is left for the rest. The
  // choices do not depend on where a group runs, so neither does the
  // stream.
  std::vector<uint8_t> inBackground(end - first, 0);
  if (free.size() > 1) {
    uint64_t roundUnits = 0;
    std::vector<uint32_t> large;
    for (uint32_t g = first; g < end; ++g) {
      roundUnits += GroupUnits(plan, g);
      if (IsLargeGroup(plan, g)) large.push_back(g);
    }
    std::sort(large.begin(), large.end(), [&plan](uint32_t a, uint32_t b) {
      return plan.count[a] != plan.count[b] ? plan.count[a] > plan.count[b] : a < b;
    });
    for (uint32_t g : large) {
      if (free.size() <= 1 || GroupUnits(plan, g) * free.size() < roundUnits) break;
      // Past the first, they run within the allowance together, and the
      // round's heavy groups one at a time beside them at least. (A
      // quarter of the allowance kept back for those sent the second of
      // source.tar's two largest groups into its round, whose other
      // workers then waited for it.) One group that does not fit may
      // wait, holding its worker and the copy of its entries, so that its
      // round goes on without it (on source.tar a 1.6M-entry group held
      // all but one worker of its round idle for 0.2 s); the rounds'
      // budgets count only that copy until it runs.
      if (!FitsBeside(w.gate, ReservedBytes(w), BackgroundBytesFor(plan, g)) && AnyWaiting(w)) continue;
      if (!StartBackground(w, free.back(), plan, placed, g)) break;
      roundUnits -= GroupUnits(plan, g);
      inBackground[g - first] = 1;
      free.pop_back();
    }
  }
#ifdef OSTREVANE_STAGE_TRACE
  {
    uint32_t sent = 0;
    for (uint8_t b : inBackground) sent += b;
    std::fprintf(stderr, "round %u at %.3f: %zu free of %zu workers after %u sent to the background, %zu in it\n", round,
                 TraceNow(), free.size(), w.each.size(), sent, w.background.size());
  }
#endif
  RoundQueue q;
  for (uint32_t g = first; g < end; ++g) {
    if (plan.count[g] != 0 && !inBackground[g - first]) (plan.count[g] > kLightEntries ? q.heavy : q.light).push_back(g);
  }
  const uint32_t workers = static_cast<uint32_t>(std::min<size_t>(free.size(), q.heavy.size() + q.light.size()));
  if (workers <= 1) {
    // One worker takes the groups in order, keeping its large groups'
    // arrays from one to the next.
    Worker& only = *w.each[free[0]];
    if (!Ready(only)) return false;
    if (!only.large) only.large.emplace();
    for (uint32_t g = first; g < end; ++g) {
      if (plan.count[g] == 0 || inBackground[g - first]) continue;
      if (!DecideGroup(only, plan, placed, g)) return false;
    }
    return true;
  }
  std::sort(q.heavy.begin(), q.heavy.end(), [&plan](uint32_t a, uint32_t b) {
    return plan.count[a] != plan.count[b] ? plan.count[a] > plan.count[b] : a < b;
  });
  q.heavyTaken.assign(q.heavy.size(), 0);
  q.heavyLeft = q.heavy.size();
  // The workers' share of the memory, less what each keeps besides its
  // dictionaries and what the background groups hold; any one group fits
  // alone.
  uint64_t largestNeed = 0;
  for (uint32_t g : q.heavy) largestNeed = std::max(largestNeed, SlotBytesFor(plan, g) + TransientBytes(plan, g));
  const uint64_t allowance = WorkersAllowance(plan.searched);
  const uint64_t besides = uint64_t{workers} * kWorkerBesidesBytes + BackgroundBytes(w);
  q.budget = std::max({allowance > besides ? allowance - besides : 0, largestNeed, RoundBudgetFloor(allowance)});
  for (uint32_t i = 0; i < workers; ++i) q.held += KeptBytes(*w.each[free[i]]);
  // Free workers left without a group this round keep nothing.
  for (size_t i = workers; i < free.size(); ++i) TrimChains(w.each[free[i]]->chains, 0);
  // The largest heavy group, when it spreads its parts, starts at once:
  // the dictionaries the workers kept from the last round go back, the
  // largest first, until it fits. (python.tar at 15 threads: its 1.8M-
  // entry group waited 41 ms for the round's other heavy groups to end,
  // and then ran on alone. For every round's largest heavy group, the
  // rounds of packages.db took 10% longer.)
  if (!q.heavy.empty() && plan.count[q.heavy[0]] >= kSpreadFrom) {
    const uint64_t first = AddedBytes(0, plan.count[q.heavy[0]]);
    std::vector<uint32_t> keeping(free.begin(), free.begin() + workers);
    std::sort(keeping.begin(), keeping.end(),
              [&w](uint32_t a, uint32_t b) { return KeptBytes(*w.each[a]) > KeptBytes(*w.each[b]); });
    for (uint32_t i : keeping) {
      if (q.held + first <= q.budget) break;
      q.held -= KeptBytes(*w.each[i]);
      TrimChains(w.each[i]->chains, 0);
    }
  }
#ifdef OSTREVANE_STAGE_TRACE
  q.start = TraceNow();
#endif
  RunOnWorkers(workers, [&](uint32_t i) { WorkThroughQueue(*w.each[free[i]], q, plan, placed, i); });
#ifdef OSTREVANE_STAGE_TRACE
  char what[64];
  std::snprintf(what, sizeof what, "round %u", round);
  TraceRoundSpans(q, workers, what);
#endif
  return !q.failed;
}

}  // namespace

bool DecideRound(Workers& w, const RoundPlan& plan, const PlacedRound& placed, uint32_t round) {
  const bool ok = DecideRoundGroups(w, plan, placed, round);
  // The round's entries stay in place until every background group has
  // its copy of them.
  for (const auto& job : w.background) {
    while (!job->copied.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  return ok;
}

}  // namespace ostrevane::fast
