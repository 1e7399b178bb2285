// The library's memory for byte buffers. While pooling is on (the default; see
// SetUseMemPool), requests up to 8 MiB are served from four size-class pools of 128 KiB,
// 1 MiB, 4 MiB and 8 MiB blocks that keep 16, 8, 4 and 2 blocks for reuse, because whole
// compressed files and units are decoded into fresh buffers on every cache miss. Larger
// requests, and all requests while pooling is off, come from the heap. Thread-safe.
#pragma once

#include <cstdint>

namespace kyrrel {

class MemAllocator {
 public:
  // The one instance of the library.
  static MemAllocator& Instance();

  // Memory for at least size bytes (size > 0), or null. *fromPool tells how it must be released.
  void* Allocate(uint32_t size, bool* fromPool);
  // REQUIRES: data, size and fromPool as returned by and passed to Allocate.
  void Release(void* data, uint32_t size, bool fromPool);

  void SetUseMemPool(bool use);
  bool UseMemPool() const;

  // Blocks owned by the pool of the given size class (0 to 3); for tests.
  uint32_t PoolBlockCount(int sizeClass);

 private:
  MemAllocator() = default;
};

}  // namespace kyrrel
