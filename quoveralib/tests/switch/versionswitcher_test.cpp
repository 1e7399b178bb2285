// Whole switches of a generated game folder from branch A to branch B against the storage
// stand-in: what arrives where, in how many packages, with which progress records.
#include "quoveralib/versionswitcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "branchsettings.h"
#include "child_program.h"
#include "port/file.h"
#include "quoveralib/installmarker.h"
#include "qvpacker.h"
#include "switchtempfolder.h"
#include "filedigest.h"
#include "logcapture.h"
#include "switchrun.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::ReadWholeFile;
using test::SwitchRun;
using test::WorldStandin;

// The plain files of branch B that a switch from A fetches.
std::vector<const demoworld::WorldFile*> ChangedPlainFiles(const demoworld::World& world) {
  std::vector<const demoworld::WorldFile*> files;
  for (const demoworld::WorldFile& file : world.b.files) {
    // Null for a file that is new in B. Such files are left out below, so what comes back is in
    // both branches with different digests.
    const demoworld::WorldFile* installed = world.a.Find(file.path);
    // (Names the request log writes as they are: ASCII without blanks.)
    const bool plainName = std::all_of(file.path.begin(), file.path.end(),
                                       [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x7F; });
    // The switch leaves Config/user/ alone: the first test expects settings.ini there to be
    // requested zero times, so a path under that folder would break the count of one that is made
    // from this list.
    if (file.packedDirectory.empty() && !file.large && installed != nullptr && installed->md5 != file.md5 &&
        file.path.rfind("Config/user/", 0) != 0 && plainName) {
      files.push_back(&file);
    }
  }
  return files;
}

// Finds the first packed file, not marked large, whose digest differs between the branches; null
// when there is none. The tests dereference the result directly, so they need a generated world
// that contains one.
const demoworld::WorldFile* ChangedPackedFile(const demoworld::World& world) {
  for (const demoworld::WorldFile& file : world.b.files) {
    const demoworld::WorldFile* installed = world.a.Find(file.path);
    if (!file.packedDirectory.empty() && !file.large && installed != nullptr && installed->md5 != file.md5) return &file;
  }
  return nullptr;
}

TEST(VersionSwitcherTest, ASwitchLeavesTheGameFolderAsBranchBWithEveryObjectFetchedOnce) {
  WorldStandin world;
  // A player's own read-only file, which no branch lists.
  const std::string mine = world.GameFolder() + "/Config/user/mine.txt";
  test::WriteWholeFile(mine, "the player's");
  fs::permissions(mine, fs::perms::owner_read);
  LogCapture log;
  SwitchRun run(world);
  EXPECT_TRUE(run.Switch());

  EXPECT_EQ(fs::status(mine).permissions() & fs::perms::owner_write, fs::perms::none);
  fs::remove(mine);
  EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromSwitched());
  EXPECT_FALSE(fs::exists(world.GameFolder() + "/.tmpswitch"));
  EXPECT_FALSE(run.Engine().Switching());

  const std::vector<SwitchProgress> records = run.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(run.StagesNeverDecrease());
  EXPECT_FALSE(run.DeliveredOnCaller());
  const SwitchProgress last = run.Last();
  EXPECT_EQ(last.stage, StageNumber(SwitchStage::kFinished));
  EXPECT_TRUE(last.succeeded);
  EXPECT_TRUE(last.failedFiles.empty());
  EXPECT_EQ(last.downloadedFiles.size(), last.files.size());
  // Every difference and both version files, nothing filtered, nothing unchanged.
  EXPECT_EQ(last.files.count("Vortana.exe"), 1u);
  EXPECT_EQ(last.files.at("Vortana.exe"), world.World().b.Find("Vortana.exe")->md5);
  EXPECT_EQ(last.files.count("Version.xml"), 1u);
  EXPECT_EQ(last.files.count("Config/user/settings.ini"), 0u);

  world.Stop();
  const demoworld::WorldBranch& b = world.World().b;
  for (const demoworld::WorldFile* file : ChangedPlainFiles(world.World())) {
    EXPECT_EQ(world.RequestCount(WorldStandin::ObjectKey(b, file->path)), 1u) << file->path;
  }
  EXPECT_EQ(world.RequestCount(WorldStandin::ObjectKey(b, ChangedPackedFile(world.World())->path)), 1u);
  EXPECT_EQ(world.RequestCount(WorldStandin::ObjectKey(b, "Config/user/settings.ini")), 0u);
  EXPECT_EQ(log.Count(LogLevel::kInfo, "[VersionSwitcher::switch] Start Extract"), 1u);
  // The read-only step's two records are in the log, but no error a front end shows.
  EXPECT_EQ(log.Count(LogLevel::kQuietError, "attrib -r \"" + world.GameFolder() + "/*.*\" /S /D"), 1u);
  EXPECT_EQ(log.Count(LogLevel::kQuietError, "33"), 1u);
  EXPECT_EQ(log.Texts(LogLevel::kError), std::vector<std::string>{});
}

