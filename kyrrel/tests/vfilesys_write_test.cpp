// Creating packages and changing them through VFileSys; what lands on disk is checked
// with the test's own format reader (package_reader.h) as well as by reading it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "port/file.h"
#include "vfilesys_test_support.h"
#include "vfs_format.h"
#include "zip_test_support.h"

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
using testing::ToBytes;
using testing::WriteBytes;
using testing::X86Content;

const std::string kDefaultKey(DefaultKey(), kDefaultKeySize);

VFS_CREATE_INFO CreateInfo(uint32_t sectorSize = 4096, uint64_t dataStart = 0, uint8_t filter = 0,
                           const std::string& key = "") {
  VFS_CREATE_INFO info{};
  info.sectorSize = sectorSize;
  info.dataStartOffset = dataStart;
  info.defaultRWFilterID = filter;
  std::memcpy(info.key, key.data(), std::min<size_t>(key.size(), sizeof info.key));
  info.keySize = static_cast<uint32_t>(key.size());
  return info;
}

class VFileSysWriteTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name = "pack.vfs") const { return m_dir.Path(name); }
  std::string BackupPath(const std::string& name = "pack") const { return m_dir.Path(name + "_VFS_BAK.tmp"); }

  bool Write(VFileSys& fs, const std::string& path, const Bytes& content) {
    Buffer buffer;
    FillBuffer(buffer, content);
    return fs.WriteFile(path, buffer);
  }

  ScratchDir m_dir;
  Owner m_owner;
};

// Counts the platform's in-system copies, or fails each one as a full disk would.
class CopyRangeCounter {
 public:
  explicit CopyRangeCounter(bool fail = false) {
    s_counter = this;
    port::CurrentFileCalls().copyRange =
        fail ? +[](port::File*, uint64_t, port::File*, uint64_t, uint64_t, uint64_t* copied) {
          ++s_counter->calls;
          *copied = 0;
          errno = ENOSPC;
          return false;
        }
             : +[](port::File* from, uint64_t fromOffset, port::File* to, uint64_t toOffset, uint64_t size,
                   uint64_t* copied) {
                 ++s_counter->calls;
                 return port::DefaultFileCalls().copyRange(from, fromOffset, to, toOffset, size, copied);
               };
  }
  ~CopyRangeCounter() { port::CurrentFileCalls() = port::DefaultFileCalls(); }
  int calls = 0;

 private:
  static inline CopyRangeCounter* s_counter = nullptr;
};

// A new file copyPath in `to` with the stored bytes of path in `from`.
bool CopyRaw(VFileSys& from, const std::string& path, VFileSys& to, const std::string& copyPath) {
  VFileInfo info;
  bool sourceFailed = false;
  return from.GetFileInfo(path, &info) && to.CreateFile(copyPath, false, info.rwFilterID, info.compressedUnitSize) &&
         to.CopyRawFile(from, path, copyPath, info.fileSize, sourceFailed);
}

TEST_F(VFileSysWriteTest, CreateMakesAHeaderOnlyPackageAndRefusesBadParameters) {
  VFileSys fs(&m_owner.roots, &m_owner.files, &m_owner.caches);
  const std::string nested = m_dir.Path("a/b/new.vfs");
  ASSERT_TRUE(fs.Create(nested, CreateInfo(1024, 0, 2, "k5key")));
  const Bytes created = ReadBytes(nested);
  ASSERT_EQ(created.size(), 156u);
  const ParsedPackage parsed = ParsePackage(created, "k5key");
  EXPECT_EQ(parsed.version, 2u);
  EXPECT_EQ(parsed.sectorSize, 1024u);
  EXPECT_EQ(parsed.dataStartOffset, 4096u);
  EXPECT_EQ(parsed.fdtOffset, 4096u);
  EXPECT_EQ(parsed.nameTableOffset, 4096u);
  EXPECT_EQ(parsed.fdtSize + parsed.nameTableSize + parsed.fblFirstBlockOffset, 0u);
  EXPECT_EQ(parsed.defaultRWFilterID, 2);
  EXPECT_EQ(parsed.keyHash, testing::Md5("k5key"));
  EXPECT_NE(parsed.uuid, (std::array<uint8_t, 16>{}));
  EXPECT_EQ(parsed.dirtyFlag, 0);

  const struct {
    const char* name;
    std::string path;
    VFS_CREATE_INFO info;
    uint32_t code;
  } refused[] = {
      {"sector_1000", Path("x.vfs"), CreateInfo(1000), VFS_ERROR_INVALID_ARGUMENT},
      {"sector_0", Path("x.vfs"), CreateInfo(0), VFS_ERROR_INVALID_ARGUMENT},
      {"data_start_100", Path("x.vfs"), CreateInfo(4096, 100), VFS_ERROR_INVALID_ARGUMENT},
      {"filter_3", Path("x.vfs"), CreateInfo(4096, 0, 3), VFS_ERROR_INVALID_ARGUMENT},
      {"key_33", Path("x.vfs"), [] {
         VFS_CREATE_INFO info = CreateInfo();
         info.keySize = 33;
         return info;
       }(), VFS_ERROR_INVALID_ARGUMENT},
      {"relative", "x.vfs", CreateInfo(), VFS_ERROR_INVALID_ARGUMENT},
      {"in_zip", Path("a.zip") + ":x.vfs", CreateInfo(), VFS_ERROR_INVALID_ARGUMENT},
      {"exists", nested, CreateInfo(), VFS_ERROR_ALREADY_EXISTS},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    SetLastError(0);
    EXPECT_FALSE(fs.Create(r.path, r.info));
    EXPECT_EQ(GetLastError(), r.code);
  }
  EXPECT_FALSE(PathExists(Path("x.vfs")));
  EXPECT_TRUE(ReadBytes(nested) == created);  // the existing package is untouched
}

