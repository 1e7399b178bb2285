/*
 * Drives QVPacker against the real Kyrrel library in a temporary program folder and checks both
 * what its calls return and the error lines they log. Packages are written through the bridge and
 * closed first; a PackageReader, which loads the library itself, then mounts them and reads the
 * stored bytes, so a wrong write cannot be hidden by a matching wrong read in the bridge. The
 * bridge's own read path, its use from several threads and the library's debug output have tests
 * of their own. The load tests at the end need no fixture, because they choose the library folder
 * themselves.
 */
#include "qvpacker.h"

#include <gtest/gtest.h>
#include <kyrrel/vfs.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logcapture.h"
#include "port/debug_output.h"
#include "port/module.h"
#include "programfolder.h"

namespace Quovera {
namespace {

using test::LogCapture;

// The real library, loaded apart from the bridge, to look at what the bridge wrote.
class PackageReader {
 public:
  // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor does
  // not allow.
  PackageReader() {
    EXPECT_TRUE(m_module.Load(KYRREL_LIBRARY_PATH)) << m_module.Error();
    const auto create = reinterpret_cast<CreateVFSFunc>(m_module.Symbol("CreateVFS"));
    m_vfs = create();
    m_vfs->Init(1 << 20);
  }
  // The body runs before the members are destroyed, so m_module still holds the library while
  // ReleaseVFS takes back the instance that CreateVFS made.
  ~PackageReader() {
    reinterpret_cast<ReleaseVFSFunc>(m_module.Symbol("ReleaseVFS"))(m_vfs);
  }

  // The content of inner (a path inside the package), or nullopt when it cannot be read.
  std::optional<std::string> Read(const std::string& package, const std::string& inner) {
    // Each call mounts and unmounts for itself, so one reader can go through several packages at
    // the same mount point. A zero handle means failure, for the mount as for the file below.
    const uint32_t root = m_vfs->Mount(package.c_str(), "/reader", nullptr, 0, true);
    if (root == 0) return std::nullopt;
    std::optional<std::string> content;
    const uint32_t file = m_vfs->OpenFile(("/reader/" + inner).c_str());
    if (file != 0) {
      std::string bytes(m_vfs->GetFileSize(file), '\0');
      uint32_t read = 0;
      // An empty file counts as read without a ReadFile call. It gives "" while a missing one
      // gives nullopt, and the tests rely on that difference. A short read leaves content unset.
      if (bytes.empty() ||
          (m_vfs->ReadFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &read) && read == bytes.size()))
        content = bytes;
      // Reached after a failed read too, so the file is closed before its package is unmounted.
      m_vfs->CloseFile(file);
    }
    m_vfs->Unmount(root);
    return content;
  }

  std::optional<VFS_INFO> Info(const std::string& package) {
    VFS_INFO info{};
    if (!m_vfs->GetVFSInfo(package.c_str(), &info)) return std::nullopt;
    return info;
  }

 private:
  port::Module m_module;
  VFS* m_vfs = nullptr;
};

// gtest builds a new fixture for each test, and m_log exists before the test body creates a
// bridge, so lines logged while the library loads are captured as well.
class QVPackerTest : public ::testing::Test {
 protected:
  std::string Package(const std::string& name) const { return m_folder.Path() + "/" + name; }

  test::ProgramFolder m_folder{"qvpacker-test"};
  LogCapture m_log;
};

TEST_F(QVPackerTest, OpenCreatesAZlibPackageOfSmallSectorsAndKeepsItOpen) {
  QVPacker bridge(m_folder.Path());
  ASSERT_TRUE(bridge.IsLoaded());
  const std::string package = Package("temp0.vfs");
  ASSERT_TRUE(bridge.OpenVFS(package));
  // A second open of the same path is refused while the first is still in force; the close below
  // has to succeed all the same.
  EXPECT_FALSE(bridge.OpenVFS(package));
  EXPECT_EQ(m_log.Count(LogLevel::kError, "[QVPacker::OpenVFS] VFS already opened/created: " + package), 1u);
  ASSERT_TRUE(bridge.CloseVFS(package));

  PackageReader reader;
  const std::optional<VFS_INFO> info = reader.Info(package);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sectorSize, 512u);
  EXPECT_EQ(info->defaultRWFilterID, RWFILTER_ID_ZLIB);
  EXPECT_EQ(info->customKey, 0);
}

