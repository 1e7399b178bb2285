// The mounts of one VFS instance (folders and packages, by vfsRoot), the order in which
// a namespace path is looked up over them, and which file system owns each open file
// and each find. No lock and no log: the instance serialises every call and reports.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ifilesys.h"
#include "tools.h"

namespace kyrrel {

class VFileSys;

// The package behind fileSys, or null for a folder (or null).
VFileSys* AsPackage(IFileSys* fileSys);

class MountTable {
 public:
  struct Mount {
    std::string rootPath;    // absolute normalised source: folder, package, or zip form
    std::string mappedPath;  // absolute normalised mount point
    bool readonly = true;
    std::unique_ptr<IFileSys> fileSys;
  };
  using Mounts = std::map<uint32_t, Mount>;

  // Packages are looked up before folders (the default), or after them.
  void SetPackageFirst(bool packageFirst) { m_packageFirst = packageFirst; }
  // Runs op(fileSys, mountPath) over the mounts that contain absPath in lookup order and
  // returns the file system of the first success, or null.
  template <typename Op>
  IFileSys* Lookup(const std::string& absPath, Op op);

  void Add(uint32_t vfsRoot, Mount mount) { m_mounts[vfsRoot] = std::move(mount); }
  // The mount of vfsRoot; null with last error 1 when there is none.
  Mount* Find(uint32_t vfsRoot);
  // Every mount, by ascending vfsRoot.
  Mounts& All() { return m_mounts; }
  // Closes the open files and finds that fileSys owns.
  void CloseHandlesOf(const IFileSys* fileSys);
  void Erase(uint32_t vfsRoot) { m_mounts.erase(vfsRoot); }
  // Closes every handle and unloads every mount; all are gone either way, and the lookup
  // order is packages first again. False when a close or an unload failed.
  bool Clear();

  void AddFile(uint32_t file, IFileSys* owner) { m_openFiles[file] = owner; }
  // The file system that owns an open file; null with last error 1 when there is none.
  IFileSys* OwnerOfFile(uint32_t file);
  void ForgetFile(uint32_t file) { m_openFiles.erase(file); }
  void AddFind(IFileIterator* find, IFileSys* owner) { m_finds[find] = owner; }
  // The file system that owns find, which is only ever compared, never followed; null
  // with last error 1 when it is not one of ours.
  IFileSys* OwnerOfFind(IFileIterator* find);
  void ForgetFind(IFileIterator* find) { m_finds.erase(find); }

 private:
  Mounts m_mounts;
  std::map<uint32_t, IFileSys*> m_openFiles;
  std::map<IFileIterator*, IFileSys*> m_finds;
  bool m_packageFirst = true;
};

template <typename Op>
IFileSys* MountTable::Lookup(const std::string& absPath, Op op) {
  const int passes[2] = {m_packageFirst ? kFileSysPackage : kFileSysDirectory,
                         m_packageFirst ? kFileSysDirectory : kFileSysPackage};
  for (const int type : passes) {
    for (auto& [vfsRoot, mount] : m_mounts) {
      IFileSys* fileSys = mount.fileSys.get();
      if (fileSys->GetType() != type || !IsEqualOrChildPath(mount.mappedPath, absPath)) continue;
      if (op(fileSys, GetRelativePath(mount.mappedPath, absPath))) return fileSys;
    }
  }
  return nullptr;
}

}  // namespace kyrrel
