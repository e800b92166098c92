// The program's whole run: arguments, files, pools, work, reports.
#pragma once

namespace ostrevane {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 13;

int RunOstrevane(int argc, char** argv);

}  // namespace ostrevane
