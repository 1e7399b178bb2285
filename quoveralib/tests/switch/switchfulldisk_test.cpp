// A switch whose install runs out of disk: the stage fails with a line naming the game
// package's folder and how much was being written, the old feature list stays (so the
// next switch redoes the work), the checked downloads are kept, and once there is room
// the next switch completes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filedigest.h"
#include "logcapture.h"
#include "quoveralib/versionswitcher.h"
#include "smalldisk.h"
#include "switchrun.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

using test::LogCapture;
using test::ReadWholeFile;
using test::SwitchRun;
using test::WorldStandin;

TEST(SwitchFullDiskTest, AnInstallIntoAFullDiskFailsNamingTheFolderAndTheNextSwitchCompletesOnceThereIsRoom) {
  WorldStandin world;
  test::GameOnSmallDisk disk(world, 32 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "no full-disk run here: " << disk.Why();
  ConfigurationManager configuration(world.Program().Path());
  SwitchRun detect(world);
  LogCapture log;
  {
    VersionSwitcher switcher(configuration, world.GameFolder(), detect.Engine().CurrentBranch(), detect.Target());
    ASSERT_TRUE(switcher.Compare());
    ASSERT_TRUE(switcher.Download());
    disk.Fill(16 * 1024);  // room to open the temporary packages, not to copy out of them
    EXPECT_FALSE(switcher.Extract());
  }
  const std::vector<std::string> errors = log.Texts(LogLevel::kError);
  size_t fullDisk = 0;
  for (const std::string& text : errors) {
    if (text.rfind("[VersionSwitcher::Extract] Cannot write ", 0) == 0 &&
        text.find(" bytes into " + world.GameFolder() + "/") != std::string::npos &&
        text.find(": No space left on device") != std::string::npos) {
      ++fullDisk;
    }
  }
  EXPECT_GE(fullDisk, 1u) << testing::PrintToString(errors);
  EXPECT_EQ(publish::Md5Hex(ReadWholeFile(world.GameFolder() + "/files.md5")), world.World().a.featureListMd5);
  EXPECT_FALSE(test::KeptDownloads(world.GameFolder()).empty());

  disk.Free();
  SwitchRun again(world);
  EXPECT_TRUE(again.Switch());
  EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromSwitched());
}

// A disk that fills up before any stage: whichever write meets it, the failure says the
// disk is full, where and how much, and the game stays as it was.
TEST(SwitchFullDiskTest, ADiskFullBeforeAnyStageFailsTheSwitchWithTheFullDiskText) {
  const struct {
    const char* what;
    int fullBefore;  // 0 Compare, 1 Download, 2 Extract
  } cases[] = {{"before Compare", 0}, {"before Download", 1}, {"before Extract", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorldStandin world;
    test::GameOnSmallDisk disk(world, 32 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "no full-disk run here: " << disk.Why();
    ConfigurationManager configuration(world.Program().Path());
    SwitchRun detect(world);
    LogCapture log;
    {
      VersionSwitcher switcher(configuration, world.GameFolder(), detect.Engine().CurrentBranch(), detect.Target());
      bool result = true;
      for (int stage = 0; stage < 3 && result; ++stage) {
        if (stage == c.fullBefore) disk.Fill(0);
        result = stage == 0 ? switcher.Compare() : stage == 1 ? switcher.Download() : switcher.Extract();
      }
      EXPECT_FALSE(result);
    }
    disk.Free();
    const std::vector<std::string> errors = log.Texts(LogLevel::kError);
    size_t fullDisk = 0;
    for (const std::string& text : errors) {
      if (text.find("Cannot write ") != std::string::npos &&
          text.find(" bytes into " + world.GameFolder()) != std::string::npos &&
          text.find(": No space left on device") != std::string::npos) {
        ++fullDisk;
      }
    }
    EXPECT_GE(fullDisk, 1u) << testing::PrintToString(errors);
    EXPECT_EQ(world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
        << test::Describe(world.DifferencesFromInstalledA());
  }
}

// The temporary packages are only read at Extract: a disk with no room for a package's
// backup still lets them open, and the failure is the full disk's, named.
TEST(SwitchFullDiskTest, AFullDiskAtExtractFailsWithTheFullDiskTextAndNoOpenFailureOfATemporaryPackage) {
  WorldStandin world;
  test::GameOnSmallDisk disk(world, 32 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "no full-disk run here: " << disk.Why();
  ConfigurationManager configuration(world.Program().Path());
  SwitchRun detect(world);
  LogCapture log;
  for (const uint64_t room : {uint64_t{0}, uint64_t{4096}}) {
    SCOPED_TRACE(room);
    log.Clear();
    VersionSwitcher switcher(configuration, world.GameFolder(), detect.Engine().CurrentBranch(), detect.Target());
    ASSERT_TRUE(switcher.Compare());
    ASSERT_TRUE(switcher.Download());
    disk.Fill(room);
    EXPECT_FALSE(switcher.Extract());
    disk.Free();
    EXPECT_LT(switcher.Progress().stage, StageNumber(SwitchStage::kInstalled));
    const std::vector<std::string> errors = log.Texts(LogLevel::kError);
    EXPECT_EQ(log.CountContaining(LogLevel::kError, "[QVPacker::OpenVFS] Open vfs failed: " + world.GameFolder() +
                                                        "/.tmpswitch/packages/"),
              0u)
        << testing::PrintToString(errors);
    size_t fullDisk = 0;
    for (const std::string& text : errors) {
      if (text.find("Cannot write ") != std::string::npos &&
          text.find(" bytes into " + world.GameFolder()) != std::string::npos &&
          text.find(": No space left on device") != std::string::npos) {
        ++fullDisk;
      }
    }
    EXPECT_GE(fullDisk, 1u) << testing::PrintToString(errors);
    EXPECT_EQ(publish::Md5Hex(ReadWholeFile(world.GameFolder() + "/files.md5")), world.World().a.featureListMd5);
  }
}

}  // namespace
}  // namespace Quovera
