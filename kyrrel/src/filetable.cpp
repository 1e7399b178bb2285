// FileTable: parsing the tables of a loaded package, linking its tree, lookups.
#include "filetable.h"

#include <algorithm>
#include <cstring>

#include "crc_vfs.h"
#include "rwfilter.h"
#include "rwfiltermgr.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// ---- Load ------------------------------------------------------------------------------

bool FileTable::ParseNameTable(const uint8_t* data, uint32_t size) {
  std::vector<std::string> names;
  if (!kyrrel::ParseNameTable(data, size, names)) return false;
  for (std::string& utf8 : names) {
    // A path names something inside the package: it starts with a backslash. Text that
    // is not UTF-8 cannot be turned into a path of the API.
    std::string name = utf8.empty() || utf8[0] != '\\' ? std::string()
                       : IsAscii(utf8)                   ? std::move(utf8)
                                                         : Utf8ToAnsi(utf8);
    if (name.empty()) {
      SetLastError(VFS_ERROR_NAME_TOO_LONG);
      return false;
    }
    m_nameTable.push_back(NameTableEntry{std::move(name), nullptr});
  }
  return true;
}

bool FileTable::ParseFDT(RWFilterMgr& rwFilterMgr, const uint8_t* data, uint32_t size) {
  IRWFilter* aes = rwFilterMgr.GetRWFilter(RWFILTER_ID_AES);
  if (aes == nullptr) {
    VFSLogError("VFileSysBase::ParseFDT() 获取AES RWFilter失败");
    return false;
  }
  m_pathIndex.reserve(m_nameTable.size());
  FdtRecordWalker walker(data, size);
  FdtRecordView record;
  Buffer plain;
  while (walker.Next(record)) {
    if (!aes->Decode(record.cipher, record.cipherSize, plain, VFS_FDT_RECORD_MAX_SIZE)) {
      VFSLogError("VFileSysBase::ParseFDT() VFS_FDT_ENTRY解密失败");
      return false;
    }
    if (Crc32(plain.GetData(), plain.GetDataSize()) != record.storedCrc) {
      VFSLogError("VFileSysBase::ParseFDT() FDT项CRC校验失败");
      SetLastError(VFS_ERROR_FDT_CRC);
      return false;
    }
    VFS_FDT_ENTRY fields;
    if (!DecodeFdtEntry(plain.GetData(), plain.GetDataSize(), fields)) {
      VFSLogError("VFileSysBase::ParseFDT() 无效的VFS_FDT_ENTRY大小");
      return false;
    }
    if (fields.nameIndex >= m_nameTable.size()) {
      VFSLogError("VFileSysBase::ParseFDT() 解析FDT失败，未在NameTable中找到项%u", fields.nameIndex);
      SetLastError(VFS_ERROR_FDT_NAME_INDEX);
      return false;
    }
    NameTableEntry& name = m_nameTable[fields.nameIndex];
    // A live path must be one the library itself would produce: anything else lists
    // children that cannot be opened, or a ".." that walks back up the tree.
    if (!IsCanonicalPath(name.name)) {
      VFSLogError("VFileSysBase::ParseFDT() 解析FDT失败，文件路径%s不规范", name.name.c_str());
      SetLastError(VFS_ERROR_NAME_TOO_LONG);
      return false;
    }
    if (name.entry != nullptr || !m_vfsFDT.emplace(name.name, nullptr).second) {
      VFSLogError("VFileSysBase::ParseFDT() 解析FDT失败，出现重名文件%s", name.name.c_str());
      SetLastError(VFS_ERROR_DUPLICATE_PATH);
      return false;
    }
    auto entry = std::make_unique<VFS_FDT_ENTRY_IN_MEM>();
    entry->nameIndex = fields.nameIndex;
    entry->fileSize = fields.fileSize;
    entry->savedSize = fields.savedSize;
    entry->attributes = fields.attributes;
    entry->firstBlockOffset = fields.firstBlockOffset;
    entry->rwFilterID = fields.rwFilterID;
    entry->compressedUnitSize = fields.compressedUnitSize;
    m_vfsFDT[name.name] = entry.get();
    m_pathIndex.emplace(name.name, entry.get());
    name.entry = std::move(entry);
  }
  if (walker.Failed()) {
    VFSLogError("VFileSysBase::ParseFDT() 无效的VFS_FDT_ENTRY大小");
    return false;
  }
  return LinkTree();
}

// Links every entry to its parent: visited in path order, each entry is appended to its
// parent's children, so children end up in path order. The parent is looked up by its
// path rather than inferred from the order, so names of any shape give a consistent
// tree; an entry whose parent has no entry, or whose parent is a file, fails the load
// as a damaged FDT (29).
bool FileTable::LinkTree() {
  for (auto& [path, entry] : m_vfsFDT) {
    const std::string parentPath = GetParentPath(path);
    if (parentPath.empty()) continue;  // the root
    VFS_FDT_ENTRY_IN_MEM* parent = FindEntry(parentPath);
    if (parent == nullptr || !parent->IsDirectory()) {
      SetLastError(VFS_ERROR_PARENT_MISSING);
      return false;
    }
    entry->parent = parent;
    entry->prevSibling = parent->lastChild;
    if (parent->lastChild != nullptr)
      parent->lastChild->nextSibling = entry;
    else
      parent->firstChild = entry;
    parent->lastChild = entry;
  }
  return true;
}

