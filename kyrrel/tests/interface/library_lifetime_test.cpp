// The loaded library at the end of a process: an instance that the caller keeps in a
// static and releases only at exit, after the library's own statics have gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "io_test_support.h"
#include "kyrrel/vfs.h"
#include "package_builder.h"
#include "port/module.h"

namespace kyrrel::testing {
namespace {

// The process of the death test runs this and exits normally: a crash, a sanitizer
// report or an abort in the release at exit fails the test.
[[noreturn]] void KeepAnInstanceUntilExit(const std::string& folder, const std::string& package) {
  static port::Module library;
  if (!library.Load(KYRREL_LIBRARY_PATH)) std::_Exit(2);
  const auto create = reinterpret_cast<CreateVFSFunc>(library.Symbol("CreateVFS"));
  const auto release = reinterpret_cast<ReleaseVFSFunc>(library.Symbol("ReleaseVFS"));
  // Made before the library has handed out any buffer, destroyed after the library's
  // statics made later: the order of a caller's global.
  static struct Holder {
    VFS* vfs;
    ReleaseVFSFunc release;
    ~Holder() { release(vfs); }
  } holder{create(), release};
  VFS& vfs = *holder.vfs;
  if (!vfs.Init(1 << 20) || vfs.Mount(package.c_str(), "\\p", nullptr, 0, true) == 0) std::_Exit(3);
  char bytes[64];
  uint32_t got = 0;
  const uint32_t file = vfs.OpenFile("\\p\\a.txt");  // left open: released at exit
  if (file == 0 || !vfs.ReadFile(file, bytes, sizeof bytes, &got)) std::_Exit(4);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);  // this process never returns to clean up
  std::exit(0);
}

TEST(LibraryLifetime, AnInstanceReleasedAtExitReleasesItsBuffersSafely) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing made yet
  ScratchDir scratch;
  PackageBuilder builder;
  builder.AddFile("\\a.txt", ToBytes(std::string(5000, 'k')), StoredForm::kZlib);
  const std::string package = scratch.Path("p.vfs");
  WriteBytes(package, builder.Build());
  EXPECT_EXIT(KeepAnInstanceUntilExit(scratch.Root().string(), package), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kyrrel::testing
