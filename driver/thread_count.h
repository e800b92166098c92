// The compression's thread count, from the environment variable
// OSTREVANE_THREADS, as other compressors' command lines read theirs.
#pragma once

#include <cstdint>

namespace ostrevane {

constexpr const char kThreadsVariable[] = "OSTREVANE_THREADS";

// Reads a thread count: null (unset) or the empty text is 1, the design's
// one thread; a decimal number N is at most N threads, 0 one per online
// core (numbers past 2^32 - 1 saturate). Anything else, signs and spaces
// included, is refused: returns false.
bool ParseThreadCount(const char* text, uint32_t* threads);

// The thread count the environment asks for. On a refusal it prints the
// failure line and returns false.
bool ThreadCountFromEnvironment(uint32_t* threads);

}  // namespace ostrevane
