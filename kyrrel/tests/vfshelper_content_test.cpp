// VFSHelper operations that create packages and change mounted content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <thread>
#include <atomic>

#include "io_test_support.h"
#include "package_builder.h"
#include "statistics.h"
#include "vfs_def.h"
#include "vfshelper.h"

namespace kyrrel::testing {
namespace {

namespace fs = std::filesystem;

// Fills byte i with (i * 31 + salt) % 251, so Content(3, 5) holds 5, 36, 67. The bytes repeat
// after 251 positions, which gives the codecs something to compress. Salts that are equal modulo
// 251 give the same content, so files that must be told apart need salts that differ there.
std::string Content(size_t size, int salt) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + salt) % 251);
  return bytes;
}

class RecordingProgress : public ICopyProgress {
 public:
  void OnCopyBegin(uint32_t total) override { events.push_back("begin " + std::to_string(total)); }
  void OnFileCopied(uint32_t done, const char* path, uint32_t size) override {
    events.push_back(std::to_string(done) + " " + path + " " + std::to_string(size));
  }
  void OnCopyEnd(bool success) override { events.push_back(success ? "end ok" : "end failed"); }
  std::vector<std::string> events;
};

// Gives each test its own initialised VFSHelper and scratch folder. Paths on disk go through
// scratch_, while paths such as "\p\a" name mounted content and start with the mapped name of the
// mount.
class VFSHelperContentTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a helper that did
  // not initialise.
  void SetUp() override { ASSERT_TRUE(vfs_.Init(8 << 20)); }

  // Builds create parameters that the tests treat as valid. Fields not set here stay zero, among
  // them dataStartOffset. The key is copied without a length check, so a caller must pass one that
  // fits info.key; the test for an oversized key changes keySize alone for this reason.
  VFS_CREATE_INFO Info(uint8_t filter = RWFILTER_ID_ZLIB, const std::string& key = "") {
    VFS_CREATE_INFO info{};
    info.sectorSize = 4096;
    info.defaultRWFilterID = filter;
    std::memcpy(info.key, key.data(), key.size());
    info.keySize = static_cast<uint32_t>(key.size());
    return info;
  }
  // Creates a package in the scratch folder and leaves it mounted for writing at mapped. The
  // result is the root handle the other calls take, or 0 on failure, which the caller has to
  // check.
  uint32_t NewPackage(const std::string& name, const std::string& mapped, uint8_t filter = RWFILTER_ID_ZLIB,
                      const std::string& key = "") {
    const VFS_CREATE_INFO info = Info(filter, key);
    return vfs_.CreateVFSFile(scratch_.Path(name).c_str(), &info, mapped.c_str());
  }
  // Adding a file takes two calls: CreateFile makes the entry and FillFile gives it its bytes.
  // Empty content stops after the first, because FillFile refuses a size of 0 and would turn a
  // good empty file into a failure. A filter of 0 leaves the codec to the package.
  bool AddFile(uint32_t root, const std::string& path, const std::string& bytes, uint32_t filter = 0,
               uint32_t unit = 0) {
    if (!vfs_.CreateFile(root, path.c_str(), false, filter, unit)) return false;
    return bytes.empty() || vfs_.FillFile(root, path.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // Returns a marker for a file that does not open, so that a missing file and an empty one stay
  // distinct. The result of ReadFile is not checked: a failed or short read leaves zero bytes in
  // the string and shows only when the caller compares it with the expected content.
  std::string ReadWhole(const std::string& path) {
    const uint32_t file = vfs_.OpenFile(path.c_str());
    if (file == 0) return "<missing>";
    std::string bytes(vfs_.GetFileSize(file), '\0');
    uint32_t got = 0;
    if (!bytes.empty()) vfs_.ReadFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
    vfs_.CloseFile(file);
    return bytes;
  }
  // Overloads the create-info helper above. A string literal selects this one, since a pointer
  // does not convert to that helper's uint8_t parameter. A failed lookup is reported with the
  // path, and the test continues with whatever is in info.
  VFileInfo Info(const std::string& path) {
    VFileInfo info{};
    EXPECT_TRUE(vfs_.GetFileInfo(path.c_str(), &info)) << path;
    return info;
  }

  // Declared before vfs_, so it is destroyed after it: the helper is gone before the folder object
  // that its packages live in.
  ScratchDir scratch_;
  VFSHelper vfs_;
};

TEST_F(VFSHelperContentTest, CreateVFSFileChecksItsParameters) {
  struct Case {
    const char* name;
    VFS_CREATE_INFO info;
    uint32_t code;
  };
  // Starts from accepted parameters and changes a single field, so a refusal can only be caused by
  // that field.
  const auto with = [this](auto change) {
    VFS_CREATE_INFO info = Info();
    change(info);
    return info;
  };
  const Case cases[] = {
      {"sector size 1000", with([](VFS_CREATE_INFO& i) { i.sectorSize = 1000; }), VFS_ERROR_INVALID_ARGUMENT},
      {"sector size 0", with([](VFS_CREATE_INFO& i) { i.sectorSize = 0; }), VFS_ERROR_INVALID_ARGUMENT},
      {"data start 100", with([](VFS_CREATE_INFO& i) { i.dataStartOffset = 100; }), VFS_ERROR_INVALID_ARGUMENT},
      {"filter 3", with([](VFS_CREATE_INFO& i) { i.defaultRWFilterID = 3; }), VFS_ERROR_INVALID_ARGUMENT},
      {"33-byte key", with([](VFS_CREATE_INFO& i) { i.keySize = 33; }), VFS_ERROR_INVALID_ARGUMENT},
  };
  // A refusal has to be complete: handle 0, the right code, and no file left on disk at the path.
  for (const Case& c : cases) {
    EXPECT_EQ(vfs_.CreateVFSFile(scratch_.Path("bad.vfs").c_str(), &c.info, "\\bad"), 0u) << c.name;
    EXPECT_EQ(vfs_.GetErrorCode(), c.code) << c.name;
    EXPECT_FALSE(fs::exists(scratch_.Path("bad.vfs"))) << c.name;
  }
  EXPECT_EQ(vfs_.CreateVFSFile(scratch_.Path("x.vfs").c_str(), nullptr, "\\x"), 0u);

  // An existing file at the target path must be refused and keep its bytes, even though it is not
  // a package.
  WriteText(scratch_.Path("taken.vfs"), "keep me");
  const VFS_CREATE_INFO info = Info();
  EXPECT_EQ(vfs_.CreateVFSFile(scratch_.Path("taken.vfs").c_str(), &info, "\\t"), 0u);
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadText(scratch_.Path("taken.vfs")), "keep me");

  // Accepted: missing folders are made; once unloaded the package holds exactly its root.
  const uint32_t root = vfs_.CreateVFSFile(scratch_.Path("new/sub/a.vfs").c_str(), &info, "\\a");
  ASSERT_NE(root, 0u);
  // The package is unmounted before its bytes are read from disk, so the checks below see its
  // saved state.
  ASSERT_TRUE(vfs_.Unmount(root));
  const Bytes bytes = ReadBytes(scratch_.Path("new/sub/a.vfs"));
  VFS_INFO vfsInfo{};
  ASSERT_TRUE(vfs_.GetVFSInfo(scratch_.Path("new/sub/a.vfs").c_str(), &vfsInfo));
  // Info() left dataStartOffset at 0, yet the package reports 4096, the sector size it was created
  // with.
  EXPECT_EQ(vfsInfo.dataStartOffset, 4096u);
  EXPECT_EQ(vfsInfo.customKey, 0u);
  // The last field read below starts at offset 52 and takes four bytes, so 56 bytes are the least
  // that can be indexed. The assertion must come before those reads.
  ASSERT_GE(bytes.size(), 56u);
  // Reads a little-endian 32-bit value at a byte offset: the bytes 03 00 00 00 give 3.
  const auto u32 = [&bytes](size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
  };
  EXPECT_EQ(u32(40), 55u);  // fdtSize
  EXPECT_EQ(u32(52), 3u);   // nameTableSize: length 1 + "\"
}