TEST(VersionSwitcherTest, DifferencesGoInBatchesOf4096WithTheVersionFilesInTheLast) {
  WorldStandin world;
  const demoworld::WorldBranch& b = world.World().b;
  // 4097 more plain files in B.
  std::string list = ReadWholeFile(world.BucketFile(WorldStandin::ObjectKey(b, b.settings.featureFile)));
  // One more than a batch holds, so the extras alone overflow the first package: 4096 of all the
  // differences go to temp0, and the rest go to temp1 with the version files.
  for (int i = 0; i < 4097; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "Extra/f%04d.txt", i);
    const std::string bytes = "extra " + std::to_string(i);
    world.PutObject(WorldStandin::ObjectKey(b, path), bytes);
    // The digest is taken from the same bytes that were stored above, so the entry in the list
    // matches the object the switch will fetch.
    list += publish::Md5Hex(bytes) + " " + path + "\n";
  }
  world.PutObject(WorldStandin::ObjectKey(b, b.settings.featureFile), list);

  ConfigurationManager configuration(world.Program().Path());
  // Only supplies the installed branch and the target. The switch itself runs on a VersionSwitcher
  // made here, because the test reads TempPackages() from it afterwards.
  SwitchRun detect(world);
  const BranchInfo target = detect.Target();
  VersionSwitcher switcher(configuration, world.GameFolder(), detect.Engine().CurrentBranch(), target);
  std::stop_source never;
  EXPECT_TRUE(switcher.Switch(never.get_token(), nullptr, nullptr));

  const std::vector<TempPackage> packages = switcher.TempPackages();
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].path, world.GameFolder() + "/.tmpswitch/packages/temp0.vfs");
  EXPECT_EQ(packages[1].path, world.GameFolder() + "/.tmpswitch/packages/temp1.vfs");
  const SwitchProgress last = switcher.Progress();
  EXPECT_EQ(last.downloadedFiles.size(), last.files.size());
  // The extras and the two version files make 4099; strictly more than that shows that the
  // generated world's own differences were taken as well.
  EXPECT_GT(last.files.size(), 4097u + 2u);
  EXPECT_EQ(ReadWholeFile(world.GameFolder() + "/Extra/f4096.txt"), "extra 4096");

  world.Stop();
  // First, middle and last of the extras, then the version files. Vortana.exe is a difference too,
  // so a count of one shows that it was not fetched a second time with the version files.
  for (const char* path : {"Extra/f0000.txt", "Extra/f2048.txt", "Extra/f4096.txt", "Vortana.exe", "Version.xml"}) {
    EXPECT_EQ(world.RequestCount(WorldStandin::ObjectKey(b, path)), 1u) << path;
  }
}

// Each open temporary package holds write buffers: only the batches in flight keep theirs
// open, however many batches the differences make.
TEST(VersionSwitcherTest, OnlyTheBatchesInFlightKeepTheirTemporaryPackagesOpen) {
  WorldStandin world;
  ConfigurationManager configuration(world.Program().Path());
  SwitchRun detect(world);
  SwitchOptions options;
  options.batchSize = 2;
  options.transferParallelism = 2;  // two items in flight: at most two batches
  VersionSwitcher switcher(configuration, world.GameFolder(), detect.Engine().CurrentBranch(), detect.Target(),
                           options);
  ASSERT_TRUE(switcher.Compare());
  ASSERT_TRUE(switcher.Download());
  EXPECT_GE(switcher.TempPackages().size(), 4u);
  EXPECT_LE(switcher.Bridge().PeakOpenPackages(), 2u);
  const SwitchProgress last = switcher.Progress();
  EXPECT_EQ(last.downloadedFiles.size(), last.files.size());
  EXPECT_TRUE(last.failedFiles.empty());
}