TEST_F(QVPackerTest, WritesFilesOnceEmptyFilesStayEmptyAndAnExistingPackageReopens) {
  const std::string package = Package("temp1.vfs");
  {
    QVPacker bridge(m_folder.Path());
    ASSERT_TRUE(bridge.OpenVFS(package));
    const std::string content = "feature list line\n";
    EXPECT_TRUE(bridge.WriteFileToVFS(package, content.data(), static_cast<uint32_t>(content.size()), "Data/a/x.txt"));
    // A write of zero bytes must still create the entry: the reader expects "" for it below, not
    // nullopt.
    EXPECT_TRUE(bridge.WriteFileToVFS(package, "", 0, "Data/empty.bin"));
    // An inner path can be written once. The refused write must also leave the first content
    // alone, which the reader confirms at the end.
    EXPECT_FALSE(bridge.WriteFileToVFS(package, "again", 5, "Data/a/x.txt"));
    EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[QVPacker::WriteFileToVFS] Write buffer to " + package +
                                                          " failed for: "),
              1u);
    // A package that was not opened fails with a different line from a refused write, and that
    // line names the package.
    EXPECT_FALSE(bridge.WriteFileToVFS(Package("other.vfs"), "x", 1, "x"));
    EXPECT_EQ(m_log.Count(LogLevel::kError, "[QVPacker::WriteFileToVFS] Write buffer to a vfs file which is not open: " +
                                                Package("other.vfs")),
              1u);
    ASSERT_TRUE(bridge.CloseVFS(package));
    // A package that exists is mounted again, writable.
    ASSERT_TRUE(bridge.OpenVFS(package));
    EXPECT_TRUE(bridge.WriteFileToVFS(package, "2", 1, "Data/b.txt"));
    ASSERT_TRUE(bridge.CloseVFS(package));
  }
  PackageReader reader;
  EXPECT_EQ(reader.Read(package, "Data/a/x.txt"), "feature list line\n");
  EXPECT_EQ(reader.Read(package, "Data/empty.bin"), "");
  EXPECT_EQ(reader.Read(package, "Data/b.txt"), "2");
}

TEST_F(QVPackerTest, CloseOfAPackageThatIsNotOpenIsReportedButSucceeds) {
  QVPacker bridge(m_folder.Path());
  // The result is true although there was nothing to close, so the log line is the only sign of
  // the mistake.
  EXPECT_TRUE(bridge.CloseVFS(Package("never.vfs")));
  EXPECT_EQ(m_log.Count(LogLevel::kError,
                        "[QVPacker::WriteFileToVFS] Close a vfs file which is not open: " + Package("never.vfs")),
            1u);
}

TEST_F(QVPackerTest, CopiesADirectoryToTheRootOfAnotherPackage) {
  const std::string temp = Package("temp.vfs");
  const std::string game = Package("Data0.vfs");
  {
    QVPacker bridge(m_folder.Path());
    ASSERT_TRUE(bridge.OpenVFS(temp));
    ASSERT_TRUE(bridge.WriteFileToVFS(temp, "abc", 3, "Data/maps/m1.bin"));
    ASSERT_TRUE(bridge.WriteFileToVFS(temp, "top", 3, "Data/top.txt"));
    ASSERT_TRUE(bridge.WriteFileToVFS(temp, "ui", 2, "UI/skin.bin"));
    // Both packages have to be open. Here only the source is, and the line names the one that is
    // not.
    EXPECT_FALSE(bridge.CopyDirBetweenVfsFiles(temp, game, "Data"));
    EXPECT_EQ(m_log.Count(LogLevel::kError, "[QVPacker::CopyDirBetweenVfsFiles] Vfs file not open before use it: " + game),
              1u);
    ASSERT_TRUE(bridge.OpenVFS(game));
    // The name of the copied directory is dropped: Data/maps/m1.bin arrives as maps/m1.bin and
    // Data/top.txt as top.txt.
    EXPECT_TRUE(bridge.CopyDirBetweenVfsFiles(temp, game, "Data"));
    EXPECT_TRUE(bridge.CloseVFS(game));
    EXPECT_TRUE(bridge.CloseVFS(temp));
  }
  PackageReader reader;
  EXPECT_EQ(reader.Read(game, "maps/m1.bin"), "abc");
  EXPECT_EQ(reader.Read(game, "top.txt"), "top");
  // UI lies outside the copied directory, so its file must not turn up at the root; the next check
  // shows that no copy kept the Data/ prefix.
  EXPECT_EQ(reader.Read(game, "skin.bin"), std::nullopt);
  EXPECT_EQ(reader.Read(game, "Data/top.txt"), std::nullopt);
}

