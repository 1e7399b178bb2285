// The order of a publish: a refusal writes nothing, a failure part-way leaves every
// listed digest true of its object, a second run completes it; what a switch could not
// fetch is refused up front.
#include <gtest/gtest.h>

#include <filesystem>

#include "branchpublisher.h"
#include "filedigest.h"
#include "publishtestutil.h"
#include "storageclient/objectlimits.h"
#include "tempfolder.h"

namespace publish {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::Snapshot;
using test::WriteFile;

// No packer, filter or version files are set, so the tests compare each tree file directly with
// the object of the same path under "/branches/beta/".
BranchSettings Settings() {
  BranchSettings settings;
  settings.configFile = "/branches/beta.yaml";
  settings.path = "/branches/beta/";
  return settings;
}

// Each test gets a new temporary folder. Neither the tree nor the bucket exists in it until
// something is written there, which lets tests check that a refused publish created no bucket.
class PublishStepsTest : public ::testing::Test {
 protected:
  fs::path Tree() const { return fs::path(m_temp.Path()) / "tree"; }
  std::string Bucket() const { return m_temp.Path() + "/bucket"; }

  // Scans the tree anew on every call, so a test changes the files and simply publishes again. A
  // failed scan fails the test; the result and the message in error are those of PublishBranch,
  // which tests may expect to fail.
  bool Publish(const PublishOptions& options, std::string& error) {
    std::vector<TreeFile> files;
    EXPECT_TRUE(ScanTree(Tree().string(), files, error)) << error;
    PublishSummary summary;
    return PublishBranch(Settings(), files, Bucket(), options, summary, error);
  }

  // Every digest of the published feature list describes its object, and no staged file
  // is left in the bucket.
  void ExpectConsistent(const std::string& when) {
    const std::string list = ReadFile(Bucket() + "/branches/beta/files.md5");
    size_t start = 0;
    while (start < list.size()) {
      // The walk relies on a newline ending every line, the last one included: start moves one
      // past it, and the loop ends when that reaches the size of the list.
      const size_t end = list.find('\n', start);
      const std::string line = list.substr(start, end - start);
      start = end + 1;
      // A line is 32 hex digits of MD5, one space and the path, so the path begins at index 33.
      const std::string path = line.substr(33);
      const fs::path object = Bucket() + "/branches/beta/" + path;
      ASSERT_TRUE(fs::exists(object)) << when << ": " << path;
      EXPECT_EQ(Md5Hex(ReadFile(object)), line.substr(0, 32)) << when << ": " << path;
    }
    // Staged files carry ".publishing" in their names, so one left anywhere in the bucket, not
    // just in this branch, fails the check.
    for (const auto& [path, state] : Snapshot(Bucket())) {
      EXPECT_EQ(path.find(".publishing"), std::string::npos) << when << ": " << path;
    }
  }

