// Threads for the fast encoder's independent work. One thread is the
// default; with more, every stream, counter and console line stays the
// same, since the work is split only where its results do not depend on
// the order: ranges of positions with their own counts and places, and
// whole groups.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrevane::fast {

// The workers a request for `threads` gets: 0 asks for one per online
// core; at most kMaxWorkers.
constexpr uint32_t kMaxWorkers = 64;
uint32_t WorkersFor(uint32_t threads);

// The first exception any part of a split throws, kept until every part
// has ended and then thrown again on the caller's thread: an exception
// that left a thread's function would end the process, and a part that
// left early would leave the others' results half made.
class FirstFailure {
 public:
  template <typename Fn>
  void Run(Fn&& fn) noexcept {
    try {
      fn();
    } catch (...) {
      Keep(std::current_exception());
    }
  }
  void RethrowIfAny();

 private:
  void Keep(std::exception_ptr e) noexcept;
  std::mutex lock_;
  std::exception_ptr first_;
};

// Helper threads kept for one compression: each stage's split of its work
// runs on them instead of on threads started anew (some 40 stages on a
// large input, each starting up to 63 threads, at 60-80 us a thread on
// the caller's critical path). While a team lives, RunOnWorkers on the
// thread that made it uses it.
class ThreadTeam {
 public:
  // Up to `helpers` threads; fewer when the system refuses some.
  explicit ThreadTeam(uint32_t helpers);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  // Runs fn(1) .. fn(count - 1) on the helpers, those past them and fn(0)
  // on the caller's thread, and returns when all have.
  void Run(uint32_t count, const std::function<void(uint32_t)>& fn);

  // The team made on this thread, if one lives and is not inside a Run
  // (a Run from within one starts threads of its own).
  static ThreadTeam* Current();

 private:
  void Serve(uint32_t index);

  std::mutex lock_;
  std::condition_variable started_, finished_;
  uint64_t generation_ = 0;  // one more for each Run
  uint32_t parts_ = 0;       // the current Run's helper parts
  uint32_t done_ = 0;        // of them, those finished
  bool stopping_ = false;
  const std::function<void(uint32_t)>* job_ = nullptr;
  std::vector<std::thread> helpers_;
  ThreadTeam* outer_ = nullptr;  // the team it stands in for on this thread
  bool running_ = false;         // inside Run; read and written by its thread alone
};

// Runs fn(0) .. fn(count - 1), each on a thread of its own, fn(0) on the
// caller's, and returns when all have: on the caller's team when it has
// one, else on threads started for the call. A thread the system refuses
// runs its part on the caller's thread instead. When parts throw, the
// first exception is thrown here once all have ended.
template <typename Fn>
void RunOnWorkers(uint32_t count, Fn&& fn) {
  if (count > 1) {
    if (ThreadTeam* team = ThreadTeam::Current()) {
      team->Run(count, [&fn](uint32_t i) { fn(i); });
      return;
    }
  }
  // Room for every thread first: a vector that failed to grow with
  // threads running would end the process.
  std::vector<std::thread> threads;
  std::vector<uint32_t> refused;
  threads.reserve(count);
  refused.reserve(count);
  FirstFailure failures;
  for (uint32_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back([&fn, &failures, i] { failures.Run([&] { fn(i); }); });
    } catch (const std::exception&) {
      refused.push_back(i);
    }
  }
  failures.Run([&] { fn(0u); });
  for (uint32_t i : refused) failures.Run([&] { fn(i); });
  for (std::thread& t : threads) t.join();
  failures.RethrowIfAny();
}

// Memory handled side by side goes in slices of whole 2 MiB (a huge page
// each), the last one shorter.
constexpr size_t kSideBySideSlice = size_t{2} << 20;
inline size_t SideBySideSlices(size_t bytes) { return (bytes + kSideBySideSlice - 1) / kSideBySideSlice; }

// Runs fn(i, begin, end) for i below `parts`, each on a worker: part i
// takes bytes [begin, end) of [0, bytes), a run of whole slices, the
// parts in order and together the whole. `parts` is at most the slices.
template <typename Fn>
void RunOnSlices(size_t bytes, uint32_t parts, Fn&& fn) {
  const size_t slices = SideBySideSlices(bytes);
  RunOnWorkers(parts, [&](uint32_t i) {
    fn(i, slices * i / parts * kSideBySideSlice, std::min(bytes, slices * (i + 1) / parts * kSideBySideSlice));
  });
}

}  // namespace ostrevane::fast
