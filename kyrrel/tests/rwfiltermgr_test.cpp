/*
 * Checks which filters the manager hands out after a successful Init, a failed Init, a key change
 * and Uninit. A key is checked by its effect: the manager's AES filter must turn the same record
 * into the same bytes as a separate filter that was given the expected key.
 */
#include "rwfiltermgr.h"

#include <gtest/gtest.h>

#include "aesfilter.h"
#include "filter_test_util.h"
#include "lzmafilter.h"
#include "zlibfilter.h"

namespace kyrrel {
namespace {

using test::Bytes;
using test::DecodeWith;
using test::EncodeWith;

Bytes EncryptWith(const char* key, uint32_t keySize, const Bytes& plain) {
  AESFilter aes;
  EXPECT_TRUE(aes.SetKey(key, keySize));
  return EncodeWith(aes, plain).output;
}

TEST(RWFilterMgr, HandsOutTheThreeFiltersByIdAndNothingElse) {
  RWFilterMgr manager;
  ASSERT_TRUE(manager.Init("pkgkey", 6));
  EXPECT_TRUE(manager.IsInited());
  EXPECT_NE(dynamic_cast<ZlibFilter*>(manager.GetRWFilter(RWFILTER_ID_ZLIB)), nullptr);
  EXPECT_NE(dynamic_cast<LZMAFilter*>(manager.GetRWFilter(RWFILTER_ID_LZMA)), nullptr);
  EXPECT_NE(dynamic_cast<AESFilter*>(manager.GetRWFilter(RWFILTER_ID_AES)), nullptr);
  // The last error is cleared for each id, so the code found afterwards must come from this very
  // call.
  for (int id : {0, 4, -1}) {
    SetLastError(0);
    EXPECT_EQ(manager.GetRWFilter(id), nullptr) << id;
    EXPECT_EQ(GetLastError(), VFS_ERROR_NO_FILTER) << id;
  }
  const Bytes record = test::RandomBytes(45, 1);
  EXPECT_EQ(EncodeWith(*manager.GetRWFilter(RWFILTER_ID_AES), record).output, EncryptWith("pkgkey", 6, record));

  ASSERT_TRUE(manager.Uninit());
  EXPECT_FALSE(manager.IsInited());
  EXPECT_EQ(manager.GetRWFilter(RWFILTER_ID_ZLIB), nullptr);
}

TEST(RWFilterMgr, FailedInitKeepsNothing) {
  RWFilterMgr manager;
  ASSERT_TRUE(manager.Init("old", 3));
  // 33 characters, one more than an AES-256 key can hold.
  const char longKey[] = "0123456789abcdef0123456789abcdef!";
  SetLastError(0);
  EXPECT_FALSE(manager.Init(longKey, 33));
  EXPECT_EQ(GetLastError(), VFS_ERROR_INVALID_ARGUMENT);
  EXPECT_FALSE(manager.IsInited());
  EXPECT_EQ(manager.GetRWFilter(RWFILTER_ID_AES), nullptr);
  EXPECT_TRUE(manager.Init("again", 5));  // and can be initialised afterwards
}

TEST(RWFilterMgr, UpdateKeyRekeysTheAesFilter) {
  RWFilterMgr manager;
  SetLastError(0);
  EXPECT_FALSE(manager.UpdateKey("new", 3));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NO_FILTER);

  ASSERT_TRUE(manager.Init("old", 3));
  const Bytes record = test::RandomBytes(45, 2);
  // Taken before the key changes and used after it, so the test also requires that UpdateKey
  // rekeys this same object and does not replace it.
  IRWFilter& aes = *manager.GetRWFilter(RWFILTER_ID_AES);
  ASSERT_TRUE(manager.UpdateKey("new", 3));
  EXPECT_EQ(EncodeWith(aes, record).output, EncryptWith("new", 3, record));

  const char longKey[] = "0123456789abcdef0123456789abcdef!";
  SetLastError(0);
  EXPECT_FALSE(manager.UpdateKey(longKey, 33));
  EXPECT_EQ(GetLastError(), VFS_ERROR_INVALID_ARGUMENT);
  // Unlike a failed Init, which drops the filters, a refused UpdateKey leaves the filter working
  // with the key it had.
  EXPECT_EQ(EncodeWith(aes, record).output, EncryptWith("new", 3, record));
}

}  // namespace
}  // namespace kyrrel
