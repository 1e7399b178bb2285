// The library as the program uses it: libKyrrel.so loaded with dlopen, exports bound by
// name, every call through the VFS interface. Packages are assembled byte for byte by
// the test builder, so reads are checked against the format itself.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io_test_support.h"
#include "kyrrel/vfs.h"
#include "package_builder.h"
#include "port/module.h"
#include "zip.h"

namespace kyrrel::testing {
namespace {

// Holds the library's entry points and drives end-to-end tests of mounting, lookup, reading,
// listing, error codes, zipped packages and preloading. Library() keeps one LoadedLibrary for the
// whole process, and the fixture takes a fresh VFS from it for each test and gives it back in
// TearDown. A typical test builds a package in the scratch folder, mounts it under a namespace
// path, reads it through ReadWhole and compares both the bytes and the last error code. The debug
// sink belongs to the shared library, not to an instance, so a test that installs one has to
// restore it.
class LoadedLibrary {
 public:
  LoadedLibrary() {
    EXPECT_TRUE(module_.Load(KYRREL_LIBRARY_PATH)) << module_.Error();
    create_ = reinterpret_cast<CreateVFSFunc>(module_.Symbol("CreateVFS"));
    release_ = reinterpret_cast<ReleaseVFSFunc>(module_.Symbol("ReleaseVFS"));
    setDebugOutput_ = reinterpret_cast<KyrrelSetDebugOutputFunc>(module_.Symbol("KyrrelSetDebugOutput"));
    EXPECT_NE(setDebugOutput_, nullptr);
  }
  VFS* Create() const { return create_(); }
  bool Release(VFS* vfs) const { return release_(vfs); }
  void SetDebugOutput(KyrrelDebugOutputSink sink, void* context) const { setDebugOutput_(sink, context); }

 private:
  port::Module module_;
  CreateVFSFunc create_ = nullptr;
  ReleaseVFSFunc release_ = nullptr;
  KyrrelSetDebugOutputFunc setDebugOutput_ = nullptr;
};

// The function-local static loads the module on the first call and keeps it loaded until the
// process exits, so instances and function pointers stay valid across tests.
const LoadedLibrary& Library() {
  static LoadedLibrary library;
  return library;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

class VfsInterfaceTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use vfs_ without
  // checking it for null or for a failed Init.
  void SetUp() override {
    vfs_ = Library().Create();
    ASSERT_NE(vfs_, nullptr);
    ASSERT_TRUE(vfs_->Init(1 << 20));
  }
  void TearDown() override { EXPECT_TRUE(Library().Release(vfs_)); }

  std::string Path(const std::string& name) const { return scratch_.Path(name); }
  // Writes a package built by the builder and returns its path.
  std::string WritePackage(const std::string& name, PackageBuilder& builder) {
    const std::string path = Path(name);
    // Creating the parent first lets a test pass a name with subfolders in it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteBytes(path, builder.Build());
    return path;
  }
  // Reads a whole file through the namespace.
  std::string ReadWhole(const std::string& path) {
    const uint32_t file = vfs_->OpenFile(path.c_str());
    // Failures come back as marker strings rather than assertions, so the caller's EXPECT_EQ
    // prints the error code next to the content it wanted.
    if (file == VFS_INVALID_HANDLE_VALUE) return "<open failed " + std::to_string(vfs_->GetErrorCode()) + ">";
    const uint32_t size = vfs_->GetFileSize(file);
    std::string bytes(size, '\0');
    uint32_t got = 0;
    // ReadFile refuses a length of 0, as ReadsSeeksAndListsThroughHandles checks, so an empty file
    // skips the read and yields "". A short read counts as a failure too: got must equal the size
    // reported for the handle.
    if (size != 0 && (!vfs_->ReadFile(file, bytes.data(), size, &got) || got != size)) bytes = "<read failed>";
    vfs_->CloseFile(file);
    return bytes;
  }
  // Provokes a known last error (42: nothing mounted there).
  void SetLastErrorTo42() {
    EXPECT_EQ(vfs_->OpenFile("\\nowhere\\at\\all"), VFS_INVALID_HANDLE_VALUE);
    // ASSERT leaves only this helper, not the calling test, which would go on with a different
    // last error.
    ASSERT_EQ(vfs_->GetErrorCode(), VFS_ERROR_NOT_FOUND);
  }

  // As a fixture member the folder is removed after TearDown has released the instance, so
  // packages are no longer mounted when their files are deleted.
  ScratchDir scratch_;
  VFS* vfs_ = nullptr;
};

TEST_F(VfsInterfaceTest, LifecycleAndInstanceErrors) {
  // The failed Release names no instance, yet its code is read through vfs_: the last error is not
  // kept per instance.
  EXPECT_FALSE(Library().Release(nullptr));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);

