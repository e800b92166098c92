// SIGINT, SIGTERM, SIGHUP and SIGKILL sent to the real program while it
// works: the process ends as the signal would end it, no temporary file is
// left behind, and the output is either the old file, untouched, or the
// whole new one.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "cli_harness.h"

extern char** environ;

namespace {

using namespace ostrevane::testing;

const char kPrefix[] = "0123456789abcdef";
constexpr size_t kMatches = size_t{16} << 20;  // 2-byte tokens of 16 bytes each
constexpr size_t kDecodedSize = 16 + 16 * kMatches;  // 256 MiB + 16: long to write

class CliSignals : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    std::ofstream f(dir_ / "big.Ostrevane", std::ios::binary);
    f << "\xF0" << std::string(kPrefix, 15) << "\x10" << kPrefix[15];
    const std::string chunk = [] {
      std::string c;
      for (int i = 0; i < (1 << 20); ++i) c += std::string("\x0D\x01", 2);
      return c;
    }();
    for (size_t i = 0; i < kMatches / (1 << 20); ++i) f << chunk;
  }

  // Starts the program on big.Ostrevane with the three signals at their
  // default action and unblocked, whatever the test runner set.
  pid_t Start() {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    posix_spawnattr_setsigdefault(&attr, &signals);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    const std::string input = (dir_ / "big.Ostrevane").string();
    char* argv[] = {const_cast<char*>(OSTREVANE_BINARY), const_cast<char*>(input.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, OSTREVANE_BINARY, &files, &attr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return pid;
  }

  // Whether the process holds its output open: a file in the directory
  // that has no name yet (an unnamed one, shown as deleted) or a
  // temporary one.
  bool WritingOutput(pid_t pid) {
    std::error_code error;
    const std::string prefix = dir_.string() + "/";
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      const std::string target = fs::read_symlink(e.path(), error).string();
      if (target.rfind(prefix, 0) != 0 || target == prefix + "big.Ostrevane") continue;
      if (target.find(" (deleted)") != std::string::npos || target.find(".ostrevane-") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // The invariants of every outcome. Returns true when the run was cut
  // short: it died of the signal and the old output is what is left.
  bool CheckOutcome(pid_t pid, int signal, const char* when) {
    int raw = 0;
    EXPECT_EQ(waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE((WIFSIGNALED(raw) && WTERMSIG(raw) == signal) || (WIFEXITED(raw) && WEXITSTATUS(raw) == 0))
        << when << ": raw status " << raw;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"big", "big.Ostrevane"})) << when;
    const std::string out = Slurp(dir_ / "big");
    if (out == "precious") {
      EXPECT_TRUE(WIFSIGNALED(raw)) << when << ": a finished run left the old output";
      return WIFSIGNALED(raw);
    }
    EXPECT_EQ(out.size(), kDecodedSize) << when;
    bool whole = out.size() == kDecodedSize;
    for (size_t i = 0; whole && i < out.size(); i += 16) whole = out.compare(i, 16, kPrefix, 16) == 0;
    EXPECT_TRUE(whole) << when << ": the new output is not the whole decoded stream";
    return false;
  }
};

// Each signal sent as soon as the output is open: the work is cut short,
// nothing is left of it, the old output is kept.
TEST_F(CliSignals, SignalWhileTheOutputIsWrittenLeavesNothing) {
  int cutShort = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    Spit(dir_ / "big", "precious");
    const pid_t pid = Start();
    ASSERT_GT(pid, 0);
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      seen = WritingOutput(pid);
      if (!seen) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // finished unseen: reaped, nothing to check
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    ASSERT_TRUE(seen) << "signal " << signal << ": the output was never seen open";
    kill(pid, signal);
    if (CheckOutcome(pid, signal, strsignal(signal))) ++cutShort;
  }
  // The work on 256 MiB outlasts the polling by far: at least one signal
  // must have cut it short, or this test tested nothing.
  EXPECT_GE(cutShort, 1);
}

// Signals at fixed delays from the start land before, during or after the
// write; every outcome keeps the invariants.
TEST_F(CliSignals, SignalAtAnyMomentLeavesOldOrWholeOutput) {
  const int delaysMs[] = {0, 20, 100, 250, 500, 1000};
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
  int index = 0;
  for (int delay : delaysMs) {
    const int signal = signals[index++ % 4];
    Spit(dir_ / "big", "precious");
    const pid_t pid = Start();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    kill(pid, signal);
    CheckOutcome(pid, signal, ("after " + std::to_string(delay) + " ms").c_str());
  }
}

}  // namespace
