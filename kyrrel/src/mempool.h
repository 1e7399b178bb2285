// A pool of equal-sized memory blocks that are kept for reuse. Blocks in use gather at
// one end of the pool's list (the busy end), free ones at the other (the free end). The
// pool never refuses for being full: beyond maxBlockCount it allocates fresh blocks and
// gives them back to the heap on release. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kyrrel {

class MemPool {
 public:
  MemPool(size_t blockSize, uint32_t maxBlockCount);
  ~MemPool();
  MemPool(const MemPool&) = delete;
  MemPool& operator=(const MemPool&) = delete;

  // A block of BlockSize() bytes, or null when the heap has none.
  void* Allocate();
  // REQUIRES: data came from Allocate of this pool and is not released yet.
  void Release(void* data);

  size_t BlockSize() const { return m_blockSize; }
  uint32_t BlockCount();  // blocks owned, in use or free
  // Gives every free block back to the heap and keeps none from now on: blocks still in
  // use go to the heap when they are released.
  void ReleaseFreeBlocks();

 private:
  struct BlockHeader;
  void Unlink(BlockHeader* block);
  void PushBusy(BlockHeader* block);
  void PushFree(BlockHeader* block);

  const size_t m_blockSize;
  uint32_t m_maxBlockCount;
  uint32_t m_count = 0;
  BlockHeader* m_busyEnd = nullptr;  // first block of the list
  BlockHeader* m_freeEnd = nullptr;  // last block of the list
  std::mutex m_lock;
};

}  // namespace kyrrel
