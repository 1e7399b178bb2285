// A branch is published only when its tree detects as that branch, read as the program
// reads a game: the executable's product version, and for major version 0 the hosts of
// the directory-server file, through the VersionMap of "/main.yaml".
#include <gtest/gtest.h>

#include <filesystem>

#include "branchpublisher.h"
#include "pe_builder.h"
#include "publishtestutil.h"
#include "tempfolder.h"

namespace publish {
namespace {

namespace fs = std::filesystem;
using test::Snapshot;
using test::WriteFile;

std::string Executable(uint16_t major, uint16_t minor = 1) {
  port::test::PeOptions options;
  options.product = {static_cast<uint32_t>(major) << 16 | minor, 0x00020003};
  const std::vector<uint8_t> image = port::test::BuildPe(options);
  return std::string(image.begin(), image.end());
}

// The smallest document these tests need for a lookup by host: a Server element holding DirServer,
// with one Node that carries the host.
std::string DirServer(const std::string& host) {
  return "<Server><DirServer><Node host=\"" + host + "\"/></DirServer></Server>";
}

// "/main.yaml" offering alpha, told by major 3; gamma is told by the host gamma.example.
constexpr const char* kMainYaml =
    "VersionSwitch:\n"
    "  alpha: {NameKey: alpha, ConfigFile: /branches/alpha.yaml}\n"
    "VersionMap: {alpha: \"3\", gamma: gamma.example}\n";

// Each test, and each case of the table, puts its own "/main.yaml" into the bucket before it
// publishes, since the detection depends on what that file already maps.
class TreeDetectionTest : public ::testing::Test {
 protected:
  fs::path Tree() const { return fs::path(m_temp.Path()) / "tree"; }
  std::string Bucket() const { return m_temp.Path() + "/bucket"; }

  bool Publish(const PublishOptions& options, std::string& error) {
    std::vector<TreeFile> files;
    EXPECT_TRUE(ScanTree(Tree().string(), files, error)) << error;
    BranchSettings settings;
    settings.configFile = "/branches/beta.yaml";
    settings.path = "/branches/beta/";
    // Data is kept in packages while Brolt is listed under another kind and stays plain. This is
    // why Brolt/config/dirserver.xml can be read for detection and Data/Vortana.exe cannot.
    settings.packer = {{"Brannox", {"Data"}}, {"default", {"Brolt"}}};
    PublishSummary summary;
    return PublishBranch(settings, files, Bucket(), options, summary, error);
  }

