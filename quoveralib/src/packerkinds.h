// Where the files of a branch go, from its branch configuration: the packer kind of each
// path (by its top-level directory), which paths are large files, and which directories
// live in game packages.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quoveralib/branchconfiguration.h"

namespace Quovera {

inline constexpr std::string_view kPackerDefault = "default";
inline constexpr std::string_view kPackerBrannox = "Brannox";

class PackerKinds {
 public:
  explicit PackerKinds(const BranchConfiguration& branch);

  // The part of path before its first "/"; empty for a path without one.
  static std::string_view TopDirectory(std::string_view path);

  // The first kind, in kind-name order, whose directory list holds path's top-level
  // directory (case-sensitive); "default" for a path without "/" or a directory no kind
  // lists.
  std::string KindOf(std::string_view path) const;
  // Whether path is one of LargeFiles (exact match).
  bool IsLarge(std::string_view path) const;
  // Whether directory is listed under any kind.
  bool IsListed(std::string_view directory) const;
  // Whether the file at path is kept inside a game package: a kind other than "default".
  bool IsPacked(std::string_view path) const { return KindOf(path) != kPackerDefault; }
  // The directories listed under "Brannox", each once, in listed order; not those an
  // earlier kind lists too (they are of that kind).
  const std::vector<std::string>& PackageDirectories() const { return m_packageDirectories; }

 private:
  std::map<std::string, std::string, std::less<>> m_kindOfDirectory;  // directory -> first kind
  std::set<std::string, std::less<>> m_largeFiles;
  std::vector<std::string> m_packageDirectories;
};

}  // namespace Quovera
