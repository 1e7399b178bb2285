// VFSHelper: file sets and the access-sequence file, over its access recorder.
#include <cstring>

#include "port/file.h"
#include "vfilesys.h"
#include "vfs_def.h"
#include "vfshelper.h"

namespace kyrrel {
namespace {

// Reserved as "no set": both BeginLoadFileSet and EndLoadFileSet refuse this id.
constexpr uint32_t kNoFileSet = 0xFFFFFFFF;

}  // namespace

// Gathers the mounted packages by uuid, each with its mapped path, for the recorder to read the
// file against. It walks m_mounts without locking, so the caller must hold m_lock.
bool VFSHelper::ReadFileSet(const std::string& path, std::vector<std::string>& paths) {
  std::map<PackageUuid, AccessRecorder::FileSetPackage> packages;
  for (auto& [vfsRoot, mount] : m_mounts.All()) {  // ascending vfsRoot: the first mount of a uuid counts
    VFileSys* package = AsPackage(mount.fileSys.get());
    if (package == nullptr) continue;
    PackageUuid uuid;
    std::memcpy(uuid.data(), package->GetUuid(), uuid.size());
    // emplace leaves an existing entry alone, which is what makes the first mount win; assigning
    // through the index operator would let the last one win.
    packages.emplace(uuid, AccessRecorder::FileSetPackage{package, mount.mappedPath});
  }
  return AccessRecorder::ReadFileSet(path, packages, paths);
}

// Starts the set in the recorder, then queues the files listed by its stored file, if there is
// one, for preloading.
bool VFSHelper::BeginLoadFileSet(uint32_t fileSetID) {
  std::lock_guard lock(m_lock);
  if (fileSetID == kNoFileSet) {
    ReportInvalidArgument("VFSHelper::BeginLoadFileSet()");
    return false;
  }
  if (!m_recorder.BeginFileSet(fileSetID)) return false;
  std::string path;
  if (!AccessRecorder::FileSetPath(fileSetID, path)) return false;
  // With no stored file there is nothing to preload, and that counts as success.
  if (!port::PathExists(path.c_str())) return true;
  std::vector<std::string> paths;
  if (!ReadFileSet(path, paths)) return false;
  for (const std::string& filePath : paths) {
    const uint32_t size = GetFileSizeByPath(filePath);
    // Listed files whose size cannot be found, or that are empty, are skipped without failing the
    // call.
    if (size != VFS_INVALID_SIZE && size != 0) m_loader.AddPreLoad(filePath, size);
  }
  return true;
}

bool VFSHelper::EndLoadFileSet(uint32_t fileSetID) {
  std::lock_guard lock(m_lock);
  if (fileSetID == kNoFileSet) {
    ReportInvalidArgument("VFSHelper::EndLoadFileSet()");
    return false;
  }
  return m_recorder.EndFileSet(fileSetID);
}

bool VFSHelper::OutputSequenceFile(const char* outputFilePath) {
  std::lock_guard lock(m_lock);
  std::string absPath;
  if (!ResolveNamespacePath(outputFilePath, absPath)) {
    ReportInvalidArgument("VFSHelper::OutputSequenceFile()");
    return false;
  }
  return m_recorder.WriteSequence(absPath);
}

}  // namespace kyrrel
