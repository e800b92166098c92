// Mode choice and output names from the input name.
#include <gtest/gtest.h>

#include "driver/files.h"

namespace ostrevane {
namespace {

TEST(Naming, ModeAndOutputName) {
  struct Case {
    const char* input;
    bool decompress;
    const char* output;
  };
  const Case cases[] = {
      {"notes.txt", false, "notes.txt.Ostrevane"},
      {"notes.txt.Ostrevane", true, "notes.txt"},
      {"x.Ostrevane.Ostrevane", true, "x.Ostrevane"},
      {"A.OSTREVANE", false, "A.OSTREVANE.Ostrevane"},
      {"abc", false, "abc.Ostrevane"},
      {".Ostrevane", true, ""},
      {"Ostrevane", false, "Ostrevane.Ostrevane"},
      {"dir/sub/data.bin", false, "dir/sub/data.bin.Ostrevane"},
      {"dir/sub/data.bin.Ostrevane", true, "dir/sub/data.bin"},
      {"x.ostrevane", false, "x.ostrevane.Ostrevane"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasCompressedExtension(c.input), c.decompress) << c.input;
    EXPECT_EQ(OutputNameFor(c.input, c.decompress), c.output) << c.input;
  }
  const std::string longName(5000, 'n');
  EXPECT_EQ(OutputNameFor(longName, false), longName + ".Ostrevane");
}

}  // namespace
}  // namespace ostrevane
