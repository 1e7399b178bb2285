// Writes the seed corpus of the package_load_fuzz target: small packages made with the
// test builder, in the target's input layout (flags byte; with bit 0 a 32-bit backup
// length and the backup; then the package). Disabled: run kyrrel_tests with
// PACKAGE_SEED_DIR=<folder>, --gtest_also_run_disabled_tests and
// --gtest_filter='*WritePackageLoadSeeds'.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config.h"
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

// The flags byte isn't checked against the backup, so callers must set bit 0 exactly when they
// pass one. The length goes out low byte first: a 300-byte backup is written as 2C 01 00 00.
Bytes Input(uint8_t flags, const Bytes& package, const Bytes* backup = nullptr) {
  Bytes input{flags};
  if (backup != nullptr) {
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(backup->size() >> (8 * i)));
    input.insert(input.end(), backup->begin(), backup->end());
  }
  // The package has no length field of its own; it takes whatever follows the flags byte or the
  // backup.
  input.insert(input.end(), package.begin(), package.end());
  return input;
}

// The package with its FDT records decrypted into 45-byte plain entries (the target's
// plain-FDT input form, flag bit 2).
Bytes PlainFdtForm(Bytes package) {
  // Both helpers handle little-endian fields and hold the parameter by reference, so after the
  // buffer is replaced below, put() edits the rebuilt package.
  const auto get = [&](size_t at, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(package[at + i]) << (8 * i);
    return value;
  };
  const auto put = [&](size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) package[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  // The head keeps the FDT offset in 8 bytes at 32 and its size in 4 bytes at 40.
  const uint64_t fdtOffset = get(32, 8);
  const uint64_t fdtSize = get(40, 4);
  Bytes plain;
  // Each record takes 55 bytes: 6 are skipped and the other 49 decrypt to one plain entry. The
  // default key is used, so the package must have been built without SetKey().
  for (uint64_t at = fdtOffset; at < fdtOffset + fdtSize; at += 55) {
    const auto entry = testing::AesDecrypt(DefaultKey(), Bytes(package.begin() + at + 6, package.begin() + at + 55));
    plain.insert(plain.end(), entry->begin(), entry->end());
  }
  // The plain table is shorter, so everything behind it moves forward by 10 bytes per record. With
  // 5 records, 275 bytes become 225.
  Bytes out(package.begin(), package.begin() + fdtOffset);
  out.insert(out.end(), plain.begin(), plain.end());
  out.insert(out.end(), package.begin() + fdtOffset + fdtSize, package.end());
  package = std::move(out);
  // The size at 40 and the offset at 44, which is the end of the FDT, have to follow the shorter
  // table.
  put(40, plain.size(), 4);
  put(44, fdtOffset + plain.size(), 8);
  return package;
}

TEST(VFileSysFuzzSeeds, DISABLED_WritePackageLoadSeeds) {
  // The test fails at once when the folder isn't given.
  const char* dir = std::getenv("PACKAGE_SEED_DIR");
  ASSERT_NE(dir, nullptr);
  const auto save = [&](const std::string& name, const Bytes& input) {
    testing::WriteBytes((std::filesystem::path(dir) / name).string(), input);
  };

  PackageBuilder plain = SmallBuilder();
  plain.AddDirectory("\\d");
  plain.AddFile("\\d\\a.txt", Content(700, 1));
  // The list gives the block sizes in sectors. With a 16-byte head per block, they hold 496 and
  // 1008 bytes, enough for the 1200.
  plain.AddFile("\\d\\b.txt", Content(1200, 2), FileOptions{StoredForm::kPlain, 0, false, {1, 2}});
  plain.AddDeletedName("\\d\\gone");
  plain.AddEmptyFile("\\e");
  plain.AddFreeBlock(2);
  plain.AddFreeBlock(1);
  const Bytes plainBytes = plain.Build();
  save("plain", Input(0, plainBytes));
  // The _change seeds repeat the same package bytes with flag bit 1 set.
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
  save("plain_fields", Input(4, PlainFdtForm(plainBytes)));
  save("plain_fields_codecs_change", Input(6, PlainFdtForm(codecBytes)));

  PackageBuilder scattered = SmallBuilder();
  const auto f = scattered.AddFile("\\f", Content(2500, 7), FileOptions{StoredForm::kPlain, 0, false, {1, 1, 1, 3}});
  scattered.AddFreeBlock(1);
  scattered.Build();
  // The listed blocks of \f stand in falling order, 3, 1, 0, so following its chain jumps
  // backwards through the data area.
  scattered.SetBlockPlacement({scattered.FileBlock(f, 3), {4}, scattered.FileBlock(f, 1), scattered.FileBlock(f, 0)});
  save("scattered", Input(0, scattered.Build()));

  PackageBuilder dirty = SmallBuilder();
  dirty.AddDirectory("\\d");
  dirty.AddFile("\\d\\x", Content(900, 8), StoredForm::kZlibUnits, 4096);
  dirty.AddFreeBlock(2);
  dirty.Head().dirtyFlag = 1;
  const Bytes dirtyBytes = dirty.Build();
  // Both backups come from the builder that made the dirty package, so they belong to it.
  const Bytes complete = dirty.BuildBackup(true);
  const Bytes incomplete = dirty.BuildBackup(false);
  save("dirty_with_backup", Input(1, dirtyBytes, &complete));
  save("dirty_with_backup_change", Input(3, dirtyBytes, &complete));
  save("dirty_incomplete_backup", Input(1, dirtyBytes, &incomplete));

  save("empty", Input(2, PackageBuilder::WithoutRoot().Build()));
  PackageBuilder custom = SmallBuilder();
  // The input layout has no place for a key, so nothing in this seed tells the target which one
  // the package needs.
  custom.SetKey("another key");
  custom.AddFile("\\k", Content(100, 9));
  save("other_key", Input(0, custom.Build()));
}

}  // namespace
}  // namespace kyrrel
