/*
 * Tests WinFileSys, which serves a real folder as a file system addressed by backslash paths from
 * its root. The fixture mounts a scratch folder through Load; the tests then read, list, create,
 * write and delete through the mount and compare with the disk itself. Root and file handles come
 * from two HandleAllocators owned by the fixture, and the reason for a failure is read from
 * GetLastError. The last suites turn to the paths: those that could leave the folder must be
 * refused before a platform call is made, while names that merely resemble them must work.
 */
#include "winfilesys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "buffer.h"
#include "filecaches.h"
#include "handleallocator.h"
#include "io_test_support.h"
#include "port/file.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

using testing::Pattern;
using testing::ReadText;
using testing::ScratchDir;
using testing::WriteText;

// A folder "mnt" mounted in a scratch folder, with "secret.txt" next to it.
class WinFileSysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(m_dir.Path("mnt"));
    WriteText(m_dir.Path("secret.txt"), "outside");
    // Load returns the root handle, or 0 on failure. A failed ASSERT in SetUp keeps the test body
    // from running without a mounted folder.
    m_vfsRoot = m_fs.Load(Mnt(), nullptr, 0, false, nullptr);
    ASSERT_NE(m_vfsRoot, 0u);
  }

  // Gives the real path on disk for a name relative to the mount, written with forward slashes;
  // without an argument it is the mounted folder itself.
  std::string Mnt(const std::string& relative = "") const {
    return relative.empty() ? m_dir.Path("mnt") : m_dir.Path("mnt/" + relative);
  }

  // SetBufferSize makes the room, and SetDataSize then says how many of the bytes count. The check
  // is an EXPECT because ASSERT cannot be used in a function that returns a value.
  static Buffer MakeBuffer(const std::string& bytes) {
    Buffer buffer;
    EXPECT_TRUE(buffer.SetBufferSize(static_cast<uint32_t>(bytes.size())));
    std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
    buffer.SetDataSize(static_cast<uint32_t>(bytes.size()));
    return buffer;
  }

  std::string Read(uint32_t file, uint32_t size, bool* ok = nullptr) {
    std::string buffer(size, '\0');
    // A start value of 999 exposes a ReadFile that leaves the count unset: Read(a, 10) at the end
    // of the file would then give ten zero bytes instead of "".
    uint32_t n = 999;
    const bool result = m_fs.ReadFile(file, buffer.data(), size, &n);
    if (ok != nullptr) *ok = result;
    EXPECT_TRUE(result);
    return buffer.substr(0, n);
  }

  std::vector<std::string> Children(const std::string& path) {
    std::vector<std::string> names;
    VFileInfo info{};
    // The first entry arrives together with the iterator, hence the do loop. Null means there is
    // no entry and nothing to close, so an empty folder, a file and a missing path all give an
    // empty list.
    IFileIterator* it = m_fs.FindFirstChild(path, &info);
    if (it == nullptr) return names;
    do names.emplace_back(info.name);
    while (m_fs.FindNextChild(it, &info));
    EXPECT_TRUE(m_fs.FindClose(it));
    return names;
  }

  ScratchDir m_dir;
  HandleAllocator m_roots;
  HandleAllocator m_files;
  FileCaches m_caches{1 << 20};
  // Declared after the allocators and the caches it is given pointers to, so that it is destroyed
  // before them. Keep this order.
  WinFileSys m_fs{&m_roots, &m_files, &m_caches};
  uint32_t m_vfsRoot = 0;
};

