/*
 * Vets the names in a branch configuration one after another and stops at the first one refused,
 * returning a message that quotes it. The path prefix comes first because the object keys tested
 * afterwards are built from it. Version files come after the Packer directories, since their
 * length limit depends on whether the branch keeps them in a package.
 */
#include "branchcheck.h"

#include "packerkinds.h"
#include "quoveralib/pathrules.h"

namespace Quovera {
namespace {

// Checks one file name of the branch; empty when fine.
std::string CheckFileName(const BranchConfiguration& branch, const std::string& key, const std::string& name) {
  if (!IsSafeRelativePath(name) || !IsSafeObjectKey(branch.Path + name)) {
    return key + " entry refused: " + QuotedName(name);
  }
  return {};
}

}  // namespace

std::string CheckBranchConfiguration(const BranchConfiguration& branch) {
  if (!IsSafeKeyPrefix(branch.Path)) return "Path refused: " + QuotedName(branch.Path);
  for (const auto& [key, name] : {std::pair<const char*, const std::string&>{"FeatureFile", branch.FeatureFile},
                                  std::pair<const char*, const std::string&>{"FilterFile", branch.FilterFile}}) {
    if (std::string error = CheckFileName(branch, key, name); !error.empty()) return error;
  }
  // Compared with ASCII case folded, so "List.dat" and "list.dat" count as one file. Both lists
  // are downloaded under their own names, and in a folder that ignores case the second would
  // replace the first.
  if (FoldAsciiCase(branch.FeatureFile) == FoldAsciiCase(branch.FilterFile)) {
    return "FeatureFile and FilterFile name one file: " + QuotedName(branch.FilterFile);
  }

  // A directory listed under several kinds belongs to the first of them (see PackerKinds).
  for (const auto& [kind, directories] : branch.Packer) {
    for (const std::string& directory : directories) {
      if (!IsSafeDirectoryName(directory)) return "Packer " + QuotedName(kind) + " directory refused: " + QuotedName(directory);
    }
  }

  const PackerKinds kinds(branch);
  for (const std::string& file : branch.VersionFiles) {
    if (std::string error = CheckFileName(branch, "VersionFiles", file); !error.empty()) return error;
    const std::string folded = FoldAsciiCase(file);
    if (folded == FoldAsciiCase(branch.FeatureFile) || folded == FoldAsciiCase(branch.FilterFile)) {
      return "VersionFiles entry takes the name of the feature or filter file: " + QuotedName(file);
    }
    // The limit binds only files kept in a package; a loose file may have a longer name. A name of
    // exactly kMaxPackagePathLength bytes still passes.
    if (kinds.IsPacked(file) && file.size() > kMaxPackagePathLength) {
      return "VersionFiles entry too long for a package: " + QuotedName(file);
    }
  }
  for (const std::string& file : branch.LargeFiles) {
    if (std::string error = CheckFileName(branch, "LargeFiles", file); !error.empty()) return error;
  }
  return {};
}

}  // namespace Quovera