  EXPECT_FALSE(vfs_->Init(1 << 20));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_ALREADY_INITED);
  EXPECT_TRUE(vfs_->IsInited());

  ASSERT_TRUE(vfs_->Uninit());
  EXPECT_FALSE(vfs_->IsInited());
  EXPECT_FALSE(vfs_->Uninit());
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_NOT_INITED);
  std::filesystem::create_directories(Path("dir"));
  // The folder exists on disk, so the missing Init is the only reason left for the refusal.
  EXPECT_EQ(vfs_->Mount(Path("dir").c_str(), "\\m", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_NOT_INITED);

  // A package can be created without Init.
  VFS_CREATE_INFO info{};
  info.sectorSize = 4096;
  const uint32_t created = vfs_->CreateVFSFile(Path("new.vfs").c_str(), &info, "\\new");
  EXPECT_NE(created, VFS_INVALID_HANDLE_VALUE);

  // Init again: the package made meanwhile stays mounted, and relative paths now resolve
  // below the fallback work directory.
  ASSERT_TRUE(vfs_->Init(1 << 20));
  EXPECT_TRUE(vfs_->FileExists("\\new"));
  EXPECT_EQ(vfs_->Mount("dir", "\\m", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_NOT_FOUND);
  // The same relative Mount fails before this call and succeeds after it, because "dir" exists
  // only below the scratch folder. The work directory itself must be absolute, as the refusal of
  // "relative\dir" shows.
  EXPECT_TRUE(vfs_->SetWorkDirectory(scratch_.Root().c_str()));
  EXPECT_NE(vfs_->Mount("dir", "\\m", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  EXPECT_FALSE(vfs_->SetWorkDirectory("relative\\dir"));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
}

// The library's diagnostic lines reach the sink a program installs, with its context,
// until the program restores standard error.
TEST_F(VfsInterfaceTest, DiagnosticLinesGoToTheProgramsSink) {
  std::vector<std::string> lines;
  // The sink is a plain function pointer, so the lambda captures nothing and gets the vector
  // through the context argument.
  Library().SetDebugOutput([](const char* text, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(text); },
                           &lines);
  EXPECT_FALSE(vfs_->Init(1 << 20));
  // The sink has to go before lines leaves scope, or the library would keep a pointer to a dead
  // local.
  Library().SetDebugOutput(nullptr, nullptr);
  EXPECT_FALSE(vfs_->Init(1 << 20));  // to standard error again
  // Two Init calls failed but only the first ran with the sink installed, so exactly one line is
  // expected, with its trailing newline.
  EXPECT_EQ(lines, std::vector<std::string>{"[VFS][ERROR]VFSHelper::Init() VFSHelper已经初始化\n"});
}

TEST_F(VfsInterfaceTest, PackageAndFolderAtOneMountPointFollowTheLookupOrder) {
  std::filesystem::create_directories(Path("folder/sub"));
  WriteText(Path("folder/same.txt"), "from the folder");
  WriteText(Path("folder/only-folder.txt"), "folder only");
  PackageBuilder builder;
  builder.AddFile("\\same.txt", Text("from the package"));
  builder.AddFile("\\only-package.txt", Text("package only"), StoredForm::kZlib);
  const std::string package = WritePackage("p.vfs", builder);

  ASSERT_NE(vfs_->Mount(Path("folder").c_str(), "\\m", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  ASSERT_NE(vfs_->Mount(package.c_str(), "\\m", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadWhole("\\m\\same.txt"), "from the package");
  EXPECT_EQ(ReadWhole("\\M\\Only-Package.TXT"), "package only");  // case is ignored inside packages
  EXPECT_EQ(ReadWhole("\\m\\only-folder.txt"), "folder only");
  // The flag changes only which source is asked first. same.txt, present in both, switches to the
  // folder's copy, while only-package.txt is missing from the folder and is still found in the
  // package.
  vfs_->SetPackageFirst(false);
  EXPECT_EQ(ReadWhole("\\m\\same.txt"), "from the folder");
  EXPECT_EQ(ReadWhole("\\m\\only-package.txt"), "package only");

  // Relative namespace paths resolve against the work directory.
  ASSERT_TRUE(vfs_->SetWorkDirectory("\\m"));
  EXPECT_EQ(ReadWhole("same.txt"), "from the folder");
  // Joined with the work directory this is \m\.\sub\..\only-package.txt, which folds to
  // \m\only-package.txt.
  EXPECT_EQ(ReadWhole(".\\sub\\..\\only-package.txt"), "package only");
}

TEST_F(VfsInterfaceTest, LastErrorIsSavedClearedAndRestoredAsDocumented) {
  PackageBuilder builder;
  builder.AddFile("\\a.txt", Text("abc"));
  ASSERT_NE(vfs_->Mount(WritePackage("p.vfs", builder).c_str(), "\\p", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);

  SetLastErrorTo42();
  EXPECT_FALSE(vfs_->FileExists("\\p\\missing"));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_NOT_FOUND);  // untouched
  // Handle 1234 was never handed out here. The failure also replaces the code left by
  // SetLastErrorTo42 with a different one, which the successful open below must then leave in
  // place.
  EXPECT_EQ(vfs_->SeekFile(1234, 0, 3), VFS_INVALID_SIZE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);

  // A successful open, size or info query puts back the code it found.
  const uint32_t file = vfs_->OpenFile("\\p\\a.txt");
  ASSERT_NE(file, VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
  // Switching the code back to 42 makes the next check meaningful: had the size or info query
  // cleared or replaced it, the final comparison would fail.
  SetLastErrorTo42();
  EXPECT_EQ(vfs_->GetFileSize("\\p\\a.txt"), 3u);
  VFileInfo info{};
  EXPECT_TRUE(vfs_->GetFileInfo("\\p\\a.txt", &info));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_NOT_FOUND);
  // A directory is no file to open: the package's own code is kept.
  EXPECT_EQ(vfs_->OpenFile("\\p"), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_IS_DIRECTORY);
  EXPECT_EQ(vfs_->GetFileSize("\\p"), VFS_INVALID_SIZE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_IS_DIRECTORY);
  // The empty path names the work directory, which no file system opens as a file.
  EXPECT_EQ(vfs_->OpenFile(""), VFS_INVALID_HANDLE_VALUE);
  EXPECT_NE(vfs_->GetErrorCode(), VFS_ERROR_NONE);
  vfs_->CloseFile(file);
}

TEST_F(VfsInterfaceTest, ReadsSeeksAndListsThroughHandles) {
  Bytes big(20000);
  // i * 7 alone repeats every 256 bytes, and 4096 is a multiple of 256, so all full units would
  // hold the same bytes and a read from the wrong unit would pass. i / 300 breaks that: byte 0 is
  // 0, while byte 4096 is (28672 + 13) mod 256 = 13.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 300);
  PackageBuilder builder;
  builder.AddDirectory("\\dir");
  // 20000 bytes in units of 4096 make four full units and a last one of 3616 bytes.
  builder.AddFile("\\dir\\units.bin", big, StoredForm::kZlibUnits, 4096);
  builder.AddFile("\\dir\\lzma.bin", big, StoredForm::kLzma);
  builder.AddEmptyFile("\\dir\\empty.bin");
  builder.AddDirectory("\\dir\\sub");
  ASSERT_NE(vfs_->Mount(WritePackage("p.vfs", builder).c_str(), "\\p", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);

  const std::string expected(big.begin(), big.end());
  EXPECT_EQ(ReadWhole("\\p\\dir\\units.bin"), expected);
  EXPECT_EQ(ReadWhole("\\p\\dir\\lzma.bin"), expected);
  EXPECT_EQ(ReadWhole("\\p\\dir\\empty.bin"), "");

  // Forward slashes work as separators in namespace paths as well as backslashes.
  const uint32_t file = vfs_->OpenFile("/p/dir/units.bin");
  ASSERT_NE(file, VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetFileSize(file), 20000u);
  // The read covers bytes 4000 to 13999, so it starts near the end of unit 0, crosses units 1 and
  // 2 and stops inside unit 3.
  EXPECT_EQ(vfs_->SeekFile(file, 4000, 0), 4000u);
  std::string part(10000, '\0');
  uint32_t got = 0;
  ASSERT_TRUE(vfs_->ReadFile(file, part.data(), 10000, &got));
  EXPECT_EQ(got, 10000u);
  EXPECT_EQ(part, expected.substr(4000, 10000));
  // Origin 2 counts from the end: 20000 - 100 = 19900. The read that follows asks for 10000 bytes,
  // succeeds with the 100 that are left and moves the position to 20000.
  EXPECT_EQ(vfs_->SeekFile(file, -100, 2), 19900u);
  ASSERT_TRUE(vfs_->ReadFile(file, part.data(), 10000, &got));
  EXPECT_EQ(got, 100u);
  // Origin 1 counts from the current position, 20000 + 100. A read from there succeeds with 0
  // bytes, so callers have to look at got and not only at the result.
  EXPECT_EQ(vfs_->SeekFile(file, 100, 1), 20100u);  // past the end is allowed
  ASSERT_TRUE(vfs_->ReadFile(file, part.data(), 10, &got));
  EXPECT_EQ(got, 0u);
  // 20100 - 30000 would be negative. Seeking beyond the end is fine, seeking before the start is
  // refused.
  EXPECT_EQ(vfs_->SeekFile(file, -30000, 1), VFS_INVALID_SIZE);
  EXPECT_FALSE(vfs_->ReadFile(file, part.data(), 0, &got));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(vfs_->CloseFile(file));
  EXPECT_FALSE(vfs_->CloseFile(file));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);

  VFileInfo info{};
  ASSERT_TRUE(vfs_->GetFileInfo("\\p", &info));  // the mount point is the package root
  EXPECT_STREQ(info.name, "");
  EXPECT_EQ(info.attributes, VFS_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(vfs_->GetFileInfo("\\p\\dir\\units.bin", &info));
  EXPECT_STREQ(info.name, "units.bin");
  EXPECT_EQ(info.attributes, VFS_ATTRIBUTE_COMPRESSED_FILE);
  EXPECT_EQ(info.compressedUnitSize, 4096u);
  EXPECT_EQ(info.rwFilterID, RWFILTER_ID_ZLIB);

  std::vector<std::string> names;
  VFSFindHandle find = vfs_->FindFirstChild("\\p\\dir", &info);
  ASSERT_NE(find, nullptr);
  // FindFirstChild has already filled info with the first entry, so the name is taken before
  // FindNextChild overwrites it.
  do names.push_back(info.name);
  while (vfs_->FindNextChild(find, &info));
  EXPECT_TRUE(vfs_->FindClose(find));
  // Entries come back sorted by name with files and folders mixed, not in the order they were
  // added to the builder (units.bin, lzma.bin, empty.bin, sub).
  EXPECT_EQ(names, (std::vector<std::string>{"empty.bin", "lzma.bin", "sub", "units.bin"}));
  // With no child there is no find handle either, so nothing has to be closed.
  EXPECT_EQ(vfs_->FindFirstChild("\\p\\dir\\sub", &info), nullptr);  // empty directory
  int bogus = 0;
  EXPECT_FALSE(vfs_->FindClose(&bogus));  // never followed: only compared with live finds
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
}

TEST_F(VfsInterfaceTest, UnmountClosesHandlesAndHandlesAreReused) {
  PackageBuilder builder;
  builder.AddFile("\\a.txt", Text("a"));
  builder.AddFile("\\b.txt", Text("b"));
  const std::string package = WritePackage("p.vfs", builder);
  const uint32_t root = vfs_->Mount(package.c_str(), "\\p", nullptr, 0, true);
  ASSERT_NE(root, VFS_INVALID_HANDLE_VALUE);
  const uint32_t a = vfs_->OpenFile("\\p\\a.txt");
  const uint32_t b = vfs_->OpenFile("\\p\\b.txt");
  ASSERT_NE(a, VFS_INVALID_HANDLE_VALUE);
  ASSERT_NE(b, VFS_INVALID_HANDLE_VALUE);
  // Both files are still open here: Unmount does not refuse because of open handles, it
  // invalidates them.
  ASSERT_TRUE(vfs_->Unmount(root));
  char byte = 0;
  uint32_t got = 0;
  // Asking for one byte rather than none matters, since a zero length would be refused with the
  // same code even on a live handle.
  EXPECT_FALSE(vfs_->ReadFile(a, &byte, 1, &got));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
  EXPECT_FALSE(vfs_->Unmount(root));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);

  // Released values come back, smallest first.
  const uint32_t again = vfs_->Mount(package.c_str(), "\\p", nullptr, 0, true);
  EXPECT_EQ(again, root);
  // The smaller freed value is expected whichever file held it before, so a handle kept across an
  // unmount can later name a different file.
  EXPECT_EQ(vfs_->OpenFile("\\p\\b.txt"), std::min(a, b));
}

TEST_F(VfsInterfaceTest, MountRules) {
  PackageBuilder builder;
  builder.AddFile("\\a.txt", Text("a"));
  const std::string package = WritePackage("p.vfs", builder);
  const uint32_t first = vfs_->Mount(package.c_str(), "\\one", nullptr, 0, true);
  ASSERT_NE(first, VFS_INVALID_HANDLE_VALUE);
  // One package may be mounted read-only at several points at once. The table below holds the
  // combinations that are refused.
  EXPECT_NE(vfs_->Mount(package.c_str(), "\\two", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);

  struct Case {
    const char* root;
    const char* mapped;
    bool readonly;
    uint32_t code;
  };
  // The table stores bare c_str() pointers, so these strings need names that outlive the loop.
  const std::string longRoot = Path(std::string(600, 'x'));
  const std::string missing = Path("missing.vfs");
  const Case cases[] = {
      {package.c_str(), "\\one", true, VFS_ERROR_ALREADY_MOUNTED},   // same mount point
      {package.c_str(), "\\three", false, VFS_ERROR_ALREADY_MOUNTED},  // writable
      {missing.c_str(), "\\m", true, VFS_ERROR_NOT_FOUND},
      {nullptr, "\\m", true, VFS_ERROR_INVALID_ARGUMENT},
      {package.c_str(), nullptr, true, VFS_ERROR_INVALID_ARGUMENT},
      {longRoot.c_str(), "\\m", true, VFS_ERROR_INVALID_ARGUMENT},
      {"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..", "\\m", true, VFS_ERROR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vfs_->Mount(c.root, c.mapped, nullptr, 0, c.readonly), VFS_INVALID_HANDLE_VALUE)
        << (c.root ? c.root : "(null)");
    EXPECT_EQ(vfs_->GetErrorCode(), c.code) << (c.root ? c.root : "(null)");
  }

  // The 511-byte limit holds after a relative path is joined with the work directory.
  ASSERT_TRUE(vfs_->SetWorkDirectory(("\\" + std::string(400, 'w')).c_str()));
  EXPECT_EQ(vfs_->OpenFile(std::string(200, 'f').c_str()), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
  EXPECT_FALSE(vfs_->FileExists(std::string(200, 'f').c_str()));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);

  // A second instance mounts the same package on its own.
  VFS* other = Library().Create();
  ASSERT_TRUE(other->Init(0));
  // \one is already taken by this package in vfs_. Mount points are tracked per instance, so the
  // second one does not get VFS_ERROR_ALREADY_MOUNTED.
  EXPECT_NE(other->Mount(package.c_str(), "\\one", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  // TearDown releases only vfs_, so a second instance has to be released by the test.
  EXPECT_TRUE(Library().Release(other));
}

TEST_F(VfsInterfaceTest, WritableMountKeepsABackupOnlyWhileMounted) {
  PackageBuilder builder;
  builder.AddFile("\\a.txt", Text("a"));
  const std::string package = WritePackage("data.vfs", builder);
  // Taken before the mount, so that the comparison at the end also covers changes made while
  // mounting or unmounting.
  const Bytes before = ReadBytes(package);
  const uint32_t root = vfs_->Mount(package.c_str(), "\\w", nullptr, 0, false);
  ASSERT_NE(root, VFS_INVALID_HANDLE_VALUE);
  // The backup lies beside the package and takes its name without the extension: data.vfs gives
  // data_VFS_BAK.tmp.
  EXPECT_TRUE(std::filesystem::exists(Path("data_VFS_BAK.tmp")));
  EXPECT_EQ(ReadWhole("\\w\\a.txt"), "a");
  ASSERT_TRUE(vfs_->Unmount(root));
  EXPECT_FALSE(std::filesystem::exists(Path("data_VFS_BAK.tmp")));
  EXPECT_EQ(ReadBytes(package), before);  // nothing changed, nothing rewritten
}

TEST_F(VfsInterfaceTest, WrongKeyAndPackageInfo) {
  PackageBuilder builder;
  builder.SetKey("secret key");
  // The header is changed before WritePackage calls Build, so the value lands in the file and can
  // be read back through GetVFSInfo below.
  builder.Head().defaultRWFilterID = RWFILTER_ID_LZMA;
  builder.AddFile("\\a.txt", Text("a"));
  const std::string package = WritePackage("keyed.vfs", builder);
  // A keyed package mounted without a key reports a wrong key, the same code a caller has to
  // handle for a missing one.
  EXPECT_EQ(vfs_->Mount(package.c_str(), "\\k", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_WRONG_KEY);

  VFS_INFO info{};
  // Reading the header needs no key, and customKey tells the caller that a mount will need one.
  ASSERT_TRUE(vfs_->GetVFSInfo(package.c_str(), &info));  // not mounted: read from the file
  EXPECT_EQ(info.version, 2u);
  EXPECT_EQ(info.customKey, 1u);
  EXPECT_EQ(info.defaultRWFilterID, RWFILTER_ID_LZMA);
  EXPECT_EQ(info.sectorSize, 4096u);
  EXPECT_EQ(0, std::memcmp(info.uuid, builder.Head().uuid.data(), 16));

  // The key is passed with its length, 10 bytes without the terminating null.
  ASSERT_NE(vfs_->Mount(package.c_str(), "\\k", "secret key", 10, true), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadWhole("\\k\\a.txt"), "a");
  VFS_INFO mounted{};
  ASSERT_TRUE(vfs_->GetVFSInfo(package.c_str(), &mounted));
  // Comparing the whole struct catches any field that the mounted package and the file on disk
  // would report differently.
  EXPECT_EQ(0, std::memcmp(&mounted, &info, sizeof info));
  EXPECT_FALSE(vfs_->GetVFSInfo(package.c_str(), nullptr));
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
}

TEST_F(VfsInterfaceTest, PackagesInsideZipArchivesMountReadOnly) {
  PackageBuilder builder;
  builder.AddFile("\\a.txt", Text("zipped"), StoredForm::kZlib);
  const Bytes package = builder.Build();
  const std::string archive = Path("data.zip");
  zipFile zip = zipOpen64(archive.c_str(), 0);
  ASSERT_NE(zip, nullptr);
  zip_fileinfo info{};
  // The method is that of the zip entry: 0 stores the package as it is, Z_DEFLATED compresses it.
  // It has nothing to do with StoredForm::kZlib, which compresses a.txt inside the package. Only
  // the stored entry can be mounted.
  for (const auto& [name, method] : {std::pair{"sub/stored.vfs", 0}, std::pair{"deflated.vfs", Z_DEFLATED}}) {
    ASSERT_EQ(zipOpenNewFileInZip(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, method, 6), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, package.data(), static_cast<unsigned>(package.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  // Closing writes the zip's central directory, without which the archive's entries cannot be
  // found, so it must come before the first Mount.
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

  // A colon separates the archive from the entry name. The entry was written as sub/stored.vfs, so
  // a leading separator and backslashes are both tolerated.
  ASSERT_NE(vfs_->Mount((archive + ":\\sub\\stored.vfs").c_str(), "\\z", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadWhole("\\z\\a.txt"), "zipped");
  EXPECT_EQ(vfs_->Mount((archive + ":sub/stored.vfs").c_str(), "\\w", nullptr, 0, false), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_ZIP_WRITE_MODE);
  EXPECT_EQ(vfs_->Mount((archive + ":deflated.vfs").c_str(), "\\d", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_ZIP_ENTRY_COMPRESSED);
  EXPECT_EQ(vfs_->Mount((archive + ":missing.vfs").c_str(), "\\m", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_ZIP_ENTRY_MISSING);
  // A missing archive gives VFS_ERROR_NOT_FOUND, whereas a missing entry in an existing archive
  // gives VFS_ERROR_ZIP_ENTRY_MISSING.
  EXPECT_EQ(vfs_->Mount((Path("nothing.zip") + ":a.vfs").c_str(), "\\n", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_NOT_FOUND);

  // ".." folds only inside the name within the archive: it never reaches the package
  // lying next to the archive.
  PackageBuilder outside;
  outside.AddFile("\\a.txt", Text("outside"));
  WritePackage("x.vfs", outside);
  // sub/../x.vfs folds to x.vfs, which is not in the archive, so the entry is missing.
  // sub/../../x.vfs climbs one level above the archive's root and is an invalid argument.
  // sub/../sub/./stored.vfs folds to sub/stored.vfs and mounts.
  const struct {
    const char* inner;
    uint32_t code;  // 0: mounts the zipped package
  } cases[] = {
      {":sub/../x.vfs", VFS_ERROR_ZIP_ENTRY_MISSING},
      {":sub\\..\\x.vfs", VFS_ERROR_ZIP_ENTRY_MISSING},
      {":../x.vfs", VFS_ERROR_INVALID_ARGUMENT},
      {":sub/../../x.vfs", VFS_ERROR_INVALID_ARGUMENT},
      {":sub/../sub/./stored.vfs", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner);
    const uint32_t root = vfs_->Mount((archive + c.inner).c_str(), "\\dots", nullptr, 0, true);
    if (c.code != 0) {
      EXPECT_EQ(root, VFS_INVALID_HANDLE_VALUE);
      EXPECT_EQ(vfs_->GetErrorCode(), c.code);
      continue;
    }
    ASSERT_NE(root, VFS_INVALID_HANDLE_VALUE);
    // The two packages hold different text under the same name, so "zipped" proves that the entry
    // in the archive was mounted and not x.vfs on disk.
    EXPECT_EQ(ReadWhole("\\dots\\a.txt"), "zipped");
    EXPECT_TRUE(vfs_->Unmount(root));
  }
}

TEST_F(VfsInterfaceTest, MountsBeyondTheCacheSlotsAreServedUncached) {
  PackageBuilder builder;
  builder.AddFile("\\a.txt", Text("same bytes"));
  const std::string package = WritePackage("p.vfs", builder);
  uint32_t last = 0;
  // One package under 1030 mount points gives each mount its own handle while only one file is
  // written.
  for (int i = 0; i < 1030; ++i) {
    last = vfs_->Mount(package.c_str(), ("\\m" + std::to_string(i)).c_str(), nullptr, 0, true);
    ASSERT_NE(last, VFS_INVALID_HANDLE_VALUE) << i;
  }
  EXPECT_GE(last, 1024u);
  // Reads go through the first mount, two close to handle 1024 and the last one, so both sides of
  // that boundary return the same bytes.
  for (int i : {0, 1022, 1023, 1029}) EXPECT_EQ(ReadWhole("\\m" + std::to_string(i) + "\\a.txt"), "same bytes") << i;
  EXPECT_TRUE(vfs_->Unmount(last));
}

TEST_F(VfsInterfaceTest, PreLoadedFilesReadTheSame) {
  // 3158073 bytes in units of 65536 make 48 full units and a tail of 12345 bytes.
  Bytes content(3 * 1048576 + 12345);
  // The low byte of i alone would make all full units equal. i >> 11 grows by 32 per unit, so unit
  // 0 starts with 0 and unit 1 with 32, and the pattern repeats only after eight units.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i ^ (i >> 11));
  PackageBuilder builder;
  builder.AddFile("\\big.bin", content, StoredForm::kZlibUnits, 65536);
  ASSERT_NE(vfs_->Mount(WritePackage("p.vfs", builder).c_str(), "\\p", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  vfs_->SetCacheSize(64 << 20);
  vfs_->PreLoad("\\p\\big.bin");
  // Asking again for the same file, or for one that does not exist, must do no harm to the read
  // that follows.
  vfs_->PreLoad("\\p\\big.bin");
  vfs_->PreLoad("\\p\\missing.bin");
  // Preloading runs on its own thread and nothing here waits for it, so the content must be right
  // whether or not it has finished.
  EXPECT_EQ(ReadWhole("\\p\\big.bin"), std::string(content.begin(), content.end()));
  // Null is refused within the call itself, so the code can be read straight after it.
  vfs_->PreLoad(nullptr);
  EXPECT_EQ(vfs_->GetErrorCode(), VFS_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace kyrrel::testing