  standin::TempFolder m_temp{"tree-detection-test"};
};

// Every case registers beta with its own VersionMap value beside the entries of kMainYaml. With an
// executable of major 3 the lookup ends at alpha, with major 4 at beta if beta's value is "4", and
// with major 0 the hosts decide.
TEST_F(TreeDetectionTest, TheTreeMustDetectAsTheBranchItIsOfferedAs) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> tree;
    std::string versionMap;  // of beta
    std::string gameName;
    std::string message;  // empty: published
  };
  // gamma stands in the VersionMap of kMainYaml but not in its VersionSwitch. The lookup still
  // finds it, so the refusal names gamma instead of saying that nothing matched.
  const std::vector<Case> cases = {
      {"major maps to it", {{"Vortana.exe", Executable(4)}}, "4", "Vortana.exe", ""},
      {"game name with backslash", {{"Bin/Vortana.exe", Executable(4)}}, "4", "Bin\\Vortana.exe", ""},
      {"host maps to it",
       {{"Vortana.exe", Executable(0)}, {"Brolt/config/dirserver.xml", DirServer("beta.example")}},
       "beta.example", "Vortana.exe", ""},
      {"major maps to another branch", {{"Vortana.exe", Executable(3)}}, "4", "Vortana.exe",
       "the tree detects as branch \"alpha\", not as branch \"beta\": \"Vortana.exe\" has product version 3.1.2.3 "
       "and VersionMap maps major version 3 to \"alpha\""},
      {"host maps to another branch",
       {{"Vortana.exe", Executable(0)}, {"Brolt/config/dirserver.xml", DirServer("gamma.example")}},
       "beta.example", "Vortana.exe",
       "the tree detects as branch \"gamma\", not as branch \"beta\": \"Vortana.exe\" has product version 0.1.2.3 "
       "and VersionMap maps the hosts of Brolt/config/dirserver.xml to \"gamma\""},
      {"major maps to nothing", {{"Vortana.exe", Executable(7)}}, "4", "Vortana.exe",
       "the tree detects as no branch, not as branch \"beta\": \"Vortana.exe\" has product version 7.1.2.3 and "
       "VersionMap maps nothing to major version 7"},
      {"major 0 without a directory-server file", {{"Vortana.exe", Executable(0)}}, "beta.example", "Vortana.exe",
       "whose branch is told by Brolt/config/dirserver.xml, and the tree has no such file"},
      {"directory-server file without DirServer",
       {{"Vortana.exe", Executable(0)}, {"Brolt/config/dirserver.xml", "<Server/>"}}, "beta.example", "Vortana.exe",
       "has no DirServer element"},
      {"no version resource", {{"Vortana.exe", "MZ not really"}}, "4", "Vortana.exe",
       "has no product version the program can read (GetFileVersionInfoSize fails)"},
      {"executable in a package", {{"Data/Vortana.exe", Executable(4)}}, "4", "Data/Vortana.exe",
       "detection reads \"Data/Vortana.exe\" as a plain file of the game, but the branch keeps \"Data\" in packages"},
      {"executable not in the tree", {{"Other.exe", Executable(4)}}, "4", "Vortana.exe",
       "the game's executable \"Vortana.exe\" is not a file of the tree"},
      {"no game name", {{"Vortana.exe", Executable(4)}}, "4", "",
       "GameName (the game's executable in the tree) is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This removes the temporary folder itself along with the tree and bucket of the previous
    // case; the WriteFile calls that follow have to create the folders again.
    fs::remove_all(m_temp.Path());
    WriteFile(Bucket() + "/main.yaml", kMainYaml);
    for (const auto& [path, bytes] : c.tree) WriteFile(Tree() / path, bytes);
    // Taken after "/main.yaml" is written, so the later comparison also shows that a refusal left
    // that file as it was.
    const auto before = Snapshot(Bucket());
    PublishOptions options;
    options.registration = BranchRegistration{"beta", "beta", "", c.versionMap};
    options.gameName = c.gameName;
    std::string error;
    const bool published = Publish(options, error);
    // Successful cases must leave here: an empty message would be found in any error text, and a
    // successful publish does change the bucket.
    if (c.message.empty()) {
      EXPECT_TRUE(published) << error;
      continue;
    }
    EXPECT_FALSE(published);
    // A substring is enough, since several cases give only the part of the message that sets them
    // apart.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(Snapshot(Bucket()), before) << "a refused publish wrote something";
  }
}

// Without a registration the ids come from the existing "/main.yaml", where beta's ConfigFile
// matches that of the published settings. Its value is "4" and the executable has major 5, so the
// publish is refused.
TEST_F(TreeDetectionTest, ABranchAlreadyOfferedIsCheckedWithoutARegistration) {
  WriteFile(Bucket() + "/main.yaml",
            "VersionSwitch: {beta: {NameKey: beta, ConfigFile: /branches/beta.yaml}}\nVersionMap: {beta: \"4\"}\n");
  WriteFile(Tree() / "Vortana.exe", Executable(5));
  PublishOptions options;
  options.gameName = "Vortana.exe";
  std::string error;
  EXPECT_FALSE(Publish(options, error));
  EXPECT_NE(error.find("the tree detects as no branch, not as branch \"beta\""), std::string::npos) << error;

  // Not offered: nobody can switch to it, so nothing is told wrongly.
  WriteFile(Bucket() + "/main.yaml", kMainYaml);
  // Now only alpha is offered, with another ConfigFile. The same tree publishes, and even the
  // missing game name is accepted, because there is no id to check against.
  EXPECT_TRUE(Publish({}, error)) << error;
}

}  // namespace
}  // namespace publish
