// What a switch does with a bucket or a game folder that is damaged or hostile, and with
// failures on the way: every case ends with a final record, one line that names the
// cause, and no file outside the switch's reach touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "branchsettings.h"
#include "child_program.h"
#include "port/file.h"
#include "expectedgame.h"
#include "filedigest.h"
#include "fixedfiles.h"
#include "logcapture.h"
#include "quoveralib/pathrules.h"
#include "switchrun.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::ReadWholeFile;
using test::SwitchRun;
using test::WorldStandin;

// A world whose branch B is changed before the switch.
class SwitchFaultTest : public ::testing::Test {
 protected:
  const demoworld::WorldBranch& B() const { return m_world.World().b; }
  std::string Key(const std::string& path) const { return WorldStandin::ObjectKey(B(), path); }
  std::string FeatureList() const { return ReadWholeFile(m_world.BucketFile(Key(B().settings.featureFile))); }
  void SetFeatureList(const std::string& text) { m_world.PutObject(Key(B().settings.featureFile), text); }
  // Adds a plain file to B: its object and its line in the feature list.
  void AddFile(const std::string& path, const std::string& bytes) {
    m_world.PutObject(Key(path), bytes);
    SetFeatureList(FeatureList() + publish::Md5Hex(bytes) + " " + path + "\n");
  }
  void SetBranch(const std::function<void(publish::BranchSettings&)>& change) {
    publish::BranchSettings settings = B().settings;
    change(settings);
    m_world.PutObject(settings.configFile, publish::BranchYaml(settings));
  }
  std::string ChangedPlainFile() const { return test::ChangedPlainFile(m_world.World()); }
  // Gives a file of B other bytes: its object and its digest in the feature list.
  void ReplaceFile(const std::string& path, const std::string& bytes) {
    std::string list = "\n" + FeatureList();
    const size_t at = list.find(" " + path + "\n");
    ASSERT_TRUE(at != std::string::npos && at > 32 && list[at - 33] == '\n') << path;
    list.replace(at - 32, 32, publish::Md5Hex(bytes));
    SetFeatureList(list.substr(1));
    m_world.PutObject(Key(path), bytes);
  }
  // Runs the switch; true when it failed with a final record and left A installed.
  void ExpectFailedAndUntouched(SwitchRun& run) {
    EXPECT_FALSE(run.Switch());
    EXPECT_EQ(run.Last().stage, StageNumber(SwitchStage::kFinished));
    EXPECT_FALSE(run.Last().succeeded);
    EXPECT_FALSE(run.Engine().Switching());
    EXPECT_EQ(test::LeftBesidesKeptDownloads(m_world.GameFolder()), "");
    EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
        << test::Describe(m_world.DifferencesFromInstalledA());
  }

  WorldStandin m_world;
  LogCapture m_log;
};

TEST_F(SwitchFaultTest, AnExceptionInAStageEndsTheSwitchWithAFailedFinalRecord) {
  // The game's "Maps" is a file: its packages cannot be listed.
  fs::remove_all(m_world.GameFolder() + "/Maps");
  // With a file in the folder's place, listing it throws, which is the exception this test needs
  // from inside a stage.
  std::ofstream(m_world.GameFolder() + "/Maps") << "not a folder";
  SwitchRun run(m_world);
  EXPECT_FALSE(run.Switch());
  EXPECT_EQ(run.Last().stage, StageNumber(SwitchStage::kFinished));
  EXPECT_FALSE(run.Last().succeeded);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[VersionSwitcher::switch] The stage failed on an exception: "), 1u);
  EXPECT_FALSE(run.Engine().Switching());
  EXPECT_EQ(test::LeftBesidesKeptDownloads(m_world.GameFolder()), "");
  // The test has itself damaged the game folder, so a comparison with the whole installed state
  // would fail. The feature list's digest stands in for it: it must still be that of branch A.
  EXPECT_EQ(publish::Md5Hex(ReadWholeFile(m_world.GameFolder() + "/files.md5")), m_world.World().a.featureListMd5);
}

