/*
 * Exercises ZIP_IO, which serves packages stored uncompressed inside a zip archive as read-only
 * files addressed as "archive:entry". The fixture writes a small archive to a scratch directory
 * for each test, and the tests open entries through a ZIP_IO, read them back and compare with the
 * bytes that went in. Failures are judged by three signals together: the return value, the
 * last-error code and the captured log lines. Some tests reshape the archive first, by prefixing,
 * cutting or padding it, to check how entry offsets are worked out. One swaps the process's file
 * calls and has to put them back.
 */
#include "zip_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "io_test_support.h"
#include "zip_test_support.h"
#include "port/file.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

using testing::CapturedOutput;
using testing::MakeZip;
using testing::Pattern;
using testing::ReadText;
using testing::ScratchDir;
using testing::WriteText;

class ZipIOTest : public ::testing::Test {
 protected:
  // The order of entries matters: sub/a.vfs has a stored neighbour before it and others after it,
  // with different contents, so a wrong start or a read past its end shows up as foreign bytes.
  // Method 0 means stored; deflated.vfs is there to be refused.
  void SetUp() override {
    MakeZip(m_dir.Path("pack.zip"), {{"first.vfs", Pattern(300, 7), 0},
                                     {"sub/a.vfs", m_package, 0},
                                     {"deflated.vfs", std::string(5000, 'z'), Z_DEFLATED},
                                     {"last.vfs", Pattern(200, 9), 0}});
  }

  std::string Zip(const std::string& inner) const { return m_dir.Path("pack.zip") + ":" + inner; }

  // Reads until a successful call delivers zero bytes, which is how the end of a package shows.
  // Starts at the handle's current position, so after a seek to 500 it returns only the remainder.
  // The chunk must not be zero, or the first read would look like the end.
  std::string ReadAll(ZIP_IO& io, IOHandle file, uint32_t chunk) {
    std::string result;
    std::string buffer(chunk, '\0');
    uint32_t n = 0;
    do {
      // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
      // that returns a value.
      EXPECT_TRUE(io.ReadFile(file, buffer.data(), chunk, &n));
      result.append(buffer.data(), n);
    } while (n != 0);
    return result;
  }

  ScratchDir m_dir;
  // Initialised before SetUp runs, so the archive holds the same bytes the tests later compare
  // against.
  const std::string m_package = Pattern(10000, 3);
};

TEST_F(ZipIOTest, FindsAStoredEntryByEitherSeparatorAndAnyCase) {
  for (const char* inner : {"sub\\a.vfs", "\\sub\\a.vfs", "/sub/a.vfs", "sub/a.vfs", "SUB\\A.VFS"}) {
    SCOPED_TRACE(inner);
    ZIP_IO io;
    IOHandle file = io.OpenFile(Zip(inner), true, false, kOpenExisting);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(io.GetFileSize(file), 10000);
    EXPECT_EQ(ReadAll(io, file, 4096), m_package);  // nothing of the neighbouring entries
    EXPECT_TRUE(io.CloseFile(file));
  }
}

