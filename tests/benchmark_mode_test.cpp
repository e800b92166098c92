// Benchmark mode end to end: 64 decoding passes, the same output file as a
// normal run, and the memory-copy comparison lines. Each run copies 1 TiB,
// so the suite holds one decompression run; the compression run is slow.
#include <regex>

#include "cli_harness.h"

namespace {

using namespace ostrevane::testing;

std::string SampleText() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "benchmark sample line " + std::to_string(i % 97) + "\n";
  return text;
}

void ExpectMemcpyLines(const std::vector<std::string>& lines, size_t first, int64_t codecFigure) {
  ASSERT_EQ(lines.size(), first + 4);
  EXPECT_TRUE(std::regex_match(lines[first], std::regex("Memory pool starting address: .* \\.\\.\\. 64 byte aligned, OK")))
      << lines[first];
  EXPECT_EQ(lines[first + 1], "Copying a 512MB block 1024 times i.e. 512GB READ + 512GB WRITTEN ...");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[first + 2], m,
                               std::regex("memcpy\\(\\): \\(512MB block\\); 524288MB copied in ([0-9]+) clocks or "
                                          "([0-9]+\\.[0-9]{3})MB per clock")))
      << lines[first + 2];
  const long clocks = std::stol(m[1]);
  EXPECT_GT(clocks, 0);
  ASSERT_TRUE(std::regex_match(lines[first + 3], m,
                               std::regex("RAM-to-RAM performance vs memcpy\\(\\) ratio \\(bigger-the-better\\): ([0-9]+)%")))
      << lines[first + 3];
  const float copyFigure = static_cast<float>(static_cast<int32_t>(524288000.0f / static_cast<float>(clocks)));
  EXPECT_EQ(std::stol(m[1]), static_cast<int32_t>(static_cast<float>(codecFigure) * 100.0f / copyFigure));
}

// The sample's stream ends with tokens that read past every byte decoded
// so far (distance below length, never written by the encoder): each of
// the 64 passes must still write exactly what the normal run writes.
TEST_F(Cli, BenchmarkModeDecompression) {
  const std::string text = SampleText();
  Spit(dir_ / "sample", text);
  ASSERT_EQ(Exec({"sample"}).status, 0);
  fs::remove(dir_ / "sample");
  // 15 literals, 16 bytes from distance 15, then 4 bytes from distance 1,
  // 21 times: a decoding into zeroed memory gives zeros from byte 32 on.
  const std::string fifteen = "ABCDEFGHIJKLMNO";
  std::string tail = "\xF0" + fifteen + "\xFD" + std::string(1, '\0');
  for (int i = 0; i < 21; ++i) tail += std::string("\x11") + '\0';
  Spit(dir_ / "sample.Ostrevane", Slurp(dir_ / "sample.Ostrevane") + tail);
  const Outcome normal = Exec({"sample.Ostrevane"});
  ASSERT_EQ(normal.status, 0);
  const std::string once = Slurp(dir_ / "sample");
  EXPECT_EQ(once, text + fifteen + fifteen + "\xFD\xFD" + std::string(21 * 4 - 1, '\0'));
  fs::remove(dir_ / "sample");

  const Outcome bench = Exec({"sample.Ostrevane", "bench"});
  EXPECT_EQ(bench.status, 0) << bench.out;
  EXPECT_EQ(bench.err, "");
  ASSERT_EQ(bench.lines.size(), 7u) << bench.out;
  EXPECT_EQ(bench.lines[0], kBanner);
  EXPECT_EQ(bench.lines[1], normal.lines[1]);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(bench.lines[2], m, std::regex("RAM-to-RAM performance: ([0-9]+) MB/s\\.")));
  const long figure = std::stol(m[1]);
  EXPECT_EQ(figure % 64, 0);
  EXPECT_EQ(Slurp(dir_ / "sample"), once);
  ExpectMemcpyLines(bench.lines, 3, figure);
}

// After a compression, benchmark mode writes the same file and compares
// the compression speed, in whole MB/s, with the copy speed.
TEST_F(Cli, BenchmarkModeCompression) {
  Spit(dir_ / "sample", SampleText());
  ASSERT_EQ(Exec({"sample"}).status, 0);
  const std::string normal = Slurp(dir_ / "sample.Ostrevane");
  const Outcome bench = Exec({"sample", "bench"});
  EXPECT_EQ(bench.status, 0) << bench.out;
  ASSERT_EQ(bench.lines.size(), 21u) << bench.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(bench.lines[16], m, std::regex("RAM-to-RAM performance: ([0-9]+) bytes/s\\.")));
  EXPECT_EQ(Slurp(dir_ / "sample.Ostrevane"), normal);
  ExpectMemcpyLines(bench.lines, 17, std::stol(m[1]) >> 20);
}

}  // namespace