// Regression: a header write that came back short (or failed) left the part written at
// the path, a file that neither loads nor lets the package be created again.
TEST_F(VFileSysWriteTest, CreateThatCannotWriteItsHeaderLeavesNoFile) {
  using WriteCall = bool (*)(port::File*, const void*, uint32_t, uint32_t*);
  const struct {
    const char* name;
    WriteCall write;
  } cases[] = {
      {"short", [](port::File* f, const void* b, uint32_t s, uint32_t* w) {
         return port::DefaultFileCalls().write(f, b, s / 2, w);
       }},
      {"failed", [](port::File* f, const void* b, uint32_t s, uint32_t* w) {
         port::DefaultFileCalls().write(f, b, s / 2, w);
         return false;
       }},
  };
  VFileSys fs(&m_owner.roots, &m_owner.files, &m_owner.caches);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port::CurrentFileCalls().write = c.write;
    SetLastError(0);
    EXPECT_FALSE(fs.Create(Path(), CreateInfo()));
    port::CurrentFileCalls() = port::DefaultFileCalls();
    EXPECT_EQ(GetLastError(), VFS_ERROR_WRITE);
    EXPECT_FALSE(PathExists(Path()));
  }
  EXPECT_TRUE(fs.Create(Path(), CreateInfo()));
  EXPECT_EQ(ReadBytes(Path()).size(), 156u);
}

TEST_F(VFileSysWriteTest, FreshPackageHoldsExactlyTheRoot) {
  VFileSys fs(&m_owner.roots, &m_owner.files, &m_owner.caches);
  VFS_CREATE_INFO info = CreateInfo();
  ASSERT_NE(fs.CreateAndLoad(Path(), info), 0u);
  EXPECT_EQ(info.keySize, kDefaultKeySize);  // the default key was filled in
  EXPECT_TRUE(PathExists(BackupPath()));
  ASSERT_TRUE(fs.Unload());
  EXPECT_FALSE(PathExists(BackupPath()));
  const ParsedPackage parsed = ParsePackage(ReadBytes(Path()), kDefaultKey);
  EXPECT_EQ(parsed.fdtSize, 55u);
  EXPECT_EQ(parsed.nameTableSize, 3u);
  EXPECT_EQ(parsed.names, (std::vector<std::string>{"\\"}));
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries.at("\\").attributes, VFS_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(parsed.entries.at("\\").nameIndex, 0u);
  EXPECT_EQ(parsed.dirtyFlag, 0);
}

TEST_F(VFileSysWriteTest, RefusedChangesChangeNothing) {
  VFileSys fs(&m_owner.roots, &m_owner.files, &m_owner.caches);
  VFS_CREATE_INFO info = CreateInfo();
  ASSERT_NE(fs.CreateAndLoad(Path(), info), 0u);
  ASSERT_TRUE(fs.CreateFile("\\dir", true, 0, 0));
  ASSERT_TRUE(fs.CreateFile("\\dir\\file", false, 1, 4096));
  ASSERT_TRUE(fs.CreateFile("\\dir\\sub", true, 0, 0));
  ASSERT_TRUE(fs.CreateFile("\\dir\\sub\\x", false, 0, 0));
  ASSERT_TRUE(Write(fs, "\\dir\\file", Content(5000)));
  const std::string longest = "\\" + std::string(509, 'n');                       // 510 UTF-8 bytes
  const std::string longestWide = "\\" + std::string(3, 'n') + [] {              // 1 + 3 + 2 * 253 = 510
    std::string s;
    for (int i = 0; i < 253; ++i) s += "\xC3\xA9";
    return s;
  }();
  ASSERT_TRUE(fs.CreateFile(longest, false, 0, 0));
  ASSERT_TRUE(fs.CreateFile(longestWide, false, 0, 0));

  const struct {
    const char* name;
    std::function<bool()> change;
    uint32_t code;
  } refused[] = {
      {"create_under_missing", [&] { return fs.CreateFile("\\nope\\x", false, 0, 0); }, VFS_ERROR_PARENT_MISSING},
      {"create_under_file", [&] { return fs.CreateFile("\\dir\\file\\x", false, 0, 0); }, VFS_ERROR_PARENT_IS_FILE},
      {"create_root_as_file", [&] { return fs.CreateFile("\\", false, 0, 0); }, VFS_ERROR_IS_DIRECTORY},
      {"create_existing", [&] { return fs.CreateFile("\\DIR\\FILE", false, 0, 0); }, VFS_ERROR_ALREADY_EXISTS},
      {"create_root_again", [&] { return fs.CreateFile("\\", true, 0, 0); }, VFS_ERROR_ALREADY_EXISTS},
      {"create_name_511", [&] { return fs.CreateFile(longest + "n", false, 0, 0); }, VFS_ERROR_NAME_TOO_LONG},
      {"create_name_512_utf8", [&] { return fs.CreateFile(longestWide + "\xC3\xA9", false, 0, 0); },
       VFS_ERROR_NAME_TOO_LONG},
      {"create_filter_3", [&] { return fs.CreateFile("\\y", false, 3, 0); }, VFS_ERROR_INVALID_ARGUMENT},
      {"create_unit_1000", [&] { return fs.CreateFile("\\y", false, 1, 1000); }, VFS_ERROR_INVALID_ARGUMENT},
      {"create_relative", [&] { return fs.CreateFile("y", false, 0, 0); }, VFS_ERROR_INVALID_ARGUMENT},
      {"create_not_utf8", [&] { return fs.CreateFile("\\\xC3", false, 0, 0); }, VFS_ERROR_INVALID_ARGUMENT},
      {"write_missing", [&] { return Write(fs, "\\nope", Content(10)); }, VFS_ERROR_NOT_FOUND},
      {"write_directory", [&] { return Write(fs, "\\dir", Content(10)); }, VFS_ERROR_IS_DIRECTORY},
      {"write_twice", [&] { return Write(fs, "\\dir\\file", Content(10)); }, VFS_ERROR_FILE_HAS_DATA},
      {"write_empty", [&] { return Write(fs, "\\dir\\sub\\x", {}); }, VFS_ERROR_INVALID_ARGUMENT},
      {"delete_root", [&] { return fs.DeleteFile("\\"); }, VFS_ERROR_DELETE_ROOT},
      {"delete_non_empty", [&] { return fs.DeleteFile("\\dir"); }, VFS_ERROR_DIRECTORY_NOT_EMPTY},
      {"delete_missing", [&] { return fs.DeleteFile("\\dir\\nope"); }, VFS_ERROR_NOT_FOUND},
      {"delete_under_missing", [&] { return fs.DeleteFile("\\nope\\x"); }, VFS_ERROR_NOT_FOUND},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    SetLastError(0);
    EXPECT_FALSE(r.change());
    EXPECT_EQ(GetLastError(), r.code);
  }
  ASSERT_TRUE(fs.Unload());
  const ParsedPackage parsed = ParsePackage(ReadBytes(Path()), kDefaultKey);
  EXPECT_EQ(parsed.names, (std::vector<std::string>{"\\", "\\dir", "\\dir\\file", "\\dir\\sub", "\\dir\\sub\\x",
                                                    longest, longestWide}));
  EXPECT_EQ(parsed.entries.size(), 7u);
  EXPECT_TRUE(parsed.entries.at("\\dir\\file").content == Content(5000));
}

