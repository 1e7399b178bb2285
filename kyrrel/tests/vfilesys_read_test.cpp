// Loading packages made byte for byte by the test builder and reading them through
// VFileSys: every stored form, the tree, positions, package facts.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "port/file.h"
#include "vfilesys_test_support.h"

namespace kyrrel {
namespace {

using testing::Bytes;
using testing::Content;
using testing::EntryId;
using testing::FileOptions;
using testing::LoadedPackage;
using testing::Owner;
using testing::PackageBuilder;
using testing::PackageV1Builder;
using testing::ReadWhole;
using testing::ScratchDir;
using testing::StoredForm;
using testing::ToBytes;
using testing::WriteBytes;
using testing::X86Content;

// Write() stores built packages in the scratch folder and returns the path to load. m_owner holds
// the roots, the open-file table and the caches that each VFileSys gets pointers to. Packages are
// locals of the test bodies, so they are gone before the fixture's members are destroyed.
class VFileSysReadTest : public ::testing::Test {
 protected:
  std::string Write(const Bytes& package, const std::string& name = "pack.vfs") {
    const std::string path = m_dir.Path(name);
    WriteBytes(path, package);
    return path;
  }

  ScratchDir m_dir;
  Owner m_owner;
};

// The options list the stored form, the unit size (0 for none), a flag that is set only in the x86
// rows, and the block sizes in sectors. x86Content chooses the test data only; the flag in the
// options has to be set separately.
struct FormCase {
  const char* name;
  size_t size;
  FileOptions options;
  bool x86Content = false;
};

TEST_F(VFileSysReadTest, EveryStoredFormReadsByteExactly) {
  // Sizes are chosen around the block and unit limits. 4080 bytes and a 16-byte block head make
  // exactly 4096. 70000 bytes in units of 16384 give four full units and one of 4464, while 5000
  // bytes in a 65536 unit give a single short one. 600000 bytes in units of 4096 need 147 units.
  const FormCase cases[] = {
      {"plain_small", 300, {StoredForm::kPlain, 0, false, {}}},
      {"plain_exact_block", 4080, {StoredForm::kPlain, 0, false, {}}},
      {"plain_chain", 20000, {StoredForm::kPlain, 0, false, {1, 2, 1, 3}}},
      {"plain_units", 10000, {StoredForm::kPlain, 4096, false, {}}},
      {"zlib", 30000, {StoredForm::kZlib, 0, false, {}}},
      {"zlib_chain", 200000, {StoredForm::kZlib, 0, false, {1, 1, 1, 40}}},
      {"zlib_units", 70000, {StoredForm::kZlibUnits, 16384, false, {}}},
      {"zlib_units_chain", 300000, {StoredForm::kZlibUnits, 65536, false, {2, 1, 30}}},
      {"zlib_one_unit", 5000, {StoredForm::kZlibUnits, 65536, false, {}}},
      {"lzma", 30000, {StoredForm::kLzma, 0, false, {}}},
      {"lzma_units", 50000, {StoredForm::kLzmaUnits, 8192, false, {}}},
      {"lzma_x86", 30000, {StoredForm::kLzma, 0, true, {}}, true},
      {"lzma_units_x86", 50000, {StoredForm::kLzmaUnits, 12288, true, {}}, true},
      {"big_units", 600000, {StoredForm::kZlibUnits, 4096, false, {}}},
  };
  PackageBuilder builder;
  builder.AddDirectory("\\d");
  builder.AddDeletedName("\\d\\gone.txt");
  builder.AddFreeBlock(3);
  std::vector<Bytes> contents;
  for (const FormCase& c : cases) {
    // The number of contents so far is the seed, so each Content() row gets its own seed and a
    // mix-up between files can show.
    contents.push_back(c.x86Content ? X86Content(c.size) : Content(c.size, static_cast<uint32_t>(contents.size())));
    builder.AddFile(std::string("\\d\\") + c.name, contents.back(), c.options);
  }
  builder.AddDeletedName("\\old");
  builder.AddFreeBlock(1);
  builder.AddEmptyFile("\\d\\never_written", StoredForm::kZlibUnits, 4096);
  // The data area in another order than the files were added: reversed.
  builder.Build();
  // The block count is known only from the layout of a finished build, so the package is built
  // once for the layout and again with the placement. The loop counts an unsigned index down and
  // stops after 0 without wrapping.
  std::vector<testing::BlockId> reversed;
  for (size_t i = builder.GetLayout().blockOffsets.size(); i-- > 0;) reversed.push_back({i});
  builder.SetBlockPlacement(reversed);
  const std::string path = Write(builder.Build());
  // Proves that the placement took effect: the block that was last now lies before block 0.
  // Otherwise the reads below would cover only the ordinary order.
  ASSERT_LT(builder.BlockOffset(reversed.front()), builder.BlockOffset({0}));

  for (bool sharedCache : {true, false}) {
    for (bool readonly : {true, false}) {
      // The large chunk exceeds the biggest file, 600000 bytes, so one request can span a whole
      // file. Chunks of 1000 bytes don't line up with sectors or units; the fifth one, 4000 to
      // 4999, crosses the 4096 limit.
      for (uint32_t chunk : {1u << 20, 1000u}) {
        SCOPED_TRACE(::testing::Message() << "cache " << sharedCache << " readonly " << readonly << " chunk " << chunk);
        LoadedPackage package(m_owner, sharedCache);
        ASSERT_NE(package.Load(path, readonly), 0u);
        EXPECT_EQ(package.fileCount, builder.GetLayout().recordOffsets.size() + 2);  // the two deleted names count
        for (size_t i = 0; i < std::size(cases); ++i) {
          SCOPED_TRACE(cases[i].name);
          Bytes got;
          ASSERT_TRUE(ReadWhole(package.fs, std::string("\\d\\") + cases[i].name, got, chunk));
          EXPECT_TRUE(got == contents[i]);
          ASSERT_TRUE(ReadWhole(package.fs, std::string("\\d\\") + cases[i].name, got, chunk));  // warm
          EXPECT_TRUE(got == contents[i]);
        }
        // An entry without content still opens and reads successfully, giving 0 bytes, even though
        // it is marked as stored in units.
        Bytes empty;
        EXPECT_TRUE(ReadWhole(package.fs, "\\d\\never_written", empty));
        EXPECT_TRUE(empty.empty());
        EXPECT_FALSE(package.fs.FileExists("\\d\\gone.txt"));
        EXPECT_TRUE(package.Unload());
      }
    }
  }
}

TEST_F(VFileSysReadTest, SharedCacheServesRepeatedReads) {
  PackageBuilder builder;
  const Bytes content = Content(50000);
  builder.AddFile("\\z", content, StoredForm::kZlibUnits, 8192);
  const std::string path = Write(builder.Build());
  LoadedPackage package(m_owner);
  ASSERT_NE(package.Load(path), 0u);
  Bytes got;
  // Fills the shared cache. The counting calls are installed only afterwards, so the reads made
  // here and by Load() aren't counted.
  ASSERT_TRUE(ReadWhole(package.fs, "\\z", got));
  int reads = 0;
  // The lambdas capture nothing and reach the local count through this static pointer. It is
  // assigned separately because a static is initialised only once; when the test is repeated in
  // one process it must point to the new local.
  static int* counter = nullptr;
  counter = &reads;
  port::CurrentFileCalls().readAt = [](port::File* f, uint64_t o, void* b, uint32_t s, uint32_t* r) {
    ++*counter;
    return port::DefaultFileCalls().readAt(f, o, b, s, r);
  };
  port::CurrentFileCalls().readAtV = [](port::File* f, uint64_t o, const port::ReadSpan* v, int n, uint32_t* r) {
    ++*counter;
    return port::DefaultFileCalls().readAtV(f, o, v, n, r);
  };
  ASSERT_TRUE(ReadWhole(package.fs, "\\z", got));
  // The call table outlives the test and the counting lambdas use a local variable, so the
  // defaults go back before the results are checked.
  port::CurrentFileCalls() = port::DefaultFileCalls();
  EXPECT_TRUE(got == content);
  EXPECT_EQ(reads, 0);
}

// Counts the positional reads of the package file (vectored ones count once).
class ReadCounter {
 public:
  // Create the counter after Load(), or the reads of the head and tables are counted as well. The
  // count is static because the lambdas have no captures, so only one counter should exist at a
  // time.
  ReadCounter() {
    s_count = 0;
    port::CurrentFileCalls().readAt = [](port::File* f, uint64_t o, void* b, uint32_t s, uint32_t* r) {
      ++s_count;
      return port::DefaultFileCalls().readAt(f, o, b, s, r);
    };
    port::CurrentFileCalls().readAtV = [](port::File* f, uint64_t o, const port::ReadSpan* v, int n, uint32_t* r) {
      ++s_count;
      return port::DefaultFileCalls().readAtV(f, o, v, n, r);
    };
  }
  // Restoring in the destructor also covers a test body that a failed ASSERT leaves early.
  ~ReadCounter() { port::CurrentFileCalls() = port::DefaultFileCalls(); }
  // Returns the reads since the last call and starts again at 0, so each check stands for its own
  // step.
  int Take() { return std::exchange(s_count, 0); }

