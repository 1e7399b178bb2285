// The generated world: reproducible, the game folder is branch A installed, the branches
// differ as planned, the manifest reads back, and detection finds A before a switch and
// B after one.
#include "worldgenerator.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <rapidxml/rapidxml.hpp>
#include <set>

#include "expectedgame.h"
#include "fixedfiles.h"
#include "gamechecker.h"
#include "gameinstaller.h"
#include "port/pe_version.h"
#include "worldmanifest.h"
#include "worldtestutil.h"

namespace demoworld {
namespace {

namespace fs = std::filesystem;
using test::Contents;
using test::ReadFile;
using test::SmallWorld;

bool NotPackage(const std::string& path) { return path.size() < 4 || path.compare(path.size() - 4, 4, ".vfs") != 0; }
bool Everything(const std::string&) { return true; }

TEST(WorldGeneratorTest, TheSameSeedMakesTheSameBytes) {
  SmallWorld one, two;
  WorldOptions other;
  other.seed = 2;
  SmallWorld third(other);
  const World& a = one.Get();
  const World& b = two.Get();
  EXPECT_EQ(Contents(a.BucketFolder(), Everything), Contents(b.BucketFolder(), Everything));
  // Packages carry a random identity; their files are compared through the checker.
  EXPECT_EQ(Contents(a.GameFolder(), NotPackage), Contents(b.GameFolder(), NotPackage));
  EXPECT_TRUE(CheckGame(b.GameFolder(), InstalledState(a, a.a)).empty());
  EXPECT_EQ(ReadFile(a.ManifestFile()), ReadFile(b.ManifestFile()));
  EXPECT_NE(a.secretKey, b.secretKey) << "the access key is new on every run";

  EXPECT_NE(Contents(a.BucketFolder(), Everything), Contents(third.Get().BucketFolder(), Everything));
}

TEST(WorldGeneratorTest, TheGameIsBranchAAndDiffersFromBWherePlanned) {
  SmallWorld small;
  const World& world = small.Get();
  const WorldOptions options;

  EXPECT_TRUE(CheckGame(world.GameFolder(), InstalledState(world, world.a)).empty());
  EXPECT_TRUE(fs::exists(world.GameFolder() + "/Data/Data0.vfs"));
  EXPECT_TRUE(fs::exists(world.GameFolder() + "/Maps/Maps1.vfs"));
  EXPECT_FALSE(fs::exists(world.GameFolder() + "/Data/Video"));

  // The stand-in launcher runs and leaves its record, which the checker passes over.
  ASSERT_EQ(std::system(("\"" + world.GameFolder() + "/" + world.launcher + "\"").c_str()), 0);
  EXPECT_EQ(ReadFile(world.GameFolder() + "/" + world.launcherRecord).rfind("started ", 0), 0u);
  EXPECT_TRUE(CheckGame(world.GameFolder(), InstalledState(world, world.a)).empty());

  // The differences a fresh install of A shows against B, worked out from the manifest.
  std::set<std::string> changed, missing, unexpected;
  for (const WorldFile& file : world.b.files) {
    const WorldFile* installed = world.a.Find(file.path);
    if (installed == nullptr)
      missing.insert(file.path);
    else if (installed->md5 != file.md5)
      changed.insert(file.path);
  }
  for (const WorldFile& file : world.a.files) {
    if (world.b.Find(file.path) == nullptr) unexpected.insert(file.path);
  }
  changed.insert(world.b.settings.featureFile);
  std::set<std::string> reportedChanged, reportedMissing, reportedUnexpected;
  for (const Difference& d : CheckGame(world.GameFolder(), InstalledState(world, world.b))) {
    auto& into = d.kind == DifferenceKind::kChanged   ? reportedChanged
                 : d.kind == DifferenceKind::kMissing ? reportedMissing
                                                      : reportedUnexpected;
    into.insert(d.path);
    EXPECT_NE(d.kind, DifferenceKind::kUnreadable) << Describe(d);
  }
  EXPECT_EQ(reportedChanged, changed);
  EXPECT_EQ(reportedMissing, missing);
  EXPECT_EQ(reportedUnexpected, unexpected);

  // As planned: generated changes plus the fixed files that change (executable, version
  // file, settings, two named files, two large files, the first trailer).
  EXPECT_EQ(changed.size(), options.changedPlain + options.changedPacked + 8 + 1);
  EXPECT_EQ(missing.size(), options.addedPlain + options.addedPacked + 3);  // keybinds, two empty files
  EXPECT_EQ(unexpected.size(), options.removedPlain + options.removedPacked);

  // Packed and large files are told as the switch tells them.
  const WorldFile* intro = world.b.Find(std::string(kPackedLargeFile));
  const WorldFile* credits = world.b.Find(std::string(kPlainLargeFile));
  ASSERT_TRUE(intro && credits);
  EXPECT_EQ(intro->packedDirectory, "Data");
  EXPECT_TRUE(intro->large);
  EXPECT_EQ(credits->packedDirectory, "");
  EXPECT_TRUE(credits->large);
  size_t packed = 0;
  for (const WorldFile& file : world.a.files) packed += !file.packedDirectory.empty();
  EXPECT_GT(packed, world.a.files.size() / 3);

  // Branch B installed elsewhere equals B.
  std::string error;
  ASSERT_TRUE(InstallBranch(world, world.b, small.Temp() + "/game-b", error)) << error;
  for (const Difference& d : CheckGame(small.Temp() + "/game-b", InstalledState(world, world.b))) {
    ADD_FAILURE() << Describe(d);
  }
}

TEST(WorldGeneratorTest, TheManifestReadsBack) {
  SmallWorld small;
  const World& world = small.Get();
  std::string error;
  std::optional<World> loaded = LoadWorld(world.folder, error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(ManifestYaml(*loaded), ManifestYaml(world));
  EXPECT_EQ(loaded->secretId, world.secretId);
  EXPECT_EQ(loaded->secretKey, world.secretKey);
  EXPECT_EQ(ReadFile(world.ManifestFile()).find(world.secretKey), std::string::npos);
  EXPECT_EQ(fs::status(world.KeysFile()).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
}

// The branch id that detection finds in a game folder, worked out as the switch does:
// the executable's major version, or with major 0 the hosts of the directory-server
// file, looked up in VersionMap.
std::string DetectBranch(const std::string& game, const YAML::Node& mainYaml) {
  port::ExecutableVersion version;
  if (port::ReadPeVersion((game + "/" + std::string(kGameName)).c_str(), version) != port::PeVersionResult::kOk)
    return "no version";
  std::map<std::string, std::string> versionMap;
  for (const auto& pair : mainYaml["VersionMap"])
    versionMap[pair.second.as<std::string>()] = pair.first.as<std::string>();
  const uint32_t major = version.product.ms >> 16;
  if (major != 0) return versionMap.count(std::to_string(major)) ? versionMap[std::to_string(major)] : "unknown";
  std::string text = ReadFile(game + "/" + std::string(kDirServerFile));
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  rapidxml::xml_document<> document;
  document.parse<0>(text.data());
  rapidxml::xml_node<>* server = document.first_node("Server");
  rapidxml::xml_node<>* directory = server ? server->first_node("DirServer") : nullptr;
  if (directory == nullptr) return "no DirServer";
  for (auto* child = directory->first_node(); child != nullptr; child = child->next_sibling()) {
    if (auto* host = child->first_attribute("host"); host && versionMap.count(host->value())) {
      return versionMap[host->value()];
    }
  }
  return "unknown";
}

TEST(WorldGeneratorTest, DetectionFindsABeforeAndBAfterItsVersionFilesArrive) {
  for (const Detection detection : {Detection::kMajorVersion, Detection::kDirServer}) {
    WorldOptions options;
    options.detection = detection;
    SmallWorld small(options);
    const World& world = small.Get();
    const YAML::Node mainYaml = YAML::LoadFile(world.BucketFolder() + "/main.yaml");
    for (const WorldBranch* branch : {&world.a, &world.b}) {
      EXPECT_EQ(mainYaml["VersionSwitch"][branch->id]["ConfigFile"].as<std::string>(), branch->settings.configFile);
      EXPECT_EQ(mainYaml["Localization"][branch->nameKey].as<std::string>(), branch->name);
    }

    port::ExecutableVersion version;
    ASSERT_EQ(port::ReadPeVersion((world.GameFolder() + "/Vortana.exe").c_str(), version), port::PeVersionResult::kOk);
    EXPECT_EQ(version.product.ms, uint32_t{world.a.productVersion[0]} << 16 | world.a.productVersion[1]);
    EXPECT_EQ(version.product.ls, uint32_t{world.a.productVersion[2]} << 16 | world.a.productVersion[3]);
    EXPECT_EQ(DetectBranch(world.GameFolder(), mainYaml), world.a.id);

    // Every version file of B, as the switch fetches it, over the game.
    for (const std::string& name : world.b.settings.versionFiles) {
      fs::copy_file(world.BucketFolder() + world.b.settings.path + name, world.GameFolder() + "/" + name,
                    fs::copy_options::overwrite_existing);
    }
    EXPECT_EQ(DetectBranch(world.GameFolder(), mainYaml), world.b.id);
    EXPECT_TRUE(fs::exists(world.GameFolder() + "/" + world.versionXml));
  }
}

TEST(WorldGeneratorTest, RefusesAFolderThatIsNotEmpty) {
  standin::TempFolder temp("demoworld-test");
  test::WriteFile(temp.Path() + "/world/keep.txt", "precious");
  std::string error;
  EXPECT_FALSE(GenerateWorld(WorldOptions(), temp.Path() + "/world", error));
  EXPECT_NE(error.find("is not empty"), std::string::npos);
  EXPECT_EQ(ReadFile(temp.Path() + "/world/keep.txt"), "precious");
}

}  // namespace
}  // namespace demoworld
