// The program as a user runs it: exit status, every line of standard
// output, nothing on standard error, and the files left behind.
#include <fcntl.h>

#include <random>
#include <regex>

#include "cli_harness.h"

namespace {

using namespace ostrevane::testing;

const std::regex kDecompressSpeed("RAM-to-RAM performance: -?[0-9]+ MB/s\\.");
const std::regex kCompressSpeed("RAM-to-RAM performance: -?[0-9]+ bytes/s\\.");

// The reasons a refused stream's line gives.
const char kMatchBeforeStart[] = "a match reaches before the start of the output";
const char kCutInsideAToken[] = "the stream ends inside a token";
const char kDoesNotFit[] = "its decoded size does not fit (2 GiB or more)";

// The refusal line of a stream named `name`, whichever the reason.
bool IsRefusal(const std::string& line, const std::string& name) {
  const std::string prefix = "Ostrevane: '" + name + "' is not a valid compressed file: ";
  for (const char* reason : {kMatchBeforeStart, kCutInsideAToken, kDoesNotFit}) {
    if (line == prefix + reason + ".") return true;
  }
  return false;
}

bool HasSuffix(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The statistics block a compression prints: spinner lines and the final
// line share one output line through carriage returns.
void ExpectCompressionLines(const Outcome& r, uint32_t size) {
  ASSERT_GE(r.lines.size(), 17u) << r.out;
  EXPECT_EQ(r.lines[0], kBanner);
  EXPECT_EQ(r.lines[1], "Compressing " + std::to_string(size) + " bytes ...");
  EXPECT_NE(r.lines[2].find("Each rotation means 64KB are encoded; Done 100%"), std::string::npos);
  EXPECT_EQ(r.lines[3].rfind("NumberOfFullLiterals (lower-the-better): ", 0), 0u);
  EXPECT_EQ(r.lines[4].rfind("Legend: ", 0), 0u);
  EXPECT_EQ(r.lines[5].rfind("NumberOf(Tiny)Matches[Short]Window (4)[2]: ", 0), 0u);
  EXPECT_EQ(r.lines[15].rfind("NumberOf(Long)Matches[Long]Window (16)[4]: ", 0), 0u);
  EXPECT_TRUE(std::regex_match(r.lines[16], kCompressSpeed)) << r.lines[16];
  EXPECT_EQ(r.lines.size(), 17u);
}

TEST_F(Cli, NoArgumentsPrintsUsage) {
  const Outcome r = Exec({});
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nUsage: Ostrevane filename\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, MissingInput) {
  const Outcome r = Exec({"missing.txt"});
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.out, std::string(kBanner) +
                       "\nOstrevane: Can't open 'missing.txt' file.\nOstrevane: No such file or directory.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Listing().empty());
}

TEST_F(Cli, DirectoryInputIsRefused) {
  fs::create_directory(dir_ / "folder");
  const Outcome r = Exec({"folder"});
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nOstrevane: 'folder' is not a regular file.\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"folder"});
}