 private:
  static inline int s_count = 0;
};

TEST_F(VFileSysReadTest, ColdReadsOfSmallFilesTakeOnePositionalRead) {
  PackageBuilder builder;
  const Bytes plain = Content(3000, 1);
  const Bytes zlib = Content(20000, 2);
  builder.AddFile("\\plain", plain);
  // 20000 bytes fit in one 65536 unit, so a single read has to bring the unit table along with the
  // data.
  builder.AddFile("\\zlib", zlib, StoredForm::kZlibUnits, 65536);
  builder.AddFile("\\lzma", zlib, StoredForm::kLzma);
  const std::string path = Write(builder.Build());
  LoadedPackage package(m_owner, false);  // no block cache: every read reaches the file
  ASSERT_NE(package.Load(path), 0u);
  ReadCounter counter;
  for (const char* name : {"\\plain", "\\zlib", "\\lzma"}) {
    SCOPED_TRACE(name);
    Bytes got;
    // Opening, reading to the end and closing all happen under the counter, so none of these steps
    // may add a read of its own.
    ASSERT_TRUE(ReadWhole(package.fs, name, got));
    EXPECT_EQ(counter.Take(), 1);  // block head and stored bytes together
  }
}

// The unit table is read once per open file, and for a read-only package once at all.
TEST_F(VFileSysReadTest, UnitTablesAreReadOncePerOpenFileAndCachedWhenReadOnly) {
  PackageBuilder builder;
  const Bytes content = Content(1u << 20, 3);  // stored bytes above the one-read window
  builder.AddFile("\\big", content, FileOptions{StoredForm::kLzmaUnits, 65536, false, {}});
  // A precondition for the counts below: a file with fewer stored bytes could arrive whole in one
  // read, with no separate read for the table. Entry 0 is the root, so the first added file is
  // entry 1.
  ASSERT_GT(builder.StoredBytes({1}).size(), 128u * 1024);
  const std::string path = Write(builder.Build());
  for (bool readonly : {true, false}) {
    SCOPED_TRACE(readonly);
    LoadedPackage package(m_owner, false);
    ASSERT_NE(package.fs.Load(path, nullptr, 0, readonly, nullptr), 0u);
    const uint32_t handle = package.fs.OpenFile("\\big");
    ReadCounter counter;
    Bytes unit(100);
    uint32_t got = 0;
    // 5 * 65536 is the exact start of the sixth unit, so the 100 bytes come from one unit.
    ASSERT_EQ(package.fs.SeekFile(handle, 5 * 65536, 0), 5 * 65536);
    ASSERT_TRUE(package.fs.ReadFile(handle, unit.data(), 100, &got));
    EXPECT_EQ(counter.Take(), 2);  // the unit table (with the head), then the unit
    ASSERT_TRUE(package.fs.ReadFile(handle, unit.data(), 100, &got));
    // The unit starts are kept while the file is open: only the unit is read again.
    EXPECT_EQ(counter.Take(), 1);
    // The second read starts 100 bytes into the unit because the first one moved the position.
    EXPECT_TRUE(std::equal(unit.begin(), unit.end(), content.begin() + 5 * 65536 + 100));
    package.fs.CloseFile(handle);
    // Opened again: read-only, the table comes from the private cache; writable, from the file.
    const uint32_t again = package.fs.OpenFile("\\big");
    // The counter was emptied before the file was opened again, so a read made by OpenFile() would
    // show up here too. The new handle starts at position 0, in the first unit.
    ASSERT_TRUE(package.fs.ReadFile(again, unit.data(), 100, &got));
    EXPECT_EQ(counter.Take(), readonly ? 1 : 2);
    package.fs.CloseFile(again);
  }
}

// Records every decompressing read the block cache asks for.
class RecordingVFileSys : public VFileSys {
 public:
  using VFileSys::VFileSys;
  bool InternalReadFile(uint32_t nameIndex, uint32_t offset, uint32_t size, Buffer& out,
                        uint32_t& offsetReturn) override {
    // The base call comes first because offsetReturn and the data size in out are its results.
    // Failed calls are recorded as well.
    const bool ok = VFileSys::InternalReadFile(nameIndex, offset, size, out, offsetReturn);
    calls.push_back({offset, size, offsetReturn, out.GetDataSize()});
    return ok;
  }
  struct Call {
    uint32_t offset, size, offsetReturn, produced;
    // Lets the test compare the whole list of calls with one EXPECT_EQ.
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
};

TEST_F(VFileSysReadTest, ReadsStopAtUnitBoundariesSoThatEachFetchDecodesOneUnit) {
  PackageBuilder builder;
  const Bytes content = Content(14000);
  builder.AddFile("\\u", content, StoredForm::kZlibUnits, 4096);
  const std::string path = Write(builder.Build());
  // No cache set is passed, so data left by another package can't stand in for a fetch.
  RecordingVFileSys fs(&m_owner.roots, &m_owner.files, nullptr);
  ASSERT_NE(fs.Load(path, nullptr, 0, true, nullptr), 0u);
  const uint32_t handle = fs.OpenFile("\\u");
  // Only 96 bytes remain before the unit limit at 4096, so the request starts inside the first
  // unit and runs through all four.
  ASSERT_EQ(fs.SeekFile(handle, 4000, 0), 4000);
  Bytes got(10000);
  uint32_t n = 0;
  ASSERT_TRUE(fs.ReadFile(handle, got.data(), 10000, &n));
  EXPECT_EQ(n, 10000u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + 4000));
  // Pieces of 96, 4096, 4096 and 1712 bytes; each fetch decodes exactly one unit.
  const std::vector<RecordingVFileSys::Call> expected = {
      {0, 4096, 0, 4096}, {4096, 4096, 4096, 4096}, {8192, 4096, 8192, 4096}, {12288, 1712, 12288, 1712}};
  EXPECT_EQ(fs.calls, expected);
  // Moving by 0 from the current position reports it: 4000 + 10000.
  EXPECT_EQ(fs.SeekFile(handle, 0, 1), 14000);
  fs.CloseFile(handle);
  EXPECT_TRUE(fs.Unload());
}

TEST_F(VFileSysReadTest, PositionsHandlesAndSizes) {
  PackageBuilder builder;
  const Bytes content = Content(5000);
  builder.AddFile("\\f", content);
  builder.AddDirectory("\\dir");
  const std::string path = Write(builder.Build());
  LoadedPackage package(m_owner);
  ASSERT_NE(package.Load(path), 0u);
  VFileSys& fs = package.fs;

  const uint32_t a = fs.OpenFile("\\f");
  const uint32_t b = fs.OpenFile("\\F");  // case ignored; its own position
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(fs.GetFileSize(a), 5000u);
  uint8_t byte = 0;
  uint32_t got = 0;
  // The last argument is the origin: 0 is the start, 1 the current position and 2 the end.
  EXPECT_EQ(fs.SeekFile(a, 5100, 0), 5100);  // past the end is allowed
  EXPECT_TRUE(fs.ReadFile(a, &byte, 1, &got));
  EXPECT_EQ(got, 0u);
  // 5100 - 5101 would be -1, which is also the value returned for failure.
  EXPECT_EQ(fs.SeekFile(a, -5101, 1), -1);  // below 0: refused, position kept
  EXPECT_EQ(fs.SeekFile(a, 0, 1), 5100);
  EXPECT_EQ(fs.SeekFile(a, -1, 2), 4999);
  EXPECT_TRUE(fs.ReadFile(a, &byte, 1, &got));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, content.back());
  // Handle b still reads the first byte although a has moved, so the position belongs to the
  // handle and not to the file.
  EXPECT_TRUE(fs.ReadFile(b, &byte, 1, &got));
  EXPECT_EQ(byte, content.front());

