// Decoding units ahead of a reader: what a helper decodes is what the reader gets, and
// what fails ahead of the reader is seen only when the reader itself reads it.
#include "unitreadahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codectable.h"
#include "io_test_support.h"
#include "statistics.h"
#include "vfilesys_test_support.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

using testing::Bytes;
using testing::CapturedOutput;
using testing::Content;
using testing::LoadedPackage;
using testing::Owner;
using testing::PackageBuilder;
using testing::RawFile;
using testing::ReadWhole;
using testing::ScratchDir;
using testing::StoredForm;

constexpr uint32_t kSentinelError = 4242;

Buffer ZlibOf(const Bytes& plain) {
  const std::unique_ptr<IRWFilter> codec = FindCodec(RWFILTER_ID_ZLIB)->make();
  Buffer stored;
  EXPECT_TRUE(codec->Encode(plain.data(), static_cast<uint32_t>(plain.size()), stored));
  return stored;
}

Buffer BytesOf(const Bytes& bytes) {
  Buffer buffer;
  EXPECT_TRUE(buffer.SetBufferSize(static_cast<uint32_t>(bytes.size())));
  std::copy(bytes.begin(), bytes.end(), buffer.GetData());
  buffer.SetDataSize(static_cast<uint32_t>(bytes.size()));
  return buffer;
}

Bytes Plain(const Buffer& buffer) { return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetDataSize()); }

TEST(UnitReadAhead, HandsOverDecodedUnitsAndForgetsWhatTheReaderPassed) {
  UnitReadAhead ahead(2);
  ASSERT_TRUE(ahead.Enabled());
  const Bytes a = Content(20000, 1), b = Content(16384, 2), c = Content(3000, 3);
  CapturedOutput output;
  SetLastError(kSentinelError);
  const uint64_t before = statistics::UnitsDecoded();
  ahead.Submit({0, 0}, RWFILTER_ID_ZLIB, ZlibOf(a), 20000);
  ahead.Submit({1, 0}, RWFILTER_ID_ZLIB, BytesOf(Bytes(500, 0xEE)), 16384);  // no zlib stream
  ahead.Submit({2, 0}, RWFILTER_ID_ZLIB, ZlibOf(b), 16384);
  ahead.Submit({2, 1}, RWFILTER_ID_ZLIB, ZlibOf(c), 3000);
  ahead.Submit({3, 0}, RWFILTER_ID_ZLIB, ZlibOf(c), 2999);  // decodes to another size
  ahead.Wake();
  // A unit not started yet is left to the reader; here every one is waited for.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (statistics::UnitsDecoded() - before < 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Buffer out;
  ASSERT_TRUE(ahead.Take({2, 0}, out));
  EXPECT_EQ(Plain(out), b);
  EXPECT_FALSE(ahead.Take({1, 0}, out));
  EXPECT_FALSE(ahead.Take({3, 0}, out));
  EXPECT_FALSE(ahead.Take({9, 0}, out));  // never submitted
  EXPECT_EQ(Plain(out), b);               // untouched by the failed takes
  ahead.DropBefore({2, 1});               // the reader is past unit {0, 0}
  EXPECT_EQ(ahead.Pending(), 1u);
  EXPECT_FALSE(ahead.Take({0, 0}, out));
  ahead.Clear();
  EXPECT_EQ(ahead.Pending(), 0u);
  EXPECT_FALSE(ahead.Take({2, 1}, out));
  // The helpers' failures are nobody's: neither the last error nor a line changed.
  EXPECT_EQ(GetLastError(), kSentinelError);
  EXPECT_TRUE(output.CallLines().empty());
}

TEST(QuietThreadScope, KeepsTheThreadsFailuresToItself) {
  SetLastError(kSentinelError);
  CapturedOutput output;
  {
    const QuietThreadScope quiet;
    SetLastError(7);
    EXPECT_EQ(GetLastError(), 7u);
    VFSLogError("unit test %d", 1);
  }
  EXPECT_EQ(GetLastError(), kSentinelError);
  EXPECT_TRUE(output.Lines().empty());
}

class ReadAheadPackageTest : public ::testing::Test {
 protected:
  static constexpr int kFiles = 12;
  static constexpr int kBroken = 6;  // its second unit is no zlib stream
  static constexpr uint32_t kUnit = 16384;
  static constexpr uint32_t kFileSize = 40000;  // three units

  static std::string Name(int i) { return "\\f" + std::to_string(100 + i); }

