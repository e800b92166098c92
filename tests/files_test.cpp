// Mode choice and output names from the input name, and the output file's
// two ways to its name: unnamed where the file system allows it, named
// elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "driver/files.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;

// Tests the name rules, the reading of an input file and the writing of an output file, the last
// two on real files in fresh temporary directories. The input test opens a file, may change its
// length while it is open, then reads it and expects success only if the length still matches. The
// output tests run in a fixture, once per kind of temporary. They take an output through create,
// write or map, then finish or discard, and look at the directory between the steps. A made-up
// stat record supplies the mode and times that the finished file is expected to carry.
TEST(Naming, ModeAndOutputName) {
  struct Case {
    const char* input;
    bool decompress;
    const char* output;
  };
  // The extension counts only at the very end of the name, with its dot and in this exact case,
  // and one copy is removed at a time: x.Ostrevane.Ostrevane becomes x.Ostrevane. A bare
  // .Ostrevane still selects decompression and yields an empty name.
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
    // The name is built from the expected mode, not from the result above, so a wrong mode does
    // not fail this check too.
    EXPECT_EQ(OutputNameFor(c.input, c.decompress), c.output) << c.input;
  }
  const std::string longName(5000, 'n');
  EXPECT_EQ(OutputNameFor(longName, false), longName + ".Ostrevane");
}

// The input read whole, on one thread or in slices side by side (a last
// slice shorter than the rest), and refused when the file has grown or
// shrunk since it was opened.
TEST(InputFiles, ReadWholeOrRefused) {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "ostrevane-input-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  const fs::path path = dir / "in";
  // 9,449,529 bytes, an odd number, so neither two nor four slices can all be equal.
  std::vector<uint8_t> bytes((9u << 20) + 12345);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const auto writeFile = [&](size_t size) {
    // The temporary stream closes at the end of the statement, so the bytes have reached the file
    // before it is opened for reading.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), size);
  };
  enum class Change { kNone, kGrown, kShrunk };
  for (uint32_t threads : {1u, 2u, 4u, 0u}) {
    for (Change change : {Change::kNone, Change::kGrown, Change::kShrunk}) {
      const std::string at = std::to_string(threads) + " threads, change " + std::to_string(static_cast<int>(change));
      writeFile(bytes.size());
      InputFile in;
      ASSERT_EQ(OpenInputFile(path.c_str(), &in), OpenStatus::kOk) << at;
      // Both changes come after the open, so the file no longer has the length it was opened with:
      // it is one byte longer, or 6,449,529 bytes instead of 9,449,529.
      if (change == Change::kGrown) std::ofstream(path, std::ios::binary | std::ios::app) << "x";
      if (change == Change::kShrunk) fs::resize_file(path, bytes.size() - 3000000);
      // The 16 spare bytes hold 0xEE, so that a read running past the file's length shows in the
      // byte just after it.
      std::vector<uint8_t> read(bytes.size() + 16, 0xEE);
      EXPECT_EQ(ReadAndCloseInputFile(&in, read.data(), threads), change == Change::kNone) << at;
      // The descriptor is given up on refusal as well as on success, so a caller must not close it
      // again.
      EXPECT_EQ(in.fd, -1) << at;
      if (change == Change::kNone) {
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read.begin())) << at;
        EXPECT_EQ(read[bytes.size()], 0xEE) << at;
      }
    }
  }
  fs::remove_all(dir);
}

class OutputFiles : public ::testing::TestWithParam<Temporary> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrevane-files-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    input_ = {};
    input_.st_mode = S_IFREG | 0750;
    // The process's own group, so the group bits of 0750 are expected to survive in the finished
    // file.
    input_.st_gid = getegid();
    input_.st_mtim = {1000000000, 42};
    input_.st_atim = {1000000001, 7};
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Contents(const char* name) {
    std::ifstream f(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // directory_iterator gives the names in no fixed order, so they are sorted before a test
    // compares them.
    std::sort(names.begin(), names.end());
    return names;
  }
  void WriteOld() { std::ofstream(dir_ / "out", std::ios::binary) << "old contents"; }

  fs::path dir_;
  struct stat input_;
};