TEST_F(Cli, CompressThenDecompressRestoresTheFile) {
  const std::string text = "notes notes notes, and some more notes about notes.\n";
  std::string data;
  for (int i = 0; i < 40; ++i) data += text + std::to_string(i);
  Spit(dir_ / "notes.txt", data);
  Outcome r = Exec({"notes.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  ExpectCompressionLines(r, static_cast<uint32_t>(data.size()));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"notes.txt", "notes.txt.Ostrevane"}));
  const std::string compressed = Slurp(dir_ / "notes.txt.Ostrevane");
  EXPECT_LT(compressed.size(), data.size());

  fs::remove(dir_ / "notes.txt");
  r = Exec({"notes.txt.Ostrevane"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.lines.size(), 3u) << r.out;
  EXPECT_EQ(r.lines[0], kBanner);
  EXPECT_EQ(r.lines[1], "Decompressing " + std::to_string(compressed.size()) + " bytes ...");
  EXPECT_TRUE(std::regex_match(r.lines[2], kDecompressSpeed)) << r.lines[2];
  EXPECT_EQ(Slurp(dir_ / "notes.txt"), data);
}

TEST_F(Cli, NamingCases) {
  struct Case {
    const char* input;
    const char* output;
  };
  // Each input is a valid stream (one literal) or plain data; the name
  // alone picks the mode.
  const Case cases[] = {
      {"x.Ostrevane.Ostrevane", "x.Ostrevane"},
      {"A.OSTREVANE", "A.OSTREVANE.Ostrevane"},
      {"abc", "abc.Ostrevane"},
  };
  for (const Case& c : cases) {
    Spit(dir_ / c.input, std::string("\x10\x41", 2));
    const Outcome r = Exec({c.input});
    EXPECT_EQ(r.status, 0) << c.input << r.out;
    EXPECT_TRUE(fs::exists(dir_ / c.output)) << c.input;
  }
  EXPECT_EQ(Slurp(dir_ / "x.Ostrevane"), "A");
}

TEST_F(Cli, EmptyInputs) {
  Spit(dir_ / "empty", "");
  Outcome r = Exec({"empty"});
  EXPECT_EQ(r.status, 0);
  ExpectCompressionLines(r, 0);
  EXPECT_EQ(r.lines[16], "RAM-to-RAM performance: 0 bytes/s.");
  EXPECT_EQ(fs::file_size(dir_ / "empty.Ostrevane"), 0u);

  fs::remove(dir_ / "empty");
  r = Exec({"empty.Ostrevane"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kBanner) +
                       "\nDecompressing 0 bytes ...\nRAM-to-RAM performance: 0 MB/s.\n");
  EXPECT_EQ(fs::file_size(dir_ / "empty"), 0u);
}

TEST_F(Cli, FourArgumentsBehaveLikeTwo) {
  Spit(dir_ / "one.Ostrevane", std::string("\x10\x41", 2));
  const Outcome r = Exec({"one.Ostrevane", "b", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines.size(), 3u) << r.out;
  EXPECT_EQ(Slurp(dir_ / "one"), "A");
}

// The output name is empty: it cannot be created, and that is known
// before any work.
TEST_F(Cli, FileNamedExactlyTheExtension) {
  Spit(dir_ / ".Ostrevane", std::string("\x10\x41", 2));
  const Outcome r = Exec({".Ostrevane"});
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nOstrevane: Can't write '' file.\nOstrevane: No such file or directory.\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{".Ostrevane"});
}

TEST_F(Cli, ExistingOutputIsReplaced) {
  Spit(dir_ / "data.Ostrevane", std::string("\x20\x41\x42", 3));
  Spit(dir_ / "data", "old contents that are longer");
  const Outcome r = Exec({"data.Ostrevane"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Slurp(dir_ / "data"), "AB");
}

TEST_F(Cli, BrokenStreamsAreRefusedAndTheOldOutputSurvives) {
  struct Case {
    const char* what;
    std::string stream;
    const char* reason;
  };
  const Case cases[] = {
      {"match before the start", std::string("\x41\x00", 2), kMatchBeforeStart},
      // A literal run, then a match of distance 5 after 4 bytes.
      {"match one byte too far", std::string("\x40\x61\x62\x63\x64\x51\x00", 7), kMatchBeforeStart},
      {"cut inside a literal run", std::string("\xF0\x41\x42", 3), kCutInsideAToken},
      {"cut inside a match token", std::string("\x40\x61\x62\x63\x64\x42\x00", 7), kCutInsideAToken},
  };
  for (const Case& c : cases) {
    Spit(dir_ / "bad.Ostrevane", c.stream);
    Spit(dir_ / "bad", "precious");
    const Outcome r = Exec({"bad.Ostrevane"});
    EXPECT_EQ(r.status, 13) << c.what;
    EXPECT_EQ(r.out, std::string(kBanner) + "\nDecompressing " + std::to_string(c.stream.size()) +
                         " bytes ...\nOstrevane: 'bad.Ostrevane' is not a valid compressed file: " + c.reason + ".\n")
        << c.what;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Slurp(dir_ / "bad"), "precious") << c.what;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"bad", "bad.Ostrevane"})) << c.what;
  }
}

TEST_F(Cli, InputOf2GiBIsRefused) {
  {
    std::ofstream f(dir_ / "huge", std::ios::binary);
  }
  fs::resize_file(dir_ / "huge", 1ull << 31);  // sparse: no disk used
  const Outcome r = Exec({"huge"});
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nOstrevane: 'huge' is too large (2 GiB or more).\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"huge"});
}

