/*
 * Keeps helper threads asleep between jobs and hands out a job's parts by index. Run publishes a
 * job under the lock by raising the generation count; Serve compares that count with the last it
 * saw, runs its one part unlocked and counts it done, which lets Run return.
 */
#include "encoder/fast/thread_team.h"

#include <algorithm>

namespace ostrevane::fast {
namespace {

thread_local ThreadTeam* current = nullptr;

}  // namespace

uint32_t WorkersFor(uint32_t threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());  // online cores
  return std::min(threads, kMaxWorkers);
}

void FirstFailure::Keep(std::exception_ptr e) noexcept {
  std::lock_guard<std::mutex> held(lock_);
  if (!first_) first_ = std::move(e);
}

void FirstFailure::RethrowIfAny() {
  if (first_) std::rethrow_exception(first_);
}

ThreadTeam::ThreadTeam(uint32_t helpers) {
  for (uint32_t i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back([this, i] { Serve(i); });
    } catch (const std::exception&) {
      break;  // the parts past the started helpers run on the caller
    }
  }
  // Teams on one thread nest like a stack, so they must end in reverse order, on the thread that
  // made them.
  outer_ = current;
  current = this;
}

ThreadTeam::~ThreadTeam() {
  current = outer_;
  {
    std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

ThreadTeam* ThreadTeam::Current() { return current != nullptr && !current->running_ ? current : nullptr; }

void ThreadTeam::Run(uint32_t count, const std::function<void(uint32_t)>& fn) {
  // Needs count of at least 1. With count 8 and 3 helpers, the helpers run 1 to 3, the caller 0
  // and 4 to 7.
  const uint32_t parts = std::min<uint32_t>(count - 1, static_cast<uint32_t>(helpers_.size()));
  FirstFailure failures;
  const std::function<void(uint32_t)> guarded = [&](uint32_t i) { failures.Run([&] { fn(i); }); };
  running_ = true;
  {
    std::lock_guard<std::mutex> held(lock_);
    job_ = &guarded;
    parts_ = parts;
    done_ = 0;
    ++generation_;
  }
  if (parts != 0) started_.notify_all();
  guarded(0);
  for (uint32_t i = parts + 1; i < count; ++i) guarded(i);
  {
    std::unique_lock<std::mutex> held(lock_);
    // The helpers use guarded and failures, which live in this call's frame, so it cannot return
    // before they finish.
    finished_.wait(held, [&] { return done_ == parts_; });
    job_ = nullptr;
    running_ = false;
  }
  failures.RethrowIfAny();
}

void ThreadTeam::Serve(uint32_t index) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    // A helper that slept through a Run it had no part in takes the next.
    started_.wait(held, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    // A helper without a part must not raise done_, which counts only the first parts_ helpers.
    if (index >= parts_) continue;
    const std::function<void(uint32_t)>& fn = *job_;
    held.unlock();
    fn(index + 1);
    held.lock();
    if (++done_ == parts_) finished_.notify_one();
  }
}

}  // namespace ostrevane::fast
