#include "port/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace port {
namespace {

TEST(MemoryTest, RegionsAreZeroedWritableAndLargeOnesAligned) {
  for (const size_t bytes : {size_t{4096}, size_t{65536}, kLargePageSize, 3 * kLargePageSize}) {
    auto* region = static_cast<uint8_t*>(AllocateRegion(bytes));
    ASSERT_NE(region, nullptr) << bytes;
    EXPECT_EQ(region[0], 0);
    EXPECT_EQ(region[bytes - 1], 0);
    std::memset(region, 0xAB, bytes);
    if (bytes % kLargePageSize == 0) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % kLargePageSize, 0u);
    }
    FreeRegion(region, bytes);
  }
  EXPECT_EQ(AllocateRegion(0), nullptr);
  // 1000 bytes is not a whole number of 4096-byte pages.
  EXPECT_EQ(AllocateRegion(1000), nullptr);
}

// Freeing a large mapped block (up to 32 MiB) would otherwise raise the threshold to its
// size, and the next buffers below it would come from the heap (and stay resident there
// once freed).
TEST(MemoryTest, LargeAllocationsStayMappedAfterALargerOneWasFreed) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer has an allocator of its own, which the C library's settings do not reach";
#endif
  KeepLargeAllocationsMapped();
  void* volatile big = std::malloc(size_t{16} << 20);
  ASSERT_NE(big, nullptr);
  std::free(big);
  const size_t before = mallinfo2().hblks;
  void* volatile buffer = std::malloc(size_t{1} << 20);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(mallinfo2().hblks, before + 1);
  std::free(buffer);
  EXPECT_EQ(mallinfo2().hblks, before);
}

// Counts the heaps the allocator reports ("<heap nr=" elements of malloc_info).
size_t HeapCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  if (stream == nullptr) return 0;
  malloc_info(0, stream);
  std::fclose(stream);
  size_t heaps = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++heaps;
  std::free(text);
  return heaps;
}

// Threads that allocate at the same time would otherwise each get a heap of their own.
TEST(MemoryTest, ThreadsShareAFewHeaps) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer has an allocator of its own, which the C library's settings do not reach";
#endif
  LimitThreadHeaps();
  std::atomic<int> waiting{32};
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([&waiting] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      for (int round = 0; round < 1000; ++round) {
        void* volatile block = std::malloc(256);
        std::free(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(HeapCount(), static_cast<size_t>(kThreadHeapLimit));
}

}  // namespace
}  // namespace port
