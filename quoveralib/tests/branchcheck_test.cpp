// The names of a downloaded branch configuration, checked before a switch uses them.
#include "branchcheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quoveralib/pathrules.h"

namespace Quovera {
namespace {

// A branch that passes the whole check and from which the cases below depart. Data stands twice
// under one packer kind on purpose, since a repeated directory is allowed.
BranchConfiguration Fine() {
  BranchConfiguration branch;
  branch.Path = "/branches/b/";
  branch.FeatureFile = "files.md5";
  branch.FilterFile = "filter.txt";
  branch.VersionFiles = {"Vortana.exe", "Brolt/config/dirserver.xml", "Data/version.dat"};
  branch.LargeFiles = {"Data/Video/intro.bik", "Movies/credits.bik"};
  branch.Packer = {{"Brannox", {"Data", "Maps", "Data"}}, {"default", {"Brolt", "Movies"}}};
  return branch;
}

TEST(BranchCheckTest, AFineBranchPassesAndADirectoryListedTwiceIsAllowed) {
  EXPECT_EQ(CheckBranchConfiguration(Fine()), "");
  BranchConfiguration twoKinds = Fine();
  // Maps already belongs to Brannox, so two kinds now claim one directory, which is accepted as
  // well.
  twoKinds.Packer["Other"] = {"Maps"};
  EXPECT_EQ(CheckBranchConfiguration(twoKinds), "");
  BranchConfiguration root = Fine();
  // The shortest path allowed: its one slash is both the leading and the trailing one.
  root.Path = "/";
  EXPECT_EQ(CheckBranchConfiguration(root), "");
}

// The full text is compared, so each case fixes both the rule that refuses and the name it quotes.
// "FILES.md5" and "Files.MD5" clash with "files.md5", which shows that letter case does not tell
// names apart. The overlong name is quoted cut off: "Data/" and 195 letters make 200 characters,
// then three dots. A packer directory must be a single folder name, so "Data/Sub" is refused.
TEST(BranchCheckTest, EachRefusedNameIsNamed) {
  const struct {
    std::function<void(BranchConfiguration&)> change;
    std::string error;
  } cases[] = {
      {[](BranchConfiguration& b) { b.Path = "branches/b/"; }, "Path refused: \"branches/b/\""},
      {[](BranchConfiguration& b) { b.Path = "/branches/../b/"; }, "Path refused: \"/branches/../b/\""},
      {[](BranchConfiguration& b) { b.Path = "/branches/b"; }, "Path refused: \"/branches/b\""},
      {[](BranchConfiguration& b) { b.FeatureFile = "../files.md5"; }, "FeatureFile entry refused: \"../files.md5\""},
      {[](BranchConfiguration& b) { b.FeatureFile = ""; }, "FeatureFile entry refused: \"\""},
      {[](BranchConfiguration& b) { b.FilterFile = "/filter.txt"; }, "FilterFile entry refused: \"/filter.txt\""},
      {[](BranchConfiguration& b) { b.FilterFile = "FILES.md5"; }, "FeatureFile and FilterFile name one file: \"FILES.md5\""},
      {[](BranchConfiguration& b) { b.VersionFiles.push_back(".tmpswitch/x"); },
       "VersionFiles entry refused: \".tmpswitch/x\""},
      {[](BranchConfiguration& b) { b.VersionFiles.push_back("Files.MD5"); },
       "VersionFiles entry takes the name of the feature or filter file: \"Files.MD5\""},
      {[](BranchConfiguration& b) { b.VersionFiles.push_back("Data/" + std::string(kMaxPackagePathLength, 'x')); },
       "VersionFiles entry too long for a package: \"Data/" + std::string(195, 'x') + "...\""},
      {[](BranchConfiguration& b) { b.LargeFiles.push_back("C:/x.bik"); }, "LargeFiles entry refused: \"C:/x.bik\""},
      {[](BranchConfiguration& b) { b.Packer["Brannox"].push_back("Data/Sub"); },
       "Packer \"Brannox\" directory refused: \"Data/Sub\""},
      {[](BranchConfiguration& b) { b.Packer["Brannox"].push_back(".."); }, "Packer \"Brannox\" directory refused: \"..\""},
  };
  for (const auto& c : cases) {
    // A new copy for each case, so that one change does not carry over into the next.
    BranchConfiguration branch = Fine();
    c.change(branch);
    EXPECT_EQ(CheckBranchConfiguration(branch), c.error);
  }
}

}  // namespace
}  // namespace Quovera