  // Cleared first so that the code checked below must come from the second CloseFile().
  SetLastError(0);
  EXPECT_TRUE(fs.CloseFile(a));
  EXPECT_FALSE(fs.CloseFile(a));
  EXPECT_EQ(GetLastError(), VFS_ERROR_INVALID_ARGUMENT);
  // A closed handle is refused by the other calls too, each with its own failure value.
  EXPECT_EQ(fs.GetFileSize(a), VFS_INVALID_SIZE);
  EXPECT_EQ(fs.SeekFile(a, 0, 0), -1);
  EXPECT_FALSE(fs.ReadFile(a, &byte, 1, &got));

  const struct {
    const char* path;
    uint32_t code;
  } refused[] = {{"\\dir", VFS_ERROR_IS_DIRECTORY}, {"\\", VFS_ERROR_IS_DIRECTORY}, {"\\nope", VFS_ERROR_NOT_FOUND}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    // Cleared before each call, so OpenFile() and GetFileSize() must each set the code themselves.
    SetLastError(0);
    EXPECT_EQ(fs.OpenFile(r.path), 0u);
    EXPECT_EQ(GetLastError(), r.code);
    SetLastError(0);
    EXPECT_EQ(fs.GetFileSize(std::string(r.path)), VFS_INVALID_SIZE);
    EXPECT_EQ(GetLastError(), r.code);
  }
  EXPECT_EQ(fs.GetFileSize(std::string("\\f")), 5000u);
  // Unload gives every handle back: the next open reuses the smallest value.
  EXPECT_TRUE(package.Unload());
  EXPECT_EQ(m_owner.files.Allocate(), 1u);
}

TEST_F(VFileSysReadTest, TreeIsListedInPathOrder) {
  PackageBuilder builder;
  // Added out of order; FDT records in a shuffled order too.
  const EntryId z = builder.AddDirectory("\\Z");
  // In a plain text comparison '-' sorts before '\', which puts \a-x between \a and \a\c. It must
  // neither show up among the children of \a nor cut their list short.
  builder.AddFile("\\a-x", ToBytes("1"));
  builder.AddDirectory("\\a");
  builder.AddFile("\\a\\c", ToBytes("22"), StoredForm::kZlib);
  builder.AddFile("\\a\\B", ToBytes("333"));
  builder.AddDirectory("\\a\\empty");
  builder.AddFile("\\ab", ToBytes("4444"));
  builder.SetFdtOrder({z, {3}, {0}});
  const std::string path = Write(builder.Build());
  LoadedPackage package(m_owner);
  ASSERT_NE(package.Load(path), 0u);
  VFileSys& fs = package.fs;

  const auto list = [&](const char* directory) {
    std::vector<std::string> names;
    VFileInfo info;
    // A null iterator means there is nothing to list and nothing to close. Otherwise the first
    // child is already in info, which is why the loop stores a name before it asks for the next.
    IFileIterator* it = fs.FindFirstChild(directory, &info);
    if (it == nullptr) return names;
    do names.push_back(info.name);
    while (fs.FindNextChild(it, &info));
    EXPECT_TRUE(fs.FindClose(it));
    return names;
  };
  // Case is ignored in the order: by byte value "Z" would come before "a".
  EXPECT_EQ(list("\\"), (std::vector<std::string>{"a", "a-x", "ab", "Z"}));
  EXPECT_EQ(list("\\A"), (std::vector<std::string>{"B", "c", "empty"}));
  VFileInfo info;
  // An empty directory and a file both give null without touching the last error; only a missing
  // path sets a code. The 7 is just a marker that shows this.
  SetLastError(7);
  EXPECT_EQ(fs.FindFirstChild("\\a\\empty", &info), nullptr);
  EXPECT_EQ(fs.FindFirstChild("\\ab", &info), nullptr);  // a file
  EXPECT_EQ(GetLastError(), 7u);
  EXPECT_EQ(fs.FindFirstChild("\\missing", &info), nullptr);
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_FOUND);

