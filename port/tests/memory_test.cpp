/*
 * Checks that regions come zeroed, writable to their last byte and aligned when large, and that
 * bad sizes give null.
 */
#include "port/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

}  // namespace
}  // namespace port
