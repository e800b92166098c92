// The encoder's blocks (encoder/fast/recycle.h) straight from the system,
// for the in-process A/B harnesses' variants (bench/traversal_ab_variant.cpp,
// bench/first_pass_ab_variant.cpp): they time a stage, not the cache of
// blocks. Compiled into each variant, with its namespace renamed.
#pragma once

#include <sys/mman.h>

#include "encoder/fast/recycle.h"

namespace ostrevane::fast {

void* AcquireBlock(size_t bytes, size_t* mapped, bool* recycled, Access) {
  *mapped = bytes == 0 ? 1 : bytes;
  *recycled = false;
  void* p = mmap(nullptr, *mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ReleaseBlock(void* p, size_t mapped) {
  if (p != nullptr) munmap(p, mapped);
}

}  // namespace ostrevane::fast
