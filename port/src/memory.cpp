#include "port/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace port {

void* AllocateRegion(size_t bytes) {
  if (bytes == 0 || bytes % 4096 != 0) return nullptr;
  if (bytes % kLargePageSize != 0) {
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return region == MAP_FAILED ? nullptr : region;
  }
  // Over-allocate by one large page and trim, so the region starts on a large-page boundary.
  const size_t span = bytes + kLargePageSize;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargePageSize - 1) & ~(uintptr_t{kLargePageSize} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + span;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  void* region = reinterpret_cast<void*>(aligned);
  madvise(region, bytes, MADV_HUGEPAGE);  // a hint: without huge pages the region still works
  return region;
}

void FreeRegion(void* region, size_t bytes) {
  if (region != nullptr) munmap(region, bytes);
}

void KeepLargeAllocationsMapped() {
  // Setting the threshold also ends its adjustment (and the trim threshold's).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedAllocationSize));
}

void LimitThreadHeaps() { mallopt(M_ARENA_MAX, kThreadHeapLimit); }

}  // namespace port
