// VFSHelper: the operations that create packages and change what a mount holds.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "buffer.h"
#include "codectable.h"
#include "tools.h"
#include "vfilesys.h"
#include "vfs_format.h"
#include "vfs_def.h"
#include "vfshelper.h"

namespace kyrrel {
namespace {

constexpr uint32_t kDirectoryCopyUnitSize = 4194304;  // 4 MiB units for folder -> package copies
// Files copied from a folder into a package are gathered into batches of about this
// many bytes, whose compression runs on every core before they are stored in order.
constexpr uint64_t kCopyBatchBytes = 32 * 1024 * 1024;

bool IsDirectoryInfo(const VFileInfo& info) { return (info.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0; }

// Runs visit(childInfo) for every child of path; stops early when visit returns false.
template <typename Visit>
void ForEachChild(IFileSys* fileSys, const std::string& path, Visit visit) {
  VFileInfo info{};
  IFileIterator* iterator = fileSys->FindFirstChild(path, &info);
  if (iterator == nullptr) return;
  do {
    if (!visit(info)) break;
  } while (fileSys->FindNextChild(iterator, &info));
  fileSys->FindClose(iterator);
}

// Folder files are read in blocks of this size into a buffer that grows with the bytes
// that arrive: the size a folder reports is a hint, not a promise.
constexpr uint32_t kFolderReadBlock = 1u << 20;

// The whole content of a folder file; it must come to exactly expectedSize bytes (else
// last error 5). A file that does not fit a buffer fails with 28.
bool ReadFolderFile(IFileSys* fileSys, const std::string& path, uint32_t expectedSize, Buffer& data) {
  const uint32_t file = fileSys->OpenFile(path);
  if (file == VFS_INVALID_HANDLE_VALUE) return false;
  bool ok = data.SetBufferSize(std::min(expectedSize, kFolderReadBlock));
  Buffer block;
  ok = ok && block.SetBufferSize(kFolderReadBlock);
  while (ok) {
    uint32_t got = 0;
    ok = fileSys->ReadFile(file, block.GetData(), kFolderReadBlock, &got);
    if (!ok || got == 0) break;
    ok = data.Append(block.GetData(), got);
  }
  {
    LastErrorKeeper keep;
    fileSys->CloseFile(file);
  }
  if (ok && data.GetDataSize() != expectedSize) {
    SetLastError(VFS_ERROR_READ);
    ok = false;
  }
  return ok;
}

}  // namespace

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
  VFS_CREATE_INFO info = *createInfo;
  const uint32_t vfsRoot = package->CreateAndLoad(packagePath, info);
  if (vfsRoot == VFS_INVALID_HANDLE_VALUE) return VFS_INVALID_HANDLE_VALUE;
  m_mounts.Add(vfsRoot, MountInfo{packagePath, mapped, false, std::move(package)});
  return vfsRoot;
}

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
    rwFilterID = 0;
    compressedUnitSize = 0;
  }
  const std::string parent = GetParentPath(mountPath);
  if (!parent.empty() && !fileSys->FileExists(parent) && !CreateDirectories(fileSys, parent)) {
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

bool VFSHelper::CreateDirectories(IFileSys* fileSys, const std::string& path) {
  const std::string parent = GetParentPath(path);
  if (parent.empty() || fileSys->FileExists(parent) || CreateDirectories(fileSys, parent))
    return fileSys->CreateFile(path, true, 0, 0);
  return false;
}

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
    if (package == nullptr || !package->PlanStoredForm(mountPath, size, plan)) {
      return ReportFill(StoreWhole(*mount->fileSys, mountPath, bytes, size), path, size);
    }
  }
  // Compressing is most of a write. It runs outside the instance's lock, so that threads
  // filling files side by side compress on every core; the file is looked at again
  // before its stored form goes in.
  Buffer stored;
  const bool encoded = VFileSys::EncodeStoredForm(plan, bytes, size, stored);
  const uint32_t encodeError = encoded ? 0 : std::max(GetLastError(), 1u);

  std::lock_guard lock(m_lock);
  MountInfo* mount = FindWritableMount(vfsRoot, kReadOnly);
  if (mount == nullptr) return false;
  VFileSys* package = AsPackage(mount->fileSys.get());
  VFileSys::StoredPlan now;
  if (package == nullptr || !package->PlanStoredForm(mountPath, size, now) || !(now == plan)) {
    // Changed meanwhile: stored (or refused) the usual way.
    return ReportFill(StoreWhole(*mount->fileSys, mountPath, bytes, size), path, size);
  }
  if (!encoded) SetLastError(encodeError);
  return ReportFill(encoded && package->WriteRawFile(mountPath, stored, size), path, size);
}