// The allocation examples: the smallest free block that holds the whole file (the first
// of its size in list order), split when it is larger; when none does, blocks from the
// front of the list, whole while they hold less than the rest, and one block appended.
// Free blocks lie apart (a file's block between each two) unless they are neighbours,
// which a load for writing joins into one.
TEST_F(VFileSysWriteTest, AllocationTakesTheSmallestBlockThatHoldsTheFileElseChainsFromTheFront) {
  const struct {
    const char* name;
    std::vector<uint32_t> freeBlocks;  // sector counts, in list order
    uint32_t size;                     // stored bytes written
    // Expected, as {block index in the free list or -1 for the old data end, sectors}.
    std::vector<std::pair<int, uint32_t>> chain;
    std::vector<std::pair<int, uint32_t>> freeAfter;  // {free block index, sectors}, offset moved by taken sectors
    uint64_t dataAreaGrowth;
    bool neighbours = false;
  } cases[] = {
      {"empty_list", {}, 10000, {{-1, 3}}, {}, 12288},
      {"split", {10}, 5000, {{0, 2}}, {{0, 8}}, 0},
      {"one_block_rather_than_a_chain", {1, 10}, 10000, {{1, 3}}, {{0, 1}, {1, 7}}, 0},
      {"smallest_block_that_holds_it", {4, 1, 3, 3}, 10000, {{2, 3}}, {{0, 4}, {1, 1}, {3, 3}}, 0},
      {"chain_from_the_front_when_no_block_holds_it", {2, 3}, 13000, {{0, 2}, {1, 2}}, {{1, 1}}, 0},
      {"whole_then_append", {1}, 10000, {{0, 1}, {-1, 2}}, {}, 8192},
      {"exact_fit_is_taken_whole", {2}, 8000, {{0, 2}}, {}, 0},
      // Payloads above 128 KiB are written apart from their block head; small ones with it.
      {"large_whole_then_large_append", {40}, 400000, {{0, 40}, {-1, 58}}, {}, 58 * 4096},
      {"small_whole_then_large_append", {1}, 300000, {{0, 1}, {-1, 73}}, {}, 73 * 4096},
      {"neighbours_are_one_block", {1, 2}, 10000, {{0, 3}}, {}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageBuilder builder;
    for (size_t i = 0; i < c.freeBlocks.size(); ++i) {
      builder.AddFreeBlock(c.freeBlocks[i]);
      if (!c.neighbours) builder.AddFile("\\apart" + std::to_string(i), Content(100));
    }
    builder.AddFile("\\f", {}, StoredForm::kPlain);
    const Bytes before = builder.Build();
    const testing::Layout layout = builder.GetLayout();
    WriteBytes(Path(), before);
    {
      LoadedPackage package(m_owner);
      ASSERT_NE(package.Load(Path(), false), 0u);
      ASSERT_TRUE(Write(package.fs, "\\f", Content(c.size)));
      ASSERT_TRUE(package.Unload());
    }
    const ParsedPackage parsed = ParsePackage(ReadBytes(Path()), kDefaultKey);
    const auto& entry = parsed.entries.at("\\f");
    EXPECT_TRUE(entry.content == Content(c.size));
    std::vector<std::array<uint64_t, 2>> expected;
    for (const auto& [index, sectors] : c.chain)
      expected.push_back({index < 0 ? layout.fdtOffset : layout.freeList[index][0], sectors});
    EXPECT_EQ(entry.blocks, expected);
    std::vector<std::array<uint64_t, 2>> freeAfter;
    for (const auto& [index, sectors] : c.freeAfter)
      freeAfter.push_back({layout.freeList[index][0] + (layout.freeList[index][1] - sectors) * 4096, sectors});
    EXPECT_EQ(parsed.freeList, freeAfter);
    EXPECT_EQ(parsed.fdtOffset, layout.fdtOffset + c.dataAreaGrowth);
  }
}

TEST_F(VFileSysWriteTest, DeletedBlocksAreFreedOnlyAtTheSave) {
  PackageBuilder builder;
  builder.AddDirectory("\\d");
  builder.AddFile("\\d\\old", Content(9000), testing::FileOptions{StoredForm::kPlain, 0, false, {1, 2}});
  builder.AddFreeBlock(1);
  builder.Build();
  const testing::Layout layout = builder.GetLayout();
  WriteBytes(Path(), builder.Build());
  const uint64_t oldFirst = layout.blockOffsets[0];
  const uint64_t oldSecond = layout.blockOffsets[1];
  const uint64_t freeBlock = layout.blockOffsets[2];
  {
    LoadedPackage package(m_owner);
    ASSERT_NE(package.Load(Path(), false), 0u);
    ASSERT_TRUE(package.fs.DeleteFile("\\d\\old"));
    ASSERT_TRUE(package.fs.DeleteFile("\\d"));
    ASSERT_TRUE(package.fs.CreateFile("\\new", false, 0, 0));
    ASSERT_TRUE(Write(package.fs, "\\new", Content(6000)));  // 2 sectors: the free block is too small
    ASSERT_TRUE(package.Unload());
  }
  ParsedPackage parsed = ParsePackage(ReadBytes(Path()), kDefaultKey);
  // Not the deleted file's space: the 1-sector free block, then an appended one.
  EXPECT_EQ(parsed.entries.at("\\new").blocks,
            (std::vector<std::array<uint64_t, 2>>{{freeBlock, 1}, {layout.fdtOffset, 1}}));
  // The deleted chain leads the free list, in chain order; the names stay.
  EXPECT_EQ(parsed.freeList, (std::vector<std::array<uint64_t, 2>>{{oldFirst, 1}, {oldSecond, 2}}));
  EXPECT_EQ(parsed.names, (std::vector<std::string>{"\\", "\\d", "\\d\\old", "\\new"}));
  EXPECT_EQ(parsed.entries.size(), 2u);

  // The next load reuses them first.
  {
    LoadedPackage package(m_owner);
    ASSERT_NE(package.Load(Path(), false), 0u);
    ASSERT_TRUE(package.fs.CreateFile("\\again", false, 0, 0));
    ASSERT_TRUE(Write(package.fs, "\\again", Content(100)));
    ASSERT_TRUE(package.Unload());
  }
  parsed = ParsePackage(ReadBytes(Path()), kDefaultKey);
  EXPECT_EQ(parsed.entries.at("\\again").blocks, (std::vector<std::array<uint64_t, 2>>{{oldFirst, 1}}));
  EXPECT_EQ(parsed.freeList.front(), (std::array<uint64_t, 2>{oldSecond, 2}));
}

// A path deleted and made again (a file replaced by a copy) takes the name record its
// deleted entry left, from an earlier load or this one, so that the table, which never
// shrinks, does not grow with every replacement. Only the exact spelling is taken.
TEST_F(VFileSysWriteTest, APathMadeAgainTakesTheNameRecordItsDeletedEntryLeft) {
  PackageBuilder builder;
  builder.AddDeletedName("\\gone");
  builder.AddFile("\\kept", Content(100));
  builder.AddFile("\\replaced", Content(5000));
  WriteBytes(Path(), builder.Build());
  const ParsedPackage before = ParsePackage(ReadBytes(Path()), kDefaultKey);
  {
    LoadedPackage package(m_owner);
    ASSERT_NE(package.Load(Path(), false), 0u);
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(package.fs.DeleteFile("\\replaced"));
      ASSERT_TRUE(package.fs.CreateFile("\\replaced", false, 0, 0));
      ASSERT_TRUE(Write(package.fs, "\\replaced", Content(5000, round)));
    }
    ASSERT_TRUE(package.fs.CreateFile("\\gone", false, 0, 0));
    ASSERT_TRUE(package.fs.CreateFile("\\GONE2", false, 0, 0));
    ASSERT_TRUE(package.fs.DeleteFile("\\GONE2"));
    ASSERT_TRUE(package.fs.CreateFile("\\gone2", false, 0, 0));  // another spelling: a record of its own
    ASSERT_TRUE(package.Unload());
  }
  const ParsedPackage after = ParsePackage(ReadBytes(Path()), kDefaultKey);
  std::vector<std::string> names = before.names;
  names.insert(names.end(), {"\\GONE2", "\\gone2"});
  EXPECT_EQ(after.names, names);
  EXPECT_EQ(after.entries.at("\\replaced").nameIndex, before.entries.at("\\replaced").nameIndex);
  EXPECT_TRUE(after.entries.at("\\replaced").content == Content(5000, 2));
  EXPECT_EQ(after.names.at(after.entries.at("\\gone").nameIndex), "\\gone");
  EXPECT_EQ(after.entries.size(), before.entries.size() + 2);
}

