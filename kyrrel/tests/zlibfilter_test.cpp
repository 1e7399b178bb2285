#include "zlibfilter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "filter_test_util.h"
#include "statistics.h"

namespace kyrrel {
namespace {

using test::Bytes;
using test::DecodeWith;
using test::EncodeWith;

Bytes ZlibCompress2(const Bytes& plain) {
  uLongf size = compressBound(plain.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, plain.data(), plain.size(), Z_DEFAULT_COMPRESSION), Z_OK);
  out.resize(size);
  return out;
}

TEST(ZlibFilter, EncodesAZlibStreamWithinZlibsBoundAndDecodesWhatZlibWrites) {
  ZlibFilter filter;
  for (const Bytes& plain : {Bytes{42}, test::TextBytes(100000, 1), test::RandomBytes(65536, 2), Bytes(300000, 0),
                             test::RandomBytes(1 << 20, 4)}) {
    const auto encoded = EncodeWith(filter, plain);
    ASSERT_TRUE(encoded.ok);
    // No larger than zlib's one-call bound, and close to zlib's own stream (libdeflate's
    // level 6 is about three times as fast; on real text and game data within 2 % of
    // zlib's size, on this synthetic text within a tenth).
    const uint64_t n = plain.size();
    EXPECT_LE(encoded.output.size(), n + (n >> 12) + (n >> 14) + (n >> 25) + 13) << n;
    const size_t zlibSize = ZlibCompress2(plain).size();
    EXPECT_LE(encoded.output.size(), zlibSize + zlibSize / 8 + 16) << n;
    // zlib's own decoder reads our output.
    uLongf size = plain.size();
    Bytes inflated(plain.size());
    ASSERT_EQ(uncompress(inflated.data(), &size, encoded.output.data(), encoded.output.size()), Z_OK);
    EXPECT_EQ(inflated, plain);
    // Exactly the plain size, or any larger limit, decodes to the plain bytes.
    for (uint32_t limit : {static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(plain.size()) + 4096, UINT32_MAX}) {
      const auto decoded = DecodeWith(filter, encoded.output, limit);
      ASSERT_TRUE(decoded.ok) << plain.size() << " " << limit;
      EXPECT_EQ(decoded.output, plain);
    }
    // zlib's stream decodes too.
    const auto fromZlib = DecodeWith(filter, ZlibCompress2(plain), static_cast<uint32_t>(plain.size()));
    ASSERT_TRUE(fromZlib.ok);
    EXPECT_EQ(fromZlib.output, plain);
  }
}

TEST(ZlibFilter, RefusesBadInputWithItsCode) {
  ZlibFilter filter;
  const Bytes plain = test::TextBytes(50000, 3);
  const Bytes stored = ZlibCompress2(plain);
  Bytes flipped = stored;
  flipped[stored.size() / 2] ^= 0x55;
  Bytes badChecksum = stored;
  badChecksum.back() ^= 1;
  const Bytes truncated(stored.begin(), stored.end() - 5);

  // A stream that needs a preset dictionary cannot be read.
  Bytes withDictionary(1024);
  {
    z_stream s{};
    ASSERT_EQ(deflateInit(&s, Z_DEFAULT_COMPRESSION), Z_OK);
    ASSERT_EQ(deflateSetDictionary(&s, reinterpret_cast<const Bytef*>("dictionary"), 10), Z_OK);
    s.next_in = const_cast<Bytef*>(plain.data());
    s.avail_in = 100;
    s.next_out = withDictionary.data();
    s.avail_out = static_cast<uInt>(withDictionary.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    withDictionary.resize(s.total_out);
    deflateEnd(&s);
  }

  const uint32_t size = static_cast<uint32_t>(plain.size());
  const struct {
    const char* name;
    Bytes input;
    uint32_t maxOutputSize;
    uint32_t error;
  } cases[] = {
      {"empty", {}, size, VFS_ERROR_FILTER_INPUT},
      {"limit 0", stored, 0, VFS_ERROR_FILTER_OUTPUT_SIZE},
      {"limit one short", stored, size - 1, VFS_ERROR_ZLIB_DECODE},
      {"damaged", flipped, size, VFS_ERROR_ZLIB_DECODE},
      {"bad checksum", badChecksum, size, VFS_ERROR_ZLIB_DECODE},
      {"truncated", truncated, size, VFS_ERROR_ZLIB_DECODE},
      {"not zlib", test::RandomBytes(100, 4), size, VFS_ERROR_ZLIB_DECODE},
      {"preset dictionary", withDictionary, size, VFS_ERROR_ZLIB_DECODE},
  };
  for (const auto& c : cases) {
    const auto result = DecodeWith(filter, c.input, c.maxOutputSize);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
  EXPECT_EQ(EncodeWith(filter, Bytes{}).error, VFS_ERROR_FILTER_INPUT);
  // A failure leaves the filter ready for the next stream.
  EXPECT_EQ(DecodeWith(filter, stored, size).output, plain);
}

TEST(ZlibFilter, OutputGrowsWithTheBytesTheStreamProduces) {
  // Megabytes of stored bytes that break off, told to expect 3.5 GB (what a package
  // entry may claim): the buffer follows what the stream decodes to, not the claim.
  ZlibFilter filter;
  Bytes cut = ZlibCompress2(test::RandomBytes(8u << 20, 4));
  cut.resize(cut.size() - 100);
  Buffer out;
  statistics::ResetLargestAllocation();
  SetLastError(0);
  EXPECT_FALSE(filter.Decode(cut.data(), static_cast<uint32_t>(cut.size()), out, 3500000000u));
  EXPECT_EQ(GetLastError(), VFS_ERROR_ZLIB_DECODE);
  EXPECT_LE(statistics::LargestAllocation(), 8 * cut.size());

  // A few bytes claiming a huge plain size stay small too.
  const Bytes stored = ZlibCompress2(Bytes(1000, 7));
  ASSERT_TRUE(filter.Decode(stored.data(), static_cast<uint32_t>(stored.size()), out, UINT32_MAX));
  EXPECT_EQ(out.GetDataSize(), 1000u);

  // The densest stream deflate can make grows to its whole size.
  const Bytes zeros(20u << 20, 0);
  const Bytes dense = ZlibCompress2(zeros);
  ASSERT_TRUE(filter.Decode(dense.data(), static_cast<uint32_t>(dense.size()), out, UINT32_MAX));
  EXPECT_TRUE(test::Contents(out) == zeros);
}

TEST(ZlibFilter, IgnoresBytesAfterTheEndOfTheStream) {
  ZlibFilter filter;
  const Bytes plain = test::TextBytes(5000, 5);
  Bytes stored = ZlibCompress2(plain);
  stored.insert(stored.end(), {1, 2, 3});
  EXPECT_EQ(DecodeWith(filter, stored, 5000).output, plain);
}

}  // namespace
}  // namespace kyrrel