TEST_F(VFSHelperContentTest, CreateFileMakesParentsAndRefusesWhatItMust) {
  const uint32_t root = NewPackage("p.vfs", "\\p");
  ASSERT_NE(root, 0u);
  // Only c.txt is asked for; the lookups that follow show that both missing parents were made, and
  // made as directories.
  ASSERT_TRUE(vfs_.CreateFile(root, "\\a\\b\\c.txt", false, 0, 0));
  EXPECT_EQ(Info("\\p\\a").attributes, VFS_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(Info("\\p\\a\\b").attributes, VFS_ATTRIBUTE_DIRECTORY);
  const VFileInfo file = Info("\\p\\a\\b\\c.txt");
  EXPECT_EQ(file.attributes, VFS_ATTRIBUTE_COMPRESSED_FILE);  // 0 asks for the package default
  EXPECT_EQ(file.rwFilterID, RWFILTER_ID_ZLIB);
  ASSERT_TRUE(vfs_.CreateFile(root, "plain.txt", false, RWFILTER_ID_STORE, 0));  // backslash added
  EXPECT_EQ(Info("\\p\\plain.txt").attributes, VFS_ATTRIBUTE_PLAIN_FILE);

  struct Case {
    uint32_t root;
    std::string path;
    uint32_t filter;
    uint32_t unit;
    uint32_t code;
  };
  // Each row is refused for one reason, apart from the second, which breaks two rules. The two
  // long paths sit on either side of a limit: a backslash and 511 letters make 512 characters and
  // fail as an argument, while 1 + 254 + 1 + 255 = 511 characters get as far as the check of
  // single names. The last two rows rely on c.txt created above.
  const Case cases[] = {
      {root, "\\x", 0, 1000, VFS_ERROR_INVALID_ARGUMENT},
      {9999, "\\x", 0, 1000, VFS_ERROR_INVALID_ARGUMENT},  // the unit size is checked before the mount
      {9999, "\\x", 0, 0, VFS_ERROR_INVALID_ARGUMENT},
      {0, "\\x", 0, 0, VFS_ERROR_INVALID_ARGUMENT},
      {root, "\\..\\x", 0, 0, VFS_ERROR_INVALID_ARGUMENT},
      {root, "\\x", 3, 0, VFS_ERROR_INVALID_ARGUMENT},  // only the codecs a reader knows
      {root, "\\x", 7, 0, VFS_ERROR_INVALID_ARGUMENT},
      {root, "\\" + std::string(511, 'n'), 0, 0, VFS_ERROR_INVALID_ARGUMENT},
      {root, "\\" + std::string(254, 'n') + "\\" + std::string(255, 'm'), 0, 0, VFS_ERROR_NAME_TOO_LONG},
      {root, "\\a\\b\\c.txt", 0, 0, VFS_ERROR_ALREADY_EXISTS},
      {root, "\\a\\b\\c.txt\\d", 0, 0, VFS_ERROR_PARENT_IS_FILE},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(vfs_.CreateFile(c.root, c.path.c_str(), false, c.filter, c.unit)) << c.path;
    EXPECT_EQ(vfs_.GetErrorCode(), c.code) << c.path.substr(0, 40);
  }
  // The refused calls must leave nothing behind, neither the entry itself nor a parent made on the
  // way to it.
  EXPECT_FALSE(vfs_.FileExists("\\p\\x"));
  EXPECT_FALSE(vfs_.FileExists(("\\p\\" + std::string(254, 'n')).c_str()));  // no parent was made

  // A read-only mount refuses changes.
  ASSERT_TRUE(vfs_.Unmount(root));
  const uint32_t readOnly = vfs_.Mount(scratch_.Path("p.vfs").c_str(), "\\p", nullptr, 0, true);
  ASSERT_NE(readOnly, 0u);
  // The capture starts after the read-only mount, so the one line expected below belongs to
  // CreateFile.
  CapturedOutput output;
  EXPECT_FALSE(vfs_.CreateFile(readOnly, "\\y", false, 0, 0));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_READ_ONLY);
  const std::vector<std::string> lines = output.CallLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[VFS][ERROR]VFSHelper::CreateFile() 源" + NormalizePath(scratch_.Path("p.vfs")) +
                                 "以只读方式打开，不能修改源\n");
  EXPECT_TRUE(vfs_.FileExists("\\p\\a\\b\\c.txt"));  // what was created before the unmount was saved
}

