// Publishing a branch into a bucket folder: what lands where, idempotence, departed
// files, and the names that are refused before anything is written.
#include "branchpublisher.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "filedigest.h"
#include "quoveralib/blockmap.h"
#include "publishtestutil.h"
#include "tempfolder.h"

namespace publish {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::Snapshot;
using test::WriteFile;

// Settings that suit a tree holding Vortana.exe, Version.xml and Data/Video/intro.bik. A version
// or large file missing from the tree is refused, so a test that publishes with these settings has
// to write all three. The blanks around the second filter pattern show that patterns reach the
// filter file untrimmed.
BranchSettings BetaSettings() {
  BranchSettings settings;
  settings.configFile = "/branches/beta.yaml";
  settings.path = "/branches/beta/";
  settings.versionFiles = {"Vortana.exe", "Version.xml"};
  settings.largeFiles = {"Data/Video/intro.bik"};
  settings.packer = {{"Brannox", {"Data", "Maps"}}, {"default", {"Brolt"}}};
  settings.filterPatterns = {"Config/user/", " trailing blank "};
  return settings;
}

// Each test gets its own temporary folder with the tree and the bucket side by side. The bucket is
// not created here, so its absence can prove that a publish wrote nothing.
class PublishTest : public ::testing::Test {
 protected:
  PublishTest() : m_temp("publish-test") {}

  fs::path Tree() const { return fs::path(m_temp.Path()) / "tree"; }
  std::string Bucket() const { return m_temp.Path() + "/bucket"; }

  std::vector<TreeFile> Scan() {
    std::vector<TreeFile> files;
    std::string error;
    EXPECT_TRUE(ScanTree(Tree().string(), files, error)) << error;
    return files;
  }

  // Scans the tree anew on each call, so a test edits files between calls to play the next
  // publish. A failure is recorded without ending the test, which goes on with whatever the
  // summary holds.
  PublishSummary Publish(const BranchSettings& settings) {
    PublishSummary summary;
    std::string error;
    EXPECT_TRUE(PublishBranch(settings, Scan(), Bucket(), {}, summary, error)) << error;
    return summary;
  }