  ASSERT_TRUE(fs.GetFileInfo("\\", &info));
  EXPECT_STREQ(info.name, "");
  EXPECT_EQ(info.attributes, VFS_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(info.nameIndex, 0u);
  // The lookup ignores case but returns the name as it was stored. The size is that of the
  // unpacked content, and the index is the entry number, which the shuffled FDT order doesn't
  // change.
  ASSERT_TRUE(fs.GetFileInfo("\\A\\C", &info));
  EXPECT_STREQ(info.name, "c");
  EXPECT_EQ(info.fileSize, 2u);
  EXPECT_EQ(info.attributes, VFS_ATTRIBUTE_COMPRESSED_FILE);
  EXPECT_EQ(info.rwFilterID, RWFILTER_ID_ZLIB);
  EXPECT_EQ(info.nameIndex, 4u);
  EXPECT_FALSE(fs.GetFileInfo("\\a\\x", &info));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_FOUND);
  // FileExists() is true for directories as well and leaves the last error alone, even when the
  // answer is no.
  SetLastError(9);
  EXPECT_TRUE(fs.FileExists("\\a\\empty"));
  EXPECT_FALSE(fs.FileExists("\\a\\x"));
  EXPECT_EQ(GetLastError(), 9u);
}

TEST_F(VFileSysReadTest, PackageFactsAndNameLookups) {
  PackageBuilder builder;
  builder.SetKey("a custom key");
  builder.Head().version = 3;  // anything above 1 is read
  // Only the low 16 bits are reported: 0x12345 comes back as 0x2345.
  builder.Head().headFlags = 0x12345;
  builder.Head().defaultRWFilterID = 2;
  builder.Head().sectorSize = 1024;
  builder.Head().dataStartOffset = 2048;
  builder.AddFile("\\x", Content(100));
  builder.AddDeletedName("\\deleted");
  builder.AddFreeBlock(3);
  builder.AddFreeBlock(1);
  const std::string path = Write(builder.Build());

  VFS_INFO expected{};
  expected.version = 3;
  expected.headFlags = 0x2345;
  expected.defaultRWFilterID = 2;
  expected.customKey = 1;
  expected.sectorSize = 1024;
  expected.dataStartOffset = 2048;
  // Each free block counts without its 16-byte head: 3056 + 1008 = 4064 bytes.
  expected.freeBytes = (3 * 1024 - 16) + (1024 - 16);
  std::copy(builder.Head().uuid.begin(), builder.Head().uuid.end(), expected.uuid);

  // This object never loads the package and is given no key, yet it can report the facts of a
  // package with a custom key.
  VFileSys unloaded(&m_owner.roots, &m_owner.files, &m_owner.caches);
  VFS_INFO info;
  SetLastError(77);
  ASSERT_TRUE(unloaded.GetVFSInfoFromFile(path, info));
  // Comparing the whole structure also checks the fields that the test doesn't set.
  EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
  EXPECT_EQ(GetLastError(), 77u);

  SetLastError(77);
  EXPECT_TRUE(VFileSysBase::CheckKey(path, "a custom key", 12));
  // Differs from the right key in the last character only. A wrong key and a missing file both
  // give a plain false, with the last error left at 77.
  EXPECT_FALSE(VFileSysBase::CheckKey(path, "a custom kez", 12));
  EXPECT_FALSE(VFileSysBase::CheckKey(m_dir.Path("missing.vfs"), "a custom key", 12));
  EXPECT_EQ(GetLastError(), 77u);

  LoadedPackage package(m_owner);
  ASSERT_NE(package.Load(path, true, "a custom key"), 0u);
  ASSERT_TRUE(package.fs.GetVFSInfo(info));
  EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
  EXPECT_EQ(std::memcmp(package.fs.GetUuid(), expected.uuid, 16), 0);
  uint32_t index = 0;
  ASSERT_TRUE(package.fs.GetNameIndex("\\X", index));
  EXPECT_EQ(index, 1u);
  // A deleted entry can't be found by its path, though its index still leads to the name, as the
  // next lookup shows.
  EXPECT_FALSE(package.fs.GetNameIndex("\\deleted", index));
  std::string name;
  ASSERT_TRUE(package.fs.GetFilePathByFileIndex(2, name));
  EXPECT_EQ(name, "\\deleted");  // a deleted entry keeps its name
  SetLastError(0);
  // The root, \x and \deleted take indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_FALSE(package.fs.GetFilePathByFileIndex(3, name));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NOT_FOUND);

  // A version-1 package: only its header is read.
  PackageV1Builder v1;
  v1.Head().sectorSize = 2048;
  v1.Head().legacyCodec = 2;
  v1.Head().compressType = 1;
  v1.SetFdtCoding(testing::V1FdtCoding::kAes);
  v1.AddFile("\\old.txt", Content(3000));
  v1.AddFreeBlock(2);
  const std::string v1Path = Write(v1.Build(), "old.vfs");
  ASSERT_TRUE(unloaded.GetVFSInfoFromFile(v1Path, info));
  // The version and the UUID stay 0 here. Free bytes are whole sectors, 2 * 2048, with no block
  // head taken off as in the newer format. The custom key is reported although the test never sets
  // one on this builder.
  VFS_INFO v1Expected{};
  v1Expected.headFlags = 2;
  v1Expected.defaultRWFilterID = 2;
  v1Expected.customKey = 1;
  v1Expected.sectorSize = 2048;
  v1Expected.dataStartOffset = 156;
  v1Expected.freeBytes = 2 * 2048;
  EXPECT_EQ(std::memcmp(&info, &v1Expected, sizeof info), 0);

  testing::WriteText(m_dir.Path("junk"), "not a package at all, not even close to it");
  EXPECT_FALSE(unloaded.GetVFSInfoFromFile(m_dir.Path("junk"), info));
  EXPECT_EQ(GetLastError(), VFS_ERROR_READ);  // shorter than a header
}