TEST(WinFileSysLoad, RefusesWhatIsNotAFolder) {
  ScratchDir dir;
  WriteText(dir.Path("file.vfs"), "x");
  HandleAllocator roots;
  HandleAllocator files;
  FileCaches caches(0);
  const struct {
    std::string path;
    uint32_t code;
  } cases[] = {{dir.Path("missing"), VFS_ERROR_NOT_FOUND}, {dir.Path("file.vfs"), VFS_ERROR_NOT_A_DIRECTORY}};
  for (const auto& c : cases) {
    WinFileSys fs(&roots, &files, &caches);
    SetLastError(0);
    EXPECT_EQ(fs.Load(c.path, nullptr, 0, true, nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.code);
    EXPECT_FALSE(fs.IsLoaded());
  }
  WinFileSys fs(&roots, &files, &caches);
  // The 77 must come back unchanged: loading a folder does not fill in the file count.
  uint32_t fileCount = 77;
  // The two refused loads used the same allocator, so getting handle 1 here shows that they kept
  // none.
  EXPECT_EQ(fs.Load(dir.Root().string(), nullptr, 0, true, &fileCount), 1u);
  EXPECT_EQ(fileCount, 77u);
  EXPECT_EQ(fs.GetType(), kFileSysDirectory);
}

TEST_F(WinFileSysTest, ReadsFollowTheirOwnPositions) {
  const std::string content = Pattern(10000);
  WriteText(Mnt("a.bin"), content);
  const uint32_t a = m_fs.OpenFile("\\a.bin");
  const uint32_t b = m_fs.OpenFile("\\a.bin");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(m_fs.GetFileSize(a), 10000u);
  EXPECT_EQ(m_fs.GetFileSize("\\a.bin"), 10000u);

  // Both handles are open on one file. The 5000 bytes read through b do not move a, whose second
  // read goes on at 3000.
  EXPECT_EQ(Read(a, 3000), content.substr(0, 3000));
  EXPECT_EQ(Read(b, 5000), content.substr(0, 5000));
  EXPECT_EQ(Read(a, 3000), content.substr(3000, 3000));
  // Origin 2 counts from the end: 10000 - 100 = 9900. The next read asks for 3000 bytes and gets
  // the last 100, and the one after it gets none.
  EXPECT_EQ(m_fs.SeekFile(a, -100, 2), 9900);
  EXPECT_EQ(Read(a, 3000), content.substr(9900));
  EXPECT_EQ(Read(a, 3000), "");
  EXPECT_EQ(m_fs.SeekFile(a, 500, 2), 10500);  // past the end
  EXPECT_EQ(Read(a, 10), "");
  EXPECT_EQ(m_fs.SeekFile(a, -20000, 1), -1);  // before the start: the position stays
  EXPECT_EQ(m_fs.SeekFile(a, 0, 1), 10500);
  EXPECT_EQ(m_fs.SeekFile(a, 1234, 0), 1234);
  EXPECT_EQ(Read(a, 100), content.substr(1234, 100));
  // b still stands at 5000 after its single read, so a request for 6000 bytes returns the
  // remaining 5000.
  EXPECT_EQ(Read(b, 6000), content.substr(5000));

  // The file grows: reads see its current size.
  WriteText(Mnt("a.bin"), content + "tail");
  // b was opened before the file grew, yet the end is now at 10000 + 4. Reading from 9998 then
  // gives the last 2 old bytes and "tail".
  EXPECT_EQ(m_fs.SeekFile(b, 0, 2), 10004);
  EXPECT_EQ(m_fs.SeekFile(b, 9998, 0), 9998);
  EXPECT_EQ(Read(b, 100), content.substr(9998) + "tail");

  EXPECT_TRUE(m_fs.CloseFile(a));
  SetLastError(0);
  EXPECT_FALSE(m_fs.CloseFile(a));
  EXPECT_EQ(GetLastError(), VFS_ERROR_INVALID_ARGUMENT);
  // The 5 must turn into 0: a read on a closed handle also resets the count, so a caller that
  // ignores the result sees no bytes.
  uint32_t n = 5;
  char buffer[4];
  EXPECT_FALSE(m_fs.ReadFile(a, buffer, 4, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(m_fs.SeekFile(a, 0, 0), -1);
  EXPECT_EQ(m_fs.GetFileSize(a), VFS_INVALID_SIZE);
}

TEST_F(WinFileSysTest, OpeningWhatIsNotAFileFails) {
  std::filesystem::create_directory(Mnt("dir"));
  // A missing file, a folder and the root all give the same code, so a caller cannot tell from it
  // which one it met.
  for (const char* path : {"\\missing.bin", "\\dir", "\\"}) {
    SetLastError(0);
    EXPECT_EQ(m_fs.OpenFile(path), 0u) << path;
    EXPECT_EQ(GetLastError(), VFS_ERROR_OPEN_FILE);
  }
  EXPECT_EQ(m_fs.GetFileSize("\\missing.bin"), VFS_INVALID_SIZE);
}

TEST_F(WinFileSysTest, UnloadClosesEverythingAndGivesTheHandlesBack) {
  WriteText(Mnt("a.bin"), "abc");
  // Both handles stay open on purpose, so that Unload has something to close.
  ASSERT_EQ(m_fs.OpenFile("\\a.bin"), 1u);
  ASSERT_EQ(m_fs.OpenFile("\\a.bin"), 2u);
  EXPECT_TRUE(m_fs.Unload());
  EXPECT_FALSE(m_fs.IsLoaded());
  // Getting 1 again from each allocator shows that the first file handle and the root handle were
  // given back.
  EXPECT_EQ(m_files.Allocate(), 1u);
  EXPECT_EQ(m_roots.Allocate(), 1u);
}

TEST_F(WinFileSysTest, FileInfoAndChildren) {
  WriteText(Mnt("b.txt"), "12345");
  WriteText(Mnt("A.txt"), "");
  std::filesystem::create_directories(Mnt("sub/empty"));
  VFileInfo info{};
  ASSERT_TRUE(m_fs.GetFileInfo("\\b.txt", &info));
  EXPECT_STREQ(info.name, "b.txt");
  EXPECT_EQ(info.fileSize, 5u);
  EXPECT_EQ(info.attributes, 0x80u);
  EXPECT_EQ(info.nameIndex, 0u);
  // The trailing separator is ignored, and the name comes back as plain "sub".
  ASSERT_TRUE(m_fs.GetFileInfo("\\sub\\", &info));
  EXPECT_STREQ(info.name, "sub");
  EXPECT_EQ(info.fileSize, 0u);
  EXPECT_EQ(info.attributes, 0x10u);
  SetLastError(0);
  EXPECT_FALSE(m_fs.GetFileInfo("\\nothing", &info));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_FOUND);

  EXPECT_TRUE(m_fs.FileExists("\\sub\\empty"));
  EXPECT_TRUE(m_fs.FileExists("\\b.txt"));
  EXPECT_FALSE(m_fs.FileExists("\\c.txt"));

  // The order counts: A.txt comes first although b.txt was created before it. Only direct children
  // are listed, so "empty" shows up under \sub and not here.
  EXPECT_EQ(Children("\\"), (std::vector<std::string>{"A.txt", "b.txt", "sub"}));
  EXPECT_EQ(Children("\\sub"), std::vector<std::string>{"empty"});
  EXPECT_EQ(m_fs.FindFirstChild("\\sub\\empty", &info), nullptr);
  EXPECT_EQ(m_fs.FindFirstChild("\\missing", &info), nullptr);
  EXPECT_EQ(m_fs.FindFirstChild("\\b.txt", &info), nullptr);
}

TEST_F(WinFileSysTest, SizesAboveFourGiBAreReportedByTheirLowBits) {
  WriteText(Mnt("big.bin"), "");
  std::error_code error;
  // The size is 2^32 + 5, and its low 32 bits are 5. No data is written, so the file needs little
  // room where sparse files are supported; elsewhere the resize may fail and the test is skipped.
  std::filesystem::resize_file(Mnt("big.bin"), (uint64_t{1} << 32) + 5, error);  // sparse
  if (error) GTEST_SKIP() << "no sparse files here";
  VFileInfo info{};
  ASSERT_TRUE(m_fs.GetFileInfo("\\big.bin", &info));
  EXPECT_EQ(info.fileSize, 5u);
  EXPECT_EQ(Children("\\"), std::vector<std::string>{"big.bin"});
}

TEST_F(WinFileSysTest, CreateWriteAndDelete) {
  ASSERT_TRUE(m_fs.CreateFile("\\dir", true, 1, 4096));
  EXPECT_TRUE(std::filesystem::is_directory(Mnt("dir")));
  ASSERT_TRUE(m_fs.CreateFile("\\dir\\f.bin", false, 0, 0));
  EXPECT_EQ(ReadText(Mnt("dir/f.bin")), "");
  SetLastError(0);
  EXPECT_FALSE(m_fs.CreateFile("\\dir\\f.bin", false, 0, 0));
  EXPECT_EQ(GetLastError(), VFS_ERROR_ALREADY_EXISTS);
  SetLastError(0);
  EXPECT_FALSE(m_fs.CreateFile("\\no\\such\\dir", true, 0, 0));  // parents are the caller's job
  EXPECT_EQ(GetLastError(), VFS_ERROR_CREATE_FILE);
  EXPECT_FALSE(std::filesystem::exists(Mnt("no")));

  // WriteFile fills a file once: CreateFile must have made it, and it must still be empty. After
  // "content" is in, "other" is refused and the old bytes stay.
  ASSERT_TRUE(m_fs.WriteFile("\\dir\\f.bin", MakeBuffer("content")));
  EXPECT_EQ(ReadText(Mnt("dir/f.bin")), "content");
  SetLastError(0);
  EXPECT_FALSE(m_fs.WriteFile("\\dir\\f.bin", MakeBuffer("other")));  // never overwritten
  EXPECT_EQ(GetLastError(), VFS_ERROR_FILE_HAS_DATA);
  EXPECT_EQ(ReadText(Mnt("dir/f.bin")), "content");
  SetLastError(0);
  EXPECT_FALSE(m_fs.WriteFile("\\dir\\g.bin", MakeBuffer("x")));  // must exist
  EXPECT_EQ(GetLastError(), VFS_ERROR_OPEN_FILE);

  SetLastError(0);
  EXPECT_FALSE(m_fs.DeleteFile("\\dir"));  // not empty
  EXPECT_EQ(GetLastError(), VFS_ERROR_DELETE);
  // Deletion is not recursive, so the file has to go before its folder. A further attempt on the
  // folder then gives VFS_ERROR_NOT_FOUND, where the full folder gave VFS_ERROR_DELETE.
  ASSERT_TRUE(m_fs.DeleteFile("\\dir\\f.bin"));
  ASSERT_TRUE(m_fs.DeleteFile("\\dir"));
  SetLastError(0);
  EXPECT_FALSE(m_fs.DeleteFile("\\dir"));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_FOUND);

  ASSERT_TRUE(m_fs.DeleteFile("\\"));  // the empty mounted folder itself
  EXPECT_FALSE(std::filesystem::exists(Mnt()));
}

// Mount paths that could reach outside the mounted folder are refused before the disk
// is touched, by every operation that takes a path.
// A hostile mount path and a name for it that a test listing can show.
struct EscapeCase {
  const char* name;
  const char* path;
};

// Adds the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base next to the fixture's.
class WinFileSysEscape : public WinFileSysTest, public ::testing::WithParamInterface<EscapeCase> {
 protected:
  // Runs before the fixture's members are destroyed, so m_fs goes away with the default calls in
  // place.
  void TearDown() override { port::CurrentFileCalls() = port::DefaultFileCalls(); }
};

TEST_P(WinFileSysEscape, IsRefused) {
  const std::string path = GetParam().path;
  // Made while the real calls are still in place, so that paths leading through sub/inner have
  // real folders to climb out of.
  std::filesystem::create_directories(Mnt("sub/inner"));
  WriteText(Mnt("sub/inner/file.txt"), "");

  // Being static, the counter can be used by the stubs without a capture. It outlives a single
  // case and so has to be reset in each.
  static int diskCalls;
  diskCalls = 0;
  port::FileCalls& calls = port::CurrentFileCalls();
  // Each stub counts the call and reports failure, so a path that slips through to one of them is
  // noticed without touching the disk.
  calls.open = [](const char*, bool, bool, port::Disposition) -> port::File* { return ++diskCalls, nullptr; };
  calls.getAttributes = [](const char*) { return ++diskCalls, port::kInvalidAttributes; };
  calls.removeFile = [](const char*) { return ++diskCalls, false; };
  calls.removeDirectory = [](const char*) { return ++diskCalls, false; };
  calls.makeDirectory = [](const char*) { return ++diskCalls, false; };

  // Demands the failure result and the code together, then clears the code so that the next call
  // cannot pass on a stale one. For FileExists the code is what tells a refusal from a file that
  // is simply absent.
  const auto refused = [&](bool failed) {
    const bool ok = failed && GetLastError() == VFS_ERROR_INVALID_ARGUMENT;
    SetLastError(0);
    return ok;
  };
  VFileInfo info{};
  SetLastError(0);
  EXPECT_TRUE(refused(m_fs.OpenFile(path) == 0));
  EXPECT_TRUE(refused(m_fs.GetFileSize(path) == VFS_INVALID_SIZE));
  EXPECT_TRUE(refused(!m_fs.FileExists(path)));
  EXPECT_TRUE(refused(!m_fs.GetFileInfo(path, &info)));
  EXPECT_TRUE(refused(m_fs.FindFirstChild(path, &info) == nullptr));
  EXPECT_TRUE(refused(!m_fs.CreateFile(path, false, 0, 0)));
  EXPECT_TRUE(refused(!m_fs.CreateFile(path, true, 0, 0)));
  EXPECT_TRUE(refused(!m_fs.WriteFile(path, MakeBuffer("evil"))));
  EXPECT_TRUE(refused(!m_fs.DeleteFile(path)));
  EXPECT_EQ(diskCalls, 0);

  port::CurrentFileCalls() = port::DefaultFileCalls();
  EXPECT_EQ(ReadText(m_dir.Path("secret.txt")), "outside");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Root()), {}), 2);  // mnt and secret.txt
}