  standin::TempFolder m_temp;
};

// Follows a first publish from tree to bucket. The files include an empty one, a name with
// non-ASCII letters and a blank, and one of 3 MiB, which stays under the 4 MiB from which block
// maps are made.
TEST_F(PublishTest, ObjectsListsAndConfiguration) {
  const std::map<std::string, std::string> files = {
      {"Vortana.exe", "MZ exe"},
      {"Version.xml", "<Version/>"},
      {"Data/Video/intro.bik", std::string(3 << 20, 'v')},  // larger than one copy chunk
      {"Data/界面/图标 01.dds", "icon with a blank"},
      {"Maps/m1.map", ""},
      {"Brolt/Client.exe", "#!/bin/sh\n"},
      {"Config/user/settings.ini", "x=1"}};
  for (const auto& [path, bytes] : files) WriteFile(Tree() / path, bytes);

  const BranchSettings settings = BetaSettings();
  const PublishSummary summary = Publish(settings);
  EXPECT_EQ(summary.files, files.size());
  EXPECT_EQ(summary.written, files.size() + 3);  // the files, both lists, the configuration
  EXPECT_EQ(summary.unchanged, 0u);

  std::string expectedList;
  // Bytes compare as unsigned, so the name whose first byte after "Data/" is 0xE7 comes after
  // Data/Video (V is 0x56).
  for (const auto& [path, bytes] : files) {  // std::map: byte order, the list's order
    EXPECT_EQ(ReadFile(Bucket() + "/branches/beta/" + path), bytes) << path;
    expectedList += Md5Hex(bytes) + " " + path + "\n";
  }
  EXPECT_EQ(ReadFile(Bucket() + "/branches/beta/files.md5"), expectedList);
  EXPECT_EQ(ReadFile(Bucket() + "/branches/beta/filter.txt"), "Config/user/\n trailing blank \n");
  EXPECT_EQ(summary.featureListMd5, Md5Hex(expectedList));

  const YAML::Node config = YAML::LoadFile(Bucket() + "/branches/beta.yaml");
  EXPECT_EQ(config["Path"].as<std::string>(), "/branches/beta/");
  EXPECT_EQ(config["FeatureFile"].as<std::string>(), "files.md5");
  EXPECT_EQ(config["FilterFile"].as<std::string>(), "filter.txt");
  EXPECT_EQ(config["VersionFiles"].as<std::vector<std::string>>(), settings.versionFiles);
  EXPECT_EQ(config["LargeFiles"].as<std::vector<std::string>>(), settings.largeFiles);
  // The extra parentheses keep the commas between the template arguments from splitting the
  // macro's arguments.
  EXPECT_EQ((config["Packer"].as<std::map<std::string, std::vector<std::string>>>()), settings.packer);
}

// Publishes one tree three times: the first fills the bucket, the second must find everything
// equal, and the third follows one removed and one edited file.
TEST_F(PublishTest, SecondRunWritesNothingAndDepartedFilesLeave) {
  WriteFile(Tree() / "Vortana.exe", "exe");
  WriteFile(Tree() / "Version.xml", "v1");
  WriteFile(Tree() / "Data/Video/intro.bik", "movie");
  WriteFile(Tree() / "Data/old/gone.txt", "leaves");
  WriteFile(Tree() / "Maps/keep.map", "map");
  // Lies under another Path in the same bucket, where the removal of departed files must not
  // reach.
  WriteFile(Bucket() + "/branches/other/Vortana.exe", "another branch");
  const BranchSettings settings = BetaSettings();
  Publish(settings);

  const auto before = Snapshot(Bucket());
  const PublishSummary again = Publish(settings);
  EXPECT_EQ(again.written, 0u);
  EXPECT_EQ(again.unchanged, 5u + 3u);
  EXPECT_EQ(again.removed, 0u);
  EXPECT_EQ(Snapshot(Bucket()), before);  // same bytes, nothing rewritten

  fs::remove(Tree() / "Data/old/gone.txt");
  WriteFile(Tree() / "Version.xml", "v2");
  const PublishSummary changed = Publish(settings);
  EXPECT_EQ(changed.removed, 1u);
  // The lost gone.txt line and the new digest of Version.xml both change the feature list, while
  // the filter file and the configuration come from settings that stayed the same.
  EXPECT_EQ(changed.written, 2u);  // Version.xml and the feature list
  // The folder emptied by the removal goes too, not just its file.
  EXPECT_FALSE(fs::exists(Bucket() + "/branches/beta/Data/old"));
  EXPECT_EQ(ReadFile(Bucket() + "/branches/beta/Version.xml"), "v2");
  EXPECT_EQ(ReadFile(Bucket() + "/branches/beta/files.md5").find("gone.txt"), std::string::npos);
  EXPECT_EQ(ReadFile(Bucket() + "/branches/other/Vortana.exe"), "another branch");
}

TEST_F(PublishTest, DepartedNamesFromADamagedListStayInsideTheBranch) {
  WriteFile(Tree() / "Vortana.exe", "exe");
  WriteFile(Tree() / "Version.xml", "v1");
  WriteFile(Tree() / "Data/Video/intro.bik", "movie");
  WriteFile(Bucket() + "/main.yaml", "VersionSwitch: {}\n");
  WriteFile(Bucket() + "/branches/outside.txt", "not the branch's");
  WriteFile(Bucket() + "/branches/beta/files.md5",
            "0 ../outside.txt\n0 ../../main.yaml\n0 /etc/passwd\n0 Data/Video/intro.bik\n");
  Publish(BetaSettings());
  EXPECT_TRUE(fs::exists(Bucket() + "/branches/outside.txt"));
  EXPECT_TRUE(fs::exists(Bucket() + "/main.yaml"));
}

TEST_F(PublishTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    std::function<void(BranchSettings&, std::vector<std::string>&)> change;
    std::string message;  // a part of the refusal
  };
  // Messages show a backslash as \x5C and a line break as \x0A. Names are compared without regard
  // to case, so data/video/INTRO.bik clashes with Data/Video/intro.bik, and version.xml/inner
  // would need the file Version.xml to be a folder.
  const std::vector<Case> cases = {
      {"backslash", [](auto&, auto& paths) { paths.push_back("Data\\x.txt"); }, "tree file \"Data\\x5Cx.txt\""},
      {"colon", [](auto&, auto& paths) { paths.push_back("C:/x.txt"); }, "tree file \"C:/x.txt\""},
      {"dot dot", [](auto&, auto& paths) { paths.push_back("Data/../x.txt"); }, "\"Data/../x.txt\""},
      {"control byte", [](auto&, auto& paths) { paths.push_back("a\nb"); }, "tree file \"a\\x0Ab\""},
      {"temp folder", [](auto&, auto& paths) { paths.push_back(".tmpswitch/x"); }, "\".tmpswitch/x\""},
      {"name too long", [](auto&, auto& paths) { paths.push_back("d/" + std::string(256, 'n')); },
       "a name in it is longer than 255 bytes"},
      {"case fold", [](auto&, auto& paths) { paths.push_back("data/video/INTRO.bik"); },
       "names the same file as tree file \"Data/Video/intro.bik\""},
      {"file is a folder", [](auto&, auto& paths) { paths.push_back("version.xml/inner"); },
       "tree file \"Version.xml\" is a file, not a folder"},
      {"feature list name", [](auto&, auto& paths) { paths.push_back("FILES.md5"); }, "the feature list \"files.md5\""},
      {"main.yaml",
       [](BranchSettings& s, auto& paths) {
         // With the Path "/" the tree file main.yaml would land on the key /main.yaml, where
         // branches are offered; under /branches/beta/ it would have a key of its own.
         s.path = "/";
         paths.push_back("main.yaml");
       },
       "\"/main.yaml\""},
      {"path without slash", [](BranchSettings& s, auto&) { s.path = "branches/beta/"; }, "Path \"branches/beta/\""},
      {"path with dot dot", [](BranchSettings& s, auto&) { s.path = "/branches/../beta/"; }, "Path"},
      {"config key", [](BranchSettings& s, auto&) { s.configFile = "branches/beta.yaml"; }, "ConfigFile"},
      {"config is main.yaml", [](BranchSettings& s, auto&) { s.configFile = "/main.yaml"; }, "ConfigFile"},
      {"config is a file's key", [](BranchSettings& s, auto&) { s.configFile = "/branches/beta/Version.xml"; },
       "the branch configuration \"Version.xml\""},
      {"feature file", [](BranchSettings& s, auto&) { s.featureFile = "../files.md5"; }, "FeatureFile"},
      {"same lists", [](BranchSettings& s, auto&) { s.filterFile = "Files.MD5"; }, "name the same file"},
      {"unknown kind", [](BranchSettings& s, auto&) { s.packer["Zip"] = {"Pak"}; }, "packer kind \"Zip\""},
      {"nested packer folder", [](BranchSettings& s, auto&) { s.packer["Brannox"].push_back("Data/Sub"); },
       "packer directory \"Data/Sub\""},
      {"folder under two kinds", [](BranchSettings& s, auto&) { s.packer["default"].push_back("data"); },
       "packer directory \"data\" is listed twice"},
      {"version file outside", [](BranchSettings& s, auto&) { s.versionFiles.push_back("../x.exe"); },
       "version file \"../x.exe\""},
      {"version file twice", [](BranchSettings& s, auto&) { s.versionFiles.push_back("Vortana.exe"); }, "listed twice"},
      {"version file missing", [](BranchSettings& s, auto&) { s.versionFiles.push_back("Patch.exe"); },
       "version file \"Patch.exe\" is not a file of the tree"},
      {"large file missing", [](BranchSettings& s, auto&) { s.largeFiles.push_back("Data/big.bin"); },
       "large file \"Data/big.bin\" is not a file of the tree"},
      {"filter line break", [](BranchSettings& s, auto&) { s.filterPatterns.push_back("a\nb"); }, "filter pattern"},
      {"empty filter", [](BranchSettings& s, auto&) { s.filterPatterns.push_back(""); }, "empty filter pattern"},
  };
  for (const Case& c : cases) {
    // Every case starts from fresh, valid settings and paths, so a refusal stems from its own
    // change and not from an earlier one.
    BranchSettings settings = BetaSettings();
    std::vector<std::string> paths = {"Vortana.exe", "Version.xml", "Data/Video/intro.bik"};
    c.change(settings, paths);
    std::vector<TreeFile> tree;
    // The source names a file that does not exist, so the expected message can only come from
    // checking names and settings, before any file is read.
    for (const std::string& path : paths) tree.push_back({path, m_temp.Path() + "/never-read"});
    PublishSummary summary;
    std::string error;
    EXPECT_FALSE(PublishBranch(settings, tree, Bucket(), {}, summary, error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    // The cases share one bucket path, so a folder made by any of them would fail this check from
    // then on.
    EXPECT_FALSE(fs::exists(Bucket())) << c.name;
  }
}

TEST_F(PublishTest, LinksInTheTreeAreRefused) {
  WriteFile(Tree() / "Vortana.exe", "exe");
  fs::create_symlink("/etc/hostname", Tree() / "linked.txt");
  std::vector<TreeFile> files;
  std::string error;
  // Calls ScanTree directly because the fixture's Scan expects success.
  EXPECT_FALSE(ScanTree(Tree().string(), files, error));
  EXPECT_NE(error.find("\"linked.txt\" is a symbolic link"), std::string::npos) << error;
}

}  // namespace
}  // namespace publish

