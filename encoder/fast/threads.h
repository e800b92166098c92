// Threads for the fast encoder's independent work. One thread is the
// default; with more, every stream, counter and console line stays the
// same, since the work is split only where its results do not depend on
// the order: ranges of positions with their own counts and places, and
// whole groups.
#pragma once

#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace ostrevane::fast {

// The workers a request for `threads` gets: 0 asks for one per online
// core; at most kMaxWorkers.
constexpr uint32_t kMaxWorkers = 64;
uint32_t WorkersFor(uint32_t threads);

// Runs fn(0) .. fn(count - 1), each on a thread of its own, fn(0) on the
// caller's, and returns when all have. A thread the system refuses runs
// its part on the caller's thread instead.
template <typename Fn>
void RunOnWorkers(uint32_t count, Fn&& fn) {
  std::vector<std::thread> threads;
  std::vector<uint32_t> refused;
  for (uint32_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back([&fn, i] { fn(i); });
    } catch (const std::exception&) {
      refused.push_back(i);
    }
  }
  fn(0u);
  for (uint32_t i : refused) fn(i);
  for (std::thread& t : threads) t.join();
}

}  // namespace ostrevane::fast
