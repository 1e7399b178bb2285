#include "lzmafilter.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include "filter_test_util.h"

namespace kyrrel {
namespace {

using test::Bytes;
using test::DecodeWith;
using test::EncodeWith;

void PutLe(Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Overwrites the declared uncompressed size of an LZMA-86 blob.
void SetDeclaredSize(Bytes& blob, uint64_t size) {
  for (size_t i = 0; i < 8; ++i) blob.at(6 + i) = static_cast<uint8_t>(size >> (8 * i));
}

// Decodes the LZMA part of an LZMA-86 blob with liblzma's .lzma ("alone") decoder, an
// independent path: 5 property bytes, the 64-bit size, then the stream. The result is
// the plain bytes, or the x86-filtered bytes when the blob says so.
Bytes AloneDecode(const Bytes& blob) {
  Bytes alone(blob.begin() + 1, blob.end());
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_decoder(&s, UINT64_MAX), LZMA_OK);
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = (size << 8) | blob[6 + i];
  Bytes out(size);
  s.next_in = alone.data();
  s.avail_in = alone.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  EXPECT_EQ(s.total_out, size);
  lzma_end(&s);
  return out;
}

// An LZMA-86 blob made here with liblzma's encoder under the given settings: with or
// without end marker, any lc/lp/pb and dictionary size, optionally after the x86 filter.
struct BlobSettings {
  uint32_t lc, lp, pb, dictSize;
  bool endMarker, x86;
};
Bytes AssembleLzma86(const Bytes& plain, const BlobSettings& settings) {
  lzma_options_lzma options{};
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  options.lc = settings.lc;
  options.lp = settings.lp;
  options.pb = settings.pb;
  options.dict_size = settings.dictSize;
  options.ext_flags = 0;
  lzma_filter filters[3];
  int n = 0;
  if (settings.x86) filters[n++] = {LZMA_FILTER_X86, nullptr};
  filters[n++] = {settings.endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  Bytes stream(plain.size() + plain.size() / 2 + 65536);
  size_t written = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), stream.data(), &written,
                                   stream.size()),
            LZMA_OK);
  stream.resize(written);

  Bytes blob{static_cast<uint8_t>(settings.x86 ? 1 : 0),
             static_cast<uint8_t>((settings.pb * 5 + settings.lp) * 9 + settings.lc)};
  PutLe(blob, settings.dictSize, 4);
  PutLe(blob, plain.size(), 8);
  blob.insert(blob.end(), stream.begin(), stream.end());
  return blob;
}

// Relative calls (E8 rel32) at every 5th byte, all to one absolute target: the x86
// filter turns each into E8 followed by the target's address.
constexpr uint32_t kCallTarget = 0x00100000;
Bytes CallPatterns(uint32_t count) {
  Bytes code;
  for (uint32_t i = 0; i < count; ++i) {
    code.push_back(0xE8);
    PutLe(code, kCallTarget - (5 * i + 5), 4);
  }
  return code;
}

TEST(LZMAFilter, WritesTheLzma86LayoutThatLiblzmaReadsIndependently) {
  LZMAFilter filter;
  for (const Bytes& plain : {Bytes{7}, test::TextBytes(200000, 1), test::RandomBytes(70000, 2)}) {
    const auto encoded = EncodeWith(filter, plain);
    ASSERT_TRUE(encoded.ok);
    const Bytes& blob = encoded.output;
    ASSERT_GE(blob.size(), kLzma86HeaderSize);
    EXPECT_EQ(blob[0], 0) << "no call patterns, no x86 filter";
    EXPECT_EQ(blob[1], 0x5D) << "lc 3, lp 0, pb 2";
    EXPECT_EQ(Bytes(blob.begin() + 2, blob.begin() + 6), (Bytes{0, 0, 0, 1})) << "16 MiB dictionary";
    Bytes size;
    PutLe(size, plain.size(), 8);
    EXPECT_EQ(Bytes(blob.begin() + 6, blob.begin() + 14), size);
    EXPECT_LE(blob.size(), plain.size() / 20 * 21 + 65536);
    EXPECT_EQ(AloneDecode(blob), plain);
    EXPECT_EQ(DecodeWith(filter, blob, static_cast<uint32_t>(plain.size())).output, plain);
  }
}