TEST_F(VFSHelperContentTest, FillFileGivesContentOnceAndDeleteRemovesTrees) {
  const uint32_t root = NewPackage("p.vfs", "\\p");
  const std::string data = Content(10000, 1);
  // With a unit size of 4096 the 10000 bytes split into three units of 4096, 4096 and 1808 bytes,
  // so reading the file back also crosses unit borders and ends in a short unit.
  ASSERT_TRUE(AddFile(root, "\\d\\e\\f.bin", data, RWFILTER_ID_LZMA, 4096));
  ASSERT_TRUE(AddFile(root, "\\d\\g.bin", "g", RWFILTER_ID_STORE));
  // Content can be given only once: a second fill is refused, even one of the same length.
  EXPECT_FALSE(vfs_.FillFile(root, "\\d\\g.bin", "h", 1));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_FILE_HAS_DATA);
  // This file already has data, yet the code is the one for a bad argument: the zero size is
  // noticed first.
  EXPECT_FALSE(vfs_.FillFile(root, "\\d\\g.bin", "h", 0));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(ReadWhole("\\p\\d\\e\\f.bin"), data);

  // Deleting a directory takes everything below it, which the lookup of the nested f.bin confirms.
  ASSERT_TRUE(vfs_.DeleteFile(root, "\\d"));
  EXPECT_FALSE(vfs_.FileExists("\\p\\d"));
  EXPECT_FALSE(vfs_.FileExists("\\p\\d\\e\\f.bin"));
  // The tree \d is already gone, so this file gives the root a child to lose. The delete that
  // follows returns false although it did remove that child; a failure code here does not mean
  // that nothing changed.
  ASSERT_TRUE(AddFile(root, "\\z.bin", "z"));
  EXPECT_FALSE(vfs_.DeleteFile(root, "\\"));  // children go, the root stays
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_DELETE_ROOT);
  EXPECT_FALSE(vfs_.FileExists("\\p\\z.bin"));
  EXPECT_TRUE(vfs_.FileExists("\\p"));
  EXPECT_FALSE(vfs_.DeleteFile(root, "\\missing"));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_NOT_FOUND);
}

