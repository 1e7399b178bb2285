#include "memallocator.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "mempool.h"
#include "statistics.h"

namespace kyrrel {
namespace {

struct SizeClass {
  uint32_t blockSize;
  uint32_t blocksKept;
};
constexpr std::array<SizeClass, 4> kSizeClasses{{
    {131072, 16},
    {1048576, 8},
    {4194304, 4},
    {8388608, 2},
}};

// Unsynchronised by contract (callers set it before the library works); atomic so that
// a late change is not a data race.
std::atomic<bool> gUseMemPool{true};

using Pools = std::array<MemPool, 4>;

// The pools are never destroyed: a buffer may be released by an object that is itself
// destroyed at exit (a VFS held in a static of the caller), after every static of this
// library has gone. They live in static storage, made on first use.
Pools& ThePools() {
  alignas(Pools) static unsigned char storage[sizeof(Pools)];
  static Pools* pools = new (storage) Pools{
      MemPool(kSizeClasses[0].blockSize, kSizeClasses[0].blocksKept),
      MemPool(kSizeClasses[1].blockSize, kSizeClasses[1].blocksKept),
      MemPool(kSizeClasses[2].blockSize, kSizeClasses[2].blocksKept),
      MemPool(kSizeClasses[3].blockSize, kSizeClasses[3].blocksKept),
  };
  return *pools;
}

// Made when the library is loaded, so it is destroyed when the library is unloaded (or
// the process ends) after everything made later: the blocks kept for reuse go back to
// the heap then, and blocks released after that go straight to the heap.
struct PoolRelease {
  ~PoolRelease() {
    for (MemPool& pool : ThePools()) pool.ReleaseFreeBlocks();
  }
} gPoolRelease;

int SizeClassOf(uint32_t size) {
  for (size_t i = 0; i < kSizeClasses.size(); ++i)
    if (size <= kSizeClasses[i].blockSize) return static_cast<int>(i);
  return -1;
}

}  // namespace

MemAllocator& MemAllocator::Instance() {
  static MemAllocator instance;
  return instance;
}

void* MemAllocator::Allocate(uint32_t size, bool* fromPool) {
  *fromPool = false;
  statistics::CountAllocation(size);
  if (gUseMemPool.load(std::memory_order_relaxed)) {
    const int sizeClass = SizeClassOf(size);
    if (sizeClass >= 0) {
      if (void* block = ThePools()[sizeClass].Allocate()) {
        *fromPool = true;
        return block;
      }
    }
  }
  return std::malloc(size);
}

void MemAllocator::Release(void* data, uint32_t size, bool fromPool) {
  if (data == nullptr) return;
  if (fromPool)
    ThePools()[SizeClassOf(size)].Release(data);
  else
    std::free(data);
}

void MemAllocator::SetUseMemPool(bool use) { gUseMemPool.store(use, std::memory_order_relaxed); }
bool MemAllocator::UseMemPool() const { return gUseMemPool.load(std::memory_order_relaxed); }
uint32_t MemAllocator::PoolBlockCount(int sizeClass) { return ThePools()[sizeClass].BlockCount(); }

}  // namespace kyrrel
