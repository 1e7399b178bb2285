// A published branch served by the real stand-in and fetched with the storage client.
#include <gtest/gtest.h>

#include <cstdlib>

#include "branchpublisher.h"
#include "filedigest.h"
#include "publishtestutil.h"
#include "standinprocess.h"
#include "storageclient/zebclient.h"
#include "tempfolder.h"

namespace publish {
namespace {

TEST(PublishStandinTest, ObjectsAndFeatureListRoundTrip) {
  standin::TempFolder temp("publish-standin-test");
  const std::string tree = temp.Path() + "/tree";
  const std::string bucket = temp.Path() + "/bucket";
  test::WriteFile(tree + "/Vortana.exe", "exe bytes");
  // The non-ASCII folder and the space in the name have to survive the feature list, the object
  // key and the request; 200000 bytes make this object far larger than the other one.
  test::WriteFile(tree + "/Data/界面/图标 01.dds", std::string(200000, 'i'));
  BranchSettings settings;
  settings.configFile = "/branches/beta.yaml";
  settings.path = "/branches/beta/";
  settings.versionFiles = {"Vortana.exe"};
  std::vector<TreeFile> files;
  PublishSummary summary;
  std::string error;
  ASSERT_TRUE(ScanTree(tree, files, error)) << error;
  ASSERT_TRUE(PublishBranch(settings, files, bucket, {}, summary, error)) << error;

  standin::StandinConfig config;
  config.binary = STORAGE_STANDIN_PATH;
  config.buckets = {{"vortana", bucket}};
  config.region = "local-1";
  config.tlsDir = temp.Path() + "/tls";
  // The server's key line and the client's credentials below must agree, so both derive the second
  // half from the same temporary path.
  config.keys = "AKIDPUBLISHTEST k" + Md5Hex(temp.Path()) + "\n";
  config.logFile = temp.Path() + "/standin.log";
  standin::StandinProcess standin;
  ASSERT_TRUE(standin.Start(config, error)) << error;

  Nimbra::HttpClient::ZebConfig client(1250000000, "AKIDPUBLISHTEST", "k" + Md5Hex(temp.Path()), "local-1");
  client.CaFile = standin.CaFile();
  client.ConnectTo = standin.ConnectTo();
  {
    Nimbra::HttpClient::ZebClient zeb(client);
    char* list = nullptr;
    uint32_t size = 0;
    Nimbra::HttpClient::DownloadResult result =
        RecordOf(zeb.DownloadToBuffer("vortana", "/branches/beta/files.md5", list, size, summary.featureListMd5));
    ASSERT_TRUE(result.Succeeded()) << result.ErrorText();
    const std::vector<std::string> paths = FeatureListPaths(std::string(list, size));
    // The downloaded buffer belongs to the caller and is released with std::free, after its bytes
    // have been copied into the string using the returned size.
    std::free(list);
    // The list is sorted by path, so "Data/..." comes before "Vortana.exe" although the test wrote
    // them the other way round.
    EXPECT_EQ(paths, (std::vector<std::string>{"Data/界面/图标 01.dds", "Vortana.exe"}));

    // Each object arrives with the digest its feature-list line gives.
    for (const FeatureEntry& entry : summary.entries) {
      const std::string local = temp.Path() + "/fetched/" + entry.path;
      result = RecordOf(zeb.DownloadToFile(local, "vortana", "/branches/beta/" + entry.path, entry.md5));
      ASSERT_TRUE(result.Succeeded()) << entry.path << ": " << result.ErrorText();
      EXPECT_EQ(Md5Hex(test::ReadFile(local)), entry.md5);
    }
  }
  EXPECT_TRUE(standin.Stop());
}

}  // namespace
}  // namespace publish
