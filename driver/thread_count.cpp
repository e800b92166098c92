/*
 * Turns an environment variable's text into a thread count, reporting text that is not a plain
 * decimal number.
 */
#include "driver/thread_count.h"

#include <cstdio>
#include <cstdlib>

namespace ostrevane {

bool ParseThreadCount(const char* text, uint32_t* threads) {
  // Set but empty counts as unset, as a shell's VAR= clears a setting.
  if (text == nullptr || *text == '\0') {
    *threads = 1;
    return true;
  }
  uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*c - '0');
    // Clamping after each digit keeps the next multiplication within 64 bits, while later
    // characters still get checked.
    if (value > UINT32_MAX) value = UINT32_MAX;
  }
  *threads = static_cast<uint32_t>(value);
  return true;
}

bool ThreadCountFromEnvironment(uint32_t* threads) {
  const char* text = std::getenv(kThreadsVariable);
  if (ParseThreadCount(text, threads)) return true;
  // Null text was accepted above, so %s gets a real string here.
  std::printf("Ostrevane: %s='%s' is not a thread count (a number, 0 for one per core).\n", kThreadsVariable, text);
  return false;
}

}  // namespace ostrevane
