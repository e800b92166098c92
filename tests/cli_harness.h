// Runs the real program in a scratch directory and captures what a user
// sees: exit status, standard output, standard error, files left behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrevane::testing {

namespace fs = std::filesystem;


inline const char kBanner[] =
    "Ostrevane, an LZSS file compressor built for decompression speed, by the Ostrevane authors";

struct Outcome {
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> lines;  // standard output split at \n
};

inline std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void Spit(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary);
  f << data;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrevane-cli-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    umount2((dir_ / "small").c_str(), MNT_DETACH);  // left mounted by a failed full-disk test
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Runs the program on `args`; `prefix`, when given, is shell text put
  // before the program's name (a ulimit, a command that runs it as
  // another user).
  Outcome Exec(const std::vector<std::string>& args, const std::string& prefix = "") {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about
    // concatenations with temporaries once this is inlined.
    std::string command = "cd ";
    command += Quote(dir_.string());
    command += " && ";
    command += prefix;
    command += Quote(OSTREVANE_BINARY);
    for (const auto& a : args) {
      command += ' ';
      command += Quote(a);
    }
    command += " >";
    command += Quote((dir_ / ".stdout").string());
    command += " 2>";
    command += Quote((dir_ / ".stderr").string());
    command += " </dev/null";
    const int raw = std::system(command.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(dir_ / ".stdout");
    r.err = Slurp(dir_ / ".stderr");
    fs::remove(dir_ / ".stdout");
    fs::remove(dir_ / ".stderr");
    std::stringstream s(r.out);
    std::string line;
    while (std::getline(s, line)) r.lines.push_back(line);
    return r;
  }

  // Files in the directory, to check that nothing else was left behind.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

}  // namespace ostrevane::testing
