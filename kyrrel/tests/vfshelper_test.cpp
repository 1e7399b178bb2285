// VFSHelper seen from inside the library: its diagnostics, the preload thread and the
// access recorders.
#include "vfshelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "io_test_support.h"
#include "package_builder.h"
#include "port/file.h"

namespace kyrrel::testing {
namespace {

// Builds test content that is the same on every run. The low byte of i * 131 repeats every 256
// bytes, and the i >> 9 term changes the sequence every 512, so misplaced data is more likely to
// show. With salt 1, byte 0 is 1, byte 1 is 132 and byte 512 is 1 ^ 1 = 0.
Bytes Pattern(size_t size, uint8_t salt) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + salt) ^ (i >> 9));
  return bytes;
}

class VFSHelperTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, so each test starts from an initialised helper. The
  // Init(1) case below relies on this to be refused.
  void SetUp() override { ASSERT_TRUE(vfs_.Init(64 << 20)); }

  // Callers pass the returned temporary straight to Mount() through c_str(). That pointer stays
  // valid because the string lives until the end of the full expression.
  std::string WritePackage(const std::string& name, PackageBuilder& builder) {
    const std::string path = scratch_.Path(name);
    WriteBytes(path, builder.Build());
    return path;
  }
  std::vector<std::string> Lines(const CapturedOutput& output, const std::string& pattern) const {
    std::vector<std::string> lines;
    const std::regex re(pattern);
    for (const std::string& line : output.Lines())
      if (std::regex_search(line, re)) lines.push_back(line);
    return lines;
  }
  // Waits until the preload thread has written a line matching pattern `count` times.
  bool AwaitLines(const CapturedOutput& output, const std::string& pattern, size_t count) {
    // At most 500 polls with 10 ms sleeps, so a missing line fails after roughly five seconds
    // instead of hanging the test.
    for (int i = 0; i < 500; ++i) {
      if (Lines(output, pattern).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Members are destroyed in reverse order, so vfs_ goes first and the scratch directory outlives
  // it.
  ScratchDir scratch_;
  VFSHelper vfs_;
};

TEST_F(VFSHelperTest, BadArgumentsAreReportedWithTheOperationName) {
  CapturedOutput output;
  auto lines = [&] { return output.CallLines(); };
  struct Case {
    std::function<void()> call;
    const char* line;
  };
  VFileInfo info{};
  // The cases share one helper and run in order. The last one is refused only because SetUp() has
  // already called Init().
  const Case cases[] = {
      {[&] { vfs_.Mount(nullptr, "\\m", nullptr, 0, true); }, "[VFS][ERROR]VFSHelper::Mount() 无效的参数\n"},
      {[&] { vfs_.OpenFile(nullptr); }, "[VFS][ERROR]VFSHelper::OpenFile() 无效的参数\n"},
      {[&] { vfs_.CloseFile(0); }, "[VFS][ERROR]VFSHelper::CloseFile() 无效的参数\n"},
      {[&] { vfs_.SeekFile(1, 0, 7); }, "[VFS][ERROR]VFSHelper::SeekFile() 无效的参数\n"},
      {[&] { vfs_.GetFileSize(0u); }, "[VFS][ERROR]VFSHelper::GetFileSize() 无效的参数\n"},
      {[&] { vfs_.GetFileInfo("\\x", nullptr); }, "[VFS][ERROR]VFSHelper::GetFileInfo() 无效的参数\n"},
      {[&] { vfs_.FindFirstChild(nullptr, &info); }, "[VFS][ERROR]VFSHelper::FindFirstChild() 无效的参数\n"},
      {[&] { vfs_.FindNextChild(nullptr, &info); }, "[VFS][ERROR]VFSHelper::FindNextChild() 无效的参数\n"},
      {[&] { vfs_.FindClose(nullptr); }, "[VFS][ERROR]VFSHelper::FindClose() 无效的参数\n"},
      {[&] { vfs_.PreLoad(nullptr); }, "[VFS][ERROR]VFSHelper::PreLoad() 无效的参数\n"},
      {[&] { vfs_.Unmount(0); }, "[VFS][ERROR]VFSHelper::Unmount() 无效的参数\n"},
      {[&] { vfs_.SetWorkDirectory(nullptr); }, "[VFS][ERROR]VFSHelper::SetWorkDirectory() 无效的参数\n"},
      {[&] { vfs_.Init(1); }, "[VFS][ERROR]VFSHelper::Init() VFSHelper已经初始化\n"},
  };
  for (const Case& c : cases) {
    output.Clear();
    c.call();
    // This must be an ASSERT, since lines()[0] below would index an empty vector if nothing had
    // been logged.
    ASSERT_EQ(lines().size(), 1u) << c.line;
    EXPECT_EQ(lines()[0], c.line);
  }
  uint32_t got = 0;
  char byte = 0;
  output.Clear();
  EXPECT_FALSE(vfs_.ReadFile(77, &byte, 1, &got));  // names no open file
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "[VFS][ERROR]VFSHelper::ReadFile() 读取文件失败(file handle: 77, sizeToRead: 1)\n");
  output.Clear();
  EXPECT_EQ(vfs_.Mount(scratch_.Path("missing").c_str(), "\\m", nullptr, 0, true), 0u);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find("VFSHelper::Mount() 文件"), std::string::npos);
  EXPECT_NE(lines()[0].find("不存在，Mount()失败"), std::string::npos);
}

