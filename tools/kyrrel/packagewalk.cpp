/*
 * Lists a mounted package top down. WalkPackage looks up the starting entry and visits it, then
 * WalkChildren recurses through the directories. Paths are kept in mount form and turned into
 * namespace paths by NamespacePath just before each library call.
 */
#include "packagewalk.h"

#include <vector>

#include "session.h"

namespace kyrrel_tool {
namespace {

std::string ChildPath(const std::string& parent, const char* name) {
  // The root already ends in a separator: "\" gives "\a", while "\a" gives "\a\b.txt".
  return parent == "\\" ? "\\" + std::string(name) : parent + "\\" + name;
}

void WalkChildren(VFS& vfs, const std::string& directory, int depth,
                  const std::function<void(const PackageEntry&)>& visit) {
  // Collected first: nothing is visited while the library's search is open.
  std::vector<PackageEntry> children;
  VFileInfo info{};
  VFSFindHandle find = vfs.FindFirstChild(NamespacePath(directory).c_str(), &info);
  // A null search handle ends this branch quietly and does not affect WalkPackage's result.
  if (find == nullptr) return;
  do {
    children.push_back(PackageEntry{ChildPath(directory, info.name), info, depth});
  } while (vfs.FindNextChild(find, &info));
  vfs.FindClose(find);
  for (const PackageEntry& child : children) {
    visit(child);
    if (child.IsDirectory()) WalkChildren(vfs, child.path, depth + 1, visit);
  }
}

}  // namespace

std::string NamespacePath(const std::string& mountPath) {
  return mountPath == "\\" ? std::string(kPackageMount) : kPackageMount + mountPath;
}

bool WalkPackage(VFS& vfs, const std::string& mountPath, const std::function<void(const PackageEntry&)>& visit) {
  PackageEntry top{mountPath, VFileInfo{}, 0};
  // On false, visit has not been called at all.
  if (!vfs.GetFileInfo(NamespacePath(mountPath).c_str(), &top.info)) return false;
  visit(top);
  if (top.IsDirectory()) WalkChildren(vfs, mountPath, 1, visit);
  return true;
}

}  // namespace kyrrel_tool
