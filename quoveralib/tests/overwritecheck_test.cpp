// Where the names of a target list land: the first kind of a directory listed under
// several, and which names would overwrite each other.
#include "overwritecheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quovera {
namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef";

BranchConfiguration Branch() {
  BranchConfiguration branch;
  branch.FeatureFile = "files.md5";
  branch.FilterFile = "filter.txt";
  // "Maps" also under "Zip" (after "Brannox"), "Sound" also under "Alpha" (before it).
  branch.Packer = {
      {"Alpha", {"Sound"}}, {"Brannox", {"Data", "Maps", "Sound"}}, {"Zip", {"Maps"}}, {"default", {"Data"}}};
  return branch;
}

TEST(OverwriteCheckTest, ADirectoryUnderSeveralKindsIsOfTheFirstInKindNameOrder) {
  const PackerKinds kinds(Branch());
  EXPECT_EQ(kinds.KindOf("Maps/a.nav"), "Brannox");
  EXPECT_EQ(kinds.KindOf("Data/a.txt"), "Brannox");
  EXPECT_EQ(kinds.KindOf("Sound/a.wav"), "Alpha");
  EXPECT_EQ(kinds.PackageDirectories(), (std::vector<std::string>{"Data", "Maps"}));
}

TEST(OverwriteCheckTest, NamesCollideOnlyWhereTheyWouldLandOnOneFile) {
  const BranchConfiguration branch = Branch();
  const PackerKinds kinds(branch);
  const struct {
    const char* what;
    std::vector<std::string> paths;
    std::string sensitive;  // on a file system that keeps case
    std::string folding;    // on one that folds it
  } cases[] = {
      {"plain names that differ in case", {"Bin/A.txt", "Bin/a.txt"}, "", "\"Bin/A.txt\" and \"Bin/a.txt\""},
      {"packed names that differ in case", {"Data/A.txt", "Data/a.txt"}, "\"Data/A.txt\" and \"Data/a.txt\"",
       "\"Data/A.txt\" and \"Data/a.txt\""},
      {"one packed and one plain", {"Data/a.txt", "data/a.txt"}, "", ""},
      {"the feature list's name", {"files.md5"}, "\"files.md5\" (the feature list) and \"files.md5\"",
       "\"files.md5\" (the feature list) and \"files.md5\""},
      {"the filter file's name in another case", {"Filter.TXT"}, "",
       "\"filter.txt\" (the filter file) and \"Filter.TXT\""},
      {"a packed file named like a list", {"Data/files.md5"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FeatureMap target;
    for (const std::string& path : c.paths) target.emplace(path, kDigest);
    EXPECT_EQ(FindOverwritingNames(target, {kinds, branch.FeatureFile, branch.FilterFile, false}), c.sensitive);
    EXPECT_EQ(FindOverwritingNames(target, {kinds, branch.FeatureFile, branch.FilterFile, true}), c.folding);
  }
}

}  // namespace
}  // namespace Quovera