// Fills compress outside the instance's lock: threads filling files of one package side
// by side (every codec and unit size) store each file whole and right, and a fill that
// meets the package's unmount fails with a code or succeeds, never half.
TEST_F(VFSHelperContentTest, FillsFromManyThreadsAtOnceStoreEveryFileRight) {
  const uint32_t root = NewPackage("many.vfs", "\\many");
  struct Kind {
    uint32_t filter;
    uint32_t unit;
  };
  // The first kind leaves both codec and unit size to the package; the others name a codec, with
  // and without a unit size of their own.
  const Kind kinds[] = {{0, 0}, {RWFILTER_ID_ZLIB, 0}, {RWFILTER_ID_ZLIB, 4096}, {RWFILTER_ID_LZMA, 0},
                        {RWFILTER_ID_LZMA, 8192}, {RWFILTER_ID_STORE, 0}};
  constexpr int kThreads = 4;
  constexpr int kFilesEach = 30;
  // Each thread writes below a directory of its own, so the names never clash, and each thread's
  // first file also has to create that parent while the others do the same.
  auto name = [](int thread, int i) { return "\\t" + std::to_string(thread) + "\\f" + std::to_string(i) + ".bin"; };
  // Sizes run from 1 to 40000 and are never 0, so AddFile always reaches FillFile. Thread 1, file
  // 2 gets 1 + (7919 + 7142) % 40000 = 15062 bytes with salt 102. The salts in use stay distinct
  // modulo 251, so content stored under the wrong name would be noticed.
  auto content = [](int thread, int i) { return Content(1 + (thread * 7919 + i * 3571) % 40000, thread * 100 + i); };
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run. The
    // rest is captured by reference, which holds because all threads are joined before those
    // variables go out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFilesEach; ++i) {
        // Adding t makes the threads use different kinds for the same i. The 30 files of a thread
        // go through the six kinds five times.
        const Kind& kind = kinds[(t + i) % std::size(kinds)];
        if (!AddFile(root, name(t, i), content(t, i), kind.filter, kind.unit)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Unmounting and mounting again makes the checks read what was saved in the package file.
  ASSERT_TRUE(vfs_.Unmount(root));
  ASSERT_NE(vfs_.Mount(scratch_.Path("many.vfs").c_str(), "\\many", nullptr, 0, true), 0u);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFilesEach; ++i) EXPECT_EQ(ReadWhole("\\many" + name(t, i)), content(t, i)) << name(t, i);
  }

  // A fill racing the unmount of its package.
  for (int round = 0; round < 20; ++round) {
    // Every round needs a new file name, since CreateVFSFile refuses a path that already exists.
    const std::string package = "race" + std::to_string(round) + ".vfs";
    const uint32_t raced = NewPackage(package, "\\race");
    ASSERT_TRUE(vfs_.CreateFile(raced, "\\big.bin", false, 0, 0));
    const std::string big = Content(1 << 20, round);
    // A plain bool is enough: the filler thread writes it, and it is read only after join(), which
    // orders the two accesses.
    bool filled = false;
    std::thread filler([&] { filled = vfs_.FillFile(raced, "\\big.bin", big.data(), static_cast<uint32_t>(big.size())); });
    // The unmount has to succeed whether it comes before, during or after the fill. EXPECT is used
    // because ASSERT would return from the test with filler still joinable, and destroying such a
    // thread terminates the program.
    EXPECT_TRUE(vfs_.Unmount(raced));
    filler.join();
    const uint32_t reread = vfs_.Mount(scratch_.Path(package).c_str(), "\\race", nullptr, 0, true);
    ASSERT_NE(reread, 0u);
    const std::string back = ReadWhole("\\race\\big.bin");
    // Two outcomes pass: the complete content, or an empty file together with a fill that reported
    // failure. Part of the content fails the check, and so does the "<missing>" marker, because
    // the entry was created before the race began.
    EXPECT_TRUE(back == big || (!filled && back.empty())) << "round " << round << ": " << back.size() << " bytes";
    ASSERT_TRUE(vfs_.Unmount(reread));
  }
}

