#include "sequencepackage.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "port/file.h"
#include "tools.h"
#include "vfs_def.h"
#include "vfs_format.h"
#include "vfshelper.h"
#include "windowsio.h"

namespace kyrrel {
namespace {

constexpr uint32_t kPrivateCacheSize = 52428800;  // 50 MiB
constexpr const char* kOldMappedPath = "old_data";
constexpr const char* kNewMappedPath = "new_data";
constexpr uint32_t kMaxKeySize = 32;

// The exclusive write lock of a package file: the file open for writing, which no other
// writer (in this process or another) can open until it is closed. Nothing is written
// through it.
class PackageWriteLock {
 public:
  ~PackageWriteLock() { Release(); }

  bool Acquire(const std::string& path) {
    Release();
    m_file = m_io.OpenFile(path, true, true, kOpenExisting);
    return m_file != nullptr;
  }
  void Release() {
    if (m_file == nullptr) return;
    LastErrorKeeper keeper;
    m_io.CloseFile(m_file);
    m_file = nullptr;
  }
  // Whether the header says a change was left unsaved (a crashed writer).
  bool IsDirty() {
    uint8_t bytes[VFS_HEAD_SIZE];
    uint32_t got = 0;
    VFS_HEAD head;
    LastErrorKeeper keeper;
    return m_io.ReadFileAt(m_file, 0, bytes, sizeof bytes, &got) && DecodeHead(bytes, got, head) &&
           head.dirtyFlag != 0;
  }

