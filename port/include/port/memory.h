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

// From here on, every allocation from kMappedAllocationSize up is mapped on its own and
// given back to the system when freed. The C library otherwise raises that threshold
// each time such a block is freed, up to tens of MiB; then large buffers come from the
// heap of the thread that asks and stay resident there once freed. A program with many
// transfer threads would keep a share of every buffer it ever used, more the more files
// it moves. Process-wide; calling it again changes nothing.
inline constexpr size_t kMappedAllocationSize = size_t{128} << 10;
void KeepLargeAllocationsMapped();

// From here on, the threads of the process share at most kThreadHeapLimit heaps. The C
// library otherwise gives threads that meet in the allocator heaps of their own, up to
// eight per core, and each keeps what was freed in it: with a transfer pool on a machine
// with many cores the resident set grew with the number of files moved, while a few
// shared heaps cost no measurable speed. Process-wide; calling it again changes nothing.
inline constexpr int kThreadHeapLimit = 4;
void LimitThreadHeaps();

}  // namespace port
