/*
 * Checks the coder, which stores each byte as two letters, against a stored form built
 * independently from the configured alphabets. The typed tests run for one-byte and two-byte
 * letters alike, with sizes scaled by the letter's width. They cover round trips in every
 * alphabet, refusals with their error codes, and how wide letters are compared.
 */
#include "coderfilter.h"

#include <gtest/gtest.h>

#include "config.h"
#include "filter_test_util.h"

namespace kyrrel {
namespace {

using test::Bytes;
using test::DecodeWith;
using test::EncodeWith;

// The stored form written out from the alphabet: two letters per byte, high nibble
// first, each letter one byte or a little-endian 16-bit unit.
Bytes Expected(const Bytes& plain, uint8_t seed, int unit) {
  const char* alphabet = config::kCoderAlphabets[seed];
  Bytes out;
  for (uint8_t b : plain) {
    for (int nibble : {b >> 4, b & 15}) {
      // Byte 0x5A gives the letters at 5 and 10; with two-byte units each is followed by a zero,
      // making four bytes.
      out.push_back(static_cast<uint8_t>(alphabet[nibble]));
      if (unit == 2) out.push_back(0);
    }
  }
  return out;
}

// Empty fixture: it only carries the character type, which the tests read as TypeParam.
template <typename T>
class CoderFilterTest : public ::testing::Test {};
using CharTypes = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(CoderFilterTest, CharTypes);

TYPED_TEST(CoderFilterTest, WritesTwoLettersPerByteInEveryAlphabet) {
  const Bytes plain = test::RandomBytes(300, 11);
  for (uint8_t seed = 0; seed < 5; ++seed) {
    CoderFilter<TypeParam> coder;
    ASSERT_TRUE(coder.SetSeedID(seed));
    const auto encoded = EncodeWith(coder, plain);
    ASSERT_TRUE(encoded.ok);
    EXPECT_EQ(encoded.output, Expected(plain, seed, sizeof(TypeParam))) << int{seed};
    EXPECT_EQ(DecodeWith(coder, encoded.output).output, plain) << int{seed};
  }
}

TYPED_TEST(CoderFilterTest, RefusesBadInputWithItsCode) {
  constexpr uint32_t kUnit = sizeof(TypeParam);
  CoderFilter<TypeParam> coder;
  SetLastError(0);
  EXPECT_FALSE(coder.SetSeedID(5));
  EXPECT_EQ(GetLastError(), VFS_ERROR_CODER_SEED);
  EXPECT_FALSE(coder.SetSeedID(255));
  // Must run before the first successful SetSeedID, while the coder still has no alphabet.
  EXPECT_EQ(EncodeWith(coder, Bytes{1}).error, VFS_ERROR_CODER_ENCODE) << "no alphabet selected";
  EXPECT_EQ(DecodeWith(coder, Expected({1}, 0, kUnit)).error, VFS_ERROR_CODER_DECODE) << "no alphabet selected";
  ASSERT_TRUE(coder.SetSeedID(2));
  EXPECT_FALSE(coder.SetSeedID(7));  // a refused id keeps the selection
  const Bytes good = Expected({0x12, 0xAB}, 2, kUnit);

  Bytes notALetter = good;
  // Replaces the low byte of the last letter, so everything before it is valid and decoding has to
  // reach the end to notice.
  notALetter[good.size() - kUnit] = '!';
  // The length is checked before any character: '!' never gets looked at.
  Bytes oddLength(2 * kUnit + 1, '!');
  const struct {
    const char* name;
    Bytes input;
    uint32_t error;
  } cases[] = {
      {"empty", {}, VFS_ERROR_FILTER_INPUT},
      {"length not a whole byte", oddLength, VFS_ERROR_FILTER_INPUT},
      {"half a byte", Bytes(good.begin(), good.begin() + kUnit), VFS_ERROR_FILTER_INPUT},
      {"character outside the alphabet", notALetter, VFS_ERROR_CODER_DECODE},
      {"lower-case letter", Bytes(2 * kUnit, 'a'), VFS_ERROR_CODER_DECODE},
  };
  for (const auto& c : cases) {
    const auto result = DecodeWith(coder, c.input);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
  EXPECT_EQ(EncodeWith(coder, Bytes{}).error, VFS_ERROR_FILTER_INPUT);
  // Succeeds only if alphabet 2 is still selected after the refused id 7 and the failed decodes
  // left the coder usable.
  EXPECT_EQ(DecodeWith(coder, good).output, (Bytes{0x12, 0xAB}));
}

TEST(CoderFilterWide, ComparesOnlyTheLowByteOfEachLetter) {
  CoderFilter<char16_t> coder;
  ASSERT_TRUE(coder.SetSeedID(0));
  Bytes stored = Expected({0x5A, 0xC3}, 0, 2);
  // Odd indexes are the high bytes; they become 0x31, 0x33, 0x35 and 0x37 instead of 0, and the
  // decoded bytes must not change.
  for (size_t i = 1; i < stored.size(); i += 2) stored[i] = static_cast<uint8_t>(0x30 + i);
  EXPECT_EQ(DecodeWith(coder, stored).output, (Bytes{0x5A, 0xC3}));
}

}  // namespace
}  // namespace kyrrel
