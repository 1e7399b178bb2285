/*
 * Hands out blocks whose bookkeeping header sits directly before the memory the caller gets, so
 * Release finds it by stepping back from the pointer. One doubly linked list holds used and free
 * blocks together, used ones in front, so a look at the last block tells whether a free one
 * exists. The link helpers take no lock; their callers hold it.
 */
#include "mempool.h"

#include <cassert>
#include <cstdlib>

namespace kyrrel {

// The alignment rounds the header's size up to a multiple of 16, so the memory behind it is as
// aligned as the header.
struct alignas(16) MemPool::BlockHeader {
  BlockHeader* next;
  BlockHeader* previous;
  bool inUse;
};

MemPool::MemPool(size_t blockSize, uint32_t maxBlockCount) : m_blockSize(blockSize), m_maxBlockCount(maxBlockCount) {}

MemPool::~MemPool() {
  for (BlockHeader* block = m_busyEnd; block != nullptr;) {
    BlockHeader* next = block->next;
    std::free(block);
    block = next;
  }
}

void MemPool::Unlink(BlockHeader* block) {
  if (block->previous != nullptr) block->previous->next = block->next; else m_busyEnd = block->next;
  if (block->next != nullptr) block->next->previous = block->previous; else m_freeEnd = block->previous;
  block->next = block->previous = nullptr;
}

void MemPool::PushBusy(BlockHeader* block) {
  block->previous = nullptr;
  block->next = m_busyEnd;
  if (m_busyEnd != nullptr) m_busyEnd->previous = block; else m_freeEnd = block;
  m_busyEnd = block;
}

void MemPool::PushFree(BlockHeader* block) {
  block->next = nullptr;
  block->previous = m_freeEnd;
  if (m_freeEnd != nullptr) m_freeEnd->next = block; else m_busyEnd = block;
  m_freeEnd = block;
}

void* MemPool::Allocate() {
  std::lock_guard lock(m_lock);
  BlockHeader* block = m_freeEnd;
  if (block != nullptr && !block->inUse) {
    Unlink(block);
  } else {
    block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + m_blockSize));
    if (block == nullptr) return nullptr;
    ++m_count;
  }
  block->inUse = true;
  PushBusy(block);
  return block + 1;
}

void MemPool::Release(void* data) {
  BlockHeader* block = static_cast<BlockHeader*>(data) - 1;
  std::lock_guard lock(m_lock);
  assert(block->inUse);
  Unlink(block);
  // The count still includes this block: with a limit of 2 and three blocks owned, the first
  // release goes to the heap and the next two are kept.
  if (m_count > m_maxBlockCount) {
    std::free(block);
    --m_count;
  } else {
    block->inUse = false;
    PushFree(block);
  }
}

void MemPool::ReleaseFreeBlocks() {
  std::lock_guard lock(m_lock);
  m_maxBlockCount = 0;
  while (m_freeEnd != nullptr && !m_freeEnd->inUse) {
    BlockHeader* block = m_freeEnd;
    Unlink(block);
    std::free(block);
    --m_count;
  }
}

uint32_t MemPool::BlockCount() {
  std::lock_guard lock(m_lock);
  return m_count;
}

}  // namespace kyrrel