// Some paths climb out: \sub\..\..\secret.txt goes down one level and up two. Others, such as
// \sub\.\inner, would stay inside and are refused all the same, so the parts of a path decide and
// not where it ends. Windows drops trailing blanks and dots from names, so ".. " could come to
// mean the parent, and a colon can name a drive or a stream.
INSTANTIATE_TEST_SUITE_P(
    HostileNames, WinFileSysEscape,
    ::testing::Values(EscapeCase{"ParentFile", "\\..\\secret.txt"}, EscapeCase{"Parent", "\\.."},
                      EscapeCase{"ParentWithSeparator", "\\..\\"},
                      EscapeCase{"TwoLevelsUp", "\\sub\\..\\..\\secret.txt"},
                      EscapeCase{"ThreeLevelsUpWithSlashes", "\\sub/inner/../../../secret.txt"},
                      EscapeCase{"DotThenParent", "\\.\\..\\secret.txt"}, EscapeCase{"Dot", "\\."},
                      EscapeCase{"DotInside", "\\sub\\.\\inner"},
                      EscapeCase{"ParentWithTrailingBlank", "\\.. \\secret.txt"},
                      EscapeCase{"ThreeDots", "\\sub\\...\\x"}, EscapeCase{"DriveFolder", "\\C:\\x"},
                      EscapeCase{"Drive", "\\C:"}, EscapeCase{"Stream", "\\sub\\a:b"},
                      EscapeCase{"NetworkName", "\\\\server\\share"}, EscapeCase{"AbsoluteSlash", "\\/tmp"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST_F(WinFileSysTest, NamesThatOnlyLookLikeEscapesAreServed) {
  // Each name has a dot or a blank next to ordinary characters, which must not be enough for a
  // refusal.
  for (const char* name : {"..a", "a..", ".hidden", "a.b.c", "x y"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("\\sub\\") + name;
    // The first round creates the folder. In later rounds CreateFile fails with
    // VFS_ERROR_ALREADY_EXISTS, which is accepted too.
    ASSERT_TRUE(m_fs.CreateFile("\\sub", true, 0, 0) || GetLastError() == VFS_ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(m_fs.CreateFile(path, false, 0, 0));
    ASSERT_TRUE(m_fs.WriteFile(path, MakeBuffer("ok")));
    EXPECT_EQ(ReadText(Mnt(std::string("sub/") + name)), "ok");
  }
  // Repeated separators inside the path are harmless and served as one.
  EXPECT_TRUE(m_fs.FileExists("\\sub\\\\.hidden"));
}

}  // namespace
}  // namespace kyrrel
