// The one place that says which vector instructions this build holds and
// whether this CPU runs them. The rest of the binary stays baseline
// x86-64: a function compiled for more carries OSTREVANE_VBMI and is called
// only where CpuRunsVbmi() holds.
#pragma once

// OSTREVANE_PORTABLE (a definition every target of the build sees alike)
// leaves the vector paths out: only SSE2, part of x86-64, is used then.
#if defined(__x86_64__) && !defined(OSTREVANE_PORTABLE)
#define OSTREVANE_HAS_VBMI 1
// AVX-512 with VBMI's byte permutes, for one function.
#define OSTREVANE_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#else
#define OSTREVANE_HAS_VBMI 0
#endif

namespace ostrevane {

// Whether this build holds the AVX-512 VBMI code and this CPU runs it.
inline bool CpuRunsVbmi() {
#if OSTREVANE_HAS_VBMI
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
#else
  return false;
#endif
}

}  // namespace ostrevane