// An output that cannot be created is refused before any work, with the
// design's line and then the system's reason.
TEST_F(Cli, UncreatableOutputIsRefusedBeforeTheWork) {
  Spit(dir_ / "in.txt", "hello");
  fs::create_directory(dir_ / "in.txt.Ostrevane");  // the output name is taken by a directory
  Spit(dir_ / "d.Ostrevane", std::string("\x10\x41", 2));
  fs::create_directory(dir_ / "d");
  for (const char* input : {"in.txt", "d.Ostrevane"}) {
    const std::string output = HasSuffix(input, ".Ostrevane") ? "d" : "in.txt.Ostrevane";
    const Outcome r = Exec({input});
    EXPECT_EQ(r.status, 13) << input;
    EXPECT_EQ(r.out, std::string(kBanner) + "\nOstrevane: Can't write '" + output +
                         "' file.\nOstrevane: Is a directory.\n")
        << input;
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"d", "d.Ostrevane", "in.txt", "in.txt.Ostrevane"}));

  // A read-only file system: the output's directory refuses it. Needs
  // root to mount; skipped where mounting is not allowed.
  const fs::path mountPoint = dir_ / "small";
  fs::create_directory(mountPoint);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  Spit(mountPoint / "in.txt", "hello");
  Spit(mountPoint / "in.Ostrevane", std::string("\x10\x41", 2));
  ASSERT_EQ(mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
  for (const char* input : {"small/in.txt", "small/in.Ostrevane"}) {
    const std::string output = HasSuffix(input, ".Ostrevane") ? "small/in" : "small/in.txt.Ostrevane";
    const Outcome r = Exec({input});
    EXPECT_EQ(r.status, 13) << input;
    EXPECT_EQ(r.out, std::string(kBanner) + "\nOstrevane: Can't write '" + output +
                         "' file.\nOstrevane: Read-only file system.\n")
        << input;
  }
  umount(mountPoint.c_str());
}

// The output keeps its input's permission bits (the execute bits too,
// never setuid, setgid or sticky, whatever the umask or a file it
// replaces had) and its modification time, in both directions.
TEST_F(Cli, OutputKeepsTheInputsModeAndTime) {
  struct Case {
    mode_t input;
    int existingOutput;  // -1: none
  };
  const Case cases[] = {
      {0644, -1}, {0600, -1}, {0640, -1}, {0400, -1}, {0755, -1},
      {0777, -1}, {04755, -1}, {03775, -1}, {0644, 0600}, {0600, 0666},
  };
  const struct timespec past = {978307200, 123456789};  // 2001-01-01, with nanoseconds
  const struct timespec future = {4102444800, 5};     // 2100-01-01
  int index = 0;
  for (const Case& c : cases) {
    const struct timespec when = index++ % 2 == 0 ? past : future;
    Spit(dir_ / "p.txt", "permissions and times, permissions and times");
    ASSERT_EQ(chmod((dir_ / "p.txt").c_str(), c.input), 0);
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "p.txt").c_str(), times, 0), 0);
    fs::remove(dir_ / "p.txt.Ostrevane");
    if (c.existingOutput >= 0) {
      Spit(dir_ / "p.txt.Ostrevane", "old");
      ASSERT_EQ(chmod((dir_ / "p.txt.Ostrevane").c_str(), static_cast<mode_t>(c.existingOutput)), 0);
    }
    ASSERT_EQ(Exec({"p.txt"}, "umask 077 && ").status, 0);
    fs::remove(dir_ / "p.txt");
    ASSERT_EQ(Exec({"p.txt.Ostrevane"}, "umask 022 && ").status, 0);
    for (const char* name : {"p.txt.Ostrevane", "p.txt"}) {
      struct stat st;
      ASSERT_EQ(stat((dir_ / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.input & 0777) << std::oct << name << ": input " << c.input;
      EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec) << name;
      EXPECT_EQ(st.st_mtim.tv_nsec, when.tv_nsec) << name;
    }
  }
}