TEST_F(QVPackerTest, CopiesOnePlainFileIntoAnExistingPackage) {
  const std::string large = m_folder.Path() + "/large";
  std::filesystem::create_directories(large);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the copy reads it.
  std::ofstream(large + "/0123ABCD", std::ios::binary) << std::string(70000, 'L');
  const std::string game = Package("Data1.vfs");
  QVPacker bridge(m_folder.Path());
  // The copy mounts the package by itself and does not create it, so it fails while Data1.vfs is
  // not there.
  EXPECT_FALSE(bridge.CopySingleFileFromWinDirToVFS(large, "0123ABCD", game, "/big/file.bin"));
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[QVPacker::CopySingleFileFromWinDirToVFS] Mount failed: " + game +
                                                        " Error: "),
            1u);
  // Opening and closing leaves an empty package on disk, which is all the copy needs; it does not
  // have to be open in the bridge.
  ASSERT_TRUE(bridge.OpenVFS(game));
  ASSERT_TRUE(bridge.CloseVFS(game));
  EXPECT_TRUE(bridge.CopySingleFileFromWinDirToVFS(large, "0123ABCD", game, "/big/file.bin"));
  // The package mounts this time, so the missing source file shows up as a copy error and not as a
  // mount error.
  EXPECT_FALSE(bridge.CopySingleFileFromWinDirToVFS(large, "missing", game, "/big/other.bin"));
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[QVPacker::CopySingleFileFromWinDirToVFS] Copy failed, error code: "),
            1u);
  PackageReader reader;
  EXPECT_EQ(reader.Read(game, "big/file.bin"), std::string(70000, 'L'));
}

TEST_F(QVPackerTest, ReadsTheStaticEntryUpToTheCapacity) {
  const std::string package = Package("QVC");
  {
    QVPacker bridge(m_folder.Path());
    ASSERT_TRUE(bridge.OpenVFS(package));
    ASSERT_TRUE(bridge.WriteFileToVFS(package, "0123456789", 10, "QVC"));
    ASSERT_TRUE(bridge.CloseVFS(package));
  }
  // A new bridge that never opened the package: ReadFileFromVFS does its own mounting and takes no
  // inner path, as the entry it reads is fixed.
  QVPacker bridge(m_folder.Path());
  std::string content;
  // The last argument is the largest size accepted, inclusive: 10 bytes fit a capacity of 10.
  EXPECT_TRUE(bridge.ReadFileFromVFS(package, content, 10));
  EXPECT_EQ(content, "0123456789");
  // One byte less fails outright instead of giving the first 9 bytes, and content, still filled by
  // the read before, is cleared.
  EXPECT_FALSE(bridge.ReadFileFromVFS(package, content, 9));
  EXPECT_TRUE(content.empty());
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[QVPacker::ReadFileFromVFS] read file error: data/QVCerror code: "),
            1u);
  // The size in the line is that of the entry, 10, not the capacity of 9.
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, " file size: 10"), 1u);
  // The mount of the first read is gone: the package can be read again.
  EXPECT_TRUE(bridge.ReadFileFromVFS(package, content, 64));

  EXPECT_FALSE(bridge.ReadFileFromVFS(Package("missing"), content, 64));
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[QVPacker::ReadFileFromVFS] mount file error: " + Package("missing") +
                                                        "error code: "),
            1u);
}

TEST_F(QVPackerTest, APackageWithoutTheEntryIsAnOpenError) {
  const std::string package = Package("QVC");
  QVPacker bridge(m_folder.Path());
  ASSERT_TRUE(bridge.OpenVFS(package));
  // The package is valid and mounts, so the failure comes from opening the entry and has its own
  // line, apart from the mount and read errors.
  ASSERT_TRUE(bridge.WriteFileToVFS(package, "x", 1, "other"));
  ASSERT_TRUE(bridge.CloseVFS(package));
  std::string content;
  EXPECT_FALSE(bridge.ReadFileFromVFS(package, content, 64));
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[QVPacker::ReadFileFromVFS] open file error: data/QVCerror code: "),
            1u);
}

// The library's own diagnostic lines arrive in the program's debug output, where the
// program's sink (its log) takes them.
TEST_F(QVPackerTest, TheLibrarysDiagnosticLinesReachTheProgramsDebugOutput) {
  std::vector<std::string> lines;
  // The sink refers to the local vector, so it must be replaced before this function ends. The
  // checks in between are EXPECTs, since an ASSERT would return early and leave it installed. Each
  // view is copied into a string.
  const port::DebugOutputSink previous =
      port::SetDebugOutputSink([&lines](std::string_view text) { lines.emplace_back(text); });
  {
    QVPacker bridge(m_folder.Path());
    const std::string package = Package("broken.vfs");
    // The file exists but holds plain text, so the library has something to reject and to report.
    std::ofstream(package) << "not a package\n";
    EXPECT_FALSE(bridge.OpenVFS(package));
  }
  // Restored after the bridge's scope, so lines from its destruction are collected too.
  port::SetDebugOutputSink(previous);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("[VFS][ERROR]", 0) == 0; }))
      << ::testing::PrintToString(lines);
}