// A handle opened on a file that is then deleted reads nothing, also once a new file is
// made at its path (and takes its name record).
TEST_F(VFileSysWriteTest, AHandleOfADeletedFileDoesNotReadTheFileMadeAgainAtItsPath) {
  PackageBuilder builder;
  builder.AddFile("\\f", Content(20000, 1), StoredForm::kZlibUnits, 4096);
  WriteBytes(Path(), builder.Build());
  LoadedPackage package(m_owner);
  ASSERT_NE(package.Load(Path(), false), 0u);
  const uint32_t handle = package.fs.OpenFile("\\f");
  ASSERT_NE(handle, 0u);
  uint8_t byte = 0;
  uint32_t got = 0;
  ASSERT_TRUE(package.fs.ReadFile(handle, &byte, 1, &got));  // its unit table is now kept for the handle
  ASSERT_TRUE(package.fs.DeleteFile("\\f"));
  ASSERT_TRUE(package.fs.CreateFile("\\f", false, 1, 8192));
  ASSERT_TRUE(Write(package.fs, "\\f", Content(30000, 2)));
  EXPECT_FALSE(package.fs.ReadFile(handle, &byte, 1, &got));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_FOUND);
  EXPECT_TRUE(package.fs.CloseFile(handle));
  Bytes content;
  ASSERT_TRUE(ReadWhole(package.fs, "\\f", content));
  EXPECT_TRUE(content == Content(30000, 2));
  ASSERT_TRUE(package.Unload());
}