TEST_F(SwitchFaultTest, AnItemThatThrowsCountsAsFailedInBothPasses) {
  const std::string bad = "Interface/bad\xFF.txt";  // not text: the client refuses the local path
  AddFile(bad, "bytes");
  SwitchRun run(m_world);
  ExpectFailedAndUntouched(run);
  const SwitchProgress last = run.Last();
  EXPECT_EQ(std::count(last.failedFiles.begin(), last.failedFiles.end(), bad), 2);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "Exception occurred in RunDownload! Error: "), 2u);
  EXPECT_EQ(m_log.Count(LogLevel::kQuietError, "[VersionSwitcher::Download]  Download failed: " + bad), 1u);
  // The failure list names it once, by its object, with the cause.
  EXPECT_EQ(run.Engine().LastSwitchFailures().size(), 1u);
}

TEST_F(SwitchFaultTest, TheFeatureListsDigestIsCheckedOnEveryAttempt) {
  const std::string path = ChangedPlainFile();
  const std::string right = B().Find(path)->md5;
  std::string list = FeatureList();
  // (In upper case: the failure shows digests in one case.)
  std::string other = publish::Md5Hex("other bytes");
  std::transform(other.begin(), other.end(), other.begin(), [](unsigned char c) { return std::toupper(c); });
  list.replace(list.find(right + " " + path), 32, other);
  SetFeatureList(list);
  SwitchRun run(m_world);
  ExpectFailedAndUntouched(run);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kQuietError, "Failed download file: " + m_world.GameFolder() +
                                                        "/.tmpswitch/files/" + path + " Error: The remote/given file: "),
            2u);
  const std::string listed = FoldAsciiCase(publish::Md5Hex("other bytes"));
  EXPECT_EQ(run.Engine().LastSwitchFailures(),
            (std::vector<FileFailure>{{path, Key(path),
                                       "digest mismatch: md5 " + B().Find(path)->md5 + ", expected " + listed}}));
  m_world.Stop();
  EXPECT_EQ(m_world.RequestCount(Key(path)), 8u);
}

TEST_F(SwitchFaultTest, HostileOrDamagedNamesFailCompareWithOneLineAndNothingIsFetched) {
  const std::string digest = publish::Md5Hex("x");
  const struct {
    const char* what;
    std::function<void()> damage;
    std::string line;
  } cases[] = {
      {"a repeated path", [&] { SetFeatureList(FeatureList() + digest + " Vortana.exe\n"); },
       "line " /* the last */},
      {"a path out of the game folder",
       [&] { SetFeatureList(FeatureList() + digest + " ../outside.txt\n"); },
       "path refused: \"../outside.txt\""},
      {"a path into the working folder",
       [&] { SetFeatureList(FeatureList() + digest + " .tmpswitch/files/x\n"); },
       "path refused: \".tmpswitch/files/x\""},
      {"two packed paths equal but for case",
       [&] { SetFeatureList(FeatureList() + digest + " Data/NEW.txt\n" + digest + " Data/new.txt\n"); },
       "would overwrite each other: \"Data/NEW.txt\" and \"Data/new.txt\""},
      {"a digest that is not one", [&] { SetFeatureList(FeatureList() + "abc x.txt\n"); },
       "digest is not 32 hexadecimal digits: \"abc x.txt\""},
      {"the feature list's own name", [&] { SetFeatureList(FeatureList() + digest + " files.md5\n"); },
       "would overwrite each other: \"files.md5\" (the feature list) and \"files.md5\""},
      {"an empty list", [&] { SetFeatureList(""); },
       "The target feature list holds no file: " + Key(B().settings.featureFile)},
      {"a packed path too long for a package",
       [&] { SetFeatureList(FeatureList() + digest + " Data/" + std::string(510, 'x') + "\n"); },
       "too long for a package"},
      {"a key prefix without its leading slash",
       [&] { SetBranch([](publish::BranchSettings& s) { s.path = "branches/x/"; }); },
       "Branch configuration refused: Path refused: \"branches/x/\""},
      {"a version file out of the game folder",
       [&] { SetBranch([](publish::BranchSettings& s) { s.versionFiles.push_back("../../evil"); }); },
       "Branch configuration refused: VersionFiles entry refused: \"../../evil\""},
      {"a packed directory that is a path",
       [&] { SetBranch([](publish::BranchSettings& s) { s.packer["Brannox"].push_back("a/b"); }); },
       "Branch configuration refused: Packer \"Brannox\" directory refused: \"a/b\""},
  };
  const std::string changed = ChangedPlainFile();
  const std::string pristineList = FeatureList();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetFeatureList(pristineList);
    SetBranch([](publish::BranchSettings&) {});
    c.damage();
    m_world.Restart("");
    m_log.Clear();
    SwitchRun run(m_world);
    ExpectFailedAndUntouched(run);
    EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[VersionSwitcher::Compare] "), 1u);
    EXPECT_EQ(m_log.CountContaining(LogLevel::kError, c.line), 1u);
    m_world.Stop();
    EXPECT_EQ(m_world.RequestCount(Key(changed)), 0u);
    EXPECT_FALSE(fs::exists(m_world.World().folder + "/outside.txt"));
  }
}

