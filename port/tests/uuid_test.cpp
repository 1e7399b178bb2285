/*
 * Checks CreateUuid first with the random source in place, then with replaced ones.
 * SetRandomSource returns the source it replaces, and the second test puts that back before its
 * last call.
 */
#include "port/uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace port {
namespace {

TEST(UuidTest, VersionAndVariantSitWhereGuidMemoryOrderPutsThem) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const std::optional<Uuid> uuid = CreateUuid();
    ASSERT_TRUE(uuid);
    // Data3 is little-endian: its high byte, with the version nibble, is byte 7.
    EXPECT_EQ((*uuid)[7] >> 4, 4);
    EXPECT_EQ((*uuid)[8] & 0xC0, 0x80);
    seen.insert(*uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidTest, KeepsTheRandomBitsAndReportsAFailingSource) {
  const RandomSource previous = SetRandomSource([](void* buffer, size_t size) {
    std::memset(buffer, 0xFF, size);
    return true;
  });
  std::optional<Uuid> uuid = CreateUuid();
  ASSERT_TRUE(uuid);
  // The source sets every bit, so only the fixed ones show: byte 7 becomes 0x4F for version 4, and
  // byte 8 becomes 0xBF because its top two bits must be 10.
  const Uuid expected{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x4F,
                      0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(*uuid, expected);

  SetRandomSource([](void*, size_t) { return false; });
  EXPECT_FALSE(CreateUuid());
  SetRandomSource(previous);
  EXPECT_TRUE(CreateUuid());
}

}  // namespace
}  // namespace port