bool VFSHelper::StoreWhole(IFileSys& fileSys, const std::string& mountPath, const uint8_t* data, uint32_t size) {
  Buffer buffer;
  if (!buffer.SetBufferSize(size)) return false;
  std::memcpy(buffer.GetData(), data, size);
  buffer.SetDataSize(size);
  return fileSys.WriteFile(mountPath, buffer);
}

bool VFSHelper::ReportFill(bool ok, const char* path, uint32_t size) {
  if (ok)
    VFSLogTrace("VFSHelper::FillFile() 写buffer(size: %u)到文件%s成功", size, path);
  else
    VFSLogError("VFSHelper::FillFile() 写buffer(size: %u)到文件%s失败", size, path);
  return ok;
}

bool VFSHelper::DeleteFile(uint32_t vfsRoot, const char* path) {
  std::lock_guard lock(m_lock);
  std::string mountPath;
  if (vfsRoot == VFS_INVALID_HANDLE_VALUE || !ResolveMountPath(path, mountPath)) {
    ReportInvalidArgument("VFSHelper::DeleteFile()");
    return false;
  }
  bool ok = false;
  if (MountInfo* mount = FindWritableMount(vfsRoot, "VFSHelper::DeleteFile() 源%s以只读方式打开，不能修改源")) {
    VFileInfo info{};
    IFileSys* fileSys = mount->fileSys.get();
    if (fileSys->GetFileInfo(mountPath, &info))
      ok = IsDirectoryInfo(info) ? DeleteDirectory(fileSys, mountPath) : fileSys->DeleteFile(mountPath);
  }
  if (ok)
    VFSLogTrace("VFSHelper::DeleteFile() 删除文件%s成功", path);
  else
    VFSLogError("VFSHelper::DeleteFile() 删除文件%s失败", path);
  return ok;
}

bool VFSHelper::DeleteDirectory(IFileSys* fileSys, const std::string& path) {
  // Collect the children first: deleting while a search is open is not supported.
  std::vector<std::pair<std::string, bool>> children;
  ForEachChild(fileSys, path, [&](const VFileInfo& info) {
    children.emplace_back(JoinPath(path, info.name, '\\'), IsDirectoryInfo(info));
    return true;
  });
  for (const auto& [child, isDirectory] : children) {
    const bool ok = isDirectory ? DeleteDirectory(fileSys, child) : fileSys->DeleteFile(child);
    if (!ok) return false;
  }
  return fileSys->DeleteFile(path);
}

uint32_t VFSHelper::CountFiles(IFileSys* fileSys, const std::string& path) {
  uint32_t count = 0;
  std::deque<std::string> directories{path};
  while (!directories.empty()) {
    const std::string directory = std::move(directories.front());
    directories.pop_front();
    ForEachChild(fileSys, directory, [&](const VFileInfo& info) {
      if (IsDirectoryInfo(info))
        directories.push_back(JoinPath(directory, info.name, '\\'));
      else
        ++count;
      return true;
    });
  }
  return count;
}

// A batch of folder files on their way into one package, with what the copy reports
// for each once it is stored.
class VFSHelper::CopyBatch {
 public:
  CopyBatch(VFileSys* destination, ICopyProgress* progress, uint32_t& filesDone, bool& result)
      : m_destination(destination), m_progress(progress), m_filesDone(filesDone), m_result(result) {}
  ~CopyBatch() { Flush(); }
  CopyBatch(const CopyBatch&) = delete;
  CopyBatch& operator=(const CopyBatch&) = delete;

  // A file whose destination is created and whose content was read (empty for an empty
  // file, which needs no write).
  void Add(std::string source, std::string destination, uint32_t fileSize, Buffer content) {
    m_bytes += content.GetDataSize();
    m_files.push_back({std::move(source), std::move(destination), fileSize, std::move(content)});
    if (m_bytes >= kCopyBatchBytes) Flush();
  }
  // A file that failed before its content: it still counts, in its place.
  void AddFailed(std::string source, uint32_t fileSize) {
    m_files.push_back({std::move(source), std::string(), fileSize, Buffer(), true});
  }

  void Flush() {
    std::vector<VFileSys::FileWrite> writes;
    for (const Pending& file : m_files)
      if (!file.failed && file.content.GetDataSize() != 0) writes.push_back({file.destination, &file.content});
    if (!writes.empty()) m_destination->WriteFiles(writes);
    size_t w = 0;
    for (const Pending& file : m_files) {
      bool ok = !file.failed;
      if (ok && file.content.GetDataSize() != 0) {
        const VFileSys::FileWrite& write = writes[w++];
        ok = write.ok;
        if (!ok) {
          SetLastError(write.error);
          VFSLogError("VFSHelper::CopyFile() 写数据到目标中的文件%s失败", file.destination.c_str());
        }
      }
      if (ok) {
        VFSLogTrace("VFSHelper::CopyFile() 复制文件%s成功", file.source.c_str());
      } else {
        VFSLogError("VFSHelper::CopyFiles() 复制文件%s失败", file.source.c_str());
        m_result = false;
      }
      ++m_filesDone;
      if (m_progress != nullptr) m_progress->OnFileCopied(m_filesDone, file.source.c_str(), file.fileSize);
    }
    m_files.clear();
    m_bytes = 0;
  }