TEST_F(VFSHelperContentTest, DeleteOnAReadOnlyMountWritesBothMessages) {
  fs::create_directories(scratch_.Path("folder"));
  WriteText(scratch_.Path("folder/a.txt"), "a");
  const uint32_t root = vfs_.Mount(scratch_.Path("folder").c_str(), "\\f", nullptr, 0, true);
  CapturedOutput output;
  EXPECT_FALSE(vfs_.DeleteFile(root, "\\a.txt"));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_READ_ONLY);
  const std::vector<std::string> lines = output.CallLines();
  // The first line is the refusal that names the read-only source, the second the failed delete
  // with its path. Their order is part of the check.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("VFSHelper::DeleteFile() 源"), std::string::npos);
  EXPECT_EQ(lines[1], "[VFS][ERROR]VFSHelper::DeleteFile() 删除文件\\a.txt失败\n");
  EXPECT_TRUE(fs::exists(scratch_.Path("folder/a.txt")));
}

TEST_F(VFSHelperContentTest, CopyFolderTreeIntoPackageCompressesAndReportsBreadthFirst) {
  fs::create_directories(scratch_.Path("src/b/c"));
  WriteText(scratch_.Path("src/top.txt"), Content(5000, 1));
  WriteText(scratch_.Path("src/b/mid.txt"), Content(70000, 2));
  WriteText(scratch_.Path("src/b/c/deep.txt"), Content(1, 3));
  WriteText(scratch_.Path("src/b/empty.txt"), "");
  const uint32_t folder = vfs_.Mount(scratch_.Path("src").c_str(), "\\src", nullptr, 0, true);
  const uint32_t package = NewPackage("p.vfs", "\\p", RWFILTER_ID_LZMA);
  RecordingProgress progress;
  // "begin 4" counts files only, not the folders b and b/c. The files of one level come before
  // those of the next, and inside b empty.txt comes before mid.txt although it was written later.
  ASSERT_TRUE(vfs_.CopyFiles(folder, "\\", package, "\\copy", &progress));
  EXPECT_EQ(progress.events, (std::vector<std::string>{"begin 4", "1 \\top.txt 5000", "2 \\b\\empty.txt 0",
                                                        "3 \\b\\mid.txt 70000", "4 \\b\\c\\deep.txt 1",
                                                        "end ok"}));
  // A folder file has no codec of its own, so the copy takes the package's default, LZMA. Its unit
  // size is 4194304 although nobody asked for one, so the 70000 bytes fit in a single unit.
  const VFileInfo mid = Info("\\p\\copy\\b\\mid.txt");
  EXPECT_EQ(mid.rwFilterID, RWFILTER_ID_LZMA);
  EXPECT_EQ(mid.compressedUnitSize, 4194304u);
  EXPECT_EQ(ReadWhole("\\p\\copy\\b\\mid.txt"), Content(70000, 2));
  EXPECT_EQ(ReadWhole("\\p\\copy\\b\\empty.txt"), "");

  // Onto itself or below itself in one mount: refused at once.
  EXPECT_FALSE(vfs_.CopyFiles(package, "\\copy", package, "\\COPY\\b\\x", nullptr));
  // \COPY\b\x counts as lying below \copy, so the test for overlap ignores case.
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
  EXPECT_FALSE(vfs_.CopyFiles(package, "\\copy", package, "\\copy", nullptr));
  // Into another place of the same mount: allowed.
  EXPECT_TRUE(vfs_.CopyFiles(package, "\\copy\\b", package, "\\other", nullptr));
  // The contents of the source directory are copied, not its own name: \copy\b\c\deep.txt arrives
  // as \other\c\deep.txt.
  EXPECT_EQ(ReadWhole("\\p\\other\\c\\deep.txt"), Content(1, 3));
  // A read-only destination.
  EXPECT_FALSE(vfs_.CopyFiles(package, "\\copy", folder, "\\back", nullptr));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_READ_ONLY);
}