TEST_F(VFileSysWriteTest, EveryFormRoundTrips) {
  const struct {
    const char* path;
    uint32_t filter;
    uint32_t unit;
    Bytes content;
  } files[] = {
      {"\\plain.txt", 0, 0, Content(5000, 1)},
      {"\\plain_units.txt", 0, 4096, Content(9000, 2)},
      {"\\zlib\\one.bin", 1, 0, Content(70000, 3)},
      {"\\zlib\\units.bin", 1, 4096, Content(30000, 4)},
      {"\\zlib\\big_units.bin", 1, 65536, Content(200000, 5)},
      {"\\lzma\\one.bin", 2, 0, Content(40000, 6)},
      {"\\lzma\\units.bin", 2, 8192, Content(20000, 7)},
      {"\\lzma\\code.exe", 2, 0, X86Content(30000)},
      {"\\lzma\\\xE6\x96\x87.dat", 2, 4096, X86Content(12000)},
      {"\\tiny", 1, 4096, ToBytes("x")},
      {"\\empty", 1, 0, {}},
  };
  for (const std::string& key : {std::string(), std::string("a key of mine")}) {
    SCOPED_TRACE(key);
    const std::string path = Path(key.empty() ? "default.vfs" : "custom.vfs");
    {
      VFileSys fs(&m_owner.roots, &m_owner.files, &m_owner.caches);
      VFS_CREATE_INFO info = CreateInfo(4096, 0, 1, key);
      ASSERT_NE(fs.CreateAndLoad(path, info), 0u);
      ASSERT_TRUE(fs.CreateFile("\\zlib", true, 0, 0));
      ASSERT_TRUE(fs.CreateFile("\\lzma", true, 0, 0));
      for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        ASSERT_TRUE(fs.CreateFile(f.path, false, f.filter, f.unit));
        if (!f.content.empty()) {
          ASSERT_TRUE(Write(fs, f.path, f.content));
        }
      }
      // Written files read back before the save too.
      Bytes got;
      ASSERT_TRUE(ReadWhole(fs, "\\zlib\\units.bin", got));
      EXPECT_TRUE(got == files[3].content);
      ASSERT_TRUE(fs.Unload());
    }
    const ParsedPackage parsed = ParsePackage(ReadBytes(path), key.empty() ? kDefaultKey : key);
    EXPECT_EQ(parsed.entries.size(), std::size(files) + 3);
    std::vector<uint32_t> sortedOrder = parsed.recordOrder;  // records are in path order
    for (size_t i = 1; i < sortedOrder.size(); ++i)
      EXPECT_TRUE(FilePathLess(parsed.names[sortedOrder[i - 1]], parsed.names[sortedOrder[i]]));
    for (const auto& f : files) {
      SCOPED_TRACE(f.path);
      const auto& entry = parsed.entries.at(f.path);
      EXPECT_TRUE(entry.content == f.content);
      EXPECT_EQ(entry.fileSize, f.content.size());
      EXPECT_EQ(entry.attributes, f.filter == 0 ? VFS_ATTRIBUTE_PLAIN_FILE : VFS_ATTRIBUTE_COMPRESSED_FILE);
      EXPECT_EQ(entry.rwFilterID, f.filter);
      EXPECT_EQ(entry.unitSize, f.unit);
    }
    LoadedPackage package(m_owner);
    ASSERT_NE(package.Load(path, true, key), 0u);
    for (const auto& f : files) {
      SCOPED_TRACE(f.path);
      Bytes got;
      ASSERT_TRUE(ReadWhole(package.fs, f.path, got, 3000));
      EXPECT_TRUE(got == f.content);
    }
  }

  // Stored bytes copied between packages with different keys, without recompressing.
  LoadedPackage source(m_owner);
  ASSERT_NE(source.Load(Path("custom.vfs"), true, "a key of mine"), 0u);
  VFileSys target(&m_owner.roots, &m_owner.files, &m_owner.caches);
  ASSERT_TRUE(target.Load(Path("default.vfs"), nullptr, 0, false, nullptr));
  for (const auto& f : files) {
    if (f.content.empty()) continue;
    SCOPED_TRACE(f.path);
    VFileInfo info;
    ASSERT_TRUE(source.fs.GetFileInfo(f.path, &info));
    const std::string copy = std::string("\\copy") + std::to_string(&f - files);
    ASSERT_TRUE(target.CreateFile(copy, false, info.rwFilterID, info.compressedUnitSize));
    Buffer stored;
    ASSERT_TRUE(source.fs.ReadRawFile(f.path, stored));
    ASSERT_TRUE(target.WriteRawFile(copy, stored, info.fileSize));
  }
  ASSERT_TRUE(target.Unload());
  const ParsedPackage copied = ParsePackage(ReadBytes(Path("default.vfs")), kDefaultKey);
  for (const auto& f : files) {
    if (f.content.empty()) continue;
    EXPECT_TRUE(copied.entries.at(std::string("\\copy") + std::to_string(&f - files)).content == f.content);
  }
}

TEST_F(VFileSysWriteTest, UnchangedWriteModeLoadRewritesNothingAndDropsItsBackup) {
  PackageBuilder builder;
  builder.AddDirectory("\\d");
  builder.AddFile("\\d\\f", Content(9000), StoredForm::kZlibUnits, 4096);
  builder.AddDeletedName("\\d\\gone");
  builder.AddFreeBlock(2);
  builder.AddFreeBlock(1);
  const Bytes package = builder.Build();
  WriteBytes(Path(), package);
  {
    LoadedPackage loaded(m_owner);
    ASSERT_NE(loaded.Load(Path(), false), 0u);
    // The backup holds the metadata as loaded: exactly what the format describes.
    EXPECT_TRUE(ReadBytes(BackupPath()) == builder.BuildBackup(true));
    ASSERT_TRUE(loaded.fs.UpdateKey(nullptr, 0));  // the key it has: no change
    ASSERT_TRUE(loaded.fs.UpdateKey(DefaultKey(), kDefaultKeySize));
    ASSERT_TRUE(loaded.Unload());
  }
  EXPECT_TRUE(ReadBytes(Path()) == package);
  EXPECT_FALSE(PathExists(BackupPath()));

  // A reader leaves a backup it did not write alone.
  WriteBytes(BackupPath(), builder.BuildBackup(true));
  {
    LoadedPackage loaded(m_owner);
    ASSERT_NE(loaded.Load(Path(), true), 0u);
    ASSERT_TRUE(loaded.Unload());
  }
  EXPECT_TRUE(PathExists(BackupPath()));
}