TEST(VersionSwitcherTest, WithoutDifferencesOnlyTheVersionFilesArriveAndWithoutThoseTheGameStaysOnItsBranch) {
  for (const bool versionFiles : {true, false}) {
    SCOPED_TRACE(versionFiles);
    WorldStandin world;
    const demoworld::WorldBranch& a = world.World().a;
    const demoworld::WorldBranch& b = world.World().b;
    // B lists exactly what A has installed.
    world.PutObject(WorldStandin::ObjectKey(b, b.settings.featureFile),
                    ReadWholeFile(world.GameFolder() + "/" + a.settings.featureFile));
    if (!versionFiles) {
      publish::BranchSettings settings = b.settings;
      settings.versionFiles.clear();
      world.PutObject(settings.configFile, publish::BranchYaml(settings));
    }
    LogCapture log;
    SwitchRun run(world);
    if (versionFiles) {
      EXPECT_TRUE(run.Switch());
      const SwitchProgress record = run.Last();
      EXPECT_EQ(record.stage, StageNumber(SwitchStage::kFinished));
      EXPECT_EQ(record.files, (std::map<std::string, std::string>{{"Version.xml", ""}, {"Vortana.exe", ""}}));
      EXPECT_EQ(record.downloadedFiles.size(), 2u);
      EXPECT_EQ(publish::Md5Hex(ReadWholeFile(world.GameFolder() + "/Vortana.exe")), b.Find("Vortana.exe")->md5);
    } else {
      // Nothing arrives: the game would still be A's, which is no switch to B.
      EXPECT_FALSE(run.Switch());
      EXPECT_TRUE(run.Last().files.empty());
      EXPECT_EQ(log.Count(LogLevel::kError, "[VersionSwitcher::Extract] After a switch to " + b.id +
                                                " the game would be detected as " + a.id + "; nothing was installed"),
                1u);
      EXPECT_EQ(world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
          << test::Describe(world.DifferencesFromInstalledA());
    }
  }
}

TEST(VersionSwitcherTest, ARetryThatSucceedsStandsInBothListsAndTheSwitchSucceeds) {
  WorldStandin world;
  const demoworld::WorldBranch& b = world.World().b;
  const std::string plain = WorldStandin::ObjectKey(b, ChangedPlainFiles(world.World()).front()->path);
  const std::string packed = WorldStandin::ObjectKey(b, ChangedPackedFile(world.World())->path);
  // The four attempts of the first pass fail; the retry pass gets the object.
  world.Restart(plain + " status 503\n" + plain + " first 4\n" + packed + " status 503\n" + packed + " first 4\n");
  LogCapture log;
  SwitchRun run(world);
  EXPECT_TRUE(run.Switch());
  const SwitchProgress last = run.Last();
  EXPECT_EQ(last.stage, StageNumber(SwitchStage::kFinished));
  EXPECT_TRUE(last.succeeded);
  for (const std::string& key : {plain, packed}) {
    const std::string path = key.substr(b.settings.path.size());
    EXPECT_EQ(std::count(last.failedFiles.begin(), last.failedFiles.end(), path), 1) << path;
    EXPECT_EQ(std::count(last.downloadedFiles.begin(), last.downloadedFiles.end(), path), 1) << path;
  }
  EXPECT_EQ(run.Engine().LastSwitchFailures(), std::vector<FileFailure>{}) << "a file that arrived is no failure";
  EXPECT_EQ(log.CountContaining(LogLevel::kError, "[VersionSwitcher::Download]  Download failed: "), 0u);
  EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromSwitched());
  world.Stop();
  EXPECT_EQ(world.RequestCount(plain), 5u);
}

TEST(VersionSwitcherTest, PackageFilesAboveTheMemoryLimitTakeTheLargeFilesWayIntoTheirPackages) {
  WorldStandin world;
  SwitchOptions options;
  options.memoryDownloadLimit = 2048;  // most packed files are larger
  SwitchRun run(world, options);
  EXPECT_TRUE(run.Switch());
  EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromSwitched());
}

// Plain files go in while the large files are packed, but the version files (which tell
// the installed branch) wait until everything else is in, and the lists come after them.
std::mutex g_renamedLock;
// The rename hook below captures nothing, so it reaches the test's vector through this pointer. It
// is set before the hook goes in and cleared after the hook is taken out, because the hook does
// not check it for null.
std::vector<std::string>* g_renamed = nullptr;