TEST_F(VFSHelperContentTest, CopiesBetweenPackagesMoveStoredBytesAndPackageToFolderDecompresses) {
  const uint32_t from = NewPackage("from.vfs", "\\from", RWFILTER_ID_ZLIB, "first key");
  // The 20000 bytes make units of 8192, 8192 and 3616 bytes, a layout the copy has to keep.
  ASSERT_TRUE(AddFile(from, "\\dir\\units.bin", Content(20000, 5), RWFILTER_ID_ZLIB, 8192));
  ASSERT_TRUE(AddFile(from, "\\dir\\lzma.bin", Content(3000, 6), RWFILTER_ID_LZMA));
  ASSERT_TRUE(AddFile(from, "\\dir\\plain.bin", Content(100, 7), RWFILTER_ID_STORE));
  // The destination differs in both default codec and key. Files that still show their ZLIB or
  // LZMA codec after the copy therefore cannot have got it from the destination's default.
  const uint32_t to = NewPackage("to.vfs", "\\to", RWFILTER_ID_NONE, "another key");
  ASSERT_TRUE(vfs_.CopyFiles(from, "\\dir", to, "\\", nullptr));
  for (const char* name : {"units.bin", "lzma.bin", "plain.bin"}) {
    const VFileInfo a = Info(std::string("\\from\\dir\\") + name);
    const VFileInfo b = Info(std::string("\\to\\") + name);
    EXPECT_EQ(a.rwFilterID, b.rwFilterID) << name;
    EXPECT_EQ(a.compressedUnitSize, b.compressedUnitSize) << name;
    EXPECT_EQ(a.attributes, b.attributes) << name;
    EXPECT_EQ(ReadWhole(std::string("\\from\\dir\\") + name), ReadWhole(std::string("\\to\\") + name)) << name;
  }
  // A file onto an existing file replaces it; onto a directory fails; a directory onto a file fails.
  ASSERT_TRUE(AddFile(to, "\\target.bin", "old"));
  ASSERT_TRUE(vfs_.CopyFiles(from, "\\dir\\plain.bin", to, "\\target.bin", nullptr));
  EXPECT_EQ(ReadWhole("\\to\\target.bin"), Content(100, 7));
  ASSERT_TRUE(vfs_.CreateFile(to, "\\adir", true, 0, 0));
  EXPECT_FALSE(vfs_.CopyFiles(from, "\\dir\\plain.bin", to, "\\adir", nullptr));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_TARGET_IS_DIRECTORY);
  EXPECT_FALSE(vfs_.CopyFiles(from, "\\dir", to, "\\target.bin", nullptr));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_TARGET_IS_FILE);

  // Unloaded and mounted again with the new key, the copies read back.
  ASSERT_TRUE(vfs_.Unmount(to));
  // 11 is the length of "another key"; the key is passed with an explicit length. Mounting under
  // another name makes sure the reads go through this new mount.
  ASSERT_NE(vfs_.Mount(scratch_.Path("to.vfs").c_str(), "\\again", "another key", 11, true), 0u);
  EXPECT_EQ(ReadWhole("\\again\\units.bin"), Content(20000, 5));

  // Package to folder: plain bytes on disk.
  fs::create_directories(scratch_.Path("out"));
  const uint32_t out = vfs_.Mount(scratch_.Path("out").c_str(), "\\out", nullptr, 0, false);
  // The folder x does not exist yet; the copy makes it.
  ASSERT_TRUE(vfs_.CopyFiles(from, "\\dir", out, "\\x", nullptr));
  EXPECT_EQ(ReadText(scratch_.Path("out/x/units.bin")), Content(20000, 5));
  EXPECT_EQ(ReadText(scratch_.Path("out/x/lzma.bin")), Content(3000, 6));
}