TEST_F(VFileSysWriteTest, UpdateKeyReencryptsTheFileTableOnly) {
  PackageBuilder builder;
  const Bytes content = Content(20000);
  builder.AddFile("\\f", content, StoredForm::kLzmaUnits, 8192);
  const Bytes before = builder.Build();
  WriteBytes(Path(), before);
  {
    LoadedPackage loaded(m_owner);
    ASSERT_NE(loaded.Load(Path(), false), 0u);
    SetLastError(0);
    EXPECT_FALSE(loaded.fs.UpdateKey(std::string(33, 'k').data(), 33));
    EXPECT_EQ(GetLastError(), VFS_ERROR_INVALID_ARGUMENT);
    ASSERT_TRUE(loaded.fs.UpdateKey("new key", 7));
    ASSERT_TRUE(loaded.Unload());
  }
  const ParsedPackage parsed = ParsePackage(ReadBytes(Path()), "new key");
  EXPECT_EQ(parsed.keyHash, testing::Md5("new key"));
  EXPECT_TRUE(parsed.entries.at("\\f").content == content);
  // The data blocks did not move or change.
  const ParsedPackage old = ParsePackage(before, kDefaultKey);
  EXPECT_EQ(parsed.entries.at("\\f").blocks, old.entries.at("\\f").blocks);

  LoadedPackage loaded(m_owner);
  SetLastError(0);
  EXPECT_EQ(loaded.Load(Path()), 0u);
  EXPECT_EQ(GetLastError(), VFS_ERROR_WRONG_KEY);
  ASSERT_NE(loaded.Load(Path(), true, "new key"), 0u);
  Bytes got;
  ASSERT_TRUE(ReadWhole(loaded.fs, "\\f", got));
  EXPECT_TRUE(got == content);
}

// Fails every write of more than one block head's worth of bytes while armed.
struct FailingWrites {
  FailingWrites() {
    port::CurrentFileCalls().write = [](port::File* f, const void* b, uint32_t s, uint32_t* w) {
      if (s > 16) {
        *w = 0;
        return false;
      }
      return port::DefaultFileCalls().write(f, b, s, w);
    };
  }
  ~FailingWrites() { port::CurrentFileCalls() = port::DefaultFileCalls(); }
};

TEST_F(VFileSysWriteTest, SpaceOfAFailedWriteIsFreeAfterTheSave) {
  PackageBuilder builder;
  builder.AddFreeBlock(1);
  builder.AddFile("\\f", {}, StoredForm::kPlain);
  builder.Build();
  const testing::Layout layout = builder.GetLayout();
  WriteBytes(Path(), builder.Build());
  // Large enough that its appended block is written at once (not gathered).
  const uint32_t size = 1536 * 1024;
  const uint64_t appended = SectorsForPayload(size - 4080, 4096);
  {
    LoadedPackage loaded(m_owner);
    ASSERT_NE(loaded.Load(Path(), false), 0u);
    {
      FailingWrites failing;
      SetLastError(0);
      EXPECT_FALSE(Write(loaded.fs, "\\f", Content(size)));  // the free block, then one appended
      EXPECT_EQ(GetLastError(), VFS_ERROR_WRITE);
    }
    ASSERT_TRUE(Write(loaded.fs, "\\f", Content(100)));  // the file is still without data
    ASSERT_TRUE(loaded.Unload());
  }
  const ParsedPackage parsed = ParsePackage(ReadBytes(Path()), kDefaultKey);
  // The failed write's blocks lead the free list; the retry took new space.
  EXPECT_EQ(parsed.freeList,
            (std::vector<std::array<uint64_t, 2>>{{layout.freeList[0][0], 1}, {layout.fdtOffset, appended}}));
  EXPECT_EQ(parsed.entries.at("\\f").blocks,
            (std::vector<std::array<uint64_t, 2>>{{layout.fdtOffset + appended * 4096, 1}}));
  EXPECT_TRUE(parsed.entries.at("\\f").content == Content(100));
}

// Records the order of writes, flushes and truncations, with the position of a seek.
class CallLog {
 public:
  CallLog() {
    s_log = &m_events;
    port::FileCalls& calls = port::CurrentFileCalls();
    calls.seek = [](port::File* f, int64_t d, port::SeekOrigin o) {
      s_log->push_back("seek " + std::to_string(d));
      return port::DefaultFileCalls().seek(f, d, o);
    };
    calls.write = [](port::File* f, const void* b, uint32_t s, uint32_t* w) {
      s_log->push_back(s == 1 ? "write flag " + std::to_string(*static_cast<const uint8_t*>(b)) : "write");
      return port::DefaultFileCalls().write(f, b, s, w);
    };
    calls.flush = [](port::File* f) {
      s_log->push_back("flush");
      return port::DefaultFileCalls().flush(f);
    };
    calls.truncate = [](port::File* f) {
      s_log->push_back("truncate");
      return port::DefaultFileCalls().truncate(f);
    };
  }
  ~CallLog() { port::CurrentFileCalls() = port::DefaultFileCalls(); }
  std::vector<std::string> Take() { return std::exchange(m_events, {}); }

 private:
  static inline std::vector<std::string>* s_log = nullptr;
  std::vector<std::string> m_events;
};

