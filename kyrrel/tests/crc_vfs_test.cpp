/*
 * Checks Crc32 and Md5 against well-known test vectors, in one call for both and also in two
 * chained pieces for the CRC.
 */
#include "crc_vfs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

namespace kyrrel {
namespace {

TEST(Crc32, MatchesTheStandardCheckValueAndChains) {
  constexpr std::string_view kCheck = "123456789";
  EXPECT_EQ(Crc32(kCheck.data(), kCheck.size()), 0xCBF43926u);
  // The finished CRC of "1234" is passed in as the start value for "56789", so a returned value
  // must be usable as it stands to carry on.
  EXPECT_EQ(Crc32(kCheck.data() + 4, 5, Crc32(kCheck.data(), 4)), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(Md5, MatchesRfc1321TestSuite) {
  const struct {
    std::string_view input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    Md5Digest digest;
    ASSERT_TRUE(Md5(c.input.data(), c.input.size(), digest));
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites; byte 15 fills
    // hex[30] to hex[32], the end of the array.
    for (size_t i = 0; i < digest.size(); ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, c.hex) << c.input;
  }
}

}  // namespace
}  // namespace kyrrel