TEST_F(SwitchFaultTest, ATargetWhoseFilesWouldBeDetectedAsAnotherBranchFailsBeforeAnythingIsInstalled) {
  const demoworld::WorldBranch& a = m_world.World().a;
  std::array<uint16_t, 4> version = B().productVersion;
  version[0] = a.productVersion[0];  // a major version the VersionMap gives to A
  ReplaceFile(m_world.World().gameName, demoworld::GameExecutable(version));
  SwitchRun run(m_world);
  ExpectFailedAndUntouched(run);
  EXPECT_EQ(m_log.Count(LogLevel::kError, "[VersionSwitcher::Extract] After a switch to " + B().id +
                                              " the game would be detected as " + a.id + "; nothing was installed"),
            1u);

  // An executable without a version: detected as no branch at all.
  ReplaceFile(m_world.World().gameName, "MZ not a program");
  m_log.Clear();
  SwitchRun again(m_world);
  ExpectFailedAndUntouched(again);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[VersionSwitcher::Extract] After a switch to " + B().id +
                                                        " the game would be detected as no branch (the executable"),
            1u);
}

// A game file the system refuses to replace: the rename of one target fails with EACCES.
std::string g_refusedTarget;

TEST_F(SwitchFaultTest, AFileThatCannotBeReplacedIsNamedAsPermissionDeniedNotCancelled) {
  g_refusedTarget = m_world.GameFolder() + "/" + ChangedPlainFile();
  port::CurrentFileCalls().rename = [](const char* from, const char* to) {
    if (to == g_refusedTarget) {
      errno = EACCES;
      return false;
    }
    return port::DefaultFileCalls().rename(from, to);
  };
  SwitchRun run(m_world);
  EXPECT_FALSE(run.Switch());
  port::CurrentFileCalls() = port::DefaultFileCalls();
  EXPECT_EQ(m_log.Count(LogLevel::kError, "[VersionSwitcher::Extract] permission denied: " + g_refusedTarget + " (" +
                                              std::generic_category().message(EACCES) + ")"),
            1u);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "cancelled"), 0u);
}

