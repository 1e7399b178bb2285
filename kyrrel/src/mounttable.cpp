/*
 * Records which file system owns each open file and each search, next to the mounts themselves.
 * Lookups that find nothing set the invalid-argument error and return null. The handle tables
 * refer to file systems held by the mounts, so a mount's handles have to be closed before its file
 * system goes away.
 */
#include "mounttable.h"

#include "vfilesys.h"
#include "vfs_def.h"

namespace kyrrel {

VFileSys* AsPackage(IFileSys* fileSys) {
  return fileSys != nullptr && fileSys->GetType() == kFileSysPackage ? static_cast<VFileSys*>(fileSys) : nullptr;
}

// The result points into m_mounts, so it must not be used after its entry is removed.
MountTable::Mount* MountTable::Find(uint32_t vfsRoot) {
  const auto it = m_mounts.find(vfsRoot);
  if (it != m_mounts.end()) return &it->second;
  SetLastError(VFS_ERROR_INVALID_ARGUMENT);
  return nullptr;
}

void MountTable::CloseHandlesOf(const IFileSys* fileSys) {
  for (auto it = m_openFiles.begin(); it != m_openFiles.end();) {
    if (it->second != fileSys) {
      ++it;
      continue;
    }
    // Closed before the erase, which destroys the key that the call needs.
    it->second->CloseFile(it->first);
    it = m_openFiles.erase(it);
  }
  for (auto it = m_finds.begin(); it != m_finds.end();) {
    if (it->second != fileSys) {
      ++it;
      continue;
    }
    it->second->FindClose(it->first);
    it = m_finds.erase(it);
  }
}

bool MountTable::Clear() {
  bool result = true;
  // A failure is remembered but does not stop the rest from being closed.
  for (const auto& [file, fileSys] : m_openFiles)
    if (!fileSys->CloseFile(file)) result = false;
  m_openFiles.clear();
  for (const auto& [find, fileSys] : m_finds)
    if (!fileSys->FindClose(find)) result = false;
  m_finds.clear();
  // Comes last, since the loops above still call into these file systems.
  for (auto& [vfsRoot, mount] : m_mounts) {
    if (mount.fileSys->IsLoaded() && !mount.fileSys->Unload()) result = false;
    mount.fileSys.reset();
  }
  m_mounts.clear();
  m_packageFirst = true;
  return result;
}

IFileSys* MountTable::OwnerOfFile(uint32_t file) {
  const auto it = m_openFiles.find(file);
  if (it != m_openFiles.end()) return it->second;
  SetLastError(VFS_ERROR_INVALID_ARGUMENT);
  return nullptr;
}

IFileSys* MountTable::OwnerOfFind(IFileIterator* find) {
  const auto it = m_finds.find(find);
  if (it != m_finds.end()) return it->second;
  SetLastError(VFS_ERROR_INVALID_ARGUMENT);
  return nullptr;
}

}  // namespace kyrrel
