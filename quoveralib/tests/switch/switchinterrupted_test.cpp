// Installs that cannot finish, or are cut off half-way: nothing is installed around a
// download that is not in the working folder as it arrived, an install that began is
// marked until its feature list went in, and the switch or repair after it knows which
// files the installed list no longer vouches for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "expectedgame.h"
#include "filedigest.h"
#include "logcapture.h"
#include "port/file.h"
#include "quoveralib/installmarker.h"
#include "quoveralib/versionswitcher.h"
#include "switchrun.h"
#include "switchtempfolder.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::ReadWholeFile;
using test::SwitchRun;
using test::WorldStandin;

// Renames whose target ends with this fail (EIO) while it is set.
std::string g_failRenameTo;

// Stands in for the rename file call and compares the end of the target path. With "/files.md5"
// (10 characters) set, a target "/game/files.md5" (15) is compared from position 5 and fails,
// while "/game/files.md5.new" is passed on. The size check comes first because the subtraction is
// unsigned: a target shorter than the suffix would wrap round and make compare throw.
bool FailingRename(const char* from, const char* to) {
  const std::string target(to);
  if (!g_failRenameTo.empty() && target.size() >= g_failRenameTo.size() &&
      target.compare(target.size() - g_failRenameTo.size(), g_failRenameTo.size(), g_failRenameTo) == 0) {
    // Set by hand because no system call ran; a caller that reads errno would otherwise report
    // whatever an earlier call left there.
    errno = EIO;
    return false;
  }
  // Goes to the default calls, not the current ones: while the hook is in, the current rename is
  // this very function and would call itself without end.
  return port::DefaultFileCalls().rename(from, to);
}

// Makes chosen renames fail for the length of a scope. The suffix and the hook are process-wide,
// so two of these must not overlap: the end of the first would switch off the second as well.
class FailRenameTo {
 public:
  explicit FailRenameTo(std::string suffix) {
    g_failRenameTo = std::move(suffix);
    port::CurrentFileCalls().rename = &FailingRename;
  }
  // Runs on an early return from a failed ASSERT too, so a failing test does not leave the hook in
  // for the tests after it. It puts back the default rename, not whatever was set before the
  // constructor.
  ~FailRenameTo() {
    port::CurrentFileCalls().rename = port::DefaultFileCalls().rename;
    g_failRenameTo.clear();
  }
  FailRenameTo(const FailRenameTo&) = delete;
  FailRenameTo& operator=(const FailRenameTo&) = delete;
};

// Tells which branch's feature list lies in the game folder, by comparing the result with a
// branch's featureListMd5.
std::string FeatureListMd5(const WorldStandin& world) {
  return publish::Md5Hex(ReadWholeFile(world.GameFolder() + "/files.md5"));
}

