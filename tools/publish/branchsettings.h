// What a branch is made of besides its files: where its objects live in the bucket, the
// names of its feature list and filter file, its version files, large files and packer
// table, and the filter patterns; plus the entry that offers it in "/main.yaml".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

// The packer kinds the switch engine knows.
inline constexpr std::string_view kPackerDefault = "default";
inline constexpr std::string_view kPackerBrannox = "Brannox";

struct BranchSettings {
  std::string configFile;                 // object key of the branch configuration
  std::string path;                       // key prefix of every object of the branch
  std::string featureFile = "files.md5";  // relative name of the feature list
  std::string filterFile = "filter.txt";  // relative name of the diff filter file
  std::vector<std::string> versionFiles;
  std::vector<std::string> largeFiles;
  std::map<std::string, std::vector<std::string>> packer;  // kind -> top-level directories
  std::vector<std::string> filterPatterns;
};

// How "/main.yaml" offers the branch. nameKey defaults to id; name (the Localization
// text of nameKey) and versionMap (the detection value mapped to id) are left out of the
// document when empty.
struct BranchRegistration {
  std::string id;
  std::string nameKey;
  std::string name;
  std::string versionMap;
};

// A name as it may appear in a message: quoted, control bytes and backslashes escaped.
std::string Quoted(std::string_view name);

// Checks every name of the branch against the rules the switch engine applies to what it
// downloads. Empty when the branch is fine, else one message naming the entry.
std::string CheckBranchSettings(const BranchSettings& settings);

// Checks the tree's relative paths (sorted) together with the branch: each path must be
// a safe relative path with no name longer than 255 bytes, no two may be equal when ASCII
// case is folded, none may take the name of the feature list or the filter file, and
// every version file and large file must be one of them. Empty when fine, else one
// message naming the entry.
std::string CheckTreePaths(const BranchSettings& settings, const std::vector<std::string>& paths);

// Checks a registration: id, nameKey and versionMap are non-empty where required and
// hold no control byte. Empty when fine.
std::string CheckRegistration(const BranchRegistration& registration);

// The branch configuration document (YAML, UTF-8).
std::string BranchYaml(const BranchSettings& settings);

// The object key of a file of the branch: Path + relative path.
std::string ObjectKey(const BranchSettings& settings, std::string_view relativePath);

}  // namespace publish