TEST_F(QVPackerTest, ThreadsWorkOnTheirOwnPackagesAtOnce) {
  QVPacker bridge(m_folder.Path());
  constexpr int kThreads = 4;
  constexpr int kFiles = 40;
  std::vector<std::thread> threads;
  // One slot for each thread: a thread writes only its own element, and the vector is read after
  // the joins, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const std::string package = Package("batch" + std::to_string(t) + "_" + std::to_string(round) + ".vfs");
        if (!bridge.OpenVFS(package)) ++failures[t];
        for (int i = 0; i < kFiles; ++i) {
          // Sizes grow with i, from 5 bytes for file 0 to 6 + 39 * 97 = 3789 for file 39, so small
          // and larger writes mix across threads.
          const std::string content = "t" + std::to_string(t) + " f" + std::to_string(i) + std::string(i * 97, 'z');
          if (!bridge.WriteFileToVFS(package, content.data(), static_cast<uint32_t>(content.size()),
                                     "Data/f" + std::to_string(i)))
            ++failures[t];
        }
        if (!bridge.CloseVFS(package)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_TRUE(m_log.Texts(LogLevel::kError).empty());
  PackageReader reader;
  // A sample from the far end: last thread, last round, last and largest file.
  EXPECT_EQ(reader.Read(Package("batch3_2.vfs"), "Data/f39"), "t3 f39" + std::string(39 * 97, 'z'));
}

// The four ways the library may fail to come up, and what every operation then does.
TEST(QVPackerLoadTest, EachLoadFailureHasItsLineAndLeavesEveryOperationFailing) {
  test::ProgramFolder notALibrary("qvpacker-not-a-library");
  // Removed first, not just overwritten: if the entry were a link, the stream would write through
  // it into the file it leads to.
  std::filesystem::remove(notALibrary.Path() + "/" + kKyrrelLibraryFile);
  // A file of the right name that is no library gets past the check for a missing file and fails
  // at loading.
  std::ofstream(notALibrary.Path() + "/" + kKyrrelLibraryFile) << "not a shared object\n";
  standin::TempFolder empty("qvpacker-empty");

  const struct {
    std::string folder;
    std::string line;
  } cases[] = {
      {empty.Path(), "Init module fail for missing: " + empty.Path() + "/libKyrrel.so"},
      {notALibrary.Path(), "Init module fail for loading: " + notALibrary.Path() + "/libKyrrel.so"},
      {STUB_NOCREATE_FOLDER, "Init module fail for creating API handler"},
      {STUB_INITFAILS_FOLDER, "VFS API Init fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new capture for each case, made before the bridge, so the line of an earlier case is not
    // counted here.
    LogCapture log;
    QVPacker bridge(c.folder);
    EXPECT_FALSE(bridge.IsLoaded());
    // Compares the whole list: a failed load logs its one line and no follow-up errors.
    EXPECT_EQ(log.Texts(LogLevel::kError), std::vector<std::string>{c.line});
    std::string content;
    const std::string package = empty.Path() + "/p.vfs";
    EXPECT_FALSE(bridge.OpenVFS(package));
    EXPECT_FALSE(bridge.WriteFileToVFS(package, "x", 1, "x"));
    EXPECT_FALSE(bridge.CopyDirBetweenVfsFiles(package, package, "Data"));
    EXPECT_FALSE(bridge.CopySingleFileFromWinDirToVFS(empty.Path(), "x", package, "/x"));
    EXPECT_FALSE(bridge.ReadFileFromVFS(package, content, 64));
    // Closing succeeds even without a library, as it does for a package that is not open.
    EXPECT_TRUE(bridge.CloseVFS(package));
    // None of the failed calls may leave a package file behind; the next case uses the same path.
    EXPECT_FALSE(std::filesystem::exists(package));
  }
}

TEST(QVPackerLoadTest, TheDefaultBridgeLoadsFromTheWorkingDirectory) {
  test::ProgramFolder folder("qvpacker-cwd");
  const std::filesystem::path previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back below, after the bridge
  // is gone and before the folder is destroyed. The check between is an EXPECT so that the restore
  // is reached.
  std::filesystem::current_path(folder.Path());
  {
    QVPacker bridge;
    EXPECT_TRUE(bridge.IsLoaded());
  }
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace Quovera
