/*
 * Tests WindowsIO, whose calls report a failure through their return value and through a code read
 * with GetLastError. One parameterized suite opens a path in different starting states and checks
 * the handle, the code and what is left in the file. A second suite swaps functions in the table
 * behind port::CurrentFileCalls, or passes bad arguments, and checks which code each operation
 * sets. Two plain tests follow positions, sizes, truncation and attributes on real files in a
 * ScratchDir. The call table is shared between tests, so the failure suite has to put the defaults
 * back after each case.
 */
#include "windowsio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "io_test_support.h"
#include "port/file.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

using testing::ReadText;
using testing::ScratchDir;
using testing::WriteText;

// What lies at the path before the open. kReadOnlyFile starts out as kFile and then loses its
// write permissions.
enum class Existing { kNothing, kFile, kReadOnlyFile, kDirectory };

struct OpenCase {
  const char* name;
  Existing existing;
  bool write;
  uint32_t disposition;
  uint32_t expectedError;  // 0: the open succeeds
};

class WindowsIOOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(WindowsIOOpen, SetsTheCodeOfItsDisposition) {
  const OpenCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.Path("f.bin");
  if (c.existing == Existing::kDirectory) std::filesystem::create_directory(path);
  if (c.existing == Existing::kFile || c.existing == Existing::kReadOnlyFile) WriteText(path, "old content");
  // The permissions go after the content is written, because a read-only file may refuse
  // WriteText.
  if (c.existing == Existing::kReadOnlyFile)
    std::filesystem::permissions(path, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                           std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);

  WindowsIO io;
  // Cleared so that a code left by an earlier call cannot pass for the expected one, and so that a
  // successful open can be required to leave it at 0.
  SetLastError(0);
  IOHandle file = io.OpenFile(path, true, c.write, c.disposition);
  if (c.expectedError != 0) {
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(GetLastError(), c.expectedError);
    // A refused open must not harm the file. CreateNewExisting is the case that gets here: it asks
    // for write access, yet the old text has to survive.
    if (c.existing == Existing::kFile) {
      EXPECT_EQ(ReadText(path), "old content");
    }
    return;
  }
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  ASSERT_TRUE(io.CloseFile(file));
  // Nothing is written through the handle, so an empty file proves that the open itself dropped
  // the 11 bytes of "old content" in the read-only case.
  if (c.disposition == kCreateAlways) {
    EXPECT_EQ(ReadText(path), "");
  }
  if (c.disposition == kOpenExisting) {
    EXPECT_EQ(ReadText(path), "old content");
  }
}