void FileTable::LinkEntry(VFS_FDT_ENTRY_IN_MEM* entry, VFS_FDT_ENTRY_IN_MEM* parent) {
  entry->parent = parent;
  if (parent == nullptr) return;
  const std::string_view name = m_nameTable[entry->nameIndex].name;
  const auto nameOf = [this](const VFS_FDT_ENTRY_IN_MEM* e) -> std::string_view {
    return m_nameTable[e->nameIndex].name;
  };
  VFS_FDT_ENTRY_IN_MEM* before = nullptr;  // the sibling the entry goes in front of; null = at the end
  if (parent->lastChild == nullptr || FilePathLess(nameOf(parent->lastChild), name)) {
    before = nullptr;
  } else if (FilePathLess(name, nameOf(parent->firstChild))) {
    before = parent->firstChild;
  } else {
    // The entry that follows in path order is the next sibling when it has the same
    // parent (a new entry has no children in between); otherwise walk the siblings.
    auto it = m_vfsFDT.find(name);
    if (it != m_vfsFDT.end() && ++it != m_vfsFDT.end() && it->second->parent == parent) {
      before = it->second;
    } else {
      before = parent->firstChild;
      while (before != nullptr && !FilePathLess(name, nameOf(before))) before = before->nextSibling;
    }
  }
  entry->nextSibling = before;
  entry->prevSibling = before != nullptr ? before->prevSibling : parent->lastChild;
  if (entry->prevSibling != nullptr)
    entry->prevSibling->nextSibling = entry;
  else
    parent->firstChild = entry;
  if (before != nullptr)
    before->prevSibling = entry;
  else
    parent->lastChild = entry;
}

void FileTable::FinishLoad(bool forWriting) {
  if (forWriting)
    for (uint32_t i = 0; i < m_nameTable.size(); ++i)
      if (m_nameTable[i].entry == nullptr) m_deletedNames.emplace(m_nameTable[i].name, i);
  m_loadedNameCount = GetNameCount();
}

void FileTable::Clear() {
  m_vfsFDT.clear();
  m_pathIndex.clear();
  m_deletedNames.clear();
  m_nameTable.clear();
  m_loadedNameCount = 0;
}

// ---- Lookups ------------------------------------------------------------------------------

VFS_FDT_ENTRY_IN_MEM* FileTable::FindEntry(std::string_view path) {
  const auto it = m_pathIndex.find(path);
  return it == m_pathIndex.end() ? nullptr : it->second;
}

VFS_FDT_ENTRY_IN_MEM* FileTable::GetEntry(std::string_view path) {
  VFS_FDT_ENTRY_IN_MEM* entry = FindEntry(path);
  if (entry == nullptr) SetLastError(VFS_ERROR_NOT_FOUND);
  return entry;
}

VFS_FDT_ENTRY_IN_MEM* FileTable::GetEntry(uint32_t nameIndex) {
  VFS_FDT_ENTRY_IN_MEM* entry = nameIndex < m_nameTable.size() ? m_nameTable[nameIndex].entry.get() : nullptr;
  if (entry == nullptr) SetLastError(VFS_ERROR_NOT_FOUND);
  return entry;
}

VFS_FDT_ENTRY_IN_MEM* FileTable::GetFileAwaitingData(std::string_view path) {
  VFS_FDT_ENTRY_IN_MEM* entry = GetEntry(path);
  if (entry == nullptr) return nullptr;
  if (entry->IsDirectory()) {
    SetLastError(VFS_ERROR_IS_DIRECTORY);
    return nullptr;
  }
  if (entry->firstBlockOffset != 0) {
    VFSLogError("VFileSysBase::WriteFile() 分配空间失败，文件已被分配空间");
    SetLastError(VFS_ERROR_FILE_HAS_DATA);
    return nullptr;
  }
  return entry;
}

const std::string* FileTable::GetName(uint32_t nameIndex) const {
  return nameIndex < m_nameTable.size() ? &m_nameTable[nameIndex].name : nullptr;
}

void FileTable::FillFileInfo(const VFS_FDT_ENTRY_IN_MEM& entry, VFileInfo* info) const {
  const std::string name = GetFileName(m_nameTable[entry.nameIndex].name);
  const size_t length = std::min(name.size(), sizeof info->name - 1);
  std::memcpy(info->name, name.data(), length);
  info->name[length] = '\0';
  info->fileSize = entry.fileSize;
  info->nameIndex = entry.nameIndex;
  info->attributes = entry.attributes;
  info->compressedUnitSize = entry.compressedUnitSize;
  info->rwFilterID = entry.rwFilterID;
}

VFSFileIterator* FileTable::FindFirstChild(std::string_view parentPath, VFileInfo& info) {
  const VFS_FDT_ENTRY_IN_MEM* parent = GetEntry(parentPath);
  if (parent == nullptr || parent->firstChild == nullptr) return nullptr;
  FillFileInfo(*parent->firstChild, &info);
  return new VFSFileIterator(parent->firstChild->nextSibling);
}

bool FileTable::FindNextChild(VFSFileIterator* iterator, VFileInfo& info) {
  if (iterator->m_next == nullptr) return false;
  FillFileInfo(*iterator->m_next, &info);
  iterator->m_next = iterator->m_next->nextSibling;
  return true;
}

}  // namespace kyrrel