// An output its writer cannot give the input's group does not keep the
// group's bits: the writer's own group would gain what the input's had.
// Runs the program as nobody on a file of a group nobody is not in;
// needs root and setpriv, skipped otherwise.
TEST_F(Cli, OutputWithoutTheInputsGroupLosesTheGroupBits) {
  if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  Spit(dir_ / "g.txt", "group bits");
  ASSERT_EQ(chown((dir_ / "g.txt").c_str(), 0, 4242), 0);
  ASSERT_EQ(chmod((dir_ / "g.txt").c_str(), 0664), 0);
  const Outcome asNobody = Exec({"g.txt"}, "setpriv --reuid=65534 --regid=65534 --clear-groups ");
  ASSERT_EQ(asNobody.status, 0) << asNobody.out;
  struct stat st;
  ASSERT_EQ(stat((dir_ / "g.txt.Ostrevane").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0604u) << std::oct << st.st_mode;
  // Root may give it the input's group, and keeps the bits with it.
  fs::remove(dir_ / "g.txt.Ostrevane");
  ASSERT_EQ(Exec({"g.txt"}).status, 0);
  ASSERT_EQ(stat((dir_ / "g.txt.Ostrevane").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 4242u);
  EXPECT_EQ(st.st_mode & 0777, 0664u) << std::oct << st.st_mode;
}

// In a sticky directory only the owner of a file, the directory's owner
// or a privileged process may replace it: an existing output that nobody
// may not replace is refused before the work, in both directions, and
// kept. Runs the program as nobody; needs root and setpriv, skipped
// otherwise.
TEST_F(Cli, OutputTheStickyDirectoryKeepsIsRefusedBeforeTheWork) {
  if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  Spit(dir_ / "m.xml", "<m>a file to compress, a file to compress</m>");
  Spit(dir_ / "d.Ostrevane", std::string("\x10\x41", 2));
  for (const char* old : {"m.xml.Ostrevane", "d"}) {
    Spit(dir_ / old, "precious");
    ASSERT_EQ(chmod((dir_ / old).c_str(), 0666), 0);  // writable by all: only the sticky bit keeps it
  }
  const std::vector<std::string> before = Listing();
  for (const char* input : {"m.xml", "d.Ostrevane"}) {
    const std::string output = HasSuffix(input, ".Ostrevane") ? "d" : "m.xml.Ostrevane";
    const Outcome r = Exec({input}, asNobody);
    EXPECT_EQ(r.status, 13) << input;
    EXPECT_EQ(r.out, std::string(kBanner) + "\nOstrevane: Can't write '" + output +
                         "' file.\nOstrevane: Operation not permitted.\n")
        << input;
    EXPECT_EQ(Slurp(dir_ / output), "precious") << input;
  }
  EXPECT_EQ(Listing(), before);

  // Owning the file, or the directory, lets nobody replace it.
  ASSERT_EQ(chown((dir_ / "m.xml.Ostrevane").c_str(), 65534, 65534), 0);
  EXPECT_EQ(Exec({"m.xml"}, asNobody).status, 0);
  EXPECT_NE(Slurp(dir_ / "m.xml.Ostrevane"), "precious");
  ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Exec({"d.Ostrevane"}, asNobody).status, 0);
  EXPECT_EQ(Slurp(dir_ / "d"), "A");
}

// Output names of up to 255 bytes, the longest a directory entry takes,
// are written, new or replacing a file, in both directions.
TEST_F(Cli, OutputNamesOfUpTo255Bytes) {
  for (size_t length : {245u, 250u, 255u}) {
    const std::string plain(length, 'n');
    const std::string compressed(length - 10, 'c');
    Spit(dir_ / plain.substr(0, length - 10), "long names");
    for (int replace = 0; replace < 2; ++replace) {
      const Outcome c = Exec({plain.substr(0, length - 10)});
      EXPECT_EQ(c.status, 0) << length << c.out;
      EXPECT_TRUE(fs::exists(dir_ / (plain.substr(0, length - 10) + ".Ostrevane"))) << length;
    }
    fs::rename(dir_ / (plain.substr(0, length - 10) + ".Ostrevane"), dir_ / (compressed + ".Ostrevane"));
    for (int replace = 0; replace < 2; ++replace) {
      const Outcome d = Exec({compressed + ".Ostrevane"});
      EXPECT_EQ(d.status, 0) << length << d.out;
      EXPECT_EQ(Slurp(dir_ / compressed), "long names") << length;
    }
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
}

// A normal decompression sizes its memory from the stream: a small stream
// decodes under an address-space cap far below benchmark mode's pool.
// (A sanitized build reserves terabytes of shadow memory and cannot run
// under any such cap.)
TEST_F(Cli, SmallStreamDecodesUnderAnAddressSpaceCap) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space cap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space cap";
#endif
#endif
  Spit(dir_ / "six.Ostrevane", std::string("\x50\x61\x62\x63\x64\x65", 6));
  const Outcome r = Exec({"six.Ostrevane"}, "ulimit -v 1074000 && ");  // KiB: 1.1 GB
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Slurp(dir_ / "six"), "abcde");
}

