// FileTable: new entries, unlinking deleted ones, the tables encoded for the save.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codectable.h"
#include "crc_vfs.h"
#include "filetable.h"
#include "rwfilter.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The UTF-8 form of a path as stored in the name table; empty when it cannot be converted.
std::string ToUtf8(const std::string& path) { return IsAscii(path) ? path : AnsiToUtf8(path); }

}  // namespace

// ---- Entries --------------------------------------------------------------------------------

VFS_FDT_ENTRY_IN_MEM* FileTable::CreateEntry(const std::string& path, bool isDirectory, uint32_t rwFilterID,
                                             uint32_t compressedUnitSize, const VFS_HEAD& head,
                                             uint32_t& nameBytes) {
  const char* p = path.c_str();
  nameBytes = 0;
  // Refused before anything changes: a path no reader would accept, what the name table
  // cannot hold and what no reader could decode.
  if (!IsCanonicalPath(path) || (rwFilterID != RWFILTER_ID_NONE && !IsFileCodec(rwFilterID)) ||
      compressedUnitSize % 4096 != 0) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  const std::string utf8 = ToUtf8(path);
  if (utf8.empty()) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  const auto deletedName = m_deletedNames.find(path);
  const bool newName = deletedName == m_deletedNames.end();
  if (utf8.size() > VFS_NAME_LENGTH_MAX_WRITE ||
      (newName && static_cast<uint64_t>(head.nameTableSize) + NameRecordSize(utf8) > UINT32_MAX) ||
      static_cast<uint64_t>(head.fdtSize) + fdtEntrySize > UINT32_MAX) {
    SetLastError(VFS_ERROR_NAME_TOO_LONG);
    return nullptr;
  }

  const std::string parentPath = GetParentPath(path);
  VFS_FDT_ENTRY_IN_MEM* parent = nullptr;
  if (!parentPath.empty()) {
    parent = FindEntry(parentPath);
    if (parent == nullptr) {
      VFSLogError("VFileSysBase::CreateFile() 创建文件%s失败，父目录不存在", p);
      SetLastError(VFS_ERROR_PARENT_MISSING);
      return nullptr;
    }
    if (!parent->IsDirectory()) {
      VFSLogError("VFileSysBase::CreateFile() 创建文件%s失败，父路径为文件", p);
      SetLastError(VFS_ERROR_PARENT_IS_FILE);
      return nullptr;
    }
  } else if (!isDirectory) {
    VFSLogError("VFileSysBase::CreateFile() 创建文件%s失败，路径为根目录", p);
    SetLastError(VFS_ERROR_IS_DIRECTORY);
    return nullptr;
  }
  if (FindEntry(path) != nullptr) {
    VFSLogError("VFileSysBase::CreateFile 创建文件%s失败，文件已经存在", p);
    SetLastError(VFS_ERROR_ALREADY_EXISTS);
    return nullptr;
  }

  auto entry = std::make_unique<VFS_FDT_ENTRY_IN_MEM>();
  entry->attributes = isDirectory        ? VFS_ATTRIBUTE_DIRECTORY
                      : rwFilterID == 0 ? VFS_ATTRIBUTE_PLAIN_FILE
                                        : VFS_ATTRIBUTE_COMPRESSED_FILE;
  entry->nameIndex = newName ? GetNameCount() : deletedName->second;
  entry->rwFilterID = static_cast<uint8_t>(rwFilterID);
  entry->compressedUnitSize = compressedUnitSize;
  VFS_FDT_ENTRY_IN_MEM* created = entry.get();
  if (newName) {
    m_nameTable.push_back(NameTableEntry{path, std::move(entry)});
    nameBytes = NameRecordSize(utf8);
  } else {
    m_deletedNames.erase(deletedName);
    m_nameTable[created->nameIndex].entry = std::move(entry);
  }
  const std::string& name = m_nameTable[created->nameIndex].name;
  m_vfsFDT.emplace(name, created);
  m_pathIndex.emplace(name, created);
  LinkEntry(created, parent);
  return created;
}

VFS_FDT_ENTRY_IN_MEM* FileTable::FindDeletable(const std::string& path) {
  if (path.empty()) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  if (path == "\\") {
    VFSLogError("VFileSysBase::DeleteFile() 不能删除根目录");
    SetLastError(VFS_ERROR_DELETE_ROOT);
    return nullptr;
  }
  const std::string parentPath = GetParentPath(path);
  if (parentPath.empty() || FindEntry(parentPath) == nullptr) {
    VFSLogError("VFileSysBase::DeleteFile() 删除文件%s失败，查找父目录%s失败", path.c_str(), parentPath.c_str());
    SetLastError(VFS_ERROR_NOT_FOUND);
    return nullptr;
  }
  VFS_FDT_ENTRY_IN_MEM* entry = GetEntry(path);
  if (entry == nullptr) return nullptr;
  if (entry->firstChild != nullptr) {
    VFSLogError("VFileSysBase::DeleteFile() 删除目录%s失败，目录不为空", path.c_str());
    SetLastError(VFS_ERROR_DIRECTORY_NOT_EMPTY);
    return nullptr;
  }
  if (entry->parent == nullptr) {  // the root under another spelling
    VFSLogError("VFileSysBase::DeleteFile() 不能删除根目录");
    SetLastError(VFS_ERROR_DELETE_ROOT);
    return nullptr;
  }
  return entry;
}

void FileTable::Unlink(VFS_FDT_ENTRY_IN_MEM* entry) {
  VFS_FDT_ENTRY_IN_MEM* parent = entry->parent;
  if (entry->prevSibling != nullptr)
    entry->prevSibling->nextSibling = entry->nextSibling;
  else
    parent->firstChild = entry->nextSibling;
  if (entry->nextSibling != nullptr)
    entry->nextSibling->prevSibling = entry->prevSibling;
  else
    parent->lastChild = entry->prevSibling;

  NameTableEntry& name = m_nameTable[entry->nameIndex];
  m_vfsFDT.erase(std::string_view(name.name));
  m_pathIndex.erase(std::string_view(name.name));
  m_deletedNames.emplace(name.name, entry->nameIndex);
  name.entry.reset();
}

// ---- Save ----------------------------------------------------------------------------------

bool FileTable::EncodeFDT(IRWFilter& aes, std::vector<uint8_t>& fdt) const {
  fdt.reserve(m_vfsFDT.size() * fdtEntrySize);
  Buffer cipher;
  for (const auto& [path, entry] : m_vfsFDT) {
    VFS_FDT_ENTRY fields;
    fields.nameIndex = entry->nameIndex;
    fields.fileSize = entry->fileSize;
    fields.savedSize = entry->savedSize;
    fields.attributes = entry->attributes;
    fields.firstBlockOffset = entry->firstBlockOffset;
    fields.rwFilterID = entry->rwFilterID;
    fields.compressedUnitSize = entry->compressedUnitSize;
    uint8_t plain[VFS_FDT_ENTRY_SIZE];
    EncodeFdtEntry(fields, plain);
    if (!aes.Encode(plain, sizeof plain, cipher) ||
        !AppendFdtRecord(Crc32(plain, sizeof plain), cipher.GetData(), cipher.GetDataSize(), fdt))
      return false;
  }
  return true;
}

bool FileTable::EncodeNameTable(const std::vector<uint8_t>& loaded, std::vector<uint8_t>& names) const {
  names = loaded;
  for (size_t i = m_loadedNameCount; i < m_nameTable.size(); ++i)
    if (!AppendNameRecord(ToUtf8(m_nameTable[i].name), names)) return false;
  return true;
}

}  // namespace kyrrel
