// Page-granular memory for large, long-lived regions (the block cache's slabs). A
// region that is a whole number of large pages is aligned to them and, where the system
// allows it, backed by transparent huge pages: filling it then costs one page fault per
// 2 MiB instead of one per 4 KiB, which on virtual machines is most of the cost of a
// cold cache.
#pragma once

#include <cstddef>

namespace port {

inline constexpr size_t kLargePageSize = size_t{2} << 20;

// A zero-filled region of bytes (a multiple of 4096), or null.
void* AllocateRegion(size_t bytes);
// REQUIRES: region and bytes as returned by and passed to AllocateRegion.
void FreeRegion(void* region, size_t bytes);

}  // namespace port
