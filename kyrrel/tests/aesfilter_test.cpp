/*
 * Pins down the AES filter's stored form, key handling and error codes by encoding and decoding
 * small records. The stored form is the encrypted whole blocks followed by one byte that counts
 * the zero bytes added to fill the last block. Tests that expect a refusal also check the error
 * code, and each test builds its own filters, so none depends on another.
 */
#include "aesfilter.h"

#include <gtest/gtest.h>

#include "crc_vfs.h"
#include "filter_test_util.h"

namespace kyrrel {
namespace {

using test::Bytes;
using test::DecodeWith;
using test::EncodeWith;

// A void function because ASSERT_TRUE returns from the function it stands in; a failure here is
// recorded but does not stop the calling test.
void Key(AESFilter& filter, const char* key, uint32_t size) { ASSERT_TRUE(filter.SetKey(key, size)); }

TEST(AESFilter, MatchesFips197Aes256Vector) {
  // FIPS-197 appendix C.3.
  char key[32];
  // Key bytes 00 to 1f, as the vector prescribes.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(i);
  AESFilter filter;
  ASSERT_TRUE(filter.SetKey(key, 32));
  const Bytes plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const Bytes cipher = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                        0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
  Bytes stored = cipher;
  stored.push_back(0);  // no fill bytes
  EXPECT_EQ(EncodeWith(filter, plain).output, stored);
  EXPECT_EQ(DecodeWith(filter, stored).output, plain);
}

TEST(AESFilter, StoredSizeIsWholeBlocksPlusFillCount) {
  AESFilter filter;
  ASSERT_TRUE(filter.SetKey("package key", 11));
  // Stored size is the plain size rounded up to 16, plus one: 45 becomes 48 + 1 = 49, and an exact
  // 16 gets no extra block, only the count byte.
  const struct {
    uint32_t plain, stored;
  } cases[] = {{1, 17}, {15, 17}, {16, 17}, {17, 33}, {32, 33}, {45, 49}, {1000, 1009}};
  for (const auto& c : cases) {
    const Bytes plain = test::RandomBytes(c.plain, c.plain);
    const auto encoded = EncodeWith(filter, plain);
    ASSERT_TRUE(encoded.ok) << c.plain;
    ASSERT_EQ(encoded.output.size(), c.stored) << c.plain;
    // For 45 bytes the count is 49 - 1 - 45 = 3.
    EXPECT_EQ(encoded.output.back(), c.stored - 1 - c.plain) << c.plain;
    // The partial block is the zero-filled input: the same as encoding the filled input.
    Bytes filled = plain;
    filled.resize(c.stored - 1, 0);
    const auto full = EncodeWith(filter, filled);
    // The last byte is left out because the counts differ: the already filled input needs no fill
    // and stores 0.
    EXPECT_TRUE(std::equal(full.output.begin(), full.output.end() - 1, encoded.output.begin())) << c.plain;
    EXPECT_EQ(DecodeWith(filter, encoded.output).output, plain) << c.plain;
  }
}

TEST(AESFilter, RefusesMalformedStoredForms) {
  AESFilter filter;
  Key(filter, "k", 1);
  // Seventeen bytes is a valid length, so only the count can be at fault: a block takes at most 15
  // fill bytes, since 16 would leave it no data.
  Bytes seventeenWithFill16(17, 0);
  seventeenWithFill16[16] = 16;
  Bytes seventeenWithFill255(17, 0);
  seventeenWithFill255[16] = 255;
  // The zero-filled entries fail on length: nothing at all, a count without a block, whole blocks
  // without a count (16 and 48), and one byte too many (18).
  for (const Bytes& bad : {Bytes{}, Bytes(1, 0), Bytes(16, 0), Bytes(48, 0), Bytes(18, 0), seventeenWithFill16,
                           seventeenWithFill255}) {
    const auto result = DecodeWith(filter, bad);
    EXPECT_FALSE(result.ok) << bad.size();
    EXPECT_EQ(result.error, VFS_ERROR_FILTER_INPUT) << bad.size();
  }
  EXPECT_EQ(EncodeWith(filter, Bytes{}).error, VFS_ERROR_FILTER_INPUT);
}

TEST(AESFilter, KeysDifferingInTrailingZerosEncryptAlikeButHashApart) {
  const Bytes record = test::RandomBytes(45, 7);
  AESFilter shortKey;
  Key(shortKey, "abc", 3);
  AESFilter paddedKey;
  // The explicit size makes the two zero bytes part of the key; the cipher output is the same, but
  // MD5 covers the length and tells the keys apart.
  Key(paddedKey, "abc\0\0", 5);
  EXPECT_EQ(EncodeWith(shortKey, record).output, EncodeWith(paddedKey, record).output);
  Md5Digest a, b;
  ASSERT_TRUE(Md5("abc", 3, a));
  ASSERT_TRUE(Md5("abc\0\0", 5, b));
  EXPECT_NE(a, b);
  // The control case: without it, a filter that ignored its key would pass the comparison above.
  AESFilter otherKey;
  Key(otherKey, "abd", 3);
  EXPECT_NE(EncodeWith(shortKey, record).output, EncodeWith(otherKey, record).output);
}

TEST(AESFilter, BadKeyIsRefusedAndThePreviousKeyStays) {
  AESFilter filter;
  Key(filter, "first", 5);
  const Bytes record = test::RandomBytes(45, 3);
  const Bytes before = EncodeWith(filter, record).output;
  // 33 characters and the terminator: one byte over the limit, and its first 32 serve as the
  // longest valid key at the end.
  const char longKey[34] = "0123456789abcdef0123456789abcdefX";
  const struct {
    const char* key;
    uint32_t size;
  } cases[] = {{nullptr, 5}, {"first", 0}, {longKey, 33}};
  for (const auto& c : cases) {
    // Cleared each round so that a code left by the previous case cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(filter.SetKey(c.key, c.size));
    EXPECT_EQ(GetLastError(), VFS_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(EncodeWith(filter, record).output, before);
  EXPECT_TRUE(filter.SetKey(longKey, 32));  // 32 bytes is the longest key
}

TEST(AESFilter, UnkeyedFilterFails) {
  AESFilter filter;
  // Both inputs are well formed (17 zero bytes are one block with fill count 0), so the missing
  // key is the only reason to fail.
  EXPECT_EQ(EncodeWith(filter, Bytes(45, 1)).error, VFS_ERROR_AES_KEY);
  EXPECT_EQ(DecodeWith(filter, Bytes(17, 0)).error, VFS_ERROR_AES_KEY);
}

TEST(AESFilter, ManyRecordsThroughOneFilterStayIndependent) {
  // ECB: each record encodes alone, whatever came before it through the same contexts.
  AESFilter filter;
  Key(filter, "table key", 9);
  const Bytes first = test::RandomBytes(45, 1);
  const Bytes expected = EncodeWith(filter, first).output;
  // Shared by all rounds, so anything left over from an earlier record would show up in the
  // comparison.
  Buffer stored, plain;
  for (uint32_t i = 0; i < 1000; ++i) {
    const Bytes record = test::RandomBytes(45, i + 100);
    ASSERT_TRUE(filter.Encode(record.data(), 45, stored));
    ASSERT_TRUE(filter.Decode(stored, plain, 0));
    ASSERT_EQ(test::Contents(plain), record);
  }
  EXPECT_EQ(EncodeWith(filter, first).output, expected);
}

}  // namespace
}  // namespace kyrrel
