// A generated world served by the real stand-in with its keys file, reached with the
// settings of its static configuration: the dynamic configuration, branch B's
// configuration and feature list, and B's objects with the digests the list gives.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>

#include "featurelist.h"
#include "filedigest.h"
#include "standinprocess.h"
#include "staticconfig.h"
#include "storageclient/zebclient.h"
#include "worldtestutil.h"

namespace demoworld {
namespace {

TEST(WorldStandinTest, BranchBArrivesWithItsDigests) {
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

  const YAML::Node settings = YAML::Load(StaticConfigYaml(world, standin.ConnectTo(), standin.CaFile()));
  for (const char* key : {"SecretId", "SecretKey", "AppId", "Region", "Bucket", "GameName", "VersionXml",
                          "DomainSuffix", "CaFile", "ConnectTo"}) {
    EXPECT_TRUE(settings[key].IsScalar()) << key;
  }
  Nimbra::HttpClient::ZebConfig client(std::stoull(settings["AppId"].as<std::string>()),
                                       settings["SecretId"].as<std::string>(), settings["SecretKey"].as<std::string>(),
                                       settings["Region"].as<std::string>());
  client.DomainSuffix = settings["DomainSuffix"].as<std::string>();
  client.CaFile = settings["CaFile"].as<std::string>();
  client.ConnectTo = settings["ConnectTo"].as<std::string>();
  const std::string bucket = settings["Bucket"].as<std::string>();
  {
    Nimbra::HttpClient::ZebClient zeb(client);
    auto fetch = [&](const std::string& key, const std::string& md5) {
      char* buffer = nullptr;
      uint32_t size = 0;
      Nimbra::HttpClient::DownloadResult result = zeb.DownloadToBuffer(bucket, key, buffer, size, md5);
      EXPECT_TRUE(result.Succeeded()) << key << ": " << result.ErrorText();
      std::string bytes(buffer == nullptr ? "" : std::string(buffer, size));
      std::free(buffer);
      return bytes;
    };
    const YAML::Node mainYaml = YAML::Load(fetch("/main.yaml", ""));
    const std::string configFile = mainYaml["VersionSwitch"][world.b.id]["ConfigFile"].as<std::string>();
    const YAML::Node branch = YAML::Load(fetch(configFile, ""));
    const std::string path = branch["Path"].as<std::string>();
    const std::string list = fetch(path + branch["FeatureFile"].as<std::string>(), world.b.featureListMd5);
    const std::vector<std::string> paths = publish::FeatureListPaths(list);
    ASSERT_EQ(paths.size(), world.b.files.size());
    for (const WorldFile& file : world.b.files) {
      EXPECT_EQ(publish::Md5Hex(fetch(path + file.path, file.md5)), file.md5) << file.path;
    }
  }
  EXPECT_TRUE(standin.Stop());
}

}  // namespace
}  // namespace demoworld
