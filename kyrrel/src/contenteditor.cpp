// The content editor: copying, creating and deleting over the mounted file systems.
#include "contenteditor.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "buffer.h"
#include "tools.h"
#include "vfilesys.h"
#include "vfs_def.h"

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

bool ContentEditor::CreateDirectories(IFileSys* fileSys, const std::string& path) {
  const std::string parent = GetParentPath(path);
  if (parent.empty() || fileSys->FileExists(parent) || CreateDirectories(fileSys, parent))
    return fileSys->CreateFile(path, true, 0, 0);
  return false;
}

bool ContentEditor::StoreWhole(IFileSys& fileSys, const std::string& mountPath, const uint8_t* data, uint32_t size) {
  Buffer buffer;
  if (!buffer.SetBufferSize(size)) return false;
  std::memcpy(buffer.GetData(), data, size);
  buffer.SetDataSize(size);
  return fileSys.WriteFile(mountPath, buffer);
}

bool ContentEditor::Delete(IFileSys* fileSys, const std::string& path) {
  VFileInfo info{};
  if (!fileSys->GetFileInfo(path, &info)) return false;
  return IsDirectoryInfo(info) ? DeleteDirectory(fileSys, path) : fileSys->DeleteFile(path);
}

bool ContentEditor::DeleteDirectory(IFileSys* fileSys, const std::string& path) {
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

uint32_t ContentEditor::CountFiles(IFileSys* fileSys, const std::string& path) {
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
class ContentEditor::CopyBatch {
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

bool ContentEditor::CopyTree(uint32_t srcRoot, const std::string& source, uint32_t destRoot,
                             const std::string& destination, const char* srcPath, const VFileInfo& sourceInfo,
                             ICopyProgress* progress) {
  IFileSys* sourceFs = m_mounts.Find(srcRoot)->fileSys.get();
  MountTable::Mount* destMount = m_mounts.Find(destRoot);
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

bool ContentEditor::CopyFile(uint32_t srcRoot, const std::string& srcPath, uint32_t destRoot,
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

bool ContentEditor::ReadSourceContent(IFileSys* sourceFs, VFileSys* sourcePackage, const std::string& srcPath,
                                  const VFileInfo& sourceInfo, Buffer& data) {
  const bool read = sourcePackage != nullptr ? sourcePackage->ReadPlainFile(srcPath, data)
                                             : ReadFolderFile(sourceFs, srcPath, sourceInfo.fileSize, data);
  if (!read) VFSLogError("VFSHelper::CopyFile() 读取源中文件%s的数据失败", srcPath.c_str());
  return read;
}

bool ContentEditor::PrepareCopy(uint32_t srcRoot, const std::string& srcPath, uint32_t destRoot,
                            const std::string& destPath, VFileInfo& sourceInfo) {
  VFSLogTrace("VFSHelper::CopyFile() srcRoot: %u, srcPath: %s, destRoot: %u, destPath: %s", srcRoot,
              srcPath.c_str(), destRoot, destPath.c_str());
  MountTable::Mount* sourceMount = m_mounts.Find(srcRoot);
  MountTable::Mount* destMount = sourceMount == nullptr ? nullptr : m_mounts.Find(destRoot);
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

}  // namespace kyrrel
