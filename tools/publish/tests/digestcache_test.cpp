// The digest cache: an unchanged tree is not read again, a file whose size or time
// changed always is, and files too fresh to trust are not recorded.
#include "digestcache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "branchpublisher.h"
#include "filedigest.h"
#include "publishtestutil.h"
#include "tempfolder.h"

namespace publish {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class DigestCacheTest : public ::testing::Test {
 protected:
  fs::path Tree() const { return fs::path(m_temp.Path()) / "tree"; }
  std::string Bucket() const { return m_temp.Path() + "/bucket"; }
  std::string CacheFile() const { return m_temp.Path() + "/cache/digests"; }

  // Publishes with a cache loaded from CacheFile() and saved back; the cache's hits.
  size_t Publish(PublishSummary& summary) {
    DigestCache cache(CacheFile());
    std::vector<TreeFile> files;
    std::string error;
    EXPECT_TRUE(ScanTree(Tree().string(), files, error)) << error;
    BranchSettings settings;
    settings.configFile = "/branches/beta.yaml";
    settings.path = "/branches/beta/";
    PublishOptions options;
    options.cache = &cache;
    EXPECT_TRUE(PublishBranch(settings, files, Bucket(), options, summary, error)) << error;
    EXPECT_TRUE(cache.Save(true, error)) << error;
    return cache.Hits();
  }

  // Sets the modification time of every file below folder seconds into the past, as if
  // they had settled long ago.
  static void Age(const fs::path& folder, int seconds) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
      }
    }
  }

  standin::TempFolder m_temp{"digest-cache-test"};
};

TEST_F(DigestCacheTest, AnUnchangedTreeIsNotHashedAgainAndAChangedFileIs) {
  WriteFile(Tree() / "a.txt", "alpha");
  WriteFile(Tree() / "Data/b.txt", "bravo");
  WriteFile(Tree() / "c.txt", "fresh");
  PublishSummary summary;
  EXPECT_EQ(Publish(summary), 0u);
  Age(Tree(), 60);
  Age(Bucket(), 60);
  fs::last_write_time(Tree() / "c.txt", fs::file_time_type::clock::now());  // still settling

  // The first run recorded nothing old enough: this one hashes and records.
  EXPECT_EQ(Publish(summary), 0u);
  fs::last_write_time(Tree() / "c.txt", fs::file_time_type::clock::now());
  // a.txt and Data/b.txt, each with its object; c.txt is read again.
  EXPECT_EQ(Publish(summary), 4u);
  EXPECT_EQ(summary.written, 0u);

  // The same size, another time: hashed again and published.
  WriteFile(Tree() / "a.txt", "ALPHA");
  fs::last_write_time(Tree() / "a.txt", fs::file_time_type::clock::now() - std::chrono::seconds(30));
  EXPECT_EQ(Publish(summary), 2u);  // Data/b.txt and its object
  EXPECT_EQ(summary.written, 2u);   // a.txt and the feature list
  EXPECT_EQ(ReadFile(Bucket() + "/branches/beta/a.txt"), "ALPHA");
  EXPECT_NE(ReadFile(Bucket() + "/branches/beta/files.md5").find(Md5Hex("ALPHA") + " a.txt"), std::string::npos);
}

TEST_F(DigestCacheTest, AFailedPublishKeepsWhatItDidNotReach) {
  WriteFile(CacheFile(), std::string(32, 'a') + " 1 1 /elsewhere/x\n");
  std::string error;
  DigestCache(CacheFile()).Save(false, error);
  EXPECT_EQ(ReadFile(CacheFile()), std::string(32, 'a') + " 1 1 /elsewhere/x\n");
  DigestCache(CacheFile()).Save(true, error);
  EXPECT_EQ(ReadFile(CacheFile()), "");
}

TEST_F(DigestCacheTest, DamagedLinesAreSkipped) {
  WriteFile(Tree() / "a.txt", "alpha");
  const std::string source = fs::absolute(Tree() / "a.txt").lexically_normal().string();
  const auto stamp = StampOf(source);
  ASSERT_TRUE(stamp);
  WriteFile(CacheFile(), "garbage\n" + std::string(32, 'z') + " 5 1 " + source + "\n" +
                             "2c1743a391305fbf367df8e4f069f9f9 x 1 " + source + "\n" +
                             "2c1743a391305fbf367df8e4f069f9f9 5 " + std::to_string(stamp->modified) + " " + source);
  DigestCache cache(CacheFile());
  EXPECT_FALSE(cache.Find(source, *stamp)) << "a line cut short at the end was read";
}

}  // namespace
}  // namespace publish