// A named pipe is refused at once, with no writer on the other end. The
// run is bounded by timeout(1): a program that waited on the pipe would
// be killed and show status 124.
TEST_F(Cli, NamedPipeIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "pipe.Ostrevane").c_str(), 0600), 0);
  for (const char* name : {"pipe", "pipe.Ostrevane"}) {
    const std::string command = "cd " + Quote(dir_.string()) + " && timeout 20 " + Quote(OSTREVANE_BINARY) + " " +
                                name + " >" + Quote((dir_ / ".stdout").string()) + " 2>&1 </dev/null";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 13) << name;
    EXPECT_EQ(Slurp(dir_ / ".stdout"),
              std::string(kBanner) + "\nOstrevane: '" + name + "' is not a regular file.\n");
    fs::remove(dir_ / ".stdout");
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"pipe", "pipe.Ostrevane"}));
}

// A stream that decodes to 2^31 bytes: 16 literal bytes, then 2-byte
// matches of 16 bytes each. Refused with its reason, before any decoding.
TEST_F(Cli, StreamThatDecodesTo2GiBIsRefused) {
  {
    std::ofstream f(dir_ / "wide.Ostrevane", std::ios::binary);
    f << "\xF0" << "0123456789abcde" << "\x10" << "f";
    std::string chunk;
    for (int i = 0; i < (1 << 20); ++i) chunk += std::string("\x0D\x01", 2);
    const size_t matches = ((size_t{1} << 31) - 16) / 16;  // 2^27 - 1
    for (size_t written = 0; written < matches; written += chunk.size() / 2) {
      f.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), 2 * (matches - written))));
    }
  }
  Spit(dir_ / "wide", "precious");
  const Outcome r = Exec({"wide.Ostrevane"});
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nDecompressing " + std::to_string(fs::file_size(dir_ / "wide.Ostrevane")) +
                       " bytes ...\nOstrevane: 'wide.Ostrevane' is not a valid compressed file: " + kDoesNotFit +
                       ".\n");
  EXPECT_EQ(Slurp(dir_ / "wide"), "precious");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"wide", "wide.Ostrevane"}));
}

// The files left on a file system, sorted.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  return left;
}