TEST_F(VFileSysWriteTest, DirtyFlagsReachTheDiskAfterWhatTheyVouchFor) {
  PackageBuilder builder;
  builder.AddFile("\\f", {}, StoredForm::kPlain);
  WriteBytes(Path(), builder.Build());
  CallLog log;
  LoadedPackage loaded(m_owner);
  ASSERT_NE(loaded.Load(Path(), false), 0u);
  // The backup: flag 1 first, its content, flushed, then flag 0 (flushed). (The load's
  // reads before it move no data.)
  std::vector<std::string> load = log.Take();
  load.erase(load.begin(), std::find(load.begin(), load.end(), "seek 89"));
  EXPECT_EQ(load, (std::vector<std::string>{"seek 89", "write flag 1", "flush", "seek 0", "write", "seek " +
                                                      std::to_string(ReadBytes(BackupPath()).size()),
                                                  "truncate", "flush", "seek 89", "write flag 0", "flush"}));
  ASSERT_TRUE(Write(loaded.fs, "\\f", Content(100)));
  // The package's flag is on disk before the first block, which is gathered with the
  // blocks that follow it and written at the latest when the package is saved.
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"seek 89", "write flag 1", "flush"}));
  ASSERT_TRUE(loaded.Unload());
  const std::vector<std::string> save = log.Take();
  ASSERT_GE(save.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(save.begin(), save.begin() + 2), (std::vector<std::string>{"seek 4096", "write"}));
  // ... header, tables and truncation, then a flush before flag 0 is written and flushed.
  EXPECT_EQ(std::vector<std::string>(save.end() - 5, save.end()),
            (std::vector<std::string>{"truncate", "flush", "seek 89", "write flag 0", "flush"}));
  EXPECT_EQ(std::count(save.begin(), save.end(), "write flag 1"), 0);  // already set by the block write
}

// Blocks of files written one after another lie one after another: they reach the file
// in a few large writes rather than one write each.
TEST_F(VFileSysWriteTest, ConsecutiveBlocksAreWrittenTogether) {
  PackageBuilder builder;
  WriteBytes(Path(), builder.Build());
  LoadedPackage loaded(m_owner);
  ASSERT_NE(loaded.Load(Path(), false), 0u);
  CallLog log;
  for (int i = 0; i < 40; ++i) {
    const std::string path = "\\f" + std::to_string(i);
    ASSERT_TRUE(loaded.fs.CreateFile(path, false, 0, 0));
    ASSERT_TRUE(Write(loaded.fs, path, Content(100 + i, i)));
  }
  ASSERT_TRUE(loaded.Unload());
  const std::vector<std::string> events = log.Take();
  // The dirty flag twice, the blocks, the header and the two tables.
  EXPECT_LE(std::count(events.begin(), events.end(), "write"), 4);
  LoadedPackage again(m_owner);
  ASSERT_NE(again.Load(Path()), 0u);
  for (int i = 0; i < 40; ++i) {
    Bytes got;
    ASSERT_TRUE(ReadWhole(again.fs, "\\f" + std::to_string(i), got));
    EXPECT_TRUE(got == Content(100 + i, i)) << i;
  }
}

// Flushes of the package file that run on another thread than the writer's: the early
// flushes. With failEarly they fail (the writer's own flushes go on succeeding).
class EarlyFlushWatch {
 public:
  explicit EarlyFlushWatch(bool failEarly) {
    s_writer = std::this_thread::get_id();
    s_failEarly = failEarly;
    s_early = 0;
    port::CurrentFileCalls().flush = [](port::File* f) {
      if (std::this_thread::get_id() == s_writer) return port::DefaultFileCalls().flush(f);
      ++s_early;
      return !s_failEarly && port::DefaultFileCalls().flush(f);
    };
  }
  ~EarlyFlushWatch() { port::CurrentFileCalls() = port::DefaultFileCalls(); }
  int EarlyFlushes() const { return s_early; }

 private:
  static inline std::thread::id s_writer;
  static inline std::atomic<bool> s_failEarly = false;
  static inline std::atomic<int> s_early = 0;
};

// Past 32 MiB of written data the package file is flushed along the way, on a thread of
// its own. A failed early flush fails the save even when the save's own flush succeeds
// (the write-back error may have been reported to the early one alone), and the next
// load puts the package back as it was loaded.
TEST_F(VFileSysWriteTest, LargeWritesAreFlushedEarlyAndAFailedEarlyFlushFailsTheSave) {
  const Bytes first = Content(20u << 20, 1);
  const Bytes second = Content(20u << 20, 2);
  for (const bool failEarly : {false, true}) {
    SCOPED_TRACE(failEarly ? "failing" : "succeeding");
    PackageBuilder builder;
    builder.AddFile("\\kept", Content(100, 3), StoredForm::kPlain);
    WriteBytes(Path(), builder.Build());
    {
      EarlyFlushWatch watch(failEarly);
      LoadedPackage loaded(m_owner);
      ASSERT_NE(loaded.Load(Path(), false), 0u);
      for (const auto& [path, content] : {std::pair{"\\a", &first}, std::pair{"\\b", &second}}) {
        ASSERT_TRUE(loaded.fs.CreateFile(path, false, 0, 0));
        ASSERT_TRUE(Write(loaded.fs, path, *content));
      }
      SetLastError(0);
      EXPECT_EQ(loaded.Unload(), !failEarly);
      EXPECT_EQ(GetLastError(), failEarly ? uint32_t{VFS_ERROR_FLUSH} : 0u);
      EXPECT_EQ(watch.EarlyFlushes(), 1);
      EXPECT_EQ(std::filesystem::exists(BackupPath()), failEarly);
    }
    LoadedPackage again(m_owner);
    SetLastError(0);
    ASSERT_NE(again.Load(Path()), 0u);
    EXPECT_EQ(GetLastError(), failEarly ? uint32_t{VFS_ERROR_REPAIRED} : 0u);
    Bytes got;
    ASSERT_TRUE(ReadWhole(again.fs, "\\kept", got));
    EXPECT_TRUE(got == Content(100, 3));
    EXPECT_EQ(again.fs.FileExists("\\a"), !failEarly);
    if (!failEarly) {
      ASSERT_TRUE(ReadWhole(again.fs, "\\b", got));
      EXPECT_TRUE(got == second);
    }
    ASSERT_TRUE(again.Unload());
  }
}

