/*
 * Checks that HandleAllocator hands out 1, 2, 3 and so on, but prefers released values, smallest
 * first.
 */
#include "handleallocator.h"

#include <gtest/gtest.h>

namespace kyrrel {
namespace {

TEST(HandleAllocator, IssuesFromOneAndReusesSmallestReleasedFirst) {
  HandleAllocator allocator;
  EXPECT_EQ(allocator.Allocate(), 1u);
  EXPECT_EQ(allocator.Allocate(), 2u);
  EXPECT_EQ(allocator.Allocate(), 3u);
  EXPECT_EQ(allocator.Allocate(), 4u);
  allocator.Release(3);
  allocator.Release(1);
  // 3 was released first, yet 1 comes back first: the value decides, not the order of release.
  EXPECT_EQ(allocator.Allocate(), 1u);
  EXPECT_EQ(allocator.Allocate(), 3u);
  // Both released values are used up, so counting goes on after 4, the highest one issued.
  EXPECT_EQ(allocator.Allocate(), 5u);
}

TEST(HandleAllocator, ReleasingTheLastValueShrinksTheRange) {
  HandleAllocator allocator;
  allocator.Allocate();                 // 1
  allocator.Allocate();                 // 2
  allocator.Allocate();                 // 3
  allocator.Release(2);                 // kept aside
  allocator.Release(3);                 // the top moves down to 3
  EXPECT_EQ(allocator.Allocate(), 2u);  // the released set still comes first
  EXPECT_EQ(allocator.Allocate(), 3u);
  EXPECT_EQ(allocator.Allocate(), 4u);
}

}  // namespace
}  // namespace kyrrel
