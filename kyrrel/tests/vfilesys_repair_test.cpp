// Crash safety: a package left dirty by a writer that died, or whose save failed, is put
// back by the next load exactly as it was loaded before, from its backup file; a
// package whose backup is missing or unusable is refused.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "port/file.h"
#include "vfilesys_test_support.h"

namespace kyrrel {
namespace {

using testing::Bytes;
using testing::Content;
using testing::FillBuffer;
using testing::LoadedPackage;
using testing::Owner;
using testing::PackageBuilder;
using testing::ParsedPackage;
using testing::ParsePackage;
using testing::ReadBytes;
using testing::ReadWhole;
using testing::ScratchDir;
using testing::StoredForm;
using testing::WriteBytes;

const std::string kDefaultKey(DefaultKey(), kDefaultKeySize);

// What must be restored: the header, both tables, the free list and every file.
void ExpectSameState(const ParsedPackage& a, const ParsedPackage& b) {
  EXPECT_EQ(a.fdtOffset, b.fdtOffset);
  EXPECT_EQ(a.fdtSize, b.fdtSize);
  EXPECT_EQ(a.nameTableSize, b.nameTableSize);
  EXPECT_EQ(a.fblFirstBlockOffset, b.fblFirstBlockOffset);
  EXPECT_EQ(a.keyHash, b.keyHash);
  EXPECT_EQ(a.uuid, b.uuid);
  EXPECT_EQ(a.dirtyFlag, 0);
  EXPECT_EQ(a.names, b.names);
  EXPECT_EQ(a.recordOrder, b.recordOrder);
  EXPECT_EQ(a.freeList, b.freeList);
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (const auto& [path, entry] : b.entries) {
    SCOPED_TRACE(path);
    ASSERT_EQ(a.entries.count(path), 1u);
    EXPECT_EQ(a.entries.at(path).blocks, entry.blocks);
    EXPECT_TRUE(a.entries.at(path).content == entry.content);
  }
}

class VFileSysRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files in blocks, a deleted name, and free blocks that a writer will reuse.
    m_builder.AddDirectory("\\d");
    m_builder.AddFile("\\d\\a", Content(5000, 1));
    m_builder.AddFile("\\d\\z", Content(30000, 2), StoredForm::kZlibUnits, 8192);
    m_builder.AddDeletedName("\\d\\old");
    m_builder.AddFreeBlock(3);
    m_builder.AddFreeBlock(1);
    m_original = m_builder.Build();
    WriteBytes(Path(), m_original);
  }
  void TearDown() override { port::CurrentFileCalls() = port::DefaultFileCalls(); }

  std::string Path() const { return m_dir.Path("pack.vfs"); }
  std::string BackupPath() const { return m_dir.Path("pack_VFS_BAK.tmp"); }

  // The changes of a writer: a file deleted (its blocks pending), one created whose data
  // takes both free blocks and one large block appended past the old end (written at
  // once, not gathered), a new key.
  void Change(VFileSys& fs) {
    ASSERT_TRUE(fs.DeleteFile("\\d\\a"));
    ASSERT_TRUE(fs.CreateFile("\\d\\b", false, 0, 0));
    Buffer data;
    FillBuffer(data, Content(1536 * 1024, 3));
    ASSERT_TRUE(fs.WriteFile("\\d\\b", data));
    ASSERT_TRUE(fs.UpdateKey("new key", 7));
  }

  // The package loads, reports the repair, and is exactly the original.
  void ExpectRepaired() {
    LoadedPackage package(m_owner);
    SetLastError(0);
    ASSERT_NE(package.Load(Path()), 0u);
    EXPECT_EQ(GetLastError(), VFS_ERROR_REPAIRED);
    Bytes got;
    ASSERT_TRUE(ReadWhole(package.fs, "\\d\\a", got));
    EXPECT_TRUE(got == Content(5000, 1));
    EXPECT_FALSE(package.fs.FileExists("\\d\\b"));
    ASSERT_TRUE(package.Unload());
    const Bytes repaired = ReadBytes(Path());
    EXPECT_EQ(repaired.size(), m_original.size());  // blocks past the old end are cut off
    ExpectSameState(ParsePackage(repaired, kDefaultKey), ParsePackage(m_original, kDefaultKey));
  }

  ScratchDir m_dir;
  Owner m_owner;
  PackageBuilder m_builder;
  Bytes m_original;
};

