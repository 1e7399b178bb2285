// Writes the seed corpus of the package_load_fuzz target: small packages made with the
// test builder, in the target's input layout (flags byte; with bit 0 a 32-bit backup
// length and the backup; then the package). Disabled: run kyrrel_tests with
// PACKAGE_SEED_DIR=<folder>, --gtest_also_run_disabled_tests and
// --gtest_filter='*WritePackageLoadSeeds'.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vfilesys_test_support.h"

namespace kyrrel {
namespace {

using testing::Bytes;
using testing::Content;
using testing::FileOptions;
using testing::PackageBuilder;
using testing::StoredForm;
using testing::X86Content;

// Small sectors and no gap keep the seeds short.
PackageBuilder SmallBuilder() {
  PackageBuilder builder;
  builder.Head().sectorSize = 512;
  builder.Head().dataStartOffset = 156;
  return builder;
}

Bytes Input(uint8_t flags, const Bytes& package, const Bytes* backup = nullptr) {
  Bytes input{flags};
  if (backup != nullptr) {
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(backup->size() >> (8 * i)));
    input.insert(input.end(), backup->begin(), backup->end());
  }
  input.insert(input.end(), package.begin(), package.end());
  return input;
}

TEST(VFileSysFuzzSeeds, DISABLED_WritePackageLoadSeeds) {
  const char* dir = std::getenv("PACKAGE_SEED_DIR");
  ASSERT_NE(dir, nullptr);
  const auto save = [&](const std::string& name, const Bytes& input) {
    testing::WriteBytes((std::filesystem::path(dir) / name).string(), input);
  };

  PackageBuilder plain = SmallBuilder();
  plain.AddDirectory("\\d");
  plain.AddFile("\\d\\a.txt", Content(700, 1));
  plain.AddFile("\\d\\b.txt", Content(1200, 2), FileOptions{StoredForm::kPlain, 0, false, {1, 2}});
  plain.AddDeletedName("\\d\\gone");
  plain.AddEmptyFile("\\e");
  plain.AddFreeBlock(2);
  plain.AddFreeBlock(1);
  const Bytes plainBytes = plain.Build();
  save("plain", Input(0, plainBytes));
  save("plain_change", Input(2, plainBytes));

  PackageBuilder codecs = SmallBuilder();
  codecs.AddFile("\\z1", Content(3000, 3), StoredForm::kZlib);
  codecs.AddFile("\\zu", Content(9000, 4), StoredForm::kZlibUnits, 4096);
  codecs.AddFile("\\l1", Content(2000, 5), StoredForm::kLzma);
  codecs.AddFile("\\lu", X86Content(5000), FileOptions{StoredForm::kLzmaUnits, 4096, true, {}});
  codecs.AddFile("\\pu", Content(300, 6), StoredForm::kPlain, 4096);
  const Bytes codecBytes = codecs.Build();
  save("codecs", Input(0, codecBytes));
  save("codecs_change", Input(2, codecBytes));

  PackageBuilder scattered = SmallBuilder();
  const auto f = scattered.AddFile("\\f", Content(2500, 7), FileOptions{StoredForm::kPlain, 0, false, {1, 1, 1, 3}});
  scattered.AddFreeBlock(1);
  scattered.Build();
  scattered.SetBlockPlacement({scattered.FileBlock(f, 3), {4}, scattered.FileBlock(f, 1), scattered.FileBlock(f, 0)});
  save("scattered", Input(0, scattered.Build()));

  PackageBuilder dirty = SmallBuilder();
  dirty.AddDirectory("\\d");
  dirty.AddFile("\\d\\x", Content(900, 8), StoredForm::kZlibUnits, 4096);
  dirty.AddFreeBlock(2);
  dirty.Head().dirtyFlag = 1;
  const Bytes dirtyBytes = dirty.Build();
  const Bytes complete = dirty.BuildBackup(true);
  const Bytes incomplete = dirty.BuildBackup(false);
  save("dirty_with_backup", Input(1, dirtyBytes, &complete));
  save("dirty_with_backup_change", Input(3, dirtyBytes, &complete));
  save("dirty_incomplete_backup", Input(1, dirtyBytes, &incomplete));

  save("empty", Input(2, PackageBuilder::WithoutRoot().Build()));
  PackageBuilder custom = SmallBuilder();
  custom.SetKey("another key");
  custom.AddFile("\\k", Content(100, 9));
  save("other_key", Input(0, custom.Build()));
}

}  // namespace
}  // namespace kyrrel