TEST_F(VFSHelperTest, PreloadReadsInPassesOfOneMebibyteOnTheLibraryThread) {
  PackageBuilder builder;
  builder.AddFile("\\big.bin", Pattern(2621440, 1));  // 2.5 MiB
  ASSERT_NE(vfs_.Mount(WritePackage("p.vfs", builder).c_str(), "\\p", nullptr, 0, true), 0u);
  CapturedOutput output;
  vfs_.PreLoad("\\p\\big.bin");
  // The passes run on another thread, so counting them straight after PreLoad() could see too few.
  // Three success lines have to arrive first.
  ASSERT_TRUE(AwaitLines(output, "预加载文件.*成功", 3));
  const auto passes = Lines(output, "正在预加载文件");
  // 2621440 = 1048576 + 1048576 + 524288, so the third pass carries only the remainder.
  ASSERT_EQ(passes.size(), 3u);
  EXPECT_NE(passes[0].find("加载大小: 1048576"), std::string::npos);
  EXPECT_NE(passes[1].find("加载大小: 1048576"), std::string::npos);
  EXPECT_NE(passes[2].find("加载大小: 524288"), std::string::npos);
}

TEST(FileLoaderTest, AQueuedPathIsQueuedOnceIgnoringAsciiCase) {
  CapturedOutput output;
  FileLoader loader;  // no thread: nothing leaves the queue
  loader.AddPreLoad("\\p\\big.bin", 10);
  // Differs from the first path only in letter case, so it adds no trace line. The expected output
  // keeps the spelling that was queued first.
  loader.AddPreLoad("\\P\\BIG.bin", 10);
  loader.AddPreLoad("\\p\\other.bin", 10);
  EXPECT_EQ(output.Lines(), (std::vector<std::string>{"[VFS][TRACE]添加预加载文件\\p\\big.bin，文件大小: 10\n",
                                                    "[VFS][TRACE]添加预加载文件\\p\\other.bin，文件大小: 10\n"}));
}