 private:
  WindowsIO m_io;
  IOHandle m_file = nullptr;
};

// Removes a file of ours if it is there; the last error is left alone.
void RemoveIfPresent(const std::string& path) {
  LastErrorKeeper keeper;
  if (port::PathExists(path.c_str())) port::RemoveFile(path.c_str());
}

// The new package and the backup its writer keeps next to it.
void DiscardNewPackage(const std::string& newPath) {
  RemoveIfPresent(newPath);
  RemoveIfPresent(GetBackupPath(newPath));
}

bool IsValidItem(const SequenceItem& item) {
  const void* end = std::memchr(item.vfsPath, '\0', sizeof item.vfsPath);
  if (end == nullptr || item.vfsPath[0] == '\0') {
    VFSLogError("SequenceVFS() vfs包路径无效（为空或512字节内没有结束符）");
    return false;
  }
  if (item.keySize > kMaxKeySize) {
    VFSLogError("SequenceVFS() vfs包：%s，密钥长度%u无效", item.vfsPath, item.keySize);
    return false;
  }
  return true;
}

// Takes the package's write lock. A package whose last writer died before it saved is
// repaired first, by a read-only mount, which needs the lock for itself.
bool LockPackage(VFSHelper& instance, const SequenceItem& item, PackageWriteLock& lock) {
  const std::string path = item.vfsPath;
  if (!port::PathExists(path.c_str())) {
    VFSLogError("SequenceVFS() vfs包：%s，文件不存在", path.c_str());
    SetLastError(VFS_ERROR_NOT_FOUND);
    return false;
  }
  bool locked = lock.Acquire(path);
  if (locked && lock.IsDirty()) {
    lock.Release();
    const uint32_t root = instance.Mount(path.c_str(), kOldMappedPath, item.key, item.keySize, true);
    if (root != VFS_INVALID_HANDLE_VALUE) instance.Unmount(root);
    locked = lock.Acquire(path);
  }
  if (locked) return true;
  if (port::IsDirectory(path.c_str()))
    VFSLogError("SequenceVFS() vfs包：%s，不是文件", path.c_str());
  else if ((port::GetAttributes(path.c_str()) & port::kAttributeReadOnly) != 0)
    VFSLogError("SequenceVFS() vfs包：%s，文件只读，不能重建", path.c_str());
  else
    VFSLogError("SequenceVFS() vfs包：%s，正被其他程序以写方式打开，不能重建", path.c_str());
  return false;
}

struct ChildEntry {
  std::string path;
  bool isDirectory;
  uint32_t nameIndex;
};

std::vector<ChildEntry> ListChildren(IFileSys* fileSys, const std::string& directory) {
  std::vector<ChildEntry> children;
  VFileInfo info{};
  IFileIterator* iterator = fileSys->FindFirstChild(directory, &info);
  if (iterator == nullptr) return children;
  do {
    children.push_back(ChildEntry{JoinPath(directory, info.name, '\\'),
                                  (info.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0, info.nameIndex});
  } while (fileSys->FindNextChild(iterator, &info));
  fileSys->FindClose(iterator);
  return children;
}

// One rebuild: the old package mounted read-only, the new one being written.
class Rebuild {
 public:
  Rebuild(VFSHelper& instance, const SequenceItem& item, uint32_t oldRoot, uint32_t newRoot)
      : m_instance(instance),
        m_item(item),
        m_oldRoot(oldRoot),
        m_newRoot(newRoot),
        m_oldFs(instance.GetMountedFileSys(oldRoot)),
        m_newFs(instance.GetMountedFileSys(newRoot)) {}

  // The group's files in recorded order. Only live files count: an index whose entry
  // was deleted (its name stays in the table, maybe for a later entry of the same path),
  // a folder, or an index past the name table is skipped.
  bool CopyRecorded(const tagFileSequence& group) {
    for (const uint32_t index : group.fileIndexes) {
      if (m_copied.count(index) != 0) continue;
      std::string path;
      VFileInfo info{};
      bool live;
      {
        LastErrorKeeper keeper;  // a skipped index is no failure
        live = m_instance.GetFilePathByFileIndex(m_oldRoot, index, path) && m_oldFs->GetFileInfo(path, &info) &&
               info.nameIndex == index;
      }
      if (!live) {
        VFSLogTrace("SequenceVFS() vfs包：%s，文件索引%u没有对应的文件，跳过", m_item.vfsPath, index);
        continue;
      }
      if ((info.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0) {
        VFSLogTrace("SequenceVFS() vfs包：%s，文件索引%u对应目录%s，跳过", m_item.vfsPath, index, path.c_str());
        continue;
      }
      if (!m_instance.CopyFiles(m_oldRoot, path.c_str(), m_newRoot, path.c_str(), nullptr)) return false;
      m_copied.insert(index);
    }
    return true;
  }

  // Every other entry, depth first; folders are made even when empty.
  bool CopyRest(const std::string& directory) {
    for (const ChildEntry& child : ListChildren(m_oldFs, directory)) {
      if (child.isDirectory) {
        // RWFILTER_ID_STORE: a folder keeps no codec (0 would give it the package default).
        if (!m_newFs->FileExists(child.path) &&
            !m_instance.CreateFile(m_newRoot, child.path.c_str(), true, RWFILTER_ID_STORE, 0))
          return false;
        if (!CopyRest(child.path)) return false;
      } else if (m_copied.count(child.nameIndex) == 0) {
        if (!m_instance.CopyFiles(m_oldRoot, child.path.c_str(), m_newRoot, child.path.c_str(), nullptr))
          return false;
      }
    }
    return true;
  }

 private:
  VFSHelper& m_instance;
  const SequenceItem& m_item;
  uint32_t m_oldRoot;
  uint32_t m_newRoot;
  IFileSys* m_oldFs;
  IFileSys* m_newFs;
  std::set<uint32_t> m_copied;  // name indexes of the old package already in the new one
};

const tagFileSequence* FindGroup(const std::vector<tagFileSequence>& list, const uint8_t* uuid) {
  for (const tagFileSequence& group : list)
    if (std::memcmp(group.uuid.data(), uuid, group.uuid.size()) == 0) return &group;
  return nullptr;
}

}  // namespace

bool SequencePackage(VFSHelper& instance, const SequenceItem& item, const std::vector<tagFileSequence>& list) {
  if (!IsValidItem(item)) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  const std::string path = item.vfsPath;
  PackageWriteLock lock;
  if (!LockPackage(instance, item, lock)) return false;

  const uint32_t oldRoot = instance.Mount(path.c_str(), kOldMappedPath, item.key, item.keySize, true);
  if (oldRoot == VFS_INVALID_HANDLE_VALUE) return false;
  VFS_INFO info{};
  instance.GetVFSInfo(path.c_str(), &info);
  const tagFileSequence* group = FindGroup(list, info.uuid);
  if (group == nullptr) {
    VFSLogError("SequenceVFS() vfs包：%s，未找到对应序列化信息", path.c_str());
    instance.Unmount(oldRoot);
    return false;
  }

  const std::string newPath = path + ".new";
  DiscardNewPackage(newPath);
  VFS_CREATE_INFO createInfo{};
  createInfo.sectorSize = info.sectorSize;
  createInfo.dataStartOffset = info.dataStartOffset;
  createInfo.defaultRWFilterID = info.defaultRWFilterID;
  std::memcpy(createInfo.key, item.key, sizeof createInfo.key);
  createInfo.keySize = item.keySize;
  const uint32_t newRoot = instance.CreateVFSFile(newPath.c_str(), &createInfo, kNewMappedPath);
  if (newRoot == VFS_INVALID_HANDLE_VALUE) {
    instance.Unmount(oldRoot);
    DiscardNewPackage(newPath);
    return false;
  }

  Rebuild rebuild(instance, item, oldRoot, newRoot);
  const bool copied = rebuild.CopyRecorded(*group) && rebuild.CopyRest("\\");
  instance.Unmount(oldRoot);
  // The unmount saves the new package and flushes it to disk: only a complete package
  // ever takes the old one's place.
  if (!instance.Unmount(newRoot) || !copied) {
    if (copied) VFSLogError("SequenceVFS() vfs包：%s，保存新vfs包失败", newPath.c_str());
    DiscardNewPackage(newPath);
    return false;
  }
  if (!port::RenameFile(newPath.c_str(), path.c_str())) {
    VFSLogError("SequenceVFS() vfs包：%s，替换为新vfs包失败", path.c_str());
    SetLastError(VFS_ERROR_DELETE);
    DiscardNewPackage(newPath);
    return false;
  }
  VFSLogTrace("SequenceVFS() vfs包：%s，序列化成功", path.c_str());
  return true;
}

bool SequencePackages(const char* sequenceFilePath, const SequenceItem* items, uint32_t count) {
  if (sequenceFilePath == nullptr || items == nullptr || count == 0) {
    VFSLogError("SequenceVFS() 无效参数");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  std::vector<tagFileSequence> list;
  if (!ReadBinFile(sequenceFilePath, list)) return false;
  VFSHelper instance;
  if (!instance.Init(kPrivateCacheSize)) return false;
  bool result = false;
  for (uint32_t i = 0; i < count; ++i)
    if (SequencePackage(instance, items[i], list)) result = true;
  instance.Uninit();
  return result;
}

}  // namespace kyrrel