// A game package the system refuses to open for writing (immutable: refused also to the
// administrator). Needs chattr on a file system that has the flag.
TEST_F(SwitchFaultTest, APackageThatCannotBeWrittenIsNamedAsPermissionDeniedNotCancelled) {
  const std::string package = m_world.GameFolder() + "/Data/Data0.vfs";
  ASSERT_TRUE(fs::exists(package));
  std::string program;
  for (const char* path : {"/usr/bin/chattr", "/bin/chattr"}) {
    if (program.empty() && fs::exists(path)) program = path;
  }
  auto chattr = [&](const char* flag) {
    port::test::ProgramRun run;
    run.argv = {program, flag, package};
    return !program.empty() && port::test::RunProgram(run).status == 0;
  };
  if (!chattr("+i")) GTEST_SKIP() << "chattr +i is not available here";
  struct Unlock {
    std::function<bool(const char*)> chattr;
    ~Unlock() { chattr("-i"); }
  } unlock{chattr};
  SwitchRun run(m_world);
  EXPECT_FALSE(run.Switch());
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[VersionSwitcher::Extract] permission denied: " + package + " ("),
            1u);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "cancelled"), 0u);
}

TEST_F(SwitchFaultTest, UnknownPackerKindsFailTheDownloadBeforeAnythingIsFetched) {
  SetBranch([](publish::BranchSettings& s) { s.packer["Zip"] = {"Interface", "Scripts"}; });
  SwitchRun run(m_world);
  ExpectFailedAndUntouched(run);
  // Two directories are listed under the kind, but one line is expected.
  EXPECT_EQ(m_log.CountContaining(LogLevel::kError, "[VersionSwitcher::Download] Unknown packer kind \"Zip\" for "), 1u);
  m_world.Stop();
  EXPECT_EQ(m_world.RequestCount(Key(ChangedPlainFile())), 0u);
  // A file outside the directories of the unknown kind is not fetched either: the kinds are
  // checked before the first transfer, not when a package is made.
  EXPECT_EQ(m_world.RequestCount(Key("Vortana.exe")), 0u);
}

TEST_F(SwitchFaultTest, GameFilesNamedLikeTheEnginesOwnArriveAsTheyAre) {
  // These names resemble the engine's working files, so a working file stored under a path that a
  // game file can also have would overwrite it or be installed in its place.
  const std::vector<std::string> names = {"temp0.vfs", "large/Data/Video/intro.bik", "files/a.txt", "lists/files.md5",
                                          "packages/temp0.vfs", "filter.txt.bak"};
  for (const std::string& name : names) AddFile(name, "game file " + name);
  SwitchRun run(m_world);
  EXPECT_TRUE(run.Switch());
  for (const std::string& name : names) {
    EXPECT_EQ(ReadWholeFile(m_world.GameFolder() + "/" + name), "game file " + name) << name;
  }
  // The list in the root must be the branch's own, not the game file "lists/files.md5" with the
  // same last name.
  EXPECT_EQ(ReadWholeFile(m_world.GameFolder() + "/files.md5"), FeatureList());
}

TEST_F(SwitchFaultTest, NamesThatDifferInCaseAndADirectoryUnderTwoKindsAreOrdinaryHere) {
  // This file system keeps case: two plain names that differ only in it are two files,
  // and so is one named like the feature list in another case.
  const std::vector<std::string> names = {"Bin/Readme.txt", "Bin/README.txt", "Files.MD5"};
  for (const std::string& name : names) AddFile(name, "game file " + name);
  // "Maps" is of the first kind that lists it: "Brannox" comes before "Zip".
  SetBranch([](publish::BranchSettings& s) { s.packer["Zip"] = {"Maps"}; });
  SwitchRun run(m_world);
  ASSERT_TRUE(run.Switch());
  for (const std::string& name : names) {
    EXPECT_EQ(ReadWholeFile(m_world.GameFolder() + "/" + name), "game file " + name) << name;
  }
  demoworld::ExpectedGame expected = demoworld::SwitchedState(m_world.World(), m_world.World().a, B());
  for (const std::string& name : names) expected.files[name] = {publish::Md5Hex("game file " + name), ""};
  expected.files["files.md5"].md5 = publish::Md5Hex(FeatureList());
  const std::vector<demoworld::Difference> differences = demoworld::CheckGame(m_world.GameFolder(), expected);
  EXPECT_EQ(differences, std::vector<demoworld::Difference>{}) << test::Describe(differences);
}