// Written, mapped or discarded: the target is the whole new file or the
// untouched old one, and nothing else is left in the directory.
TEST_P(OutputFiles, ReplaceOnlyWhenFinished) {
  const std::string target = (dir_ / "out").string();
  for (bool existing : {false, true}) {
    // In the first round the name is free when the first output is finished; in the second an old
    // file has to be replaced. The mapped output further down replaces a file in both rounds,
    // since the written one is there by then.
    fs::remove(dir_ / "out");
    if (existing) WriteOld();
    OutputFile written;
    ASSERT_TRUE(CreateOutputFile(target, &written, GetParam())) << std::strerror(errno);
    ASSERT_TRUE(WriteOutput(&written, reinterpret_cast<const uint8_t*>("written"), 7));
    ASSERT_TRUE(FinishOutputFile(&written, 7, input_)) << std::strerror(errno);
    EXPECT_EQ(Contents("out"), "written");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 42);
    EXPECT_EQ(Listing(), std::vector<std::string>{"out"});

    // Mapped with room to spare, cut back to the size asked for.
    OutputFile mapped;
    ASSERT_TRUE(CreateOutputFile(target, &mapped, GetParam()));
    ASSERT_EQ(MapOutput(&mapped, 10000), MapStatus::kMapped);
    std::memset(mapped.mapping, 'm', 10000);
    ASSERT_TRUE(FinishOutputFile(&mapped, 5000, input_));
    EXPECT_EQ(Contents("out"), std::string(5000, 'm'));
    EXPECT_EQ(Listing(), std::vector<std::string>{"out"});

    WriteOld();
    OutputFile discarded;
    ASSERT_TRUE(CreateOutputFile(target, &discarded, GetParam()));
    ASSERT_TRUE(WriteOutput(&discarded, reinterpret_cast<const uint8_t*>("lost"), 4));
    if (existing) {
      EXPECT_EQ(Contents("out"), "old contents");
    }
    DiscardOutputFile(&discarded);
    EXPECT_EQ(Contents("out"), "old contents");
    EXPECT_EQ(Listing(), std::vector<std::string>{"out"});
  }
}

// Until it is finished the output has no name of its own, or only a
// temporary one: the target's name does not appear early.
TEST_P(OutputFiles, NothingUnderTheNameBeforeTheEnd) {
  OutputFile out;
  ASSERT_TRUE(CreateOutputFile((dir_ / "out").string(), &out, GetParam()));
  ASSERT_TRUE(WriteOutput(&out, reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  // The named kind shows one entry, its temporary. The unnamed kind shows none, which counts on a
  // temporary directory whose file system supports unnamed files.
  EXPECT_EQ(Listing().size(), GetParam() == Temporary::kNamed ? 1u : 0u);
  ASSERT_TRUE(FinishOutputFile(&out, 1, input_));
  EXPECT_EQ(Listing(), std::vector<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(BothKinds, OutputFiles, ::testing::Values(Temporary::kUnnamedWherePossible, Temporary::kNamed),
                         [](const ::testing::TestParamInfo<Temporary>& p) {
                           return p.param == Temporary::kNamed ? std::string("Named") : std::string("Unnamed");
                         });

TEST(OutputPermissionsTest, GroupBitsGoWithoutTheGroup) {
  // The file type and the set-user-ID bit are dropped even when the group is kept: 04775 becomes
  // 0775. Without the group its three bits go too: 02664 loses set-group-ID and the middle 6,
  // which leaves 0604.
  EXPECT_EQ(OutputPermissions(S_IFREG | 04775, true), 0775u);
  EXPECT_EQ(OutputPermissions(S_IFREG | 02664, false), 0604u);
}

}  // namespace
}  // namespace ostrevane