// Each case takes a fresh world through Compare and Download, damages the working folder, then
// calls Extract on the same switcher. The refusal has to come before the game changes, and a later
// switch has to succeed from what is left.
TEST(SwitchInterruptedTest, ADownloadThatIsNotInTheWorkingFolderAsItArrivedStopsTheInstallBeforeAnyChange) {
  const struct {
    const char* what;
    // Damages the working folder of a switch whose download is done.
    std::function<void(const VersionSwitcher&, const demoworld::World&)> damage;
    // Text the error log must contain. It stops at the colon where the file named may vary, and
    // includes the name where the case fixes it.
    const char* line;
  } cases[] = {
      {"a plain file gone",
       [](const VersionSwitcher& s, const demoworld::World& w) { fs::remove(s.Temp().PlainFile(test::ChangedPlainFile(w))); },
       "[VersionSwitcher::Extract] A download is missing from the working folder: "},
      {"a plain file changed",
       [](const VersionSwitcher& s, const demoworld::World& w) {
         // Appending leaves the file in place with other contents, which separates "changed" from
         // "missing". The unnamed stream closes at the end of the statement, so the bytes are on
         // disk before Extract looks.
         std::ofstream(s.Temp().PlainFile(test::ChangedPlainFile(w)), std::ios::app) << "more";
       },
       "[VersionSwitcher::Extract] A download changed in the working folder since it arrived: "},
      {"a version file gone",
       [](const VersionSwitcher& s, const demoworld::World&) { fs::remove(s.Temp().PlainFile("Version.xml")); },
       "[VersionSwitcher::Extract] A download is missing from the working folder: \"Version.xml\""},
      {"the feature list gone",
       [](const VersionSwitcher& s, const demoworld::World&) { fs::remove(s.Temp().ListFile("files.md5")); },
       "[VersionSwitcher::Extract] A download is missing from the working folder: \"files.md5\""},
      {"a temporary package gone",
       [](const VersionSwitcher& s, const demoworld::World&) { fs::remove(s.TempPackages().front().path); },
       "[VersionSwitcher::Extract] A temporary package is missing or changed since the download closed it: "},
      {"the whole working folder wiped by another program",
       [](const VersionSwitcher& s, const demoworld::World&) {
         // Spares the entry named "resume"; everything else directly under the root goes, folders
         // with their contents.
         for (const auto& entry : fs::directory_iterator(s.Temp().Root())) {
           if (entry.path().filename() != "resume") fs::remove_all(entry.path());
         }
       },
       "[VersionSwitcher::Extract] A download is missing from the working folder: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorldStandin world;
    ConfigurationManager configuration(world.Program().Path());
    SwitchRun detect(world);
    LogCapture log;
    {
      VersionSwitcher switcher(configuration, world.GameFolder(), detect.Engine().CurrentBranch(), detect.Target());
      ASSERT_TRUE(switcher.Compare());
      ASSERT_TRUE(switcher.Download());
      c.damage(switcher, world.World());
      EXPECT_FALSE(switcher.Extract());
      // Extract had already entered the installing stage when it refused, so the stage alone does
      // not show that the game was changed; the checks on the folder and the marker below do.
      EXPECT_EQ(switcher.Progress().stage, StageNumber(SwitchStage::kInstalling));
    }
    // At least one, since a wiped folder can give a line for several downloads; the summing-up
    // line after it must come exactly once.
    EXPECT_GE(log.CountContaining(LogLevel::kError, c.line), 1u) << testing::PrintToString(log.Texts(LogLevel::kError));
    EXPECT_EQ(log.CountContaining(LogLevel::kError, "downloads are not as they arrived; nothing was installed"), 1u);
    EXPECT_EQ(world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
        << test::Describe(world.DifferencesFromInstalledA());
    // A marker stands for an install that began to change the game. One left here would make the
    // next run distrust files that nobody touched.
    EXPECT_FALSE(ReadInstallMarker(world.GameFolder()).has_value());

    SwitchRun again(world);
    EXPECT_TRUE(again.Switch());
    EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
        << test::Describe(world.DifferencesFromSwitched());
  }
}

TEST(SwitchInterruptedTest, AnInstallCutOffBeforeItsFeatureListIsMarkedAndItsBranchCanBeSwitchedToAgain) {
  WorldStandin world;
  {
    SwitchRun run(world);
    // Declared after the run and so destroyed before it; renames work again by the time the block
    // ends. The leading slash limits the match to a file named exactly files.md5.
    FailRenameTo failFeatureList("/files.md5");
    EXPECT_FALSE(run.Switch());
    // The windows never showed the failed install as done ("安装完成").
    for (const SwitchProgress& record : run.Records()) {
      EXPECT_TRUE(record.stage != StageNumber(SwitchStage::kInstalled) &&
                  record.stage != StageNumber(SwitchStage::kCompleted))
          << record.stage;
    }
  }
  // Everything but the feature list went in: the version files tell branch B, the list A's.
  EXPECT_EQ(FeatureListMd5(world), world.World().a.featureListMd5);
  const std::optional<InstallMarker> marker = ReadInstallMarker(world.GameFolder());
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->target, world.World().b.id);
  // Says that the marker itself was read whole, not that the install finished.
  EXPECT_TRUE(marker->complete);
  EXPECT_EQ(marker->paths.count("files.md5"), 1u);

  // A new engine and configuration take the state from disk, as a restarted program would, and owe
  // nothing to the failed run's memory.
  ConfigurationManager configuration(world.Program().Path());
  QVManagement engine(&configuration);
  const EngineResult<std::string> resolved = engine.ResolveGamePath(world.GameFolder());
  ASSERT_TRUE(resolved) << resolved.error().message;
  engine.SetGamePath(*resolved);
  ASSERT_TRUE(engine.LoadVersionInfo());
  // The current branch reads as B although the feature list is still A's, so the marker is what
  // shows that the install is unfinished.
  EXPECT_EQ(engine.LoadCurrentBranchInfo(), world.World().b.id);
  ASSERT_TRUE(engine.LoadInterruptedInstall().has_value());
  EXPECT_EQ(engine.InterruptedInstall()->target, world.World().b.id);
  // The branch of the interrupted install is offered, though it reads as installed.
  const std::vector<BranchInfo> targets = engine.GetSwitchBranches();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_TRUE(targets[0].Id == world.World().b.id || targets[1].Id == world.World().b.id);

  LogCapture log;
  const auto& branches = configuration.Dynamic().VersionSwitch;
  // Switching to the branch that already reads as installed must redo the work: Compare finds the
  // marker and warns once, and a completed switch removes both the marker and the working folder.
  EXPECT_TRUE(engine.SwitchTo(branches.at(world.World().b.id), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(log.CountContaining(LogLevel::kWarning, "[VersionSwitcher::Compare] An interrupted install to " +
                                                        world.World().b.id + " left "),
            1u);
  EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromSwitched());
  EXPECT_FALSE(ReadInstallMarker(world.GameFolder()).has_value());
  EXPECT_FALSE(fs::exists(world.GameFolder() + "/.tmpswitch"));
}

// Damages the game's package of Data and runs a repair that is cut off as it starts,
// after the package went aside; the game is then without the package's files.
void CutOffARepairOfADamagedPackage(WorldStandin& world) {
  const std::string package = world.GameFolder() + "/Data/Data0.vfs";
  ASSERT_TRUE(fs::exists(package));
  {
    // Opening for both reading and writing keeps the existing contents; with out alone the file
    // would be emptied. The first 64 bytes are overwritten and the rest stays.
    std::fstream damage(package, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(64, '\x5A');
    damage.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  SwitchRun run(world);
  const EngineResult<VerifyResult> checked = run.Engine().VerifyInstall({}, nullptr);
  ASSERT_TRUE(checked) << checked.error().message;
  const VerifyResult& measured = *checked;
  // The switch is announced and cancelled before RepairTo is called, so the repair meets the
  // cancel as it starts. The package has been renamed to .damaged by then, and the marker names it
  // under asidePackages.
  run.Engine().ExpectSwitch(true);
  run.Engine().CancelSwitch();
  EXPECT_FALSE(run.Engine().RepairTo(measured, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(fs::exists(package + ".damaged"));
  const std::optional<InstallMarker> marker = ReadInstallMarker(world.GameFolder());
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->target, world.World().a.id);
  EXPECT_EQ(marker->asidePackages, std::set<std::string>{"Data/Data0.vfs"});
}

TEST(SwitchInterruptedTest, ASwitchAfterARepairCutOffOnceADamagedPackageWentAsideBringsThatPackagesFiles) {
  WorldStandin world;
  CutOffARepairOfADamagedPackage(world);
  // The files B did not change come too; those only A had are gone with the package.
  SwitchRun run(world);
  EXPECT_TRUE(run.Switch());
  const demoworld::World& w = world.World();
  // Starts from the usual result of a switch from A to B, then drops files A had packed in Data
  // that B lacks: their package is aside and B has no copy to bring. A Data file that both
  // branches have stays expected, even if unchanged between them, so the switch must fetch it.
  demoworld::ExpectedGame expected = demoworld::SwitchedState(w, w.a, w.b);
  for (const demoworld::WorldFile& file : w.a.files) {
    if (file.packedDirectory == "Data" && w.b.Find(file.path) == nullptr) expected.files.erase(file.path);
  }
  // The package set aside remains in the game folder after the switch and belongs to neither
  // branch, so the comparison has to skip it.
  expected.ignored.insert("Data/Data0.vfs.damaged");
  const std::vector<demoworld::Difference> differences = demoworld::CheckGame(world.GameFolder(), expected);
  EXPECT_EQ(differences, std::vector<demoworld::Difference>{}) << test::Describe(differences);
  EXPECT_FALSE(ReadInstallMarker(world.GameFolder()).has_value());
}

TEST(SwitchInterruptedTest, ARepairAfterARepairCutOffOnceADamagedPackageWentAsideRestoresTheBranch) {
  WorldStandin world;
  CutOffARepairOfADamagedPackage(world);
  SwitchRun run(world);
  // Checked afresh, because the result measured before the cut-off describes a game that still had
  // its package.
  const EngineResult<VerifyResult> checked = run.Engine().VerifyInstall({}, nullptr);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_TRUE(run.Engine().RepairTo(*checked, nullptr, nullptr, nullptr, nullptr));
  // Nothing is erased from the expectation here, unlike after a switch: the repair's target is A,
  // which has all the lost files.
  demoworld::ExpectedGame expected = demoworld::InstalledState(world.World(), world.World().a);
  expected.ignored.insert("Data/Data0.vfs.damaged");
  const std::vector<demoworld::Difference> differences = demoworld::CheckGame(world.GameFolder(), expected);
  EXPECT_EQ(differences, std::vector<demoworld::Difference>{}) << test::Describe(differences);
  EXPECT_FALSE(ReadInstallMarker(world.GameFolder()).has_value());
}

// A marker file that cannot be understood must still count as an interrupted install, with every
// path in doubt; reading it as no marker would vouch for files that may be half installed. In the
// last case header and target are fine and just the closing newline is missing, so "Data/a" could
// be the start of a longer path.
TEST(SwitchInterruptedTest, AMarkerThatIsNotOneTheSwitchWroteIsAnInstallOfUnknownExtent) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no header", "target x\n"},
      {"a path out of the game folder", "arvendel install marker 1\ntarget x\npath ../outside\n"},
      {"an unknown line", "arvendel install marker 1\ntarget x\nrm -rf /\n"},
      {"cut inside a line", "arvendel install marker 1\ntarget x\npath Data/a"},
  };
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path game = fs::temp_directory_path() / ("marker_test_" + std::to_string(::getpid()));
  // Made beforehand because an output stream creates a file but not the folders above it.
  fs::create_directories(game / ".tmpswitch");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(InstallMarkerFile(game.string()), std::ios::binary) << c.bytes;
    const std::optional<InstallMarker> marker = ReadInstallMarker(game.string());
    ASSERT_TRUE(marker.has_value());
    EXPECT_FALSE(marker->complete);
    EXPECT_TRUE(marker->Uncertain("Data/anything"));
  }
  InstallMarker written;
  written.target = "vortana-preview";
  written.paths = {"Bin/a.txt", "Data/x/y.dds"};
  written.asidePackages = {"Maps/Maps1.vfs"};
  std::error_code error;
  WriteInstallMarker(game.string(), written, error);
  ASSERT_FALSE(error);
  const std::optional<InstallMarker> read = ReadInstallMarker(game.string());
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->complete);
  EXPECT_EQ(read->target, written.target);
  EXPECT_EQ(read->paths, written.paths);
  // Not among the paths, but the package Maps/Maps1.vfs went aside, which puts what lies below
  // Maps/ in doubt. Bin/b.txt stays certain because the marker lists just its neighbour Bin/a.txt,
  // and the bare name "Maps" is not a path below the folder.
  EXPECT_TRUE(read->Uncertain("Maps/Region01/t.nav"));
  EXPECT_FALSE(read->Uncertain("Bin/b.txt"));
  EXPECT_FALSE(read->Uncertain("Maps"));
  RemoveInstallMarker(game.string(), error);
  // A removed marker reads as none at all, unlike the empty file in the first case, which reads as
  // an incomplete one.
  EXPECT_FALSE(ReadInstallMarker(game.string()).has_value());
  fs::remove_all(game);
}

}  // namespace
}  // namespace Quovera