TEST_F(ZipIOTest, FailuresSetTheirCodeAndLogTheFullPath) {
  WriteText(m_dir.Path("notzip.txt"), "this is not an archive");
  const struct {
    std::string path;
    uint32_t code;
    const char* reason;
  } cases[] = {
      {m_dir.Path("missing.zip") + ":a.vfs", VFS_ERROR_ZIP_OPEN, "打开ZIP文件失败"},
      {m_dir.Path("notzip.txt") + ":a.vfs", VFS_ERROR_ZIP_OPEN, "打开ZIP文件失败"},
      {"C:\\data\\pack.zip:a.vfs", VFS_ERROR_ZIP_OPEN, "打开ZIP文件失败"},  // no drives here
      {Zip("nothere.vfs"), VFS_ERROR_ZIP_ENTRY_MISSING, "在ZIP文件中查找VFS包失败"},
      {Zip("sub"), VFS_ERROR_ZIP_ENTRY_MISSING, "在ZIP文件中查找VFS包失败"},
      {Zip("deflated.vfs"), VFS_ERROR_ZIP_ENTRY_COMPRESSED, "VFS包在ZIP文件中必须为存储压缩"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ZIP_IO io;
    CapturedOutput output;
    // Cleared for each case, so that a code left by the previous one cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(io.OpenFile(c.path, true, false, kOpenExisting), nullptr);
    EXPECT_EQ(GetLastError(), c.code);
    // Fatal, since the next check indexes the first line.
    ASSERT_EQ(output.Lines().size(), 1u);
    EXPECT_EQ(output.Lines()[0],
              "[VFS][ERROR]ZIP_IO::OpenFile() 打开ZIP文件中的VFS包失败" + c.path + ": " + c.reason + "\n");
  }
}

// Write access, creating dispositions and paths that name no archive entry are turned down without
// a trace, unlike the failures above, which set a code and log one line.
TEST_F(ZipIOTest, RequestsItNeverServesAreRefusedSilently) {
  const struct {
    std::string path;
    bool write;
    uint32_t disposition;
  } cases[] = {
      {Zip("sub/a.vfs"), true, kOpenExisting},
      {Zip("sub/a.vfs"), false, kCreateAlways},
      {Zip("sub/a.vfs"), false, kCreateNew},
      {m_dir.Path("pack.vfs"), false, kOpenExisting},
      {"", false, kOpenExisting},
  };
  for (const auto& c : cases) {
    ZIP_IO io;
    CapturedOutput output;
    // A marker value: finding 77 afterwards shows that the refusal left the last error alone.
    SetLastError(77);
    EXPECT_EQ(io.OpenFile(c.path, true, c.write, c.disposition), nullptr);
    EXPECT_EQ(GetLastError(), 77u);
    EXPECT_TRUE(output.Lines().empty());
  }
}

TEST_F(ZipIOTest, PositionsAreRelativeToThePackageAndReadsStayInside) {
  ZIP_IO io;
  IOHandle file = io.OpenFile(Zip("sub/a.vfs"), true, false, kOpenExisting);
  ASSERT_NE(file, nullptr);
  char buffer[64];
  uint32_t n = 0;

  // The third argument is the origin: 0 counts from the start of the package, 1 from the current
  // position, 2 from its end.
  EXPECT_EQ(io.SeekFile(file, 0, 1), 0);
  EXPECT_EQ(io.SeekFile(file, 100, 0), 100);
  EXPECT_EQ(io.SeekFile(file, 20, 1), 120);
  ASSERT_TRUE(io.ReadFile(file, buffer, 16, &n));
  EXPECT_EQ(std::string(buffer, n), m_package.substr(120, 16));
  EXPECT_EQ(io.SeekFile(file, 0, 1), 136);

  // 10000 - 10 = 9990, so the 64-byte request below yields just 10 bytes and still succeeds.
  EXPECT_EQ(io.SeekFile(file, -10, 2), 9990);
  ASSERT_TRUE(io.ReadFile(file, buffer, 64, &n));  // cut at the end of the package
  EXPECT_EQ(std::string(buffer, n), m_package.substr(9990));
  ASSERT_TRUE(io.ReadFile(file, buffer, 64, &n));  // at the end
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(io.SeekFile(file, 50, 2), 10050);      // past the end is allowed
  ASSERT_TRUE(io.ReadFile(file, buffer, 64, &n));
  EXPECT_EQ(n, 0u);

  // Refused: two targets before the start (-1, and 10000 - 20000 = -10000) and an unknown origin.
  EXPECT_EQ(io.SeekFile(file, -1, 0), -1);
  EXPECT_EQ(io.SeekFile(file, -20000, 2), -1);
  EXPECT_EQ(io.SeekFile(file, 0, 3), -1);
  // Cut to 32 bits this position would be 5, and the read below would return data instead of
  // nothing.
  EXPECT_EQ(io.SeekFile(file, (int64_t{1} << 32) + 5, 0), (int64_t{1} << 32) + 5);  // 64-bit positions
  ASSERT_TRUE(io.ReadFile(file, buffer, 16, &n));
  EXPECT_EQ(n, 0u);

  ASSERT_TRUE(io.ReadFileAt(file, 4000, buffer, 32, &n));
  EXPECT_EQ(std::string(buffer, n), m_package.substr(4000, 32));
  EXPECT_EQ(io.GetFileSize(file), 10000);
  // Neither the positional read nor GetFileSize moved the position.
  EXPECT_EQ(io.SeekFile(file, 0, 1), (int64_t{1} << 32) + 5);

  EXPECT_FALSE(io.ReadFile(nullptr, buffer, 4, &n));
  EXPECT_FALSE(io.ReadFile(file, nullptr, 4, &n));
  // The address of a local is a pointer that OpenFile never returned; each call has to reject it
  // rather than use it as a stream.
  int other = 0;
  EXPECT_FALSE(io.ReadFile(&other, buffer, 4, &n));
  EXPECT_EQ(io.SeekFile(&other, 0, 0), -1);
  EXPECT_FALSE(io.CloseFile(&other));
  EXPECT_TRUE(io.CloseFile(file));
  // Closing ends the handle's validity, so a second close reports failure.
  EXPECT_FALSE(io.CloseFile(file));
}

TEST_F(ZipIOTest, StreamsOnOneArchiveAreIndependent) {
  ZIP_IO io;
  IOHandle a = io.OpenFile(Zip("sub/a.vfs"), true, false, kOpenExisting);
  IOHandle b = io.OpenFile(Zip("last.vfs"), true, false, kOpenExisting);
  IOHandle c = io.OpenFile(Zip("sub/a.vfs"), true, false, kOpenExisting);
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  // Stream a is moved first and read last. If the streams shared a position, reading b and c in
  // between would disturb it and the final 9500 bytes would not match.
  ASSERT_EQ(io.SeekFile(a, 500, 0), 500);
  EXPECT_EQ(ReadAll(io, b, 7), Pattern(200, 9));
  EXPECT_EQ(ReadAll(io, c, 1000), m_package);
  EXPECT_EQ(ReadAll(io, a, 333), m_package.substr(500));
  EXPECT_TRUE(io.CloseFile(b));
  // a and c stay open: the destructor closes them.
}

TEST_F(ZipIOTest, BytesBeforeTheArchiveAreCounted) {
  // A self-extracting archive: a program in front of the zip data.
  const std::string prefixed = m_dir.Path("sfx.bin");
  // The archive is appended unchanged, so the offsets recorded in it are all 777 too small for the
  // new file and the reader has to add the difference.
  WriteText(prefixed, std::string(777, 'P') + ReadText(m_dir.Path("pack.zip")));
  ZIP_IO io;
  IOHandle file = io.OpenFile(prefixed + ":sub/a.vfs", true, false, kOpenExisting);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(io, file, 4096), m_package);
}