 private:
  struct Pending {
    std::string source;
    std::string destination;
    uint32_t fileSize = 0;
    Buffer content;
    bool failed = false;
  };

  VFileSys* m_destination;
  ICopyProgress* m_progress;
  uint32_t& m_filesDone;
  bool& m_result;
  std::vector<Pending> m_files;
  uint64_t m_bytes = 0;
};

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
  if (srcRoot == destRoot && (IsEqualPath(destination, source) || IsChildPath(source, destination))) {
    VFSLogError("VFSHelper::CopyFiles() 目标路径与源路径相同或为源路径的子路径，复制文件失败");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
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
  const bool isDirectory = IsDirectoryInfo(sourceInfo);
  if (progress != nullptr) progress->OnCopyBegin(isDirectory ? CountFiles(sourceFs, source) : 1);

  bool result = CopyFile(srcRoot, source, destRoot, destination);
  if (!result) VFSLogError("VFSHelper::CopyFiles() 复制文件%s失败", srcPath);

  if (result && !isDirectory && progress != nullptr) progress->OnFileCopied(1, source.c_str(), sourceInfo.fileSize);

  if (result && isDirectory) {
    // Folder files bound for a package are compressed in batches on every core.
    VFileSys* batchTarget = AsPackage(sourceFs) == nullptr ? AsPackage(destMount->fileSys.get()) : nullptr;
    uint32_t filesDone = 0;
    std::deque<std::string> directories{source};
    while (!directories.empty() && result) {
      const std::string directory = std::move(directories.front());
      directories.pop_front();
      const std::string target = JoinPath(destination, GetRelativePath(source, directory), '\\');
      std::vector<VFileInfo> children;
      ForEachChild(sourceFs, directory, [&](const VFileInfo& info) {
        children.push_back(info);
        return true;
      });
      std::optional<CopyBatch> batch;
      if (batchTarget != nullptr) batch.emplace(batchTarget, progress, filesDone, result);
      for (const VFileInfo& child : children) {
        const std::string sourceChild = JoinPath(directory, child.name, '\\');
        const std::string targetChild = JoinPath(target, child.name, '\\');
        if (batch && !IsDirectoryInfo(child)) {
          Buffer content;
          VFileInfo info{};
          if (PrepareCopy(srcRoot, sourceChild, destRoot, targetChild, info) &&
              (info.fileSize == 0 || ReadSourceContent(sourceFs, nullptr, sourceChild, info, content)))
            batch->Add(sourceChild, targetChild, child.fileSize, std::move(content));
          else
            batch->AddFailed(sourceChild, child.fileSize);
          continue;
        }
        if (batch) batch->Flush();  // progress stays in the order of the children
        if (!CopyFile(srcRoot, sourceChild, destRoot, targetChild)) {
          VFSLogError("VFSHelper::CopyFiles() 复制文件%s失败", sourceChild.c_str());
          result = false;
        }
        if (IsDirectoryInfo(child)) {
          directories.push_back(sourceChild);
        } else {
          ++filesDone;
          if (progress != nullptr) progress->OnFileCopied(filesDone, sourceChild.c_str(), child.fileSize);
        }
      }
    }
  }
  if (progress != nullptr) progress->OnCopyEnd(result);
  return result;
}

bool VFSHelper::CopyFile(uint32_t srcRoot, const std::string& srcPath, uint32_t destRoot,
                         const std::string& destPath) {
  VFileInfo sourceInfo{};
  if (!PrepareCopy(srcRoot, srcPath, destRoot, destPath, sourceInfo)) return false;
  if (!IsDirectoryInfo(sourceInfo) && sourceInfo.fileSize != 0) {
    IFileSys* sourceFs = m_mounts.Find(srcRoot)->fileSys.get();
    IFileSys* destFs = m_mounts.Find(destRoot)->fileSys.get();
    VFileSys* sourcePackage = AsPackage(sourceFs);
    VFileSys* destPackage = AsPackage(destFs);
    if (sourcePackage != nullptr && destPackage != nullptr) {
      // Stored bytes move unchanged: nothing is decompressed or compressed again, and
      // large files go from package file to package file inside the system.
      bool sourceFailed = false;
      if (!destPackage->CopyRawFile(*sourcePackage, srcPath, destPath, sourceInfo.fileSize, sourceFailed)) {
        if (sourceFailed)
          VFSLogError("VFSHelper::CopyFile() 读取源中文件%s的raw data失败", srcPath.c_str());
        else
          VFSLogError("VFSHelper::CopyFile() 写文件%s的raw data到目标中失败", destPath.c_str());
        return false;
      }
    } else {
      Buffer data;
      if (!ReadSourceContent(sourceFs, sourcePackage, srcPath, sourceInfo, data)) return false;
      if (!destFs->WriteFile(destPath, data)) {
        VFSLogError("VFSHelper::CopyFile() 写数据到目标中的文件%s失败", destPath.c_str());
        return false;
      }
    }
  }
  VFSLogTrace("VFSHelper::CopyFile() 复制文件%s成功", srcPath.c_str());
  return true;
}