namespace publish {
namespace {

// Files from 4 MiB on get a block map under their MD5, written once and shared by every
// branch with the same file; smaller files get none.
TEST_F(PublishTest, LargeFilesGetOneSharedBlockMap) {
  std::string large(5 << 20, '\0');
  // Computed bytes give the same digest on every run. The cast keeps the low eight bits after the
  // shift: byte 0 is 0, and byte 1 is 187, since 2654435761 >> 13 is 324027 and 324027 mod 256 is
  // 187.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteFile(Tree() / "Data/big.bin", large);
  // 4194303 bytes, one short of 4 MiB, which tests the limit from just below.
  WriteFile(Tree() / "Data/small.bin", std::string((4 << 20) - 1, 's'));
  WriteFile(Tree() / "Vortana.exe", "MZ");
  WriteFile(Tree() / "Version.xml", "<Version/>");
  WriteFile(Tree() / "Data/Video/intro.bik", "video");
  BranchSettings settings = BetaSettings();
  const PublishSummary first = Publish(settings);
  EXPECT_EQ(first.blockMaps, 1u);

  const std::string key = Bucket() + Quovera::BlockMapKey(Md5Hex(large));
  Quovera::BlockMap map;
  std::string error;
  // Ends the test on a parse failure, as the comparisons below would then say nothing about the
  // stored map.
  ASSERT_TRUE(Quovera::ParseBlockMap(ReadFile(key), map, error)) << error;
  EXPECT_EQ(map.fileSize, large.size());
  EXPECT_EQ(map.chunks, Quovera::ChunkBytes(large).chunks);
  // Counts every entry of the folder, so a temporary file left beside the map would fail the test
  // too.
  size_t maps = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Bucket() + "/blockmaps")) ++maps;
  EXPECT_EQ(maps, 1u);

  // Another branch with the same file, and the same branch again: nothing rewritten.
  const auto before = test::Snapshot(Bucket() + "/blockmaps");
  settings.path = "/branches/gamma/";
  settings.configFile = "/branches/gamma.yaml";
  // blockMaps counts the maps this publish wrote, not those its files have, so finding the shared
  // one in place gives 0.
  EXPECT_EQ(Publish(settings).blockMaps, 0u);
  EXPECT_EQ(Publish(BetaSettings()).blockMaps, 0u);
  EXPECT_EQ(test::Snapshot(Bucket() + "/blockmaps"), before);
}

}  // namespace
}  // namespace publish