TEST_F(VFileSysRepairTest, WriterThatDiedIsUndone) {
  Bytes packageAtCrash;
  Bytes backupAtCrash;
  {
    LoadedPackage writer(m_owner);
    ASSERT_NE(writer.Load(Path(), false), 0u);
    Change(writer.fs);
    // The process dies here: what is on disk is all the next load sees.
    packageAtCrash = ReadBytes(Path());
    backupAtCrash = ReadBytes(BackupPath());
    ASSERT_TRUE(writer.Unload());
  }
  ASSERT_EQ(packageAtCrash[89], 1);
  ASSERT_GT(packageAtCrash.size(), m_original.size());
  WriteBytes(Path(), packageAtCrash);
  WriteBytes(BackupPath(), backupAtCrash);
  ExpectRepaired();
  EXPECT_TRUE(PathExists(BackupPath()));  // a read-only load keeps the backup it used

  // A writer after the repair works from the repaired state and cleans up behind it.
  LoadedPackage writer(m_owner);
  ASSERT_NE(writer.Load(Path(), false), 0u);
  ASSERT_TRUE(writer.Unload());
  EXPECT_FALSE(PathExists(BackupPath()));
  EXPECT_TRUE(ReadBytes(Path()).size() == m_original.size());
}

// Every write of a save fails in turn; each time the save reports failure, leaves the
// backup and the dirty flag, and the next load restores the package as it was.
// A package whose writer is still at work is in use, not damaged: a second load, for
// reading or for writing, fails with 4 whether or not the writer has changed anything
// yet (a reader before the first change reads the package as it is on disk), and once
// the writer is done the package loads with its changes and without any repair.
TEST_F(VFileSysRepairTest, PackageInUseIsNotReportedDamaged) {
  const struct {
    const char* name;
    bool writerChanged;
    bool secondReadOnly;
    bool secondLoads;
  } cases[] = {
      {"reader_before_the_first_change", false, true, true},
      {"reader_after_the_first_change", true, true, false},
      {"writer_before_the_first_change", false, false, false},
      {"writer_after_the_first_change", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path(), m_original);
    LoadedPackage writer(m_owner);
    ASSERT_NE(writer.Load(Path(), false), 0u);
    if (c.writerChanged) Change(writer.fs);
    {
      LoadedPackage second(m_owner);
      SetLastError(0);
      const uint32_t root = second.Load(Path(), c.secondReadOnly);
      EXPECT_EQ(root != 0, c.secondLoads);
      if (!c.secondLoads) {
        EXPECT_EQ(GetLastError(), VFS_ERROR_OPEN_FILE);
      }
    }
    ASSERT_TRUE(writer.Unload());
    LoadedPackage after(m_owner);
    SetLastError(0);
    ASSERT_NE(after.Load(Path(), true, c.writerChanged ? "new key" : ""), 0u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(after.fs.FileExists("\\d\\b"), c.writerChanged);
  }
}

TEST_F(VFileSysRepairTest, SaveThatFailsAtAnyWriteIsUndone) {
  static int s_writes = 0;
  static int s_failAt = -1;
  const auto countingWrite = [](port::File* f, const void* b, uint32_t s, uint32_t* w) {
    if (s_writes++ == s_failAt) {
      *w = 0;
      return false;
    }
    return port::DefaultFileCalls().write(f, b, s, w);
  };
  // How many writes a save makes.
  int saveWrites = 0;
  {
    LoadedPackage writer(m_owner);
    ASSERT_NE(writer.Load(Path(), false), 0u);
    Change(writer.fs);
    s_writes = 0;
    s_failAt = -1;
    port::CurrentFileCalls().write = countingWrite;
    ASSERT_TRUE(writer.Unload());
    port::CurrentFileCalls() = port::DefaultFileCalls();
    saveWrites = s_writes;
  }
  ASSERT_GE(saveWrites, 5);  // free chain, header, FDT, name table, flag
  for (int failAt = 0; failAt < saveWrites; ++failAt) {
    SCOPED_TRACE(failAt);
    WriteBytes(Path(), m_original);
    {
      LoadedPackage writer(m_owner);
      ASSERT_NE(writer.Load(Path(), false), 0u);
      Change(writer.fs);
      s_writes = 0;
      s_failAt = failAt;
      port::CurrentFileCalls().write = countingWrite;
      EXPECT_FALSE(writer.Unload());
      port::CurrentFileCalls() = port::DefaultFileCalls();
    }
    EXPECT_TRUE(PathExists(BackupPath()));
    EXPECT_EQ(ReadBytes(Path())[89], 1);
    ExpectRepaired();
  }
}

TEST_F(VFileSysRepairTest, FailedTruncateOrFlushKeepsTheBackup) {
  const struct {
    const char* name;
    std::function<void(port::FileCalls&)> breakCall;
  } cases[] = {
      {"truncate", [](port::FileCalls& c) { c.truncate = [](port::File*) { return false; }; }},
      {"flush", [](port::FileCalls& c) { c.flush = [](port::File*) { return false; }; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path(), m_original);
    {
      LoadedPackage writer(m_owner);
      ASSERT_NE(writer.Load(Path(), false), 0u);
      Change(writer.fs);
      c.breakCall(port::CurrentFileCalls());
      EXPECT_FALSE(writer.Unload());
      port::CurrentFileCalls() = port::DefaultFileCalls();
    }
    EXPECT_TRUE(PathExists(BackupPath()));
    ExpectRepaired();
  }
}

TEST_F(VFileSysRepairTest, DirtyPackageWithoutAUsableBackupIsRefused) {
  PackageBuilder other;
  other.Head().uuid[0] ^= 1;
  other.AddFile("\\x", Content(10));
  other.Build();
  const Bytes good = m_builder.BuildBackup(true);
  const auto cut = [&](size_t n) { return Bytes(good.begin(), good.end() - static_cast<ptrdiff_t>(n)); };
  const auto withFreeRecord = [&](uint64_t offset, uint32_t sectors) {
    Bytes backup = good;
    for (int i = 0; i < 8; ++i) backup.push_back(static_cast<uint8_t>(offset >> (8 * i)));
    for (int i = 0; i < 4; ++i) backup.push_back(static_cast<uint8_t>(sectors >> (8 * i)));
    return backup;
  };
  const struct {
    const char* name;
    std::optional<Bytes> backup;
  } cases[] = {
      {"missing", std::nullopt},
      {"still_being_written", m_builder.BuildBackup(false)},
      {"of_another_package", other.BuildBackup(true)},
      {"cut_inside_the_free_list", cut(5)},
      {"cut_inside_the_tables", Bytes(good.begin(), good.begin() + 200)},
      {"shorter_than_a_header", Bytes(good.begin(), good.begin() + 100)},
      {"free_block_over_the_header", withFreeRecord(0, 1)},
      {"free_block_past_the_data_area", withFreeRecord(m_builder.GetLayout().fdtOffset, 1)},
      {"free_block_of_no_sectors", withFreeRecord(4096, 0)},
  };
  Bytes dirty = m_original;
  dirty[89] = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path(), dirty);
    std::remove(BackupPath().c_str());
    if (c.backup) WriteBytes(BackupPath(), *c.backup);
    for (bool readonly : {true, false}) {
      LoadedPackage package(m_owner);
      SetLastError(0);
      EXPECT_EQ(package.Load(Path(), readonly), 0u);
      EXPECT_EQ(GetLastError(), VFS_ERROR_DAMAGED);
    }
    EXPECT_TRUE(ReadBytes(Path()) == dirty);  // nothing was written
  }
}