TEST_F(VFSHelperContentTest, HostileNamesInAPackageNeverLeaveTheDestinationFolder) {
  // The builder writes the entries as given, which produces a package holding a ".." directory
  // with a file below it.
  PackageBuilder builder;
  builder.AddDirectory("\\a");
  builder.AddDirectory("\\a\\..");
  builder.AddFile("\\a\\..\\escaped.txt", Bytes{'x'});
  builder.AddFile("\\a\\ok.txt", Bytes{'y'});
  WriteBytes(scratch_.Path("evil.vfs"), builder.Build());
  // A ".." in a package path is refused when the package is mounted (the folder file
  // system refuses such names on its own too; see the folder tests).
  EXPECT_EQ(vfs_.Mount(scratch_.Path("evil.vfs").c_str(), "\\evil", nullptr, 0, true), 0u);
  // The whole mount is refused, so \a\ok.txt is out of reach too. The code differs from
  // CreateFile, which answers a ".." in its path with VFS_ERROR_INVALID_ARGUMENT.
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_NAME_TOO_LONG);
}

// A copy out of a package never trusts the size an entry claims: memory follows what the
// stored bytes decode to, and a file that cannot be read fails with a code, also when its
// size is the failure value of GetFileSize.
TEST_F(VFSHelperContentTest, CopyOutOfAPackageReservesOnlyWhatTheStoredBytesHold) {
  const Bytes small = Bytes(100, 'z');
  // The fourth value of each RawFile is the size the entry claims, while the stored bytes come
  // from only 100 bytes of content. In the units case a unit size of 0x80000000 makes the claim of
  // 0xFFFFFFFF bytes span two units.
  const struct {
    const char* name;
    RawFile file;
  } cases[] = {
      {"zlib_claims_4_gib", {0x800, 1, 0, 0xFFFFFFFF, ZlibCompress(small), {}}},
      {"zlib_claims_3_gib", {0x800, 1, 0, 0xC0000000, ZlibCompress(small), {}}},
      {"lzma_claims_4_gib", {0x800, 2, 0, 0xFFFFFFFF, Lzma86Compress(small, false), {}}},
      {"units_claim_4_gib", {0x800, 1, 0x80000000, 0xFFFFFFFF, {}, {}}},
      {"plain_claims_4_gib", {0x80, 0, 0, 0xFFFFFFFF, small, {}}},
  };
  fs::create_directories(scratch_.Path("out"));
  const uint32_t out = vfs_.Mount(scratch_.Path("out").c_str(), "\\out", nullptr, 0, false);
  ASSERT_NE(out, 0u);
  int i = 0;
  // Taken by copy, because the units case still has to have its stored bytes filled in.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.stored.empty()) {  // two units, each a small zlib stream
      const Bytes unit = ZlibCompress(small);
      // The two unit sizes go first, each as four little-endian bytes, which makes a table of 8
      // bytes; the two streams follow it.
      for (uint32_t size : {static_cast<uint32_t>(unit.size()), static_cast<uint32_t>(unit.size())})
        for (int b = 0; b < 4; ++b) c.file.stored.push_back(static_cast<uint8_t>(size >> (8 * b)));
      c.file.stored.insert(c.file.stored.end(), unit.begin(), unit.end());
      c.file.stored.insert(c.file.stored.end(), unit.begin(), unit.end());
    }
    PackageBuilder builder;
    builder.AddRawFile("\\big", c.file);
    const std::string package = scratch_.Path("claims" + std::to_string(i++) + ".vfs");
    WriteBytes(package, builder.Build());
    const uint32_t root = vfs_.Mount(package.c_str(), ("\\p" + std::to_string(i)).c_str(), nullptr, 0, true);
    ASSERT_NE(root, 0u);
    // Reset directly before the copy, so allocations made while building, writing and mounting the
    // package do not count.
    statistics::ResetLargestAllocation();
    // Cleared so that a non-zero code after the copy must have been set by it and is no leftover.
    SetLastError(0);
    EXPECT_FALSE(vfs_.CopyFiles(root, "\\big", out, "\\big", nullptr));
    EXPECT_NE(vfs_.GetErrorCode(), 0u);
    // 64 MiB is far above the 100 bytes of real content and far below the smallest claim of 3 GiB,
    // so reserving the claimed size cannot pass.
    EXPECT_LT(statistics::LargestAllocation(), 64u << 20);
    EXPECT_TRUE(vfs_.Unmount(root));
  }
}