// Copies between packages move stored bytes unchanged: large files from package file to
// package file inside the system, small ones through memory with the other block writes.
// Blocks on either side may be several, and the source may hold writes that have not
// reached its file yet.
TEST_F(VFileSysWriteTest, RawCopiesMoveStoredBytesBetweenPackageFiles) {
  CopyRangeCounter counter;
  const Bytes big = Content(1536 * 1024, 1);
  PackageBuilder sourceBuilder;
  sourceBuilder.AddFile("\\big", big, {StoredForm::kPlain, 0, false, {100, 300}});
  sourceBuilder.AddFile("\\small", Content(5000, 2), {StoredForm::kZlib});
  sourceBuilder.AddFile("\\chained", Content(20000, 5), {StoredForm::kPlain, 0, false, {2, 1, 3}});
  WriteBytes(Path("source.vfs"), sourceBuilder.Build());
  PackageBuilder targetBuilder;
  for (uint32_t sectors : {1, 2, 3, 4}) {  // none holds a copied file whole
    targetBuilder.AddFreeBlock(sectors);
    targetBuilder.AddFile("\\apart" + std::to_string(sectors), Content(100));
  }
  WriteBytes(Path("target.vfs"), targetBuilder.Build());

  LoadedPackage source(m_owner);
  ASSERT_NE(source.Load(Path("source.vfs"), false), 0u);
  ASSERT_TRUE(source.fs.CreateFile("\\fresh", false, 0, 0));
  ASSERT_TRUE(Write(source.fs, "\\fresh", Content(3000, 3)));  // gathered, not yet in the file
  LoadedPackage target(m_owner);
  ASSERT_NE(target.Load(Path("target.vfs"), false), 0u);
  ASSERT_TRUE(target.fs.CreateFile("\\before", false, 0, 0));
  ASSERT_TRUE(Write(target.fs, "\\before", Content(700, 4)));  // gathered before the copies, in the 1-sector block
  ASSERT_TRUE(CopyRaw(source.fs, "\\chained", target.fs, "\\chained"));  // three blocks into the 2- and 3-sector ones
  ASSERT_TRUE(CopyRaw(source.fs, "\\big", target.fs, "\\big"));  // the 4-sector block, then an appended one
  ASSERT_TRUE(CopyRaw(source.fs, "\\small", target.fs, "\\small"));
  ASSERT_TRUE(CopyRaw(source.fs, "\\fresh", target.fs, "\\fresh"));
  ASSERT_TRUE(CopyRaw(source.fs, "\\big", source.fs, "\\big2"));  // inside one package
  ASSERT_TRUE(CopyRaw(source.fs, "\\chained", source.fs, "\\chained2"));
  EXPECT_GE(counter.calls, 2);
  ASSERT_TRUE(target.Unload());
  ASSERT_TRUE(source.Unload());

  const ParsedPackage copied = ParsePackage(ReadBytes(Path("target.vfs")), kDefaultKey);
  EXPECT_TRUE(copied.entries.at("\\big").content == big);
  EXPECT_EQ(copied.entries.at("\\big").blocks.size(), 2u);
  EXPECT_TRUE(copied.entries.at("\\small").content == Content(5000, 2));
  EXPECT_TRUE(copied.entries.at("\\fresh").content == Content(3000, 3));
  EXPECT_TRUE(copied.entries.at("\\before").content == Content(700, 4));
  EXPECT_TRUE(copied.entries.at("\\chained").content == Content(20000, 5));
  EXPECT_EQ(copied.entries.at("\\chained").blocks.size(), 2u);
  const ParsedPackage original = ParsePackage(ReadBytes(Path("source.vfs")), kDefaultKey);
  EXPECT_TRUE(original.entries.at("\\big2").content == big);
  EXPECT_TRUE(original.entries.at("\\chained2").content == Content(20000, 5));
}

// A package read from inside a zip archive is no file of its own: its stored bytes are
// read and written.
TEST_F(VFileSysWriteTest, RawCopiesOutOfAZipArchiveGoThroughMemory) {
  CopyRangeCounter counter;
  const Bytes big = Content(1536 * 1024, 1);
  PackageBuilder sourceBuilder;
  sourceBuilder.AddFile("\\big", big, {StoredForm::kPlain});
  const Bytes package = sourceBuilder.Build();
  testing::MakeZip(Path("source.zip"), {{"inner.vfs", std::string(package.begin(), package.end()), 0}});
  WriteBytes(Path("target.vfs"), PackageBuilder().Build());
  {
    LoadedPackage source(m_owner);
    ASSERT_NE(source.Load(Path("source.zip") + ":inner.vfs"), 0u);
    LoadedPackage target(m_owner);
    ASSERT_NE(target.Load(Path("target.vfs"), false), 0u);
    ASSERT_TRUE(CopyRaw(source.fs, "\\big", target.fs, "\\big"));
    ASSERT_TRUE(target.Unload());
  }
  EXPECT_EQ(counter.calls, 0);
  EXPECT_TRUE(ParsePackage(ReadBytes(Path("target.vfs")), kDefaultKey).entries.at("\\big").content == big);
}

// A copy the system fails fails the write (6); the file stays without data and its
// blocks are free after the save.
TEST_F(VFileSysWriteTest, RawCopyTheSystemFailsLeavesTheFileWithoutData) {
  const Bytes big = Content(1536 * 1024, 1);
  PackageBuilder builder;
  builder.AddFile("\\big", big, {StoredForm::kPlain});
  WriteBytes(Path(), builder.Build());
  {
    LoadedPackage loaded(m_owner);
    ASSERT_NE(loaded.Load(Path(), false), 0u);
    {
      CopyRangeCounter failing(true);
      SetLastError(0);
      EXPECT_FALSE(CopyRaw(loaded.fs, "\\big", loaded.fs, "\\copy"));
      EXPECT_EQ(GetLastError(), VFS_ERROR_WRITE);
    }
    ASSERT_TRUE(loaded.Unload());
  }
  const ParsedPackage parsed = ParsePackage(ReadBytes(Path()), kDefaultKey);
  EXPECT_EQ(parsed.entries.at("\\copy").savedSize, 0u);
  EXPECT_EQ(parsed.freeList.size(), 1u);
  EXPECT_TRUE(parsed.entries.at("\\big").content == big);
}

}  // namespace
}  // namespace kyrrel
