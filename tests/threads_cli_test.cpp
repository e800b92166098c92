// OSTREVANE_THREADS as the program reads it: a thread count changes
// nothing but the speed, and anything that is not one is refused with one
// line and status 13 before any work.
#include <cstdlib>

#include "cli_harness.h"

namespace ostrevane::testing {
namespace {

// Runs the program with OSTREVANE_THREADS set to `value` (unset for null).
class ThreadsCli : public Cli {
 protected:
  Outcome ExecWith(const char* value, const std::vector<std::string>& args) {
    if (value == nullptr) {
      unsetenv("OSTREVANE_THREADS");
    } else {
      setenv("OSTREVANE_THREADS", value, 1);
    }
    Outcome r = Exec(args);
    unsetenv("OSTREVANE_THREADS");
    return r;
  }
};

// A compressible input of a few MB: blocks copied from earlier on.
std::string Input() {
  std::string s;
  uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) s += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  while (s.size() < (3u << 20)) {
    x = x * 1103515245 + 12345;
    const size_t back = 1 + (x >> 8) % s.size(), length = 16 + x % 300;
    const size_t from = s.size() - back;
    for (size_t i = 0; i < length; ++i) s += s[from + i];
  }
  return s;
}

std::vector<std::string> WithoutSpeed(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& l) { return l.rfind("RAM-to-RAM performance:", 0) == 0; });
  return lines;
}

TEST_F(ThreadsCli, EveryThreadCountWritesTheSameFileAndLines) {
  Spit(dir_ / "in.bin", Input());
  const Outcome one = ExecWith(nullptr, {"in.bin"});
  ASSERT_EQ(one.status, 0) << one.out;
  const std::string stream = Slurp(dir_ / "in.bin.Ostrevane");
  for (const char* value : {"", "1", "0", "2", "7", "64", "99999999999"}) {
    fs::remove(dir_ / "in.bin.Ostrevane");
    const Outcome many = ExecWith(value, {"in.bin"});
    EXPECT_EQ(many.status, 0) << value;
    EXPECT_EQ(WithoutSpeed(many.lines), WithoutSpeed(one.lines)) << value;
    EXPECT_EQ(Slurp(dir_ / "in.bin.Ostrevane"), stream) << value;
    EXPECT_EQ(many.err, "") << value;
  }
}

TEST_F(ThreadsCli, AnythingButANumberIsRefusedBeforeAnyWork) {
  Spit(dir_ / "in.bin", Input().substr(0, 1000));
  for (const char* value : {"abc", "-1", "+2", " 2", "2 ", "2x", "1.5", "0x4"}) {
    const Outcome r = ExecWith(value, {"in.bin"});
    EXPECT_EQ(r.status, 13) << "'" << value << "'";
    const std::vector<std::string> expected = {
        kBanner, std::string("Ostrevane: OSTREVANE_THREADS='") + value +
                     "' is not a thread count (a number, 0 for one per core)."};
    EXPECT_EQ(r.lines, expected) << "'" << value << "'";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Listing(), std::vector<std::string>{"in.bin"}) << "'" << value << "'";
  }
}

}  // namespace
}  // namespace ostrevane::testing
