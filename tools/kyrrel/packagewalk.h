// Walking the mounted package through the public interface.
#pragma once

#include <functional>
#include <string>

#include "kyrrel/vfs.h"

namespace kyrrel_tool {

struct PackageEntry {
  std::string path;  // mount path: "\" for the root, "\a\b.txt"
  VFileInfo info;
  int depth;         // 0 for the entry the walk started at
  bool IsDirectory() const { return (info.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0; }
};

// The namespace path of a mount path inside the package mounted on kPackageMount.
std::string NamespacePath(const std::string& mountPath);

// Visits the entry at mountPath, then everything below it, depth first, children in the
// library's order. False when nothing is at mountPath.
bool WalkPackage(VFS& vfs, const std::string& mountPath, const std::function<void(const PackageEntry&)>& visit);

}  // namespace kyrrel_tool
