// Where the encoder's progress goes: the program's console lines on a
// FILE, a library caller's callback, both, or nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ostrevane {

// A caller's callback and what it has been told. The bytes done are the
// share of the work done, in input bytes: the indexing's percentage of
// the input, then the pass's position; they only grow, and the last call
// is (total, total). One thread calls at a time.
struct ProgressReport {
  void (*callback)(size_t done, size_t total, void* user);
  void* user;
  uint64_t total;
  uint64_t last = 0;
  bool called = false;

  void Reach(uint64_t done) {
    if (done >= total) done = total == 0 ? 0 : total - 1;  // the total only once it is done
    if (called && done <= last) return;
    Tell(done);
  }
  void Finish() {
    if (!called || last != total) Tell(total);
  }

 private:
  void Tell(uint64_t done) {
    last = done;
    called = true;
    callback(static_cast<size_t>(done), static_cast<size_t>(total), user);
  }
};

struct ProgressSink {
  FILE* console = nullptr;           // the program's lines, or none
  ProgressReport* report = nullptr;  // a caller's callback, or none

  ProgressSink() = default;
  ProgressSink(FILE* lines) : console(lines) {}  // NOLINT: a console alone, as the program passes it
  ProgressSink(std::nullptr_t) {}                // NOLINT: no progress at all
  ProgressSink(FILE* lines, ProgressReport* r) : console(lines), report(r) {}

  bool Wanted() const { return console != nullptr || report != nullptr; }
};

}  // namespace ostrevane
