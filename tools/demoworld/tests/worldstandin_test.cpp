// A generated world served by the real stand-in with its keys file, read the way the
// engine reads it: the static configuration, "/main.yaml" and branch B's configuration
// through the engine's own configuration readers and client settings, then B's feature
// list and objects with the digests the list gives.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clientconfig.h"
#include "featurelist.h"
#include "filedigest.h"
#include "quoveralib/branchconfiguration.h"
#include "quoveralib/dynamicconfiguration.h"
#include "quoveralib/staticconfiguration.h"
#include "standinprocess.h"
#include "staticconfig.h"
#include "storageclient/zebclient.h"
#include "worldtestutil.h"

namespace demoworld {
namespace {

TEST(WorldStandinTest, TheEngineReadsTheWorldAndBranchBArrivesWithItsDigests) {
  test::SmallWorld small;
  const World& world = small.Get();
  standin::StandinConfig config;
  config.binary = STORAGE_STANDIN_PATH;
  config.buckets = {{world.bucketName, world.BucketFolder()}};
  config.region = world.region;
  config.domainSuffix = world.domainSuffix;
  config.tlsDir = small.Temp() + "/tls";
  config.keys = test::ReadFile(world.KeysFile());
  config.logFile = small.Temp() + "/standin.log";
  standin::StandinProcess standin;
  std::string error;
  ASSERT_TRUE(standin.Start(config, error)) << error;

  Quovera::StaticConfiguration settings;
  settings.LoadConfiguration(StaticConfigYaml(world, standin.ConnectTo(), standin.CaFile()).c_str());
  ASSERT_TRUE(settings.IsLoaded());
  EXPECT_EQ(settings.GameName, world.gameName);
  EXPECT_EQ(settings.VersionXml, world.versionXml);
  std::optional<Nimbra::HttpClient::ZebConfig> client =
      Quovera::MakeClientConfig(settings, small.Temp(), /*useProxy=*/false, error);
  ASSERT_TRUE(client) << error;
  {
    // The client lives in this inner block, so it is destroyed before Stop() ends the process it
    // talks to.
    Nimbra::HttpClient::ZebClient zeb(*client);
    // The lambda returns a value, so it can use EXPECT but not ASSERT: a failed download is
    // recorded and the caller still gets a string.
    auto fetch = [&](const std::string& key, const std::string& md5) {
      char* buffer = nullptr;
      uint32_t size = 0;
      Nimbra::HttpClient::DownloadResult result =
          RecordOf(zeb.DownloadToBuffer(settings.Bucket, key, buffer, size, md5));
      EXPECT_TRUE(result.Succeeded()) << key << ": " << result.ErrorText();
      // B has files of zero bytes, and a std::string must not be built from a null pointer.
      std::string bytes(buffer == nullptr ? "" : std::string(buffer, size));
      std::free(buffer);
      return bytes;
    };

    Quovera::DynamicConfiguration branches;
    branches.LoadConfiguration(fetch("/main.yaml", "").c_str());
    ASSERT_TRUE(branches.IsLoaded());
    for (const WorldBranch* branch : {&world.a, &world.b}) {
      ASSERT_TRUE(branches.VersionSwitch.count(branch->id)) << branch->id;
      EXPECT_EQ(branches.VersionSwitch[branch->id].Name, branch->name);
      EXPECT_EQ(branches.VersionSwitch[branch->id].ConfigFile, branch->settings.configFile);
      // With the default options "3" leads to "vortana-release" and "4" to "vortana-preview".
      EXPECT_EQ(branches.VersionMap[branch->versionMapValue], branch->id);
    }

    Quovera::BranchConfiguration target;
    target.LoadConfiguration(fetch(branches.VersionSwitch[world.b.id].ConfigFile, "").c_str());
    ASSERT_TRUE(target.IsLoaded());
    EXPECT_EQ(target.Path, world.b.settings.path);
    EXPECT_EQ(target.VersionFiles, world.b.settings.versionFiles);
    EXPECT_EQ(target.LargeFiles, world.b.settings.largeFiles);
    EXPECT_EQ(target.Packer, world.b.settings.packer);
    EXPECT_EQ(fetch(target.Path + target.FilterFile, world.b.filterFileMd5), "Config/user/\n");

    const std::string list = fetch(target.Path + target.FeatureFile, world.b.featureListMd5);
    // The loop below walks the expected files only, so this count is what catches surplus entries
    // in the list.
    ASSERT_EQ(publish::FeatureListPaths(list).size(), world.b.files.size());
    for (const WorldFile& file : world.b.files) {
      EXPECT_EQ(publish::Md5Hex(fetch(target.Path + file.path, file.md5)), file.md5) << file.path;
    }
  }
  EXPECT_TRUE(standin.Stop());
}

}  // namespace
}  // namespace demoworld