TEST_F(VFSHelperTest, PreloadQueuesNothingForEmptyOrMissingFilesAndUninitStopsMidQueue) {
  PackageBuilder builder;
  builder.AddEmptyFile("\\empty.bin");
  // Twenty files of 3 MiB make 60 MiB to preload, or 60 passes of 1 MiB, which makes it likely
  // that work is still queued when Uninit() is called.
  for (int i = 0; i < 20; ++i) builder.AddFile("\\f" + std::to_string(i), Pattern(3 * 1048576, i), StoredForm::kZlib);
  ASSERT_NE(vfs_.Mount(WritePackage("p.vfs", builder).c_str(), "\\p", nullptr, 0, true), 0u);
  CapturedOutput output;
  vfs_.PreLoad("\\p\\empty.bin");
  vfs_.PreLoad("\\p\\missing.bin");
  EXPECT_TRUE(output.CallLines().empty());
  for (int i = 0; i < 20; ++i) vfs_.PreLoad(("\\p\\f" + std::to_string(i)).c_str());
  // Caller reads interleave with the thread's passes, and Uninit does not wait for the queue.
  char buffer[100];
  uint32_t got = 0;
  // This handle is left open on purpose of the check below: Uninit() must succeed with a file
  // still open.
  const uint32_t file = vfs_.OpenFile("\\p\\f3");
  ASSERT_TRUE(vfs_.ReadFile(file, buffer, sizeof buffer, &got));
  EXPECT_TRUE(vfs_.Uninit());
}