TEST_F(VFileSysReadTest, PackageInsideAZipArchiveIsReadInPlace) {
  PackageBuilder builder;
  const Bytes content = Content(9000);
  builder.AddFile("\\in\\zip.txt", content, StoredForm::kZlibUnits, 4096);
  builder.AddDirectory("\\in");
  const Bytes package = builder.Build();
  const std::string zipPath = m_dir.Path("a.zip");
  zipFile zip = zipOpen64(zipPath.c_str(), 0);
  ASSERT_NE(zip, nullptr);
  zip_fileinfo zi{};
  ASSERT_EQ(zipOpenNewFileInZip(zip, "sub/p.vfs", &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0), ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(zip, package.data(), static_cast<unsigned>(package.size())), ZIP_OK);
  ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

  LoadedPackage package1(m_owner);
  ASSERT_NE(package1.Load(zipPath + ":sub\\p.vfs"), 0u);
  Bytes got;
  ASSERT_TRUE(ReadWhole(package1.fs, "\\in\\zip.txt", got));
  EXPECT_TRUE(got == content);

  VFileSys writer(&m_owner.roots, &m_owner.files, &m_owner.caches);
  testing::CapturedOutput output;
  EXPECT_EQ(writer.Load(zipPath + ":sub\\p.vfs", nullptr, 0, false, nullptr), 0u);
  EXPECT_EQ(GetLastError(), VFS_ERROR_ZIP_WRITE_MODE);
  ASSERT_FALSE(output.Lines().empty());
  EXPECT_EQ(output.Lines()[0], "[VFS][ERROR]VFileSysBase::Load() 不能以写模式打开ZIP中的VFS: " + zipPath +
                                 ":sub\\p.vfs文件\n");
}

}  // namespace
}  // namespace kyrrel
