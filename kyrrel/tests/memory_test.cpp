#include <gtest/gtest.h>

#include "buffer.h"
#include "memallocator.h"
#include "mempool.h"

namespace kyrrel {
namespace {

TEST(MemPool, ReusesFreedBlocksAndKeepsAtMostItsQuota) {
  MemPool pool(1024, 2);
  void* a = pool.Allocate();
  void* b = pool.Allocate();
  void* c = pool.Allocate();  // beyond the quota: the pool never refuses
  EXPECT_EQ(pool.BlockCount(), 3u);
  pool.Release(c);  // over quota: back to the heap
  EXPECT_EQ(pool.BlockCount(), 2u);
  pool.Release(a);
  EXPECT_EQ(pool.Allocate(), a);  // a free block is taken before a new one is made
  pool.Release(a);
  pool.Release(b);
  EXPECT_EQ(pool.BlockCount(), 2u);
}

TEST(Buffer, GrowsButNeverShrinks) {
  Buffer buffer;
  ASSERT_TRUE(buffer.SetBufferSize(100));
  ASSERT_TRUE(buffer.SetDataSize(60));
  uint8_t* memory = buffer.GetData();
  ASSERT_TRUE(buffer.SetBufferSize(50));  // smaller: same memory, data size cleared
  EXPECT_EQ(buffer.GetData(), memory);
  EXPECT_EQ(buffer.GetBufferSize(), 100u);
  EXPECT_EQ(buffer.GetDataSize(), 0u);
  EXPECT_FALSE(buffer.SetDataSize(101));
}

TEST(MemAllocator, PoolsBySizeClassWhileSwitchedOn) {
  MemAllocator& allocator = MemAllocator::Instance();
  const uint32_t before = allocator.PoolBlockCount(1);
  bool fromPool = false;
  void* pooled = allocator.Allocate(200000, &fromPool);  // above 128 KiB: a 1 MiB block
  EXPECT_TRUE(fromPool);
  EXPECT_GE(allocator.PoolBlockCount(1), before);
  allocator.Release(pooled, 200000, fromPool);

  allocator.SetUseMemPool(false);
  void* heap = allocator.Allocate(200000, &fromPool);
  EXPECT_FALSE(fromPool);
  allocator.Release(heap, 200000, fromPool);
  allocator.SetUseMemPool(true);

  void* large = allocator.Allocate(9u << 20, &fromPool);  // above 8 MiB: always the heap
  EXPECT_FALSE(fromPool);
  allocator.Release(large, 9u << 20, fromPool);
}

}  // namespace
}  // namespace kyrrel