TEST_F(VFSHelperTest, AccessSequenceGroupsByPackageAndFileSetsKeepAccessOrder) {
  PackageBuilder a;
  a.Head().uuid = {0xA};
  const EntryId a1 = a.AddFile("\\a1", Pattern(10, 1));
  const EntryId a2 = a.AddFile("\\a2", Pattern(10, 2));
  PackageBuilder b;
  b.Head().uuid = {0xB};
  const EntryId b1 = b.AddFile("\\b1", Pattern(10, 3));
  ASSERT_NE(vfs_.Mount(WritePackage("a.vfs", a).c_str(), "\\a", nullptr, 0, true), 0u);
  ASSERT_NE(vfs_.Mount(WritePackage("b.vfs", b).c_str(), "\\b", nullptr, 0, true), 0u);
  // The current directory belongs to the whole process, so it is saved here and put back for the
  // tests that follow.
  const std::filesystem::path savedCwd = std::filesystem::current_path();
  std::filesystem::current_path(scratch_.Root());  // file sets live in the current directory

  ASSERT_TRUE(vfs_.BeginLoadFileSet(5));  // no file yet: nothing to preload
  // Set 5 is still being recorded, so a second set cannot begin.
  EXPECT_FALSE(vfs_.BeginLoadFileSet(6));
  // The access order is a1, b1, a2, a1. The repeated a1 appears in neither of the expected files.
  for (const char* path : {"\\a\\a1", "\\b\\b1", "\\a\\a2", "\\a\\a1"}) vfs_.CloseFile(vfs_.OpenFile(path));
  // Ending the wrong id is refused and leaves set 5 active, as the next call shows.
  EXPECT_FALSE(vfs_.EndLoadFileSet(6));
  ASSERT_TRUE(vfs_.EndLoadFileSet(5));
  EXPECT_FALSE(vfs_.EndLoadFileSet(5));
  ASSERT_TRUE(vfs_.OutputSequenceFile(scratch_.Path("sequence.bin").c_str()));
  std::filesystem::current_path(savedCwd);

  // Encodes one group: a 16-byte package uuid, a 4-byte count, then 4 bytes for each name index.
  // Two indexes give 16 + 4 + 8 = 28 bytes.
  const auto group = [](uint8_t id, std::vector<uint32_t> indexes) {
    Bytes bytes(16, 0);
    bytes[0] = id;
    const auto put = [&bytes](uint32_t v) {
      // Low byte first, so 2 becomes 02 00 00 00.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(indexes.size()));
    for (uint32_t index : indexes) put(index);
    return bytes;
  };
  const auto file = [](std::vector<Bytes> groups) {
    Bytes bytes = {'D', 'A', 'T', 'A'};
    for (const Bytes& g : groups) bytes.insert(bytes.end(), g.begin(), g.end());
    return bytes;
  };
  // The sequence file gathers a1 and a2 under one group although b1 was opened between them: 4 +
  // 28 + 24 = 56 bytes.
  EXPECT_EQ(ReadBytes(scratch_.Path("sequence.bin")),
            file({group(0xA, {a.NameIndex(a1), a.NameIndex(a2)}), group(0xB, {b.NameIndex(b1)})}));
  // The file set starts a new group whenever the package changes, so package a appears twice: 4 +
  // 3 * 24 = 76 bytes.
  EXPECT_EQ(ReadBytes(scratch_.Path("VFS_FILE_SET_5.bin")),
            file({group(0xA, {a.NameIndex(a1)}), group(0xB, {b.NameIndex(b1)}), group(0xA, {a.NameIndex(a2)})}));
}

TEST_F(VFSHelperTest, DamagedFileSetsAreRefused) {
  const std::filesystem::path savedCwd = std::filesystem::current_path();
  std::filesystem::current_path(scratch_.Root());
  struct Case {
    Bytes bytes;
    bool ok;
    uint32_t code;
  };
  // An empty file and a bare tag are both accepted as sets without groups. In the 24-byte case the
  // tag takes 4 bytes, the uuid 16 and the count 4. Byte 20 is the low byte of the count, so it
  // claims five indexes, or 20 bytes, that do not follow.
  const Case cases[] = {
      {{'D', 'A'}, false, VFS_ERROR_FILE_SET_DAMAGED},
      {{'D', 'A', 'T', 'A'}, true, 0},
      {{'N', 'O', 'P', 'E', 0}, false, VFS_ERROR_FILE_SET_DAMAGED},
      {Bytes{'D', 'A', 'T', 'A', 1, 2, 3}, false, VFS_ERROR_FILE_SET_DAMAGED},                 // group head cut
      {[] { Bytes b{'D', 'A', 'T', 'A'}; b.resize(24, 0); b[20] = 5; return b; }(), false,   // count past the end
       VFS_ERROR_FILE_SET_DAMAGED},
      {{}, true, 0},
  };
  for (const Case& c : cases) {
    // The relative name resolves to the scratch directory, and its number must match the id passed
    // to BeginLoadFileSet().
    WriteBytes("VFS_FILE_SET_9.bin", c.bytes);
    EXPECT_EQ(vfs_.BeginLoadFileSet(9), c.ok) << c.bytes.size();
    if (!c.ok) {
      EXPECT_EQ(vfs_.GetErrorCode(), c.code);
    }
    vfs_.Uninit();  // closes the file set without writing it
    // Each case needs a fresh start, because a set left active by an accepted case would make the
    // next BeginLoadFileSet() fail.
    ASSERT_TRUE(vfs_.Init(0));
  }
  std::filesystem::current_path(savedCwd);
}

}  // namespace
}  // namespace kyrrel::testing

namespace kyrrel::testing {
namespace {

// Uninit lets go of the instance lock while it stops the preload thread; an Init from
// another thread in that moment must wait rather than start a second thread.
TEST(VFSHelperLifecycle, InitAndUninitFromTwoThreadsNeverOverlap) {
  CapturedOutput output;  // refusals of the other thread's call, many of them
  VFSHelper vfs;
  // Results are ignored because either thread may find the shared instance already initialised, or
  // already shut down, by the other.
  const auto cycle = [&vfs] {
    for (int i = 0; i < 300; ++i) {
      vfs.Init(1 << 20);
      vfs.Uninit();
    }
  };
  std::thread other(cycle);
  cycle();
  other.join();
  // Each thread finishes with Uninit(), so after the join no Init() can have come last.
  EXPECT_FALSE(vfs.IsInited());
  // The instance must still complete a normal cycle after the contention.
  ASSERT_TRUE(vfs.Init(1 << 20));
  EXPECT_TRUE(vfs.Uninit());
}

}  // namespace
}  // namespace kyrrel::testing