  // Files in data order f100, f101, ...; each is also its path order.
  std::string WritePackage() {
    PackageBuilder builder;
    for (int i = 0; i < kFiles; ++i) {
      m_contents.push_back(Content(kFileSize, 10 + i));
      if (i != kBroken) {
        builder.AddFile(Name(i), m_contents.back(), StoredForm::kZlibUnits, kUnit);
        continue;
      }
      RawFile raw;
      raw.attributes = 0x80 | 0x800;
      raw.rwFilterID = RWFILTER_ID_ZLIB;
      raw.unitSize = kUnit;
      raw.fileSize = kFileSize;
      const Buffer first = ZlibOf(Bytes(m_contents.back().begin(), m_contents.back().begin() + kUnit));
      const Bytes units[3] = {Plain(first), Bytes(300, 0xEE), Bytes(300, 0xEE)};
      for (const Bytes& unit : units) {
        for (int k = 0; k < 4; ++k) raw.stored.push_back(static_cast<uint8_t>(unit.size() >> (8 * k)));
      }
      for (const Bytes& unit : units) raw.stored.insert(raw.stored.end(), unit.begin(), unit.end());
      builder.AddRawFile(Name(i), raw);
    }
    const std::string path = m_dir.Path("ahead.vfs");
    testing::WriteBytes(path, builder.Build());
    return path;
  }

  // Reading the broken file on its own: the code and the lines every reader meets.
  void ReadBrokenAlone(const std::string& path, uint32_t& code, std::vector<std::string>& lines) {
    LoadedPackage package(m_owner, false);
    ASSERT_NE(package.Load(path), 0u);
    CapturedOutput output;
    Bytes got;
    SetLastError(kSentinelError);
    EXPECT_FALSE(ReadWhole(package.fs, Name(kBroken), got));
    code = GetLastError();
    lines = output.CallLines();
  }

  ScratchDir m_dir;
  Owner m_owner;
  std::vector<Bytes> m_contents;
};

TEST_F(ReadAheadPackageTest, ForwardReaderGetsEveryByteAndMeetsFailuresOnlyInTheFileThatHasThem) {
  const std::string path = WritePackage();
  uint32_t aloneCode = 0;
  std::vector<std::string> aloneLines;
  ReadBrokenAlone(path, aloneCode, aloneLines);
  ASSERT_NE(aloneCode, kSentinelError);
  ASSERT_FALSE(aloneLines.empty());

  for (const uint32_t chunk : {kFileSize, 5000u}) {  // whole units, and pieces of them
    SCOPED_TRACE(chunk);
    LoadedPackage package(m_owner, false);  // uncached: every read decodes (or takes) its unit
    ASSERT_NE(package.Load(path), 0u);
    CapturedOutput output;
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(Name(i));
      SetLastError(kSentinelError);
      Bytes got;
      const bool ok = ReadWhole(package.fs, Name(i), got, chunk);
      if (i == kBroken) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), aloneCode);
        EXPECT_EQ(output.CallLines(), aloneLines);
        output.Clear();
        continue;
      }
      ASSERT_TRUE(ok);
      EXPECT_TRUE(got == m_contents[i]);
      EXPECT_EQ(GetLastError(), kSentinelError);
      EXPECT_TRUE(output.CallLines().empty());
    }
    EXPECT_TRUE(package.Unload());
  }
}

TEST_F(ReadAheadPackageTest, ForwardReadsDecodeAheadAndOthersDecodeOnlyWhatIsRead) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no helpers to decode ahead";
  const std::string path = WritePackage();
  const auto decodedWhile = [&](const std::vector<int>& order, int settleMs) {
    LoadedPackage package(m_owner, false);
    EXPECT_NE(package.Load(path), 0u);
    const uint64_t before = statistics::UnitsDecoded();
    for (const int i : order) {
      Bytes got;
      EXPECT_TRUE(ReadWhole(package.fs, Name(i), got));
      EXPECT_TRUE(got == m_contents[i]);
    }
    // Helpers finish at their own pace.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs);
    uint64_t decoded = statistics::UnitsDecoded() - before;
    while (settleMs > 0 && decoded <= 3 * order.size() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      decoded = statistics::UnitsDecoded() - before;
    }
    return decoded;
  };
  // Backwards, each file whole: the units of each file go forward, but the reader
  // never enters a following file, so nothing is decoded that is not read.
  EXPECT_EQ(decodedWhile({5, 4, 3, 2, 1, 0}, 0), 18u);
  // Forwards through the first files: the units of the files after them decode too.
  EXPECT_GT(decodedWhile({0, 1, 2}, 2000), 9u);
}

}  // namespace
}  // namespace kyrrel