TEST_F(SwitchFaultTest, TwoLargeFilesWithEqualContentBothArriveAndALargeFileMakesItsPackage) {
  const std::string intro = ReadWholeFile(m_world.BucketFile(Key("Data/Video/intro.bik")));
  AddFile("Data/Video/intro-copy.bik", intro);
  // A directory whose files only a large file brings, under a kind of its own.
  AddFile("Extra/big.bin", "a large file of its own kind");
  // "Zip" passes here although it fails the download in the test above: its one directory holds
  // nothing but a large file.
  SetBranch([](publish::BranchSettings& s) {
    s.largeFiles.push_back("Data/Video/intro-copy.bik");
    s.largeFiles.push_back("Extra/big.bin");
    s.packer["Zip"] = {"Extra"};
  });
  SwitchRun run(m_world);
  EXPECT_TRUE(run.Switch());
  // Starts from the state a normal switch would give and adds what this test put into the bucket.
  // The second value of a file is the directory whose package holds it.
  demoworld::ExpectedGame expected = demoworld::SwitchedState(m_world.World(), m_world.World().a, B());
  expected.files["Data/Video/intro-copy.bik"] = {publish::Md5Hex(intro), "Data"};
  expected.files["Extra/big.bin"] = {publish::Md5Hex("a large file of its own kind"), "Extra"};
  expected.packedDirectories.insert("Extra");
  // Adding files changed the feature list, so its generated digest no longer holds.
  expected.files["files.md5"].md5 = publish::Md5Hex(FeatureList());
  const std::vector<demoworld::Difference> differences = demoworld::CheckGame(m_world.GameFolder(), expected);
  EXPECT_EQ(differences, std::vector<demoworld::Difference>{}) << test::Describe(differences);
  EXPECT_TRUE(fs::exists(m_world.GameFolder() + "/Extra/Extra1.vfs"));
}

TEST_F(SwitchFaultTest, BytesAreCountedAsTheyArriveAlsoWithoutContentLength) {
  m_world.Restart(Key(ChangedPlainFile()) + " no-length\n");
  SwitchRun run(m_world);
  EXPECT_TRUE(run.Switch());
  // Files of equal content may be fetched once and the others taken from the kept
  // downloads (counted with 0 bytes), depending on which finishes first: every content
  // counts at least once, every file at most once.
  int64_t everyFile = 0;
  int64_t everyContent = 0;
  std::set<std::string> contents;
  for (const auto& [path, digest] : run.Last().files) {
    const demoworld::WorldFile* file = B().Find(path);
    ASSERT_NE(file, nullptr) << path;
    // An empty file counts as 1 byte in both bounds.
    const int64_t bytes = file->size == 0 ? 1 : static_cast<int64_t>(file->size);
    everyFile += bytes;
    // With files of 10, 10 and 5 bytes, the first two of equal content, everyContent is 15 and
    // everyFile 25; the total may lie anywhere between.
    if (contents.insert(file->md5).second) everyContent += bytes;
  }
  ASSERT_EQ(std::count_if(B().files.begin(), B().files.end(),
                          [&](const demoworld::WorldFile& f) { return f.md5 == B().Find(ChangedPlainFile())->md5; }),
            1);  // the file sent without a length is counted whole in both bounds
  EXPECT_GE(run.Last().downloadedBytes, everyContent);
  EXPECT_LE(run.Last().downloadedBytes, everyFile);
}

TEST_F(SwitchFaultTest, AVersionFileListedTwiceIsFetchedOnce) {
  // Repeats the first entry at the end of the list, so the two are not neighbours if there are
  // others between them.
  SetBranch([](publish::BranchSettings& s) { s.versionFiles.push_back(s.versionFiles.front()); });
  SwitchRun run(m_world);
  EXPECT_TRUE(run.Switch());
  // Requests are counted once the server has stopped, as in the other tests of this file.
  m_world.Stop();
  EXPECT_EQ(m_world.RequestCount(Key(B().settings.versionFiles.front())), 1u);
}

}  // namespace
}  // namespace Quovera