bool VFSHelper::ReadSourceContent(IFileSys* sourceFs, VFileSys* sourcePackage, const std::string& srcPath,
                                  const VFileInfo& sourceInfo, Buffer& data) {
  const bool read = sourcePackage != nullptr ? sourcePackage->ReadPlainFile(srcPath, data)
                                             : ReadFolderFile(sourceFs, srcPath, sourceInfo.fileSize, data);
  if (!read) VFSLogError("VFSHelper::CopyFile() 读取源中文件%s的数据失败", srcPath.c_str());
  return read;
}

bool VFSHelper::PrepareCopy(uint32_t srcRoot, const std::string& srcPath, uint32_t destRoot,
                            const std::string& destPath, VFileInfo& sourceInfo) {
  VFSLogTrace("VFSHelper::CopyFile() srcRoot: %u, srcPath: %s, destRoot: %u, destPath: %s", srcRoot,
              srcPath.c_str(), destRoot, destPath.c_str());
  MountInfo* sourceMount = m_mounts.Find(srcRoot);
  MountInfo* destMount = sourceMount == nullptr ? nullptr : m_mounts.Find(destRoot);
  if (destMount == nullptr) return false;
  IFileSys* sourceFs = sourceMount->fileSys.get();
  IFileSys* destFs = destMount->fileSys.get();
  if (!sourceFs->GetFileInfo(srcPath, &sourceInfo)) return false;

  if (IsDirectoryInfo(sourceInfo)) {
    if (!destFs->FileExists(destPath)) {
      if (!CreateDirectories(destFs, destPath)) {
        VFSLogError("VFSHelper::CopyFile() 在目标中创建目录%s失败", destPath.c_str());
        return false;
      }
    } else {
      VFileInfo destInfo{};
      if (!destFs->GetFileInfo(destPath, &destInfo)) return false;
      if (!IsDirectoryInfo(destInfo)) {
        SetLastError(VFS_ERROR_TARGET_IS_FILE);
        VFSLogError("VFSHelper::CopyFile() 复制文件失败，目标路径%s已存在且为文件", destPath.c_str());
        return false;
      }
    }
    return true;
  }

  if (destFs->FileExists(destPath)) {
    VFileInfo destInfo{};
    if (!destFs->GetFileInfo(destPath, &destInfo)) return false;
    if (IsDirectoryInfo(destInfo)) {
      SetLastError(VFS_ERROR_TARGET_IS_DIRECTORY);
      VFSLogError("VFSHelper::CopyFile() 复制文件失败，目标路径%s已存在且为目录", destPath.c_str());
      return false;
    }
    if (!destFs->DeleteFile(destPath)) {
      VFSLogError("VFSHelper::CopyFile() 文件%s在目标中已存在，删除文件失败", destPath.c_str());
      return false;
    }
    VFSLogTrace("VFSHelper::CopyFile() 删除目标中已存在的文件%s成功", destPath.c_str());
  } else {
    const std::string parent = GetParentPath(destPath);
    if (!parent.empty() && !destFs->FileExists(parent) && !CreateDirectories(destFs, parent)) {
      VFSLogError("VFSHelper::CopyFile() 在目标中创建目录%s失败", parent.c_str());
      return false;
    }
  }

  VFileSys* sourcePackage = AsPackage(sourceFs);
  VFileSys* destPackage = AsPackage(destFs);
  uint32_t rwFilterID = 0;
  uint32_t unitSize = 0;
  if ((sourcePackage != nullptr) == (destPackage != nullptr)) {
    rwFilterID = sourceInfo.rwFilterID;
    unitSize = sourceInfo.compressedUnitSize;
  } else if (destPackage != nullptr) {
    VFS_INFO info{};
    if (!destPackage->GetVFSInfo(info)) return false;
    rwFilterID = info.defaultRWFilterID;
    unitSize = kDirectoryCopyUnitSize;
  }
  if (!destFs->CreateFile(destPath, false, rwFilterID, unitSize)) {
    VFSLogError("VFSHelper::CopyFile() 在目标中创建文件%s失败", destPath.c_str());
    return false;
  }
  VFSLogTrace("VFSHelper::CopyFile() 在目标中创建文件%s成功", destPath.c_str());
  return true;
}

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