TEST_F(VFSHelperContentTest, UpdateKeyAndMountKinds) {
  const uint32_t root = NewPackage("p.vfs", "\\p");
  ASSERT_TRUE(AddFile(root, "\\a.txt", "content"));
  // The key changes after content was stored, so reading a.txt below also proves that existing
  // files survive the change. The new key is then required: mounting without one fails.
  ASSERT_TRUE(vfs_.UpdateKey(root, "new key", 7));
  ASSERT_TRUE(vfs_.Unmount(root));
  EXPECT_EQ(vfs_.Mount(scratch_.Path("p.vfs").c_str(), "\\p", nullptr, 0, true), 0u);
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_WRONG_KEY);
  const uint32_t readOnly = vfs_.Mount(scratch_.Path("p.vfs").c_str(), "\\p", "new key", 7, true);
  ASSERT_NE(readOnly, 0u);
  EXPECT_EQ(ReadWhole("\\p\\a.txt"), "content");
  EXPECT_FALSE(vfs_.UpdateKey(readOnly, nullptr, 0));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_READ_ONLY);

  fs::create_directories(scratch_.Path("folder"));
  const uint32_t folder = vfs_.Mount(scratch_.Path("folder").c_str(), "\\f", nullptr, 0, false);
  // The folder is mounted for writing, so the refusal is about the kind of mount and not about
  // read-only access.
  EXPECT_FALSE(vfs_.UpdateKey(folder, nullptr, 0));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_NOT_A_PACKAGE);
  std::string path;
  EXPECT_FALSE(vfs_.GetFilePathByFileIndex(folder, 0, path));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_NOT_A_PACKAGE);
  // The package holds two entries, its root and a.txt, so index 1 is the last valid one and 2 is
  // refused as not found.
  ASSERT_TRUE(vfs_.GetFilePathByFileIndex(readOnly, 1, path));
  EXPECT_EQ(path, "\\a.txt");
  EXPECT_FALSE(vfs_.GetFilePathByFileIndex(readOnly, 2, path));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_NOT_FOUND);
}

TEST_F(VFSHelperContentTest, UpgradedVersion1PackagesMountAndRead) {
  PackageV1Builder v1;
  v1.SetFdtCoding(V1FdtCoding::kAes);
  v1.SetKey("old key");
  v1.AddDirectory("\\d");
  v1.AddFile("\\d\\f.txt", Bytes{'h', 'i'});
  WriteBytes(scratch_.Path("old.vfs"), v1.Build());
  // The upgrade works on the file in place: the mount that follows uses the same path, and the old
  // key still opens it.
  ASSERT_TRUE(vfs_.UpgradeToV2(scratch_.Path("old.vfs").c_str(), false, "old key", 7, nullptr));
  ASSERT_NE(vfs_.Mount(scratch_.Path("old.vfs").c_str(), "\\o", "old key", 7, true), 0u);
  EXPECT_EQ(ReadWhole("\\o\\d\\f.txt"), "hi");
  EXPECT_FALSE(vfs_.UpgradeToV2(nullptr, false, nullptr, 0, nullptr));
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace kyrrel::testing