// The lambda at the end builds the test names from the name fields, so these must be unique and
// free of blanks and punctuation, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Dispositions, WindowsIOOpen,
    ::testing::Values(OpenCase{"OpenExistingMissing", Existing::kNothing, false, kOpenExisting, VFS_ERROR_OPEN_FILE},
                      OpenCase{"OpenExistingPresent", Existing::kFile, true, kOpenExisting, 0},
                      OpenCase{"OpenExistingDirectory", Existing::kDirectory, false, kOpenExisting,
                               VFS_ERROR_OPEN_FILE},
                      OpenCase{"CreateNewExisting", Existing::kFile, true, kCreateNew, VFS_ERROR_CREATE_FILE},
                      OpenCase{"CreateNewMissing", Existing::kNothing, true, kCreateNew, 0},
                      OpenCase{"CreateAlwaysMissing", Existing::kNothing, true, kCreateAlways, 0},
                      OpenCase{"CreateAlwaysReplacesReadOnly", Existing::kReadOnlyFile, true, kCreateAlways, 0},
                      OpenCase{"CreateAlwaysDirectory", Existing::kDirectory, true, kCreateAlways,
                               VFS_ERROR_CREATE_FILE}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// Every operation sets its own code when the platform call under it fails.
struct FailureCase {
  const char* name;
  // Changes the live call table after the file has been opened with the working calls. It does
  // nothing in the cases that fail through their arguments or a missing path.
  std::function<void(port::FileCalls&)> breakCall;
  std::function<bool(WindowsIO&, IOHandle, const std::string&)> call;  // true when it reported failure
  uint32_t expectedError;
};

class WindowsIOFailure : public ::testing::TestWithParam<FailureCase> {
 protected:
  // Runs even when an ASSERT leaves the body early, so a broken call cannot leak into the next
  // test.
  void TearDown() override { port::CurrentFileCalls() = port::DefaultFileCalls(); }
};

TEST_P(WindowsIOFailure, SetsItsCode) {
  const FailureCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.Path("f.bin");
  WriteText(path, "0123456789");
  WindowsIO io;
  // The handle has to exist before breakCall runs, since most cases need an open file to fail on.
  IOHandle file = io.OpenFile(path, true, true, kOpenExisting);
  ASSERT_NE(file, nullptr);

  c.breakCall(port::CurrentFileCalls());
  SetLastError(0);
  EXPECT_TRUE(c.call(io, file, path));
  EXPECT_EQ(GetLastError(), c.expectedError);
  port::CurrentFileCalls() = port::DefaultFileCalls();
  // The Close case has already given its handle to CloseFile, so it must not be closed again. In
  // the other cases the close must succeed, which shows that the failed operation left the handle
  // usable.
  if (c.expectedError != VFS_ERROR_CLOSE_FILE) {
    EXPECT_TRUE(io.CloseFile(file));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WindowsIOFailure,
    ::testing::Values(
        FailureCase{"CreateAlwaysCannotResetAttributes",
                    [](port::FileCalls& calls) { calls.setAttributes = [](const char*, uint32_t) { return false; }; },
                    [](WindowsIO& io, IOHandle, const std::string& path) {
                      // The file exists, so kCreateAlways has attributes to reset first. When that
                      // step fails, the open fails with the attribute code and not with
                      // VFS_ERROR_CREATE_FILE.
                      return io.OpenFile(path, true, true, kCreateAlways) == nullptr;
                    },
                    VFS_ERROR_SET_ATTRIBUTES},
        FailureCase{"Read",
                    [](port::FileCalls& calls) {
                      // Reports 3 bytes and then fails, so that a count passed on by ReadFile
                      // differs from the caller's initial 0.
                      calls.read = [](port::File*, void*, uint32_t, uint32_t* n) {
                        *n = 3;
                        return false;
                      };
                    },
                    [](WindowsIO& io, IOHandle file, const std::string&) {
                      char buffer[8];
                      uint32_t n = 0;
                      return !io.ReadFile(file, buffer, 8, &n) && n == 3;  // the count is kept on failure
                    },
                    VFS_ERROR_READ},
        FailureCase{"ReadAt",
                    [](port::FileCalls& calls) {
                      calls.readAt = [](port::File*, uint64_t, void*, uint32_t, uint32_t* n) {
                        *n = 0;
                        return false;
                      };
                    },
                    [](WindowsIO& io, IOHandle file, const std::string&) {
                      char buffer[8];
                      uint32_t n = 0;
                      return !io.ReadFileAt(file, 2, buffer, 8, &n);
                    },
                    VFS_ERROR_READ},
        FailureCase{"Write",
                    [](port::FileCalls& calls) {
                      // Same idea as for reading: 1 of the 3 bytes counts as written, and the
                      // caller must still learn that.
                      calls.write = [](port::File*, const void*, uint32_t, uint32_t* n) {
                        *n = 1;
                        return false;
                      };
                    },
                    [](WindowsIO& io, IOHandle file, const std::string&) {
                      uint32_t n = 0;
                      return !io.WriteFile(file, "abc", 3, &n) && n == 1;
                    },
                    VFS_ERROR_WRITE},
        FailureCase{"Seek", [](port::FileCalls&) {},
                    [](WindowsIO& io, IOHandle file, const std::string&) {
                      // Two bad seeks: offset -1 from the start (origin 0) lands before the file,
                      // and 3 is none of the origins 0, 1 and 2 used for start, current position
                      // and end.
                      return io.SeekFile(file, -1, 0) == -1 && io.SeekFile(file, 0, 3) == -1;
                    },
                    VFS_ERROR_SEEK},
        FailureCase{"Truncate",
                    [](port::FileCalls& calls) { calls.truncate = [](port::File*) { return false; }; },
                    [](WindowsIO& io, IOHandle file, const std::string&) { return !io.Truncate(file); },
                    VFS_ERROR_TRUNCATE},
        FailureCase{"Flush", [](port::FileCalls& calls) { calls.flush = [](port::File*) { return false; }; },
                    [](WindowsIO& io, IOHandle file, const std::string&) { return !io.FlushFile(file); },
                    VFS_ERROR_FLUSH},
        FailureCase{"GetAttributes", [](port::FileCalls&) {},
                    [](WindowsIO& io, IOHandle, const std::string& path) {
                      return io.GetAttributes(path + ".missing") == 0xFFFFFFFF;
                    },
                    VFS_ERROR_GET_ATTRIBUTES},
        FailureCase{"SetAttributes", [](port::FileCalls&) {},
                    [](WindowsIO& io, IOHandle, const std::string& path) {
                      return !io.SetAttributes(path + ".missing", 0x80);
                    },
                    VFS_ERROR_SET_ATTRIBUTES},
        FailureCase{"Close",
                    [](port::FileCalls& calls) {
                      // Closes the real file through the default table before reporting failure,
                      // so the case leaves no file open behind it.
                      calls.close = [](port::File* file) {
                        port::DefaultFileCalls().close(file);
                        return false;
                      };
                    },
                    [](WindowsIO& io, IOHandle file, const std::string&) { return !io.CloseFile(file); },
                    VFS_ERROR_CLOSE_FILE}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(WindowsIO, GetFileSizeAndPositionalReadsKeepThePosition) {
  ScratchDir dir;
  const std::string path = dir.Path("f.bin");
  WriteText(path, "0123456789");
  WindowsIO io;
  IOHandle file = io.OpenFile(path, true, false, kOpenExisting);
  ASSERT_NE(file, nullptr);
  // Position 3 is neither the start nor the end, so a size query or positional read that moved the
  // position would show. Seeking by 0 from origin 1 reads it back.
  ASSERT_EQ(io.SeekFile(file, 3, 0), 3);
  EXPECT_EQ(io.GetFileSize(file), 10);
  EXPECT_EQ(io.SeekFile(file, 0, 1), 3);

  char buffer[8] = {};
  uint32_t n = 0;
  ASSERT_TRUE(io.ReadFileAt(file, 7, buffer, 8, &n));  // short at the end: not a failure
  EXPECT_EQ(std::string(buffer, n), "789");
  EXPECT_EQ(io.SeekFile(file, 0, 1), 3);
  // Goes on at 3 and not after the bytes fetched from offset 7, hence "3456". The position is then
  // 7.
  ASSERT_TRUE(io.ReadFile(file, buffer, 4, &n));
  EXPECT_EQ(std::string(buffer, n), "3456");

  EXPECT_EQ(io.SeekFile(file, 5, 2), 15);  // past the end is allowed
  // A read at 15 in a 10-byte file succeeds with a count of 0, so the end of the file is no error.
  // Neither the seek nor the read makes the file grow.
  ASSERT_TRUE(io.ReadFile(file, buffer, 4, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(io.GetFileSize(file), 10);
  EXPECT_EQ(io.SeekFile(file, 0, 1), 15);
  ASSERT_TRUE(io.CloseFile(file));
}

TEST(WindowsIO, WriteTruncateAndAttributes) {
  ScratchDir dir;
  const std::string path = dir.Path("f.bin");
  WindowsIO io;
  IOHandle file = io.OpenFile(path, true, true, kCreateNew);
  ASSERT_NE(file, nullptr);
  uint32_t n = 0;
  ASSERT_TRUE(io.WriteFile(file, "abcdefgh", 8, &n));
  EXPECT_EQ(n, 8u);
  // Truncate cuts at the current position: of the 8 bytes written, the seek to 5 leaves "abcde".
  ASSERT_EQ(io.SeekFile(file, 5, 0), 5);
  ASSERT_TRUE(io.Truncate(file));
  ASSERT_TRUE(io.FlushFile(file));
  ASSERT_TRUE(io.CloseFile(file));
  EXPECT_EQ(ReadText(path), "abcde");

  // These are Windows attribute bits: 0x80 for a normal file, 0x10 for a folder and 0x1 for
  // read-only.
  EXPECT_EQ(io.GetAttributes(path), 0x80u);
  EXPECT_EQ(io.GetAttributes(dir.Root().string()), 0x10u);
  ASSERT_TRUE(io.SetAttributes(path, 0x1));
  EXPECT_EQ(io.GetAttributes(path), 0x1u);
  // "Create always" clears the read-only attribute and empties the file.
  file = io.OpenFile(path, false, true, kCreateAlways);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(io.CloseFile(file));
  EXPECT_EQ(io.GetAttributes(path), 0x80u);
  EXPECT_EQ(ReadText(path), "");
}

}  // namespace
}  // namespace kyrrel
