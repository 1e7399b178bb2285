// VFSHelper: the operations that create packages and change what a mount holds, over
// its content editor.
#include <algorithm>

#include "buffer.h"
#include "codectable.h"
#include "tools.h"
#include "vfilesys.h"
#include "vfs_format.h"
#include "vfs_def.h"
#include "vfshelper.h"

namespace kyrrel {

// Creates a package on disk and mounts it in one step. Both paths must resolve and createInfo must
// be non-null before anything is created. The root that CreateAndLoad returns becomes the key in
// m_mounts and the handle the caller uses from then on.
uint32_t VFSHelper::CreateVFSFile(const char* vfsFilePath, const VFS_CREATE_INFO* createInfo, const char* mappedPath) {
  std::lock_guard lock(m_lock);
  std::string packagePath;
  std::string mapped;
  if (!ResolveNamespacePath(vfsFilePath, packagePath) || !ResolveNamespacePath(mappedPath, mapped) ||
      createInfo == nullptr) {
    ReportInvalidArgument("VFSHelper::CreateVFSFile()");
    return VFS_INVALID_HANDLE_VALUE;
  }
  std::unique_ptr<VFileSys> package = MakePackageFileSys();
  // CreateAndLoad gets a local copy, so the caller's createInfo is left as it was.
  VFS_CREATE_INFO info = *createInfo;
  const uint32_t vfsRoot = package->CreateAndLoad(packagePath, info);
  if (vfsRoot == VFS_INVALID_HANDLE_VALUE) return VFS_INVALID_HANDLE_VALUE;
  // The mount entry takes ownership of the package here. On the failed return above, the
  // unique_ptr destroys it instead.
  m_mounts.Add(vfsRoot, MountInfo{packagePath, mapped, false, std::move(package)});
  return vfsRoot;
}

// Creates a file or directory, making missing parents first. The unit size is checked before the
// mount is looked up, so a bad one is refused on every kind of mount: 0 and 65536 pass, 1000 does
// not.
bool VFSHelper::CreateFile(uint32_t vfsRoot, const char* path, bool isDirectory, uint32_t rwFilterID,
                           uint32_t compressedUnitSize) {
  std::lock_guard lock(m_lock);
  std::string mountPath;
  const auto invalid = [] {
    ReportInvalidArgument("VFSHelper::CreateFile()");
    return false;
  };
  if (vfsRoot == VFS_INVALID_HANDLE_VALUE || !ResolveMountPath(path, mountPath) || compressedUnitSize % 4096 != 0)
    return invalid();
  MountInfo* mount = FindWritableMount(vfsRoot, "VFSHelper::CreateFile() 源%s以只读方式打开，不能修改源");
  if (mount == nullptr) return false;
  IFileSys* fileSys = mount->fileSys.get();
  if (VFileSys* package = AsPackage(fileSys)) {
    // The two special ids trade meaning here: STORE asks for no filter and becomes NONE, while
    // NONE from the caller asks for the package default. The else keeps a STORE request, just
    // turned into NONE, from picking up that default. The default may itself be NONE, which the
    // codec check below lets through.
    if (rwFilterID == RWFILTER_ID_STORE) {
      rwFilterID = RWFILTER_ID_NONE;
    } else if (rwFilterID == RWFILTER_ID_NONE) {
      VFS_INFO info{};
      if (!package->GetVFSInfo(info)) return false;
      rwFilterID = info.defaultRWFilterID;
    }
    // Only the codecs a reader knows may reach the package's file table.
    if (rwFilterID != RWFILTER_ID_NONE && !IsFileCodec(rwFilterID)) return invalid();
    // A path the name table cannot hold is refused before any parent is made.
    if (mountPath.size() > VFS_NAME_LENGTH_MAX_WRITE) {
      VFSLogError("VFSHelper::CreateFile() 创建文件%s失败", path);
      SetLastError(VFS_ERROR_NAME_TOO_LONG);
      return false;
    }
  } else {
    // Filters and compression units apply to packages only, so on other mounts the caller's values
    // are dropped without an error.
    rwFilterID = 0;
    compressedUnitSize = 0;
  }
  const std::string parent = GetParentPath(mountPath);
  // An empty parent means there is nothing to make. Parents made here stay in place if the
  // CreateFile call below fails.
  if (!parent.empty() && !fileSys->FileExists(parent) && !ContentEditor::CreateDirectories(fileSys, parent)) {
    VFSLogError("VFSHelper::CreateFile() 创建文件%s失败，创建其父目录%s失败", path, parent.c_str());
    return false;
  }
  if (!fileSys->CreateFile(mountPath, isDirectory, rwFilterID, compressedUnitSize)) {
    VFSLogError("VFSHelper::CreateFile() 创建文件%s失败", path);
    return false;
  }
  VFSLogTrace("VFSHelper::CreateFile() 创建文件%s成功", path);
  return true;
}

// Writes a whole file in up to three steps: plan under the lock, encode without it, then lock
// again and store. The caller's data is read while the lock is free and may be read again by
// StoreWhole, so it must stay valid and unchanged until the call returns. Null data or a zero size
// is refused.
bool VFSHelper::FillFile(uint32_t vfsRoot, const char* path, const void* data, uint32_t size) {
  static constexpr const char* kReadOnly = "VFSHelper::FillFile() 源%s以只读方式打开，不能修改源";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string mountPath;
  VFileSys::StoredPlan plan;
  {
    std::lock_guard lock(m_lock);
    if (vfsRoot == VFS_INVALID_HANDLE_VALUE || !ResolveMountPath(path, mountPath) || data == nullptr || size == 0) {
      ReportInvalidArgument("VFSHelper::FillFile()");
      return false;
    }
    MountInfo* mount = FindWritableMount(vfsRoot, kReadOnly);
    if (mount == nullptr) return false;
    VFileSys* package = AsPackage(mount->fileSys.get());
    // A mount that is not a package, or a file for which no plan can be made, is written by
    // StoreWhole while the lock is still held. A failed plan is therefore not yet a failed fill.
    if (package == nullptr || !package->PlanStoredForm(mountPath, size, plan)) {
      return ReportFill(ContentEditor::StoreWhole(*mount->fileSys, mountPath, bytes, size), path, size);
    }
  }
  // Compressing is most of a write. It runs outside the instance's lock, so that threads
  // filling files side by side compress on every core; the file is looked at again
  // before its stored form goes in.
  Buffer stored;
  const bool encoded = VFileSys::EncodeStoredForm(plan, bytes, size, stored);
  // The error is saved at once because the calls made under the second lock may replace it. The
  // max turns an error of 0 into 1, so a failed encode never reports 0.
  const uint32_t encodeError = encoded ? 0 : std::max(GetLastError(), 1u);

  std::lock_guard lock(m_lock);
  // The mount is looked up again rather than kept from the first block, since it may have been
  // removed or replaced while the lock was free.
  MountInfo* mount = FindWritableMount(vfsRoot, kReadOnly);
  if (mount == nullptr) return false;
  VFileSys* package = AsPackage(mount->fileSys.get());
  VFileSys::StoredPlan now;
  // The encoded bytes fit only the plan they were made for. If the new plan differs, they are
  // discarded, and so is an encoding failure, because StoreWhole starts again from the caller's
  // plain bytes.
  if (package == nullptr || !package->PlanStoredForm(mountPath, size, now) || !(now == plan)) {
    // Changed meanwhile: stored (or refused) the usual way.
    return ReportFill(ContentEditor::StoreWhole(*mount->fileSys, mountPath, bytes, size), path, size);
  }
  if (!encoded) SetLastError(encodeError);
  // When encoding failed, the && skips WriteRawFile, so the file is not touched with a partial
  // buffer. The size passed along is the plain size, not that of stored.
  return ReportFill(encoded && package->WriteRawFile(mountPath, stored, size), path, size);
}

// Logs the outcome and hands ok back unchanged, so FillFile can return it directly from each of
// its storing paths.
bool VFSHelper::ReportFill(bool ok, const char* path, uint32_t size) {
  if (ok)
    VFSLogTrace("VFSHelper::FillFile() 写buffer(size: %u)到文件%s成功", size, path);
  else
    VFSLogError("VFSHelper::FillFile() 写buffer(size: %u)到文件%s失败", size, path);
  return ok;
}

// A mount that is missing or not writable leaves ok false and falls through to the general failure
// message, so that case still names the path.
bool VFSHelper::DeleteFile(uint32_t vfsRoot, const char* path) {
  std::lock_guard lock(m_lock);
  std::string mountPath;
  if (vfsRoot == VFS_INVALID_HANDLE_VALUE || !ResolveMountPath(path, mountPath)) {
    ReportInvalidArgument("VFSHelper::DeleteFile()");
    return false;
  }
  bool ok = false;
  if (MountInfo* mount = FindWritableMount(vfsRoot, "VFSHelper::DeleteFile() 源%s以只读方式打开，不能修改源")) {
    ok = ContentEditor::Delete(mount->fileSys.get(), mountPath);
  }
  if (ok)
    VFSLogTrace("VFSHelper::DeleteFile() 删除文件%s成功", path);
  else
    VFSLogError("VFSHelper::DeleteFile() 删除文件%s失败", path);
  return ok;
}

// Holds the lock until CopyTree returns, so other operations that take it wait for the whole copy.
bool VFSHelper::CopyFiles(uint32_t srcRoot, const char* srcPath, uint32_t destRoot, const char* destPath,
                          ICopyProgress* progress) {
  std::lock_guard lock(m_lock);
  std::string source;
  std::string destination;
  if (srcRoot == VFS_INVALID_HANDLE_VALUE || !ResolveMountPath(srcPath, source) ||
      destRoot == VFS_INVALID_HANDLE_VALUE || !ResolveMountPath(destPath, destination)) {
    ReportInvalidArgument("VFSHelper::CopyFiles()");
    return false;
  }
  // Copying a tree into itself would keep meeting its own output: \a to \a\b is refused, as is \a
  // to \a. The same paths under two different roots are allowed.
  if (srcRoot == destRoot && (IsEqualPath(destination, source) || IsChildPath(source, destination))) {
    VFSLogError("VFSHelper::CopyFiles() 目标路径与源路径相同或为源路径的子路径，复制文件失败");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  // The source needs only a plain lookup, so a read-only mount can be copied from; the destination
  // must be writable. An unknown source skips the destination lookup and ends in the same null
  // check.
  MountInfo* sourceMount = m_mounts.Find(srcRoot);
  MountInfo* destMount =
      sourceMount == nullptr
          ? nullptr
          : FindWritableMount(destRoot, "VFSHelper::CopyFiles() 目标%s以只读方式打开，不能修改目标");
  if (destMount == nullptr) return false;
  IFileSys* sourceFs = sourceMount->fileSys.get();
  VFileInfo sourceInfo{};
  if (!sourceFs->GetFileInfo(source, &sourceInfo)) {
    VFSLogError("VFSHelper::CopyFiles() 源文件（目录）%s不存在，复制文件失败", srcPath);
    return false;
  }
  return m_editor.CopyTree(srcRoot, source, destRoot, destination, srcPath, sourceInfo, progress);
}

// Only packages have a key, so other mounts fail with VFS_ERROR_NOT_A_PACKAGE. The key and its
// size are passed on unchecked.
bool VFSHelper::UpdateKey(uint32_t vfsRoot, const char* key, uint32_t keySize) {
  std::lock_guard lock(m_lock);
  if (vfsRoot == VFS_INVALID_HANDLE_VALUE) {
    ReportInvalidArgument("VFSHelper::UpdateKey()");
    return false;
  }
  MountInfo* mount = FindWritableMount(vfsRoot, "VFSHelper::UpdateKey() vfs文件%s以只读方式打开，不能修改vfs文件");
  if (mount == nullptr) return false;
  VFileSys* package = AsPackage(mount->fileSys.get());
  if (package == nullptr) {
    VFSLogError("VFSHelper::UpdateKey() vfsRoot对应的IFileSys类型不正确");
    SetLastError(VFS_ERROR_NOT_A_PACKAGE);
    return false;
  }
  if (!package->UpdateKey(key, keySize)) {
    VFSLogError("VFSHelper::UpdateKey() 更新vfs文件%s的密钥失败", mount->rootPath.c_str());
    return false;
  }
  VFSLogTrace("VFSHelper::UpdateKey() 更新vfs文件%s的密钥成功", mount->rootPath.c_str());
  return true;
}

// Works on a file path rather than a mount, through a temporary package object that is destroyed
// when the call ends.
bool VFSHelper::UpgradeToV2(const char* vfsFilePath, bool wideNames, const char* key, uint32_t keySize,
                            IUpgradeProgress* progress) {
  std::string absPath;
  bool valid;
  {
    // Only the work directory is read under the lock; the conversion itself runs without it.
    std::lock_guard lock(m_lock);
    valid = ResolveNamespacePath(vfsFilePath, absPath);
  }
  if (!valid) {
    ReportInvalidArgument("VFSHelper::UpgradeToV2()");
    return false;
  }
  return MakePackageFileSys()->UpgradeToVer2(absPath, wideNames, key, keySize, progress);
}

// Uses the plain lookup because nothing is changed, so read-only packages are served too. The
// range of fileIndex is left to the package.
bool VFSHelper::GetFilePathByFileIndex(uint32_t vfsRoot, uint32_t fileIndex, std::string& path) {
  std::lock_guard lock(m_lock);
  if (vfsRoot == VFS_INVALID_HANDLE_VALUE) {
    ReportInvalidArgument("VFSHelper::GetFilePathByFileIndex()");
    return false;
  }
  MountInfo* mount = m_mounts.Find(vfsRoot);
  if (mount == nullptr) return false;
  VFileSys* package = AsPackage(mount->fileSys.get());
  if (package == nullptr) {
    VFSLogError("VFSHelper::GetFilePathByFileIndex() vfsRoot对应的IFileSys类型不正确");
    SetLastError(VFS_ERROR_NOT_A_PACKAGE);
    return false;
  }
  return package->GetFilePathByFileIndex(fileIndex, path);
}

}  // namespace kyrrel