// A full disk: a 64 KiB tmpfs. A decompression reserves its output's
// space before the work and is refused there; a compression finds it full
// when it writes. Either gives the design's line and the reason, keeps
// the old file and leaves nothing else. Needs root to mount; skipped
// where mounting is not allowed.
TEST_F(Cli, FullDiskLeavesNoPartialFileAndKeepsTheOldOne) {
  const fs::path mountPoint = dir_ / "small";
  fs::create_directory(mountPoint);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // A 40 KB stream of 2-byte matches that decodes to 320 KB.
  std::string stream = std::string("\xF0") + "0123456789abcde" + "\x10" + "f";
  for (int i = 0; i < 20000; ++i) stream += std::string("\x0D\x01", 2);
  Spit(mountPoint / "big.Ostrevane", stream);
  Spit(mountPoint / "big", "precious");
  const Outcome w = Exec({"small/big.Ostrevane"});
  EXPECT_EQ(w.status, 13) << w.out;
  EXPECT_EQ(w.out, std::string(kBanner) + "\nDecompressing " + std::to_string(stream.size()) +
                       " bytes ...\nOstrevane: Can't write 'small/big' file.\nOstrevane: No space left on device.\n");
  EXPECT_EQ(Slurp(mountPoint / "big"), "precious");
  EXPECT_EQ(FilesIn(mountPoint), (std::vector<std::string>{"big", "big.Ostrevane"}));

  // 20 KB of random bytes do not compress: their stream does not fit the
  // 16 KB of pages left beside the files.
  fs::remove(mountPoint / "big.Ostrevane");
  std::mt19937 rng(5);
  std::string noise(20000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  Spit(mountPoint / "noise", noise);
  Spit(mountPoint / "filler", std::string(20000, 'f'));
  Spit(mountPoint / "noise.Ostrevane", "precious");
  const Outcome c = Exec({"small/noise"});
  EXPECT_EQ(c.status, 13) << c.out;
  ASSERT_GE(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[c.lines.size() - 2], "Ostrevane: Can't write 'small/noise.Ostrevane' file.");
  EXPECT_EQ(c.lines.back(), "Ostrevane: No space left on device.");
  EXPECT_EQ(Slurp(mountPoint / "noise.Ostrevane"), "precious");
  EXPECT_EQ(FilesIn(mountPoint), (std::vector<std::string>{"big", "filler", "noise", "noise.Ostrevane"}));
  umount(mountPoint.c_str());
}

// Fills a file system: a file written until it takes no more.
void FillUp(const fs::path& filler) {
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
}

// A disk already full when the run starts: an output whose size is known
// only after the work (a compression, a benchmark-mode decompression) is
// refused before the work, with the design's line and the reason, the
// old file kept and nothing left. An empty output needs no room and is
// written. Needs root to mount; skipped where mounting is not allowed.
TEST_F(Cli, FullDiskIsRefusedBeforeTheWork) {
  const fs::path mountPoint = dir_ / "small";
  fs::create_directory(mountPoint);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  Spit(mountPoint / "in.txt", "text to compress, text to compress");
  Spit(mountPoint / "in.txt.Ostrevane", "precious");
  Spit(mountPoint / "d.Ostrevane", std::string("\x10\x41", 2));
  Spit(mountPoint / "empty", "");
  FillUp(mountPoint / "filler");
  const std::vector<std::string> before = FilesIn(mountPoint);
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{"small/in.txt"}, "small/in.txt.Ostrevane"},
      {{"small/d.Ostrevane", "bench"}, "small/d"},
  };
  for (const Case& c : cases) {
    const Outcome r = Exec(c.args);
    EXPECT_EQ(r.status, 13) << c.output;
    EXPECT_EQ(r.out, std::string(kBanner) + "\nOstrevane: Can't write '" + c.output +
                         "' file.\nOstrevane: No space left on device.\n");
  }
  EXPECT_EQ(Slurp(mountPoint / "in.txt.Ostrevane"), "precious");
  EXPECT_EQ(FilesIn(mountPoint), before);

  const Outcome e = Exec({"small/empty"});
  EXPECT_EQ(e.status, 0) << e.out;
  EXPECT_EQ(Slurp(mountPoint / "empty.Ostrevane"), "");
  umount(mountPoint.c_str());
}

