// Access-sequence files and the package rebuild: ReadBinFile's checks, SequenceVFS and
// SequencePackage on packages made byte for byte by the test builder, checked with the
// independent package reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "io_test_support.h"
#include "port/file.h"
#include "port/module.h"
#include "sequence_test_support.h"
#include "sequencefile.h"
#include "sequencepackage.h"
#include "vfs_def.h"
#include "vfs_format.h"
#include "vfshelper.h"

namespace kyrrel::testing {
namespace {

namespace fs = std::filesystem;

// Builds small packages in memory, writes them to a scratch directory, rebuilds them from a list
// of recorded file accesses and compares the package before and after. A typical test parses the
// package first, turns chosen files into name table indexes, stores those under the package's uuid
// with SequenceBytes, calls SequencePackages and parses the same path again. ContentDifference and
// OrderProblem then judge the pair, an empty string meaning nothing is wrong. The uuid links the
// steps: a group applies only to the package carrying it, and a successful rebuild changes it, so
// a test that rebuilds repeatedly must restore the original bytes.
const Uuid kUuidA = {0xA1, 0xA2};
const Uuid kUuidB = {0xB1, 0xB2};

// Looks for text anywhere inside a captured line, so callers may leave out the level prefix or the
// path in front of a message. It says nothing about how often or in which order lines appeared.
bool HasLine(const CapturedOutput& output, const std::string& text) {
  const std::vector<std::string> lines = output.Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(ReadBinFile, ReadsEveryGroupAndRefusesFilesThatDoNotEndAfterOne) {
  ScratchDir scratch;
  const std::string path = scratch.Path("sequence.bin");
  // Three groups despite the name, one of them without indexes. After 4 magic bytes each group
  // takes 16 uuid bytes, 4 count bytes and 4 per index: 4 + 32 + 20 + 24 = 80 bytes. The cut cases
  // below depend on this layout.
  const Bytes twoGroups = SequenceBytes({{kUuidA, {3, 1, 2}}, {kUuidB, {}}, {kUuidA, {7}}});
  Bytes countOverflow = SequenceBytes({{kUuidA, {}}});
  // Bytes 20 to 23 are the count: 4 magic bytes and 16 uuid bytes come before it.
  countOverflow[20] = 1;  // N = 0x40000001: 4 x N is 4 in 32 bits
  countOverflow[23] = 0x40;
  // Supplies exactly the 4 bytes that a wrapped 32-bit product would ask for. A reader computing 4
  // x N in 32 bits would therefore accept the file, and the case would catch it.
  PutLe32(countOverflow, 9);
  Bytes oneByteMore = twoGroups;
  oneByteMore.push_back(0);
  struct Case {
    const char* name;
    std::optional<Bytes> file;  // none: no file at all
    const char* message;        // null: success
    size_t groups;
  };
  // The cuts sit one byte short of a boundary: 19 of the 20 head bytes, then 3 of the last index's
  // 4 bytes. The extra byte after the last group is the opposite edge, too short to be another
  // group head.
  const Case cases[] = {
      {"missing", std::nullopt, "打开失败", 0},
      {"empty", Bytes{}, "文件长度为0", 0},
      {"three bytes", ToBytes("DAT"), "校验失败", 0},
      {"other magic", ToBytes("DATE"), "校验失败", 0},
      {"magic alone", ToBytes("DATA"), nullptr, 0},
      {"groups, same uuid twice", twoGroups, nullptr, 3},
      {"group head cut", Bytes(twoGroups.begin(), twoGroups.begin() + 4 + 19), "解析失败", 0},
      {"indexes cut", Bytes(twoGroups.begin(), twoGroups.end() - 1), "解析失败", 0},
      {"a byte after the last group", oneByteMore, "解析失败", 0},
      {"count whose 4 x N overflows 32 bits", countOverflow, "解析失败", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes a case without file contents really run without a file, wherever it stands in the
    // table.
    fs::remove(path);
    if (c.file) WriteBytes(path, *c.file);
    CapturedOutput output;
    std::vector<tagFileSequence> list(1);  // appended to, and left alone on failure
    EXPECT_EQ(ReadBinFile(path.c_str(), list), c.message == nullptr);
    // In the "indexes cut" case two complete groups precede the broken one, and the size must
    // still be 1: groups read before the error may not reach the caller's list.
    ASSERT_EQ(list.size(), 1 + c.groups);
    if (c.message != nullptr) {
      EXPECT_TRUE(HasLine(output, std::string("ReadBinFile() 二进制文件：") + path + "，" + c.message));
    }
  }
  std::vector<tagFileSequence> list;
  // The last case left its overflowing count at this path, so the good file has to be written
  // again.
  WriteBytes(path, twoGroups);
  ASSERT_TRUE(ReadBinFile(path.c_str(), list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].uuid, kUuidA);
  EXPECT_EQ(list[0].fileIndexes, (std::vector<uint32_t>{3, 1, 2}));
  // fileIndexes keeps the recorded order 3, 1, 2, while indexSet holds the same indexes sorted for
  // lookup.
  EXPECT_EQ(list[0].indexSet, (std::set<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(list[1].fileIndexes.empty());
  // The second group for kUuidA stays an entry of its own; groups with equal uuids are not merged.
  EXPECT_EQ(list[2].fileIndexes, (std::vector<uint32_t>{7}));
  EXPECT_FALSE(ReadBinFile(nullptr, list));
}

class SequenceVFSTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = scratch_.Path(name);
    WriteBytes(path, bytes);
    return path;
  }
  // The reader throws on malformed bytes, so a damaged package fails the test here, before the
  // contents are compared.
  ParsedPackage Parse(const std::string& path, const std::string& key = "mixed key") {
    return ParsePackage(ReadBytes(path), key);
  }
  // Nothing of the rebuild may stay next to the package.
  void ExpectNoLeftovers(const std::string& path) {
    // The package and its .new file each have a backup path of their own, which makes three names
    // to check.
    EXPECT_FALSE(fs::exists(path + ".new"));
    EXPECT_FALSE(fs::exists(GetBackupPath(path + ".new")));
    EXPECT_FALSE(fs::exists(GetBackupPath(path)));
  }

  ScratchDir scratch_;
};

TEST_F(SequenceVFSTest, RefusesMissingArgumentsAndUnreadableSequenceFiles) {
  // x.vfs is not created, since each call here has to fail before a package is needed.
  const SequenceItem item = Item(scratch_.Path("x.vfs"));
  // A file with no groups is valid to ReadBinFile, so the cases using it can fail only through
  // their items or count.
  const std::string sequence = Write("s.bin", SequenceBytes({}));
  struct Case {
    const char* path;
    const SequenceItem* items;
    uint32_t count;
  };
  for (const Case& c : {Case{nullptr, &item, 1}, Case{sequence.c_str(), nullptr, 1}, Case{sequence.c_str(), &item, 0}}) {
    CapturedOutput output;
    // Clears the code left by the previous case, which would otherwise satisfy the check below by
    // itself.
    SetLastError(0);
    EXPECT_FALSE(SequencePackages(c.path, c.items, c.count));
    EXPECT_EQ(GetLastError(), VFS_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(HasLine(output, "[VFS][ERROR]SequenceVFS() 无效参数"));
  }
  const std::string missing = scratch_.Path("none.bin");
  EXPECT_FALSE(SequencePackages(missing.c_str(), &item, 1));
}

// Two items of which only the second has a group: the second is rebuilt, the first is
// left byte for byte as it was, and the export reports success.
TEST_F(SequenceVFSTest, RebuildsThePackagesThatHaveAGroup) {
  MixedPackage a("mixed key", kUuidA);
  MixedPackage b("mixed key", kUuidB);
  const Bytes aBytes = a.builder.Build();
  const std::string aPath = Write("a.vfs", aBytes);
  const std::string bPath = Write("b.vfs", b.builder.Build());
  // Must be parsed before the rebuild, which replaces the file at this path.
  const ParsedPackage bBefore = Parse(bPath);
  // Groups hold name table indexes, not paths. files[7] is \g.bin and files[0] is \art\a.bin, the
  // order expected below.
  const std::string sequence =
      Write("s.bin", SequenceBytes({{kUuidB, {b.builder.NameIndex(b.files[7]), b.builder.NameIndex(b.files[0])}}}));
  const SequenceItem items[] = {Item(aPath, "mixed key"), Item(bPath, "mixed key")};
  CapturedOutput output;
  ASSERT_TRUE(SequencePackages(sequence.c_str(), items, 2));
  EXPECT_TRUE(HasLine(output, "SequenceVFS() vfs包：" + aPath + "，未找到对应序列化信息"));
  EXPECT_TRUE(HasLine(output, "[VFS][TRACE]SequenceVFS() vfs包：" + bPath + "，序列化成功"));
  EXPECT_EQ(ReadBytes(aPath), aBytes);
  const ParsedPackage bAfter = Parse(bPath);
  EXPECT_EQ(ContentDifference(bBefore, bAfter), "");
  EXPECT_EQ(OrderProblem(bAfter, {"\\g.bin", "\\art\\a.bin"}), "");
  EXPECT_NE(bAfter.uuid, bBefore.uuid);  // a new package: earlier recordings no longer match it
  ExpectNoLeftovers(aPath);
  ExpectNoLeftovers(bPath);
}

// The property: whatever order is recorded (repeats and indexes without a live file
// included), the rebuilt package holds the same contents under the same key and
// settings, with the recorded files first in recorded order, each in one block.
TEST_F(SequenceVFSTest, RebuiltPackageKeepsItsContentsWithRecordedFilesFirst) {
  // A fixed seed, so a failing round can be run again with the same draws.
  std::mt19937 random(20260214);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    MixedPackage package("key " + std::to_string(round), kUuidA);
    const std::string key = package.builder.Key();
    const std::string path = Write("p" + std::to_string(round) + ".vfs", package.builder.Build());
    const ParsedPackage before = Parse(path, key);
    std::vector<EntryId> order = package.files;
    std::shuffle(order.begin(), order.end(), random);
    // Keeps between one file and all of them. With 8 files a draw of 13 gives 1 + 13 % 8 = 6,
    // leaving two files unrecorded whose contents must survive as well.
    order.resize(1 + random() % order.size());
    std::vector<uint32_t> indexes;
    std::vector<std::string> recorded;
    for (const EntryId file : order) {
      indexes.push_back(package.builder.NameIndex(file));
      recorded.push_back(before.names[package.builder.NameIndex(file)]);
      // Goes into indexes only, as do the three kinds of filler below: recorded lists each file
      // once, at its first access. The index repeated may itself be filler from an earlier pass.
      if (random() % 4 == 0) indexes.push_back(indexes[random() % indexes.size()]);  // a repeat
      if (random() % 5 == 0) indexes.push_back(package.deletedIndex);
      if (random() % 5 == 0) indexes.push_back(package.builder.NameIndex(package.folder));
      if (random() % 5 == 0) indexes.push_back(100000);
    }
    const std::string sequence = Write("s.bin", SequenceBytes({{kUuidA, indexes}}));
    const SequenceItem item = Item(path, key);
    ASSERT_TRUE(SequencePackages(sequence.c_str(), &item, 1));
    const ParsedPackage after = Parse(path, key);
    EXPECT_EQ(ContentDifference(before, after), "");
    EXPECT_EQ(OrderProblem(after, recorded), "");
    EXPECT_EQ(after.dirtyFlag, 0);
    // The builder's package has deleted names, but the rebuilt one must have no free blocks
    // listed.
    EXPECT_TRUE(after.freeList.empty());
    ExpectNoLeftovers(path);
  }
}

// The whole flow of a program: files opened through a mount are recorded, written as a
// sequence file, and the package rebuilt from it through the loaded library's export.
TEST_F(SequenceVFSTest, RecordedAccessesRebuildThroughTheExport) {
  MixedPackage package("mixed key", kUuidA);
  const std::string path = Write("p.vfs", package.builder.Build());
  const ParsedPackage before = Parse(path);
  // \f.txt is opened twice, so the recording flow meets a repeated access too.
  const std::vector<std::string> opened = {"\\data\\deep\\e.lzu", "\\f.txt", "\\art\\c.zu", "\\f.txt"};
  const std::string sequence = scratch_.Path("recorded.bin");
  {
    VFSHelper vfs;
    ASSERT_TRUE(vfs.Init(1 << 20));
    ASSERT_NE(vfs.Mount(path.c_str(), "\\m", "mixed key", 9, true), 0u);
    // Nothing is read from the files: opening one has to be enough to record it.
    for (const std::string& file : opened) vfs.CloseFile(vfs.OpenFile(("\\m" + file).c_str()));
    ASSERT_TRUE(vfs.OutputSequenceFile(sequence.c_str()));
  }
  port::Module library;
  ASSERT_TRUE(library.Load(KYRREL_LIBRARY_PATH)) << library.Error();
  // The cast checks nothing, so SequenceVFSFunc must match the export's real signature. The
  // pointer is good only while the library is loaded, so library has to stay in scope until the
  // call is done.
  const auto sequenceVfs = reinterpret_cast<SequenceVFSFunc>(library.Symbol("SequenceVFS"));
  ASSERT_NE(sequenceVfs, nullptr);
  const SequenceItem item = Item(path, "mixed key");
  ASSERT_TRUE(sequenceVfs(sequence.c_str(), &item, 1));
  const ParsedPackage after = Parse(path);
  EXPECT_EQ(ContentDifference(before, after), "");
  EXPECT_EQ(OrderProblem(after, opened), "");
}

TEST_F(SequenceVFSTest, IndexesWithoutALiveFileAreSkippedWithATraceLine) {
  MixedPackage package("mixed key", kUuidA);
  // \f.txt deleted and made again: its old name record names no live entry any more.
  const uint32_t oldFIndex = package.builder.NameIndex(package.files[6]);
  package.builder.DamageRecord(package.files[6]).nameIndex = package.deletedIndex + 1;
  package.builder.AddDeletedName("\\f.txt");
  // Two indexes now carry the name \f.txt: oldFIndex, and deletedIndex + 1, which the file's
  // record holds. The rebuild has to decide by index, because matching by path would wrongly find
  // a live file for oldFIndex.
  const std::string path = Write("p.vfs", package.builder.Build());
  const ParsedPackage before = Parse(path);
  const uint32_t folder = package.builder.NameIndex(package.folder);
  // Four indexes that lead to no file come before the one that does, \art\b.z.
  const std::string sequence = Write(
      "s.bin", SequenceBytes({{kUuidA, {package.deletedIndex, folder, 99999, oldFIndex, package.builder.NameIndex(package.files[1])}}}));
  const SequenceItem item = Item(path, "mixed key");
  CapturedOutput output;
  ASSERT_TRUE(SequencePackages(sequence.c_str(), &item, 1));
  const std::string prefix = "[VFS][TRACE]SequenceVFS() vfs包：" + path + "，文件索引";
  EXPECT_TRUE(HasLine(output, prefix + std::to_string(package.deletedIndex) + "没有对应的文件，跳过"));
  EXPECT_TRUE(HasLine(output, prefix + "99999没有对应的文件，跳过"));
  EXPECT_TRUE(HasLine(output, prefix + std::to_string(oldFIndex) + "没有对应的文件，跳过"));
  // A folder does have a live entry, so it gets a message of its own that names the directory.
  EXPECT_TRUE(HasLine(output, prefix + std::to_string(folder) + "对应目录\\art，跳过"));
  const ParsedPackage after = Parse(path);
  EXPECT_EQ(ContentDifference(before, after), "");
  // The skipped indexes take up no place: the only usable one still puts its file at the lowest
  // offset.
  EXPECT_EQ(FilesByOffset(after).front(), "\\art\\b.z");
}

// A malformed item fails on its own (an error line, last error 1); the next is rebuilt.
TEST_F(SequenceVFSTest, MalformedItemsFailAndTheOthersProceed) {
  MixedPackage package("mixed key", kUuidA);
  const Bytes bytes = package.builder.Build();
  const std::string path = scratch_.Path("p.vfs");
  const std::string sequence = Write("s.bin", SequenceBytes({{kUuidA, {package.builder.NameIndex(package.files[7])}}}));
  SequenceItem noTerminator = Item(path, "mixed key");
  // Overwrites the path Item stored, terminator included, leaving none in the whole array.
  std::fill(std::begin(noTerminator.vfsPath), std::end(noTerminator.vfsPath), 'x');
  SequenceItem longKey = Item(path, "mixed key");
  // One byte more than the 32 that an AES-256 key can hold.
  longKey.keySize = 33;
  struct Case {
    const char* name;
    SequenceItem item;
    const char* message;
  };
  const Case cases[] = {
      {"no terminator in 512 bytes", noTerminator, "SequenceVFS() vfs包路径无效（为空或512字节内没有结束符）"},
      {"empty path", Item(""), "SequenceVFS() vfs包路径无效（为空或512字节内没有结束符）"},
      {"key of 33 bytes", longKey, "，密钥长度33无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, bytes);  // each rebuild gives the package a new uuid
    VFSHelper instance;
    ASSERT_TRUE(instance.Init(1 << 20));
    std::vector<tagFileSequence> list;
    ASSERT_TRUE(ReadBinFile(sequence.c_str(), list));
    CapturedOutput output;
    SetLastError(0);
    // Called directly on one item, because the batch call below returns true in spite of the bad
    // item and would hide this result.
    EXPECT_FALSE(SequencePackage(instance, c.item, list));
    EXPECT_EQ(GetLastError(), VFS_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(HasLine(output, c.message));
    const SequenceItem items[] = {c.item, Item(path, "mixed key")};
    // One rebuilt package is enough for success here. When the only item fails, as with a package
    // held by a writer, the same call returns false.
    EXPECT_TRUE(SequencePackages(sequence.c_str(), items, 2));
  }
}

// While another writer holds the package, the rebuild leaves it alone; afterwards it works.
TEST_F(SequenceVFSTest, PackageHeldByAnotherWriterIsLeftAlone) {
  MixedPackage package("mixed key", kUuidA);
  const Bytes bytes = package.builder.Build();
  const std::string path = Write("p.vfs", bytes);
  const std::string sequence = Write("s.bin", SequenceBytes({{kUuidA, {package.builder.NameIndex(package.files[7])}}}));
  const SequenceItem item = Item(path, "mixed key");
  {
    VFSHelper writer;
    ASSERT_TRUE(writer.Init(1 << 20));
    // The last argument false mounts for writing, which is what makes the rebuild refuse; the
    // recording test mounts with true.
    ASSERT_NE(writer.Mount(path.c_str(), "\\w", "mixed key", 9, false), 0u);
    CapturedOutput output;
    EXPECT_FALSE(SequencePackages(sequence.c_str(), &item, 1));
    EXPECT_EQ(GetLastError(), VFS_ERROR_OPEN_FILE);
    EXPECT_TRUE(HasLine(output, "SequenceVFS() vfs包：" + path + "，正被其他程序以写方式打开，不能重建"));
    // Equal to the bytes first written, so neither the writer's mount nor the refused rebuild
    // changed the file. Its uuid therefore still matches the sequence file for the second attempt.
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_FALSE(fs::exists(path + ".new"));
  }
  EXPECT_TRUE(SequencePackages(sequence.c_str(), &item, 1));
}

// A replacement that fails leaves the old package as it was and removes the new one.
TEST_F(SequenceVFSTest, FailedReplacementKeepsTheOldPackage) {
  MixedPackage package("mixed key", kUuidA);
  const Bytes bytes = package.builder.Build();
  const std::string path = Write("p.vfs", bytes);
  const std::string sequence = Write("s.bin", SequenceBytes({{kUuidA, {package.builder.NameIndex(package.files[7])}}}));
  const SequenceItem item = Item(path, "mixed key");
  // Makes each rename made through this table fail, which stops the rebuild at the point where the
  // finished new package should take the old one's place.
  port::CurrentFileCalls().rename = [](const char*, const char*) { return false; };
  CapturedOutput output;
  const bool rebuilt = SequencePackages(sequence.c_str(), &item, 1);
  // Put back before any check runs, which is why the result is kept in a variable: the stub must
  // not outlive the one call it is meant for.
  port::CurrentFileCalls().rename = port::DefaultFileCalls().rename;
  EXPECT_FALSE(rebuilt);
  EXPECT_EQ(GetLastError(), VFS_ERROR_DELETE);
  EXPECT_TRUE(HasLine(output, "SequenceVFS() vfs包：" + path + "，替换为新vfs包失败"));
  EXPECT_EQ(ReadBytes(path), bytes);
  ExpectNoLeftovers(path);
}

// A package whose writer died before its save is repaired from its backup, then rebuilt.
TEST_F(SequenceVFSTest, PackageLeftInTheMiddleOfAChangeIsRepairedFirst) {
  MixedPackage package("mixed key", kUuidA);
  const std::string path = Write("p.vfs", package.builder.Build());
  const ParsedPackage before = Parse(path);
  // The backup has to be built before the dirty flag is set, so that it comes from the same
  // unchanged head as the parsed package in before.
  WriteBytes(GetBackupPath(path), package.builder.BuildBackup());
  package.builder.Head().dirtyFlag = 1;
  // Same contents as before but marked dirty, next to a matching backup: the state a writer leaves
  // when it ends between its first change and its save.
  WriteBytes(path, package.builder.Build());
  const std::string sequence = Write("s.bin", SequenceBytes({{kUuidA, {package.builder.NameIndex(package.files[4])}}}));
  const SequenceItem item = Item(path, "mixed key");
  ASSERT_TRUE(SequencePackages(sequence.c_str(), &item, 1));
  const ParsedPackage after = Parse(path);
  EXPECT_EQ(ContentDifference(before, after), "");
  // files[4] is the one recorded file, so its place at the front shows that the rebuild ran after
  // the repair.
  EXPECT_EQ(FilesByOffset(after).front(), "\\data\\deep\\e.lzu");
}

}  // namespace
}  // namespace kyrrel::testing
