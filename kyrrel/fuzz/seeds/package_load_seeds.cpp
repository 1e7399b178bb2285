/*
 * Builds small packages with the test fixtures and wraps each as a fuzz input, together with the
 * load error it should end in. One builder often serves several seeds: its bytes are used as
 * built, with the change flag, and with the FDT turned into plain entries. That last form depends
 * on the builder's layout, so it has to be made from the bytes of the same build.
 */
#include "package_load_seeds.h"

#include "config.h"
#include "kyrrel/vfs.h"
#include "package_builder.h"
#include "package_load_input.h"
#include "test_content.h"

namespace fuzzing {
namespace {

using kyrrel::testing::Bytes;
using kyrrel::testing::Content;
using kyrrel::testing::FileOptions;
using kyrrel::testing::PackageBuilder;
using kyrrel::testing::StoredForm;
using kyrrel::testing::X86Content;

// Small sectors and no gap keep the seeds short.
PackageBuilder SmallBuilder() {
  PackageBuilder builder;
  builder.Head().sectorSize = 512;
  builder.Head().dataStartOffset = 156;
  return builder;
}

// The package with its FDT records decrypted into 45-byte plain entries (the target's
// plain-FDT form).
Bytes PlainFdtForm(const PackageBuilder& built, Bytes package) {
  const kyrrel::testing::Layout& layout = built.GetLayout();
  Bytes plain;
  // Each record takes 55 bytes: the first 6 are skipped and the other 49 decrypt to one 45-byte
  // entry. Two records, 110 bytes, so become 90.
  for (uint64_t at = layout.fdtOffset; at + 55 <= layout.fdtOffset + layout.fdtSize; at += 55) {
    const auto entry = kyrrel::testing::AesDecrypt(built.Key(), Bytes(package.begin() + at + 6, package.begin() + at + 55));
    plain.insert(plain.end(), entry->begin(), entry->end());
  }
  Bytes out(package.begin(), package.begin() + layout.fdtOffset);
  out.insert(out.end(), plain.begin(), plain.end());
  out.insert(out.end(), package.begin() + layout.fdtOffset + layout.fdtSize, package.end());
  // Writes the low byte first: 90 in four bytes becomes 90, 0, 0, 0.
  const auto put = [&](size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(40, plain.size(), 4);                       // fdtSize
  // The name table now starts where the plain entries end. The input decoder relies on this
  // equality to move the offset back out when it turns the entries into records.
  put(44, layout.fdtOffset + plain.size(), 8);    // nameTableOffset
  return out;
}

}  // namespace

std::vector<PackageLoadSeed> PackageLoadSeeds() {
  std::vector<PackageLoadSeed> seeds;
  // The backup comes last and defaults to none, so a seed that passes one must also set
  // kWithBackup; otherwise its length bytes would be read as the start of the package.
  const auto add = [&](const std::string& name, uint8_t flags, const Bytes& package, uint32_t loadError = 0,
                       const Bytes* backup = nullptr) {
    seeds.push_back({name, EncodePackageLoadInput(flags, package, backup), loadError});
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
  add("plain", 0, plainBytes);
  add("plain_change", kChangeAndSave, plainBytes);
  add("plain_fields", kPlainFdt, PlainFdtForm(plain, plainBytes));

  // Stored forms are covered both whole and in units. The 9000 bytes of \zu make two full units of
  // 4096 and one of 808, while the 300 bytes of \pu don't fill even one.
  PackageBuilder codecs = SmallBuilder();
  codecs.AddFile("\\z1", Content(3000, 3), StoredForm::kZlib);
  codecs.AddFile("\\zu", Content(9000, 4), StoredForm::kZlibUnits, 4096);
  codecs.AddFile("\\l1", Content(2000, 5), StoredForm::kLzma);
  codecs.AddFile("\\lu", X86Content(5000), FileOptions{StoredForm::kLzmaUnits, 4096, true, {}});
  codecs.AddFile("\\pu", Content(300, 6), StoredForm::kPlain, 4096);
  const Bytes codecBytes = codecs.Build();
  add("codecs", 0, codecBytes);
  add("codecs_change", kChangeAndSave, codecBytes);
  add("plain_fields_codecs_change", kPlainFdt | kChangeAndSave, PlainFdtForm(codecs, codecBytes));

  PackageBuilder scattered = SmallBuilder();
  const auto f = scattered.AddFile("\\f", Content(2500, 7), FileOptions{StoredForm::kPlain, 0, false, {1, 1, 1, 3}});
  scattered.AddFreeBlock(1);
  scattered.Build();
  // The file's fourth block is listed ahead of its second and first, so a reader can't take chain
  // order for file order. The build before this only prepares the builder; the seed comes from the
  // one after it.
  scattered.SetBlockPlacement({scattered.FileBlock(f, 3), {4}, scattered.FileBlock(f, 1), scattered.FileBlock(f, 0)});
  add("scattered", 0, scattered.Build());

  PackageBuilder dirty = SmallBuilder();
  dirty.AddDirectory("\\d");
  dirty.AddFile("\\d\\x", Content(900, 8), StoredForm::kZlibUnits, 4096);
  dirty.AddFreeBlock(2);
  // Set before the build so that the header carries it. The package bytes are the same in all
  // three seeds below; only the backup decides between a repaired load and a refusal as damaged.
  dirty.Head().dirtyFlag = 1;
  const Bytes dirtyBytes = dirty.Build();
  const Bytes complete = dirty.BuildBackup(true);
  const Bytes incomplete = dirty.BuildBackup(false);
  add("dirty_with_backup", kWithBackup, dirtyBytes, VFS_ERROR_REPAIRED, &complete);
  add("dirty_with_backup_change", kWithBackup | kChangeAndSave, dirtyBytes, VFS_ERROR_REPAIRED, &complete);
  add("dirty_incomplete_backup", kWithBackup, dirtyBytes, VFS_ERROR_DAMAGED, &incomplete);

  // Without a root entry the package is still expected to load, as loadError stays 0, and the
  // change flag then makes the target add files to it.
  add("empty", kChangeAndSave, PackageBuilder::WithoutRoot().Build());
  PackageBuilder custom = SmallBuilder();
  // The target passes no key on its first loads, so a package under a key of its own is there to
  // be refused.
  custom.SetKey("another key");
  custom.AddFile("\\k", Content(100, 9));
  add("other_key", 0, custom.Build(), VFS_ERROR_WRONG_KEY);
  return seeds;
}

}  // namespace fuzzing