TEST_F(ZipIOTest, AnEntryClaimingBytesPastTheArchiveEndIsRefused) {
  // Cut the archive in the middle of the entry's data but keep its directory, so that
  // minizip still finds the entry with its original size.
  const std::string whole = ReadText(m_dir.Path("pack.zip"));
  // The entry is stored, so its plain bytes appear verbatim in the archive and can be searched
  // for.
  const size_t dataStart = whole.find(m_package.substr(0, 64));
  ASSERT_NE(dataStart, std::string::npos);
  // Signature of a central directory header; the first match is where the directory begins.
  const size_t directory = whole.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  const size_t endRecord = whole.find("PK\x05\x06");
  ASSERT_NE(endRecord, std::string::npos);
  // Keep: everything up to 100 bytes into a.vfs, then the central directory and end
  // record with their offsets moved back by what was cut.
  const size_t cut = directory - (dataStart + 100);
  std::string damaged = whole.substr(0, dataStart + 100) + whole.substr(directory);
  const size_t newEnd = damaged.find("PK\x05\x06");
  uint32_t directoryOffset = 0;
  // Byte 16 of the end record holds the directory's offset as a 32-bit little-endian number, so
  // this copy relies on a little-endian host.
  std::memcpy(&directoryOffset, damaged.data() + newEnd + 16, 4);
  directoryOffset -= static_cast<uint32_t>(cut);
  std::memcpy(damaged.data() + newEnd + 16, &directoryOffset, 4);
  WriteText(m_dir.Path("cut.zip"), damaged);

  ZIP_IO io;
  CapturedOutput output;
  EXPECT_EQ(io.OpenFile(m_dir.Path("cut.zip") + ":sub/a.vfs", true, false, kOpenExisting), nullptr);
  EXPECT_EQ(GetLastError(), VFS_ERROR_ZIP_ENTRY_OPEN);
  ASSERT_EQ(output.Lines().size(), 1u);
  EXPECT_NE(output.Lines()[0].find("打开ZIP中的VFS文件失败"), std::string::npos);
  // The first entry lies wholly inside what is left.
  EXPECT_NE(io.OpenFile(m_dir.Path("cut.zip") + ":first.vfs", true, false, kOpenExisting), nullptr);
}