  standin::TempFolder m_temp{"publish-steps-test"};
};

// Runs six rounds: each of the three changed files fails once while it is staged and once while it
// is put in place, which covers a failure at the start, in the middle and at the end of the sorted
// order.
TEST_F(PublishStepsTest, AFailedWriteLeavesThePreviousStateAndASecondRunCompletesIt) {
  // Sorted order of the second publish: a.txt (changed), b/new.txt (new), c.txt (changed),
  // m.txt (unchanged), z.txt (changed); gone.txt leaves the tree.
  const std::map<std::string, std::string> first = {
      {"a.txt", "a1"}, {"c.txt", "c1"}, {"gone.txt", "gone"}, {"m.txt", "m"}, {"z.txt", "z1"}};
  const std::map<std::string, std::string> second = {
      {"a.txt", "a2"}, {"b/new.txt", "new"}, {"c.txt", "c2"}, {"m.txt", "m"}, {"z.txt", "z2"}};
  for (const bool placing : {false, true}) {
    for (const std::string failing : {"a.txt", "c.txt", "z.txt"}) {
      SCOPED_TRACE(failing + (placing ? " put in place" : " staged"));
      // Both folders are cleared so that every round starts from the first publish and not from
      // the completed second one of the round before.
      fs::remove_all(Tree());
      fs::remove_all(Bucket());
      for (const auto& [path, bytes] : first) WriteFile(Tree() / path, bytes);
      std::string error;
      ASSERT_TRUE(Publish({}, error)) << error;
      const auto published = Snapshot(Bucket());

      fs::remove_all(Tree());
      for (const auto& [path, bytes] : second) WriteFile(Tree() / path, bytes);
      PublishOptions options;
      (placing ? options.failPlacing : options.failWrite) = [&](const std::string& key) {
        // The hook is given the object's key, such as "/branches/beta/c.txt". An empty string lets
        // the step go on; other text makes it fail and comes back as the error of the publish.
        return key == "/branches/beta/" + failing ? "no space left (injected)" : "";
      };
      EXPECT_FALSE(Publish(options, error));
      EXPECT_EQ(error, "no space left (injected)");
      // The whole bucket is compared. When z.txt fails while being put in place, the files sorted
      // before it may already be in place, so the publish has to restore them as well.
      EXPECT_EQ(Snapshot(Bucket()), published) << "the bucket changed";
      ExpectConsistent("after the failure");
      // Only the second tree has b/new.txt, so a folder b in the bucket can come from nowhere but
      // the failed publish.
      EXPECT_FALSE(fs::exists(Bucket() + "/branches/beta/b")) << "a folder made for the failed publish stayed";

      ASSERT_TRUE(Publish({}, error)) << error;
      ExpectConsistent("after the second run");
      EXPECT_EQ(ReadFile(Bucket() + "/branches/beta/z.txt"), "z2");
      // The object of a file that left the tree goes only with a publish that succeeds; after the
      // failure above it was still there, as the snapshot comparison requires.
      EXPECT_FALSE(fs::exists(Bucket() + "/branches/beta/gone.txt"));
    }
  }
}

// The failing file sorts after a.txt and lies two folders deep, so the publish has work to undo.
// With no earlier state to return to, even the bucket folder itself must be gone.
TEST_F(PublishStepsTest, AFailedFirstPublishLeavesNoBucket) {
  WriteFile(Tree() / "a.txt", "a");
  WriteFile(Tree() / "deep/er/b.txt", "b");
  PublishOptions options;
  options.failWrite = [](const std::string& key) { return key == "/branches/beta/deep/er/b.txt" ? "failed" : ""; };
  std::string error;
  EXPECT_FALSE(Publish(options, error));
  EXPECT_FALSE(fs::exists(Bucket()));
}

// The clash lies in "/main.yaml" and not in the tree: beta asks for major version 4, which alpha
// already holds. The snapshot shows that neither the branch's objects nor "/main.yaml" were
// touched.
TEST_F(PublishStepsTest, ARefusedRegistrationLeavesNothingBehind) {
  WriteFile(Bucket() + "/main.yaml",
            "VersionSwitch: {alpha: {NameKey: alpha, ConfigFile: /branches/alpha.yaml}}\n"
            "VersionMap: {alpha: \"4\"}\n");
  WriteFile(Tree() / "Vortana.exe", "exe");
  const auto before = Snapshot(Bucket());
  PublishOptions options;
  options.registration = BranchRegistration{"beta", "beta", "", "4"};
  options.gameName = "Vortana.exe";
  std::string error;
  EXPECT_FALSE(Publish(options, error));
  EXPECT_NE(error.find("VersionMap value \"4\" already belongs to branch \"alpha\""), std::string::npos) << error;
  EXPECT_EQ(Snapshot(Bucket()), before);
}

TEST_F(PublishStepsTest, WhatASwitchCannotFetchIsRefusedNamingFileAndLimit) {
  WriteFile(Tree() / "small.txt", "s");
  WriteFile(Tree() / "Data/huge.bin", "");
  fs::resize_file(Tree() / "Data/huge.bin", Nimbra::HttpClient::kMaxDownloadableFileSize + 1);  // sparse: nothing is read
  std::string error;
  EXPECT_FALSE(Publish({}, error));
  EXPECT_EQ(error,
            "tree file \"Data/huge.bin\" is refused: it is 1099511627777 bytes, larger than the largest file a "
            "switch downloads (1099511627776 bytes)");
  EXPECT_FALSE(fs::exists(Bucket()));
}

// Common Linux file systems allow 255 bytes for one name, so a staging name made by lengthening
// the object's own name would not fit here.
TEST_F(PublishStepsTest, TheLongestNamePublishes) {
  const std::string longest(255, 'n');
  WriteFile(Tree() / "d" / longest, "long");
  std::string error;
  ASSERT_TRUE(Publish({}, error)) << error;
  EXPECT_EQ(ReadFile(Bucket() + "/branches/beta/d/" + longest), "long");
}

}  // namespace
}  // namespace publish
