// The checked-in seed corpora of the package fuzz targets still reach the paths they
// are there for: every seed the generator makes (tools/seed_corpus writes them) is in
// the corpus, and each one loads, or is refused, as the generator says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "package_load_input.h"
#include "seeds/package_load_seeds.h"
#include "seeds/upgrade_seeds.h"
#include "upgrade_input.h"
#include "vfilesys_test_support.h"
#include "vfs_format.h"
#include "vfsupgrade.h"

namespace kyrrel {
namespace {

using testing::Bytes;
using testing::LoadedPackage;
using testing::Owner;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

const std::filesystem::path kCorpus = KYRREL_FUZZ_CORPUS_DIR;

// The bytes come from the checked-in files and the expected results from the generator, so a
// corpus file whose outcome no longer matches fails even though its name is still there.
TEST(FuzzSeeds, PackageLoadSeedsLoadAsTheyAreMeantTo) {
  ScratchDir dir;
  Owner owner;
  const auto seeds = fuzzing::PackageLoadSeeds();
  // Without this an empty list would skip the loop and pass.
  ASSERT_FALSE(seeds.empty());
  for (const fuzzing::PackageLoadSeed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    const std::filesystem::path file = kCorpus / "package_load_fuzz" / seed.name;
    ASSERT_TRUE(std::filesystem::exists(file)) << "missing from the corpus: run seed_corpus";
    const Bytes checkedIn = ReadBytes(file.string());
    const fuzzing::PackageLoadInput input = fuzzing::DecodePackageLoadInput(checkedIn.data(), checkedIn.size());
    const std::string path = dir.Path("seed.vfs");
    WriteBytes(path, input.package);
    // Every seed uses the same path, so a backup left by the one before could otherwise change how
    // this package loads.
    std::filesystem::remove(GetBackupPath(path));
    if (input.withBackup) WriteBytes(GetBackupPath(path), input.backup);
    // Made inside the loop, so it is destroyed before the next seed overwrites the file.
    LoadedPackage package(owner);
    SetLastError(0);
    const uint32_t root = package.Load(path, true);
    EXPECT_EQ(GetLastError(), seed.loadError);
    // A repaired load still returns a root although it leaves an error code; with any other code
    // the root must be 0.
    EXPECT_EQ(root != 0, seed.loadError == 0 || seed.loadError == VFS_ERROR_REPAIRED);
  }
}

TEST(FuzzSeeds, UpgradeSeedsUpgradeAsTheyAreMeantTo) {
  ScratchDir dir;
  const auto seeds = fuzzing::UpgradeSeeds();
  ASSERT_FALSE(seeds.empty());
  for (const fuzzing::UpgradeSeed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    const std::filesystem::path file = kCorpus / "upgrade_fuzz" / seed.name;
    ASSERT_TRUE(std::filesystem::exists(file)) << "missing from the corpus: run seed_corpus";
    const Bytes checkedIn = ReadBytes(file.string());
    const std::string path = dir.Path("seed.vfs");
    WriteBytes(path, checkedIn);
    // The size test comes first, so a seed too short to hold the flag byte is not read past its
    // end and gives false.
    const bool wideNames = checkedIn.size() > fuzzing::kWideNamesByte && (checkedIn[fuzzing::kWideNamesByte] & 1) != 0;
    testing::CapturedOutput quiet;
    EXPECT_EQ(UpgradeToVer2(path, wideNames, fuzzing::kUpgradeKey, sizeof fuzzing::kUpgradeKey - 1, nullptr),
              seed.upgrades);
  }
}

}  // namespace
}  // namespace kyrrel