TEST_F(ZipIOTest, PackagesBeyond4GiBIntoTheArchiveAreServed) {
  // 5 GiB of nothing (a hole: no disk space) in front of the archive, as a large
  // self-extracting program would be: every offset of the package is above 32 bits.
  const std::string far = m_dir.Path("far.bin");
  // 5368709120 bytes, above the 32-bit maximum of 4294967295.
  const uint64_t prefix = 5ull << 30;
  {
    // The file must exist before it can be resized, and the block closes it first.
    std::ofstream out(far, std::ios::binary);
  }
  std::filesystem::resize_file(far, prefix);
  {
    // Append mode keeps the hole; opening for plain output would truncate the file to nothing.
    std::ofstream out(far, std::ios::binary | std::ios::app);
    out << ReadText(m_dir.Path("pack.zip"));
  }
  ZIP_IO io;
  IOHandle file = io.OpenFile(far + ":sub/a.vfs", true, false, kOpenExisting);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(io.GetFileSize(file), 10000);
  EXPECT_EQ(ReadAll(io, file, 4096), m_package);
  char buffer[32];
  uint32_t n = 0;
  ASSERT_TRUE(io.ReadFileAt(file, 9990, buffer, sizeof buffer, &n));
  EXPECT_EQ(std::string(buffer, n), m_package.substr(9990));
}

// The archive is read through the platform layer's file calls, so their failures reach it.
TEST_F(ZipIOTest, ArchiveReadsGoThroughThePlatformFileCalls) {
  // This replaces a call table shared beyond this test, so it must be restored before the test
  // ends. The check on OpenFile is a non-fatal EXPECT for that reason: an ASSERT would return
  // early and leave reads failing for later tests.
  port::CurrentFileCalls().readAt = [](port::File*, uint64_t, void*, uint32_t, uint32_t* n) {
    *n = 0;
    return false;
  };
  ZIP_IO io;
  CapturedOutput output;
  SetLastError(0);
  EXPECT_EQ(io.OpenFile(Zip("sub/a.vfs"), true, false, kOpenExisting), nullptr);
  port::CurrentFileCalls() = port::DefaultFileCalls();
  EXPECT_EQ(GetLastError(), VFS_ERROR_ZIP_OPEN);
}

TEST_F(ZipIOTest, ChangesAreNotSupported) {
  ZIP_IO io;
  IOHandle file = io.OpenFile(Zip("sub/a.vfs"), true, false, kOpenExisting);
  ASSERT_NE(file, nullptr);
  uint32_t n = 1;
  // Every call here reports the same code, so it is cleared before each one to prove that the call
  // itself set it.
  SetLastError(0);
  EXPECT_FALSE(io.WriteFile(file, "x", 1, &n));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
  SetLastError(0);
  EXPECT_FALSE(io.FlushFile(file));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
  SetLastError(0);
  EXPECT_FALSE(io.Truncate(file));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
  SetLastError(0);
  // All bits set is the failure value here, since the result is a set of attributes and not a
  // bool.
  EXPECT_EQ(io.GetAttributes(Zip("sub/a.vfs")), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
  SetLastError(0);
  EXPECT_FALSE(io.SetAttributes(Zip("sub/a.vfs"), 0x80));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
}

}  // namespace
}  // namespace kyrrel