TEST_F(VFileSysRepairTest, DirtyPackageInsideAZipArchiveIsRefused) {
  Bytes dirty = m_original;
  dirty[89] = 1;
  const std::string zipPath = m_dir.Path("p.zip");
  zipFile zip = zipOpen64(zipPath.c_str(), 0);
  ASSERT_NE(zip, nullptr);
  zip_fileinfo info{};
  ASSERT_EQ(zipOpenNewFileInZip(zip, "pack.vfs", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0), ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(zip, dirty.data(), static_cast<unsigned>(dirty.size())), ZIP_OK);
  ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
  // A usable backup next to the archive changes nothing: a zipped package is never written.
  WriteBytes(m_dir.Path("p_VFS_BAK.tmp"), m_builder.BuildBackup(true));
  LoadedPackage package(m_owner);
  testing::CapturedOutput output;
  SetLastError(0);
  EXPECT_EQ(package.Load(zipPath + ":pack.vfs"), 0u);
  EXPECT_EQ(GetLastError(), VFS_ERROR_DAMAGED);
  ASSERT_FALSE(output.Lines().empty());
  EXPECT_EQ(output.Lines().front(),
            "[VFS][TRACE]VFileSysBase::Load() ZIP中的VFS文件: " + zipPath + ":pack.vfs已损坏且不能修复\n");
}

TEST_F(VFileSysRepairTest, FreshPackageThatDiedInItsFirstSaveComesBackEmpty) {
  VFileSys fs(&m_owner.roots, &m_owner.files, &m_owner.caches);
  VFS_CREATE_INFO info{};
  info.sectorSize = 4096;
  const std::string path = m_dir.Path("fresh.vfs");
  ASSERT_NE(fs.CreateAndLoad(path, info), 0u);
  port::CurrentFileCalls().truncate = [](port::File*) { return false; };
  EXPECT_FALSE(fs.Unload());
  port::CurrentFileCalls() = port::DefaultFileCalls();
  LoadedPackage package(m_owner);
  ASSERT_NE(package.Load(path), 0u);
  EXPECT_EQ(GetLastError(), VFS_ERROR_REPAIRED);
  EXPECT_EQ(package.fileCount, 0u);  // as it was loaded: not even the root yet
  EXPECT_FALSE(package.fs.FileExists("\\"));
}

}  // namespace
}  // namespace kyrrel