TEST_F(Cli, RoundTripsVariedInputs) {
  std::mt19937 rng(11);
  std::string random(5000, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i * 7 % 13) + " of the round trip text\n";
  const std::string inputs[] = {
      random, allBytes + allBytes + allBytes, std::string(3000, 'z') + std::string(3000, '\0'), text,
      "x", std::string(34, 'q'), std::string(35, 'q'),
  };
  int index = 0;
  for (const std::string& input : inputs) {
    const std::string name = std::string("f") + std::to_string(index++);
    Spit(dir_ / name, input);
    ASSERT_EQ(Exec({name}).status, 0) << name;
    fs::remove(dir_ / name);
    ASSERT_EQ(Exec({name + ".Ostrevane"}).status, 0) << name;
    EXPECT_EQ(Slurp(dir_ / name), input) << name;
  }
}

}  // namespace

namespace {

using namespace ostrevane::testing;

const char kWorkedStream[] =
    "\xF0\x30\x31\x32\x33\x34\x35\x36\x37\x38\x39\x61\x62\x63\x64\x65\x10\x66\x0D\x01\xF0\x41\x42\x43\x44"
    "\x45\x46\x47\x48\x49\x4A\x4B\x4C\x4D\x4E\x4F\x30\x50\x51\x52";
const char kWorkedPlain[] = "0123456789abcdef0123456789abcdefABCDEFGHIJKLMNOPQR";

// The format has no length field or end marker: a file cut exactly after a
// token is a shorter valid stream and decodes to a prefix. Every other cut
// is refused, and nothing is written for it.
TEST_F(Cli, EveryTruncationIsRefusedOrAPrefix) {
  const std::string stream(kWorkedStream, 40);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Spit(dir_ / "cut.Ostrevane", stream.substr(0, cut));
    fs::remove(dir_ / "cut");
    const Outcome r = Exec({"cut.Ostrevane"});
    EXPECT_EQ(r.err, "") << cut;
    if (r.status == 0) {
      const std::string out = Slurp(dir_ / "cut");
      EXPECT_EQ(out, std::string(kWorkedPlain).substr(0, out.size())) << cut;
    } else {
      EXPECT_EQ(r.status, 13) << cut;
      // Cut inside a token, or, cut short of its first bytes, a match
      // that reaches before the start.
      EXPECT_TRUE(IsRefusal(r.lines.back(), "cut.Ostrevane")) << cut << ": " << r.lines.back();
      EXPECT_FALSE(fs::exists(dir_ / "cut")) << cut;
    }
  }
}

// Single-bit flips of a real stream: each run decodes something or refuses
// the file in one line; none crashes or writes to standard error.
TEST_F(Cli, BitFlippedStreamsNeverCrash) {
  std::string data;
  for (int i = 0; i < 200; ++i) data += "bit flip sample " + std::to_string(i % 23) + "\n";
  Spit(dir_ / "flip", data);
  ASSERT_EQ(Exec({"flip"}).status, 0);
  const std::string stream = Slurp(dir_ / "flip.Ostrevane");
  std::mt19937 rng(17);
  for (int round = 0; round < 60; ++round) {
    std::string broken = stream;
    broken[rng() % broken.size()] ^= static_cast<char>(1 << (rng() % 8));
    Spit(dir_ / "flip.Ostrevane", broken);
    Spit(dir_ / "flip", "previous");
    const Outcome r = Exec({"flip.Ostrevane"});
    EXPECT_EQ(r.err, "") << round;
    if (r.status != 0) {
      EXPECT_EQ(r.status, 13) << round;
      EXPECT_TRUE(IsRefusal(r.lines.back(), "flip.Ostrevane")) << round << ": " << r.lines.back();
      EXPECT_EQ(Slurp(dir_ / "flip"), "previous") << round;
    }
  }
}

// A file whose size as taken at opening is not what a read delivers
// (here a /proc file that reports size 0, through a link in a directory
// where the output can be created) is reported, not compressed.
TEST_F(Cli, InputThatChangesUnderTheReadIsReported) {
  fs::create_symlink("/proc/self/status", dir_ / "status");
  const Outcome r = Exec({"status"});
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.lines.back(), "Ostrevane: Can't read 'status' file.");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Listing(), std::vector<std::string>{"status"});
}

}  // namespace