TEST(LZMAFilter, ChoosesTheX86FilterForCallHeavyCode) {
  LZMAFilter filter;
  const Bytes code = CallPatterns(20000);
  const auto encoded = EncodeWith(filter, code);
  ASSERT_TRUE(encoded.ok);
  ASSERT_EQ(encoded.output[0], 1);
  // The LZMA payload holds the filtered bytes: every call now names the target itself.
  Bytes filtered;
  for (int i = 0; i < 20000; ++i) {
    filtered.push_back(0xE8);
    PutLe(filtered, kCallTarget, 4);
  }
  EXPECT_EQ(AloneDecode(encoded.output), filtered);
  EXPECT_EQ(DecodeWith(filter, encoded.output, static_cast<uint32_t>(code.size())).output, code);
}

TEST(LZMAFilter, KeepsThePlainResultWhenTheFilterChangesNothing) {
  // E8 bytes whose fourth following byte is neither 00 nor FF are never converted.
  LZMAFilter filter;
  Bytes code;
  for (int i = 0; i < 5000; ++i) code.insert(code.end(), {0xE8, 1, 2, 3, 0x42});
  const auto encoded = EncodeWith(filter, code);
  ASSERT_TRUE(encoded.ok);
  EXPECT_EQ(encoded.output[0], 0);
  EXPECT_EQ(DecodeWith(filter, encoded.output, 25000).output, code);
}

TEST(LZMAFilter, ReadsBlobsOfOtherWriters) {
  const Bytes text = test::TextBytes(150000, 9);
  Bytes code = CallPatterns(3000);
  code.insert(code.end(), text.begin(), text.begin() + 1003);  // a tail the x86 filter leaves alone
  const struct {
    const char* name;
    const Bytes& plain;
    BlobSettings settings;
  } cases[] = {
      {"end marker", text, {3, 0, 2, 1u << 24, true, false}},
      {"lc0 lp2 pb0", text, {0, 2, 0, 1u << 16, false, false}},
      {"lc4 lp0 pb4 with end marker", text, {4, 0, 4, 1u << 20, true, false}},
      {"lc1 lp3 pb1", text, {1, 3, 1, 65536, true, false}},
      {"dictionary below the data size", text, {3, 0, 2, 4096, false, false}},
      {"odd dictionary size", text, {3, 0, 2, 100000, true, false}},
      {"x86 with end marker", code, {3, 0, 2, 1u << 24, true, true}},
      {"x86 lc2 lp1 pb3", code, {2, 1, 3, 1u << 18, false, true}},
  };
  LZMAFilter filter;
  for (const auto& c : cases) {
    const Bytes blob = AssembleLzma86(c.plain, c.settings);
    const auto decoded = DecodeWith(filter, blob, static_cast<uint32_t>(c.plain.size()));
    ASSERT_TRUE(decoded.ok) << c.name << " error " << decoded.error;
    EXPECT_EQ(decoded.output, c.plain) << c.name;
  }
}