TEST(VersionSwitcherTest, TheVersionFilesAndThenTheListsAreInstalledAfterEverythingElse) {
  WorldStandin world;
  std::vector<std::string> renamed;  // targets in the game folder, in order
  g_renamed = &renamed;
  port::CurrentFileCalls().rename = [](const char* from, const char* to) {
    // Moves to targets within the temporary folder are left out, so the list holds just what is
    // headed for the game folder, in the order of the calls.
    if (std::string(to).find("/.tmpswitch/") == std::string::npos) {
      // Guards the vector against renames from several threads. It covers just the new entry; the
      // real rename runs after it is released.
      std::lock_guard lock(g_renamedLock);
      g_renamed->push_back(to);
    }
    return port::DefaultFileCalls().rename(from, to);
  };
  {
    SwitchRun run(world);
    EXPECT_TRUE(run.Switch());
  }
  port::CurrentFileCalls() = port::DefaultFileCalls();
  g_renamed = nullptr;

  const publish::BranchSettings& b = world.World().b.settings;
  // Two lists, the version files and at least one other file: five renames with this world's two
  // version files. The check also keeps the index arithmetic below in range.
  ASSERT_GE(renamed.size(), b.versionFiles.size() + 3);
  EXPECT_EQ(renamed[renamed.size() - 2], world.GameFolder() + "/" + b.filterFile);
  EXPECT_EQ(renamed[renamed.size() - 1], world.GameFolder() + "/" + b.featureFile);
  // The entries just before the two lists: with 10 renames and 2 version files, indexes 6 and 7.
  // Both sides are sorted below, so the order among the version files does not matter.
  std::vector<std::string> last(renamed.end() - 2 - static_cast<long>(b.versionFiles.size()), renamed.end() - 2);
  std::vector<std::string> versionFiles;
  for (const std::string& file : b.versionFiles) versionFiles.push_back(world.GameFolder() + "/" + file);
  std::sort(last.begin(), last.end());
  std::sort(versionFiles.begin(), versionFiles.end());
  EXPECT_EQ(last, versionFiles);
}

// A failed large file therefore leaves the game on its old branch with its old list, and
// the next switch completes it.
TEST(VersionSwitcherTest, AFailedLargeFileLeavesTheGameOnItsOldBranchForTheNextSwitch) {
  WorldStandin world;
  ConfigurationManager configuration(world.Program().Path());
  SwitchRun detect(world);
  {
    VersionSwitcher switcher(configuration, world.GameFolder(), detect.Engine().CurrentBranch(), detect.Target());
    // The stages are called one by one, so that the test can step in between download and install.
    ASSERT_TRUE(switcher.Compare());
    ASSERT_TRUE(switcher.Download());
    // Without a large file the loop below would remove nothing, and Extract would have no reason
    // to fail.
    ASSERT_FALSE(switcher.LargeDownloads().empty());
    for (const LargeDownload& file : switcher.LargeDownloads()) {
      // Extract needs the large files in the temporary folder, so taking them away makes it fail
      // after a complete download.
      std::filesystem::remove(switcher.Temp().LargeFile(file.path));
    }
    EXPECT_FALSE(switcher.Extract());
  }
  EXPECT_EQ(publish::Md5Hex(ReadWholeFile(world.GameFolder() + "/files.md5")), world.World().a.featureListMd5);
  SwitchRun again(world);  // (fails the test unless the game is still seen on branch A)
  EXPECT_TRUE(again.Switch());
  EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromSwitched());
}

// The game's executable or its launcher running from the game folder when the install
// begins: nothing is installed, and the line names the program that runs.
TEST(VersionSwitcherTest, AGameThatRunsWhenTheInstallBeginsIsLeftAsItWas) {
  WorldStandin world;
  for (const std::string& program : {world.World().gameName, world.World().launcher}) {
    ConfigurationManager configuration(world.Program().Path());
    SwitchRun detect(world);
    VersionSwitcher switcher(configuration, world.GameFolder(), detect.Engine().CurrentBranch(), detect.Target());
    ASSERT_TRUE(switcher.Compare());
    ASSERT_TRUE(switcher.Download());
    const std::string path = world.GameFolder() + "/" + program;
    port::test::BackgroundProgram running;
    ASSERT_TRUE(running.Start("/bin/sleep", {path, "60"}));
    LogCapture log;
    EXPECT_FALSE(switcher.Extract());
    const std::string refused = "[VersionSwitcher::Extract] The game is running, nothing was installed: " + path;
    EXPECT_EQ(log.Count(LogLevel::kError, refused), 1u) << program;
    EXPECT_EQ(switcher.Progress().stage, StageNumber(SwitchStage::kInstalling));
    EXPECT_FALSE(ReadInstallMarker(world.GameFolder())) << program;
    EXPECT_EQ(publish::Md5Hex(ReadWholeFile(world.GameFolder() + "/files.md5")), world.World().a.featureListMd5);
  }
}

}  // namespace
}  // namespace Quovera
