// The checker finds each kind of difference, in plain files and inside packages; the
// state a switch leaves is worked out from both branches.
#include "gamechecker.h"

#include <gtest/gtest.h>

#include "expectedgame.h"
#include "fixedfiles.h"
#include "kyrrelsession.h"
#include "worldtestutil.h"

namespace demoworld {
namespace {

namespace fs = std::filesystem;

// The first file of the branch that is plain (packed: inside a package) and not special.
const WorldFile& Pick(const WorldBranch& branch, bool packed, size_t skip = 0) {
  // The count goes down only for files that pass the other tests, because && stops early. With
  // skip 1 the first match is passed over and the second returned.
  for (const WorldFile& file : branch.files) {
    if (packed == !file.packedDirectory.empty() && !file.large && skip-- == 0) {
      return file;
    }
  }
  throw std::logic_error("no such file");
}

// Replaces (or adds) a file inside the package of its packed folder.
void PutIntoPackage(const std::string& package, const std::string& inner, const std::string& bytes) {
  // The session lives only as long as this call, so the instance is released before the checker
  // opens the package. A failed ASSERT leaves just this helper; the calling test carries on with
  // the failure recorded.
  KyrrelSession vfs;
  ASSERT_TRUE(vfs);
  const uint32_t root = vfs->Mount(package.c_str(), "\\w", nullptr, 0, false);
  ASSERT_NE(root, VFS_INVALID_HANDLE_VALUE) << vfs.Failure("mount");
  const std::string path = MountPath(inner);
  // The result is not checked, since a file being added has nothing to delete.
  vfs->DeleteFile(root, path.c_str());
  ASSERT_TRUE(vfs->CreateFile(root, path.c_str(), false, 0, 0)) << vfs.Failure("create");
  ASSERT_TRUE(vfs->FillFile(root, path.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(vfs->Unmount(root));
}

TEST(GameCheckerTest, FindsEachKindOfDifference) {
  test::SmallWorld small;
  const World& world = small.Get();
  const fs::path game = world.GameFolder();
  const WorldFile& changedPlain = Pick(world.a, false);
  // Skipping one match gives a different file from changedPlain, so each of the two shows its own
  // kind of difference.
  const WorldFile& missingPlain = Pick(world.a, false, 1);
  const WorldFile& changedPacked = Pick(world.a, true);
  // The package path and the five characters cut from the file's path below both rest on this
  // folder.
  ASSERT_EQ(changedPacked.packedDirectory, "Data");

  test::WriteFile(game / changedPlain.path, "other bytes");
  fs::remove(game / missingPlain.path);
  test::WriteFile(game / "Bin/extra.dll", "not in the branch");
  test::WriteFile(game / "Data/loose.txt", "beside the package");
  test::WriteFile(game / world.launcherRecord, "started\n");  // the launcher ran: not a difference
  // Paths inside the package lack the folder: "Data/a/b.bin" is stored as "a/b.bin". The checker
  // reports them with the folder in front again.
  PutIntoPackage(game / "Data/Data0.vfs", changedPacked.path.substr(5), "other packed bytes");
  PutIntoPackage(game / "Data/Data0.vfs", "Added/new.bin", "not in the branch");
  test::WriteFile(game / "Maps/Maps1.vfs", "not a package at all");

  std::map<std::string, DifferenceKind> found;
  for (const Difference& d : CheckGame(game.string(), InstalledState(world, world.a))) {
    if (d.path.rfind("Maps/", 0) == 0 && d.kind == DifferenceKind::kMissing) continue;  // the broken package's files
    // emplace fails for a path already present, so a file reported twice fails the test.
    EXPECT_TRUE(found.emplace(d.path, d.kind).second) << Describe(d);
  }
  // The comparison is exact, so the launcher's record, which has no entry here, must not be
  // reported.
  const std::map<std::string, DifferenceKind> expected = {
      {changedPlain.path, DifferenceKind::kChanged},   {missingPlain.path, DifferenceKind::kMissing},
      {"Bin/extra.dll", DifferenceKind::kUnexpected},  {"Data/loose.txt", DifferenceKind::kUnexpected},
      {changedPacked.path, DifferenceKind::kChanged},  {"Data/Added/new.bin", DifferenceKind::kUnexpected},
      {"Maps/Maps1.vfs", DifferenceKind::kUnreadable},
  };
  EXPECT_EQ(found, expected);
}

TEST(GameCheckerTest, SwitchedStateKeepsWhatASwitchLeavesAlone) {
  test::SmallWorld small;
  const World& world = small.Get();
  const ExpectedGame state = SwitchedState(world, world.a, world.b);
  // A path that is not expected gives "absent", so a missing file can be compared like any
  // checksum.
  const auto md5 = [&](const std::string& path) {
    const auto it = state.files.find(path);
    return it == state.files.end() ? std::string("absent") : it->second.md5;
  };
  const std::string settings = std::string(kFilteredFolder) + "settings.ini";
  EXPECT_EQ(md5(settings), world.a.Find(settings)->md5) << "the filter keeps the player's settings";
  // Without this difference the check above would pass whichever branch the settings came from.
  EXPECT_NE(world.a.Find(settings)->md5, world.b.Find(settings)->md5);
  // The filter also holds back files that would be new: this one is not brought in from B.
  EXPECT_EQ(md5(std::string(kFilteredFolder) + "keybinds.ini"), "absent");
  EXPECT_EQ(md5(world.b.settings.featureFile), world.b.featureListMd5);
  for (const std::string& name : world.b.settings.versionFiles) EXPECT_EQ(md5(name), world.b.Find(name)->md5);
  for (const WorldFile& file : world.a.files) {
    if (world.b.Find(file.path) == nullptr) {
      EXPECT_EQ(md5(file.path), file.md5) << "a switch removes nothing";
    }
  }
  // Outside the filtered folder, B's version wins for each of its files, whether A had the file or
  // not.
  for (const WorldFile& file : world.b.files) {
    if (file.path.find(kFilteredFolder) == std::string::npos) {
      EXPECT_EQ(md5(file.path), file.md5) << file.path;
    }
  }
}

}  // namespace
}  // namespace demoworld