TEST(LZMAFilter, RefusesBadInputWithItsCode) {
  LZMAFilter filter;
  const Bytes plain = test::TextBytes(40000, 4);
  const Bytes blob = EncodeWith(filter, plain).output;
  const uint32_t size = static_cast<uint32_t>(plain.size());
  auto withSize = [&](uint64_t declared) {
    Bytes b = blob;
    SetDeclaredSize(b, declared);
    return b;
  };
  auto withByte = [&](size_t at, uint8_t value) {
    Bytes b = blob;
    b[at] = value;
    return b;
  };
  const Bytes withMarker = AssembleLzma86(plain, {3, 0, 2, 1u << 16, true, false});
  Bytes earlyMarker = withMarker;  // declares more than the stream holds before its marker
  earlyMarker[6] = static_cast<uint8_t>(earlyMarker[6] + 10);
  Bytes damaged = blob;
  for (size_t i = 40; i < 60; ++i) damaged[i] ^= 0xA5;

  const struct {
    const char* name;
    Bytes input;
    uint32_t maxOutputSize;
    uint32_t error;
  } cases[] = {
      {"empty", {}, size, VFS_ERROR_FILTER_INPUT},
      {"limit 0", blob, 0, VFS_ERROR_FILTER_OUTPUT_SIZE},
      {"header too short", Bytes(blob.begin(), blob.begin() + 13), size, VFS_ERROR_LZMA_HEADER},
      {"declares 0 bytes", withSize(0), size, VFS_ERROR_LZMA_HEADER},
      {"limit one short", blob, size - 1, VFS_ERROR_LZMA_SIZE},
      {"declares 33 bits", withSize(1ull << 32), UINT32_MAX, VFS_ERROR_LZMA_SIZE},
      {"filter byte 2", withByte(0, 2), size, VFS_ERROR_LZMA_DECODE},
      {"filter byte 255", withByte(0, 255), size, VFS_ERROR_LZMA_DECODE},
      {"properties 225", withByte(1, 225), size, VFS_ERROR_LZMA_DECODE},
      {"header only", Bytes(blob.begin(), blob.begin() + 14), size, VFS_ERROR_LZMA_DECODE},
      {"truncated", Bytes(blob.begin(), blob.end() - 10), size, VFS_ERROR_LZMA_DECODE},
      {"damaged", damaged, size, VFS_ERROR_LZMA_DECODE},
      {"end marker before the declared size", earlyMarker, size + 10, VFS_ERROR_LZMA_DECODE},
      {"declares less than the stream holds", withSize(size - 10), size, VFS_ERROR_LZMA_DECODE},
  };
  for (const auto& c : cases) {
    const auto result = DecodeWith(filter, c.input, c.maxOutputSize);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
  EXPECT_EQ(EncodeWith(filter, Bytes{}).error, VFS_ERROR_FILTER_INPUT);
  // Failures leave the coders ready for the next blob.
  EXPECT_EQ(DecodeWith(filter, blob, size).output, plain);
}

TEST(LZMAFilter, OutputGrowsWithTheBytesTheStreamProduces) {
  LZMAFilter filter;
  // A short stream that declares 4 GiB - 1 and breaks off: the buffer stays small.
  Bytes hostile = AssembleLzma86(Bytes(100000, 0), {3, 0, 2, 1u << 16, false, false});
  SetDeclaredSize(hostile, UINT32_MAX);
  Buffer out;
  SetLastError(0);
  EXPECT_FALSE(filter.Decode(hostile.data(), static_cast<uint32_t>(hostile.size()), out, UINT32_MAX));
  EXPECT_EQ(GetLastError(), VFS_ERROR_LZMA_DECODE);
  EXPECT_LE(out.GetBufferSize(), 1u << 20);

  // A dense valid stream far larger than its start reserve decodes whole.
  const Bytes zeros(12u << 20, 0);
  const Bytes dense = AssembleLzma86(zeros, {3, 0, 2, 1u << 16, false, false});
  Buffer grown;
  ASSERT_TRUE(filter.Decode(dense.data(), static_cast<uint32_t>(dense.size()), grown, UINT32_MAX));
  EXPECT_EQ(test::Contents(grown), zeros);
}

TEST(LZMAFilter, AlternatingBlobsReuseTheCoders) {
  LZMAFilter filter;
  const Bytes text = test::TextBytes(30000, 6);
  const Bytes code = CallPatterns(4000);
  const Bytes textBlob = EncodeWith(filter, text).output;
  const Bytes codeBlob = EncodeWith(filter, code).output;
  ASSERT_EQ(codeBlob[0], 1);
  const Bytes broken(codeBlob.begin(), codeBlob.begin() + 30);
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(DecodeWith(filter, textBlob, 30000).output, text);
    ASSERT_FALSE(DecodeWith(filter, broken, 20000).ok);
    ASSERT_EQ(DecodeWith(filter, codeBlob, 20000).output, code);
    ASSERT_EQ(EncodeWith(filter, text).output, textBlob);
  }
}

}  // namespace
}  // namespace kyrrel
