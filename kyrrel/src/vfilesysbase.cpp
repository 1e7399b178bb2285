// VFileSysBase: loading a package and reading it.
#include "vfilesysbase.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "config.h"
#include "crc_vfs.h"
#include "rwfiltermgr.h"
#include "vfs_def.h"
#include "windowsio.h"
#include "zip_io.h"

namespace kyrrel {
namespace {

// A range of stored bytes that ends within this many bytes of the start of its chain is
// read together with the first block's head: one positional read for a small file.
// Kept below the smallest pool block (128 KiB) with the head added.
constexpr uint32_t kCombinedReadLimit = 128 * 1024 - VFS_DATA_BLOCK_HEAD_SIZE;

// Up to this many blocks a chain is checked for loops by looking through the blocks it
// has; longer chains keep a hash set of visited offsets.
constexpr size_t kLinearVisitLimit = 64;

// size bytes at offset lie inside a file of length bytes (no overflow).
bool FitsIn(uint64_t offset, uint64_t size, uint64_t length) { return offset <= length && size <= length - offset; }

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Remembers the blocks of one chain walk and tells when one comes back.
class VisitedBlocks {
 public:
  // False when offset was visited before.
  bool Visit(uint64_t offset) {
    if (m_set.empty()) {
      if (std::find(m_list.begin(), m_list.end(), offset) != m_list.end()) return false;
      m_list.push_back(offset);
      if (m_list.size() > kLinearVisitLimit) m_set.insert(m_list.begin(), m_list.end());
      return true;
    }
    return m_set.insert(offset).second;
  }

 private:
  std::vector<uint64_t> m_list;
  std::unordered_set<uint64_t> m_set;
};

Md5Digest KeyHashOf(const char* key, uint32_t keySize) {
  Md5Digest digest{};
  Md5(key, keySize, digest);
  return digest;
}

bool IsDefaultKeyHash(const uint8_t keyHash[16]) {
  const Md5Digest defaultHash = KeyHashOf(DefaultKey(), kDefaultKeySize);
  return std::memcmp(keyHash, defaultHash.data(), 16) == 0;
}

uint32_t SaturatedSize(uint64_t bytes) { return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)); }

std::unique_ptr<VFS_IO> MakeIO(const std::string& path) {
  if (IsInZipFile(path)) return std::make_unique<ZIP_IO>();
  return std::make_unique<WindowsIO>();
}

}  // namespace

VFileSysBase::VFileSysBase() : m_io(std::make_unique<WindowsIO>()) {}

VFileSysBase::~VFileSysBase() {
  if (m_loaded) Unload();
  Cleanup(false);
}

// ---- Header ------------------------------------------------------------------------------

bool VFileSysBase::ReadHeadFromPath(VFS_IO& io, const std::string& path, VFS_HEAD& head, uint64_t* fileLength) {
  IOHandle file = io.OpenFile(path, true, false, kOpenExisting);
  if (file == nullptr) return false;
  uint8_t bytes[VFS_HEAD_SIZE];
  uint32_t got = 0;
  bool ok = io.ReadFileAt(file, 0, bytes, VFS_HEAD_SIZE, &got) && DecodeHead(bytes, got, head);
  if (ok && fileLength != nullptr) {
    const int64_t length = io.GetFileSize(file);
    ok = length >= 0;
    if (ok) *fileLength = static_cast<uint64_t>(length);
  }
  {
    LastErrorKeeper keep;  // a failed close of a file only read changes nothing
    io.CloseFile(file);
  }
  return ok;
}

// The layout a writer keeps, which the rest of the engine relies on: sectors of a
// non-zero multiple of 512 bytes, the data area from at least byte 156 up to the FDT,
// the name table right after the FDT, and every table and the data area inside the
// file. A header that breaks it is refused as an invalid package (16) before anything
// is allocated from its sizes.
bool VFileSysBase::CheckLayout(const VFS_HEAD& head, uint64_t fileLength) {
  const bool ok =
      head.sectorSize != 0 && head.sectorSize % 512 == 0 && head.dataStartOffset >= VFS_HEAD_SIZE &&
      head.fdtOffset >= head.dataStartOffset && head.fdtOffset <= UINT64_MAX - head.fdtSize &&
      head.nameTableOffset == head.fdtOffset + head.fdtSize &&
      (head.fdtSize == 0 || FitsIn(head.fdtOffset, head.fdtSize, fileLength)) &&
      (head.nameTableSize == 0 || FitsIn(head.nameTableOffset, head.nameTableSize, fileLength)) &&
      (head.fdtOffset == head.dataStartOffset || head.fdtOffset <= fileLength);
  if (!ok) SetLastError(VFS_ERROR_BAD_MAGIC);
  return ok;
}

// A block head must carry the tag, span at least one sector and lie inside the data
// area; anything else is a damaged block (22).
bool VFileSysBase::CheckBlockHead(const VFS_HEAD& head, uint64_t offset, const DataBlockHead& block) {
  const uint64_t bytes = static_cast<uint64_t>(block.sectorCount) * head.sectorSize;
  const bool ok = HasDataTag(block) && block.sectorCount != 0 && offset >= head.dataStartOffset &&
                  offset <= head.fdtOffset && bytes <= head.fdtOffset - offset;
  if (!ok) SetLastError(VFS_ERROR_BAD_BLOCK_TAG);
  return ok;
}

bool VFileSysBase::ReadBlockChain(VFS_IO& io, IOHandle file, const VFS_HEAD& head, uint64_t fileLength,
                                  uint64_t first, uint64_t limit, std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
  blocks.clear();
  const uint64_t dataSectors = (head.fdtOffset - head.dataStartOffset) / head.sectorSize;
  VisitedBlocks visited;
  uint64_t sectors = 0;
  uint64_t capacity = 0;
  for (uint64_t offset = first; offset != 0;) {
    if (!FitsIn(offset, VFS_DATA_BLOCK_HEAD_SIZE, fileLength)) {
      SetLastError(VFS_ERROR_READ);
      return false;
    }
    uint8_t bytes[VFS_DATA_BLOCK_HEAD_SIZE];
    uint32_t got = 0;
    DataBlockHead block;
    if (!io.ReadFileAt(file, offset, bytes, sizeof bytes, &got) || !DecodeBlockHead(bytes, got, block)) {
      SetLastError(VFS_ERROR_READ);
      return false;
    }
    if (!CheckBlockHead(head, offset, block)) return false;
    sectors += block.sectorCount;
    if (!visited.Visit(offset) || sectors > dataSectors) {
      SetLastError(VFS_ERROR_BAD_BLOCK_TAG);
      return false;
    }
    blocks.push_back({offset, block.sectorCount});
    capacity += BlockPayloadCapacity(block.sectorCount, head.sectorSize);
    if (limit != 0 && capacity >= limit) break;
    offset = block.nextBlockOffset;
  }
  return true;
}

// ---- Load ------------------------------------------------------------------------------

bool VFileSysBase::Load(RWFilterMgr* rwFilterMgr, const std::string& path, uint32_t& fileCount, const char* key,
                        uint32_t keySize, bool readOnly) {
  assert(!m_loaded && rwFilterMgr != nullptr && !path.empty() && key != nullptr && keySize != 0);
  const char* p = path.c_str();
  m_rwFilterMgr = rwFilterMgr;
  m_vfsFilePath = path;
  fileCount = 0;
  m_io = MakeIO(path);
  const bool inZip = IsInZipFile(path);

  // 1. The header must be a package header. The layout is checked here only for a clean
  // package: a dirty one may carry a half-saved header, which the repair replaces.
  VFS_HEAD head;
  uint64_t length = 0;
  if (!ReadHeadFromPath(*m_io, path, head, &length) || !CheckHead(head) ||
      (head.dirtyFlag == 0 && !CheckLayout(head, length))) {
    VFSLogError("VFileSysBase::Load() 无效的VFS文件%s，终止加载VFS文件", p);
    Cleanup(false);
    return false;
  }
  if (!readOnly && inZip) {
    VFSLogError("VFileSysBase::Load() 不能以写模式打开ZIP中的VFS: %s文件", p);
    SetLastError(VFS_ERROR_ZIP_WRITE_MODE);
    Cleanup(false);
    return false;
  }

  // 2. A package left dirty by a writer that did not finish is put back from its backup.
  if (IsDamaged(path)) {
    if (inZip) {
      VFSLogTrace("VFileSysBase::Load() ZIP中的VFS文件: %s已损坏且不能修复", p);
      SetLastError(VFS_ERROR_DAMAGED);
      Cleanup(false);
      return false;
    }
    VFSLogTrace("VFileSysBase::Load() VFS包%s已损坏，开始修复", p);
    if (!Repair()) {
      VFSLogError("VFileSysBase::Load() 修复VFS包%s失败，终止加载VFS文件", p);
      SetLastError(VFS_ERROR_DAMAGED);
      Cleanup(false);
      return false;
    }
    VFSLogTrace("VFileSysBase::Load() 修复VFS包%s成功", p);
    SetLastError(VFS_ERROR_REPAIRED);
  }

  // 3. Open for good and read the metadata.
  m_readOnly = readOnly;
  m_file = m_io->OpenFile(path, true, !readOnly, kOpenExisting);
  if (m_file == nullptr) {
    VFSLogError("VFileSysBase::Load() 打开文件%s失败，终止加载VFS文件", p);
    Cleanup(false);
    return false;
  }
  {
    uint8_t bytes[VFS_HEAD_SIZE];
    uint32_t got = 0;
    const int64_t fileLength = m_io->GetFileSize(m_file);
    if (fileLength < 0 || !m_io->ReadFileAt(m_file, 0, bytes, VFS_HEAD_SIZE, &got) ||
        !DecodeHead(bytes, got, m_vfsHead) || !CheckHead(m_vfsHead) ||
        !CheckLayout(m_vfsHead, static_cast<uint64_t>(fileLength))) {
      VFSLogError("VFileSysBase::Load() 读取VFS_HEAD失败");
      Cleanup(false);
      return false;
    }
    m_fileLength = static_cast<uint64_t>(fileLength);
  }
  if (std::memcmp(KeyHashOf(key, keySize).data(), m_vfsHead.keyHash, sizeof m_vfsHead.keyHash) != 0) {
    VFSLogError("VFileSysBase::Load() 密钥错误，打开vfs包%s失败", p);
    SetLastError(VFS_ERROR_WRONG_KEY);
    Cleanup(false);
    return false;
  }

  // The sizes were checked against the file's length, so these allocations are bounded
  // by what the file really holds.
  if (m_vfsHead.nameTableSize != 0) {
    m_loadedNameTable.resize(m_vfsHead.nameTableSize);
    uint32_t got = 0;
    if (!m_io->ReadFileAt(m_file, m_vfsHead.nameTableOffset, m_loadedNameTable.data(), m_vfsHead.nameTableSize,
                          &got) ||
        got != m_vfsHead.nameTableSize) {
      SetLastError(VFS_ERROR_READ);
      VFSLogError("VFileSysBase::Load() 读取Name Table失败");
      Cleanup(false);
      return false;
    }
    if (!ParseNameTable(m_loadedNameTable.data(), m_vfsHead.nameTableSize)) {
      VFSLogError("VFileSysBase::Load() 解析Name Table失败");
      Cleanup(false);
      return false;
    }
  }
  if (m_vfsHead.fdtSize != 0) {
    m_loadedFdt.resize(m_vfsHead.fdtSize);
    uint32_t got = 0;
    if (!m_io->ReadFileAt(m_file, m_vfsHead.fdtOffset, m_loadedFdt.data(), m_vfsHead.fdtSize, &got) ||
        got != m_vfsHead.fdtSize) {
      SetLastError(VFS_ERROR_READ);
      VFSLogError("VFileSysBase::Load() 读取FDT失败");
      Cleanup(false);
      return false;
    }
    if (!ParseFDT(m_loadedFdt.data(), m_vfsHead.fdtSize)) {
      VFSLogError("VFileSysBase::Load() 解析FDT失败");
      Cleanup(false);
      return false;
    }
  }
  if (m_vfsHead.fblFirstBlockOffset != 0) {
    std::vector<VFS_DATA_BLOCK_INFO> blocks;
    if (!ReadBlockChain(*m_io, m_file, m_vfsHead, m_fileLength, m_vfsHead.fblFirstBlockOffset, 0, blocks)) {
      VFSLogError("VFileSysBase::Load() 读取FBL失败");
      Cleanup(false);
      return false;
    }
    m_freeBlocks.assign(blocks.begin(), blocks.end());
  }

  if (readOnly) {
    // Only a writer needs the loaded bytes again (for the backup and the save).
    std::vector<uint8_t>().swap(m_loadedNameTable);
  } else if (!Backup()) {
    VFSLogError("VFileSysBase::Load() 备份VFS到临时文件失败");
    Cleanup(true);
    return false;
  }
  std::vector<uint8_t>().swap(m_loadedFdt);

  fileCount = GetNameCount();
  m_loadedNameCount = fileCount;
  m_modified = false;
  m_loaded = true;
  return true;
}

bool VFileSysBase::ParseNameTable(const uint8_t* data, uint32_t size) {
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

bool VFileSysBase::ParseFDT(const uint8_t* data, uint32_t size) {
  IRWFilter* aes = m_rwFilterMgr->GetRWFilter(kRWFilterAes);
  if (aes == nullptr) {
    VFSLogError("VFileSysBase::ParseFDT() 获取AES RWFilter失败");
    return false;
  }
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
bool VFileSysBase::LinkTree() {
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

void VFileSysBase::LinkEntry(VFS_FDT_ENTRY_IN_MEM* entry, VFS_FDT_ENTRY_IN_MEM* parent) {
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

// ---- Lookups ------------------------------------------------------------------------------

VFS_FDT_ENTRY_IN_MEM* VFileSysBase::FindEntry(std::string_view path) {
  const auto it = m_vfsFDT.find(path);
  return it == m_vfsFDT.end() ? nullptr : it->second;
}

VFS_FDT_ENTRY_IN_MEM* VFileSysBase::GetEntry(std::string_view path) {
  VFS_FDT_ENTRY_IN_MEM* entry = FindEntry(path);
  if (entry == nullptr) SetLastError(VFS_ERROR_NOT_FOUND);
  return entry;
}

VFS_FDT_ENTRY_IN_MEM* VFileSysBase::GetEntry(uint32_t nameIndex) {
  VFS_FDT_ENTRY_IN_MEM* entry = nameIndex < m_nameTable.size() ? m_nameTable[nameIndex].entry.get() : nullptr;
  if (entry == nullptr) SetLastError(VFS_ERROR_NOT_FOUND);
  return entry;
}

const std::string* VFileSysBase::GetName(uint32_t nameIndex) const {
  return nameIndex < m_nameTable.size() ? &m_nameTable[nameIndex].name : nullptr;
}

uint64_t VFileSysBase::GetDataAreaSize() const { return m_vfsHead.fdtOffset - m_vfsHead.dataStartOffset; }

void VFileSysBase::FillFileInfo(const VFS_FDT_ENTRY_IN_MEM& entry, VFileInfo* info) const {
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

VFSFileIterator* VFileSysBase::FindFirstChild(std::string_view parentPath, VFileInfo& info) {
  const VFS_FDT_ENTRY_IN_MEM* parent = GetEntry(parentPath);
  if (parent == nullptr || parent->firstChild == nullptr) return nullptr;
  FillFileInfo(*parent->firstChild, &info);
  return new VFSFileIterator(parent->firstChild->nextSibling);
}

bool VFileSysBase::FindNextChild(VFSFileIterator* iterator, VFileInfo& info) {
  if (iterator->m_next == nullptr) return false;
  FillFileInfo(*iterator->m_next, &info);
  iterator->m_next = iterator->m_next->nextSibling;
  return true;
}

// ---- Stored bytes --------------------------------------------------------------------------

void VFileSysBase::ResetChain(uint32_t nameIndex) {
  m_chain.nameIndex = nameIndex;
  m_chain.blocks.clear();
  m_chain.sectors = 0;
  m_chain.visited.clear();
  const VFS_FDT_ENTRY_IN_MEM* entry = nameIndex < m_nameTable.size() ? m_nameTable[nameIndex].entry.get() : nullptr;
  m_chain.nextOffset = entry != nullptr ? entry->firstBlockOffset : 0;
}

bool VFileSysBase::ExtendChain(uint32_t combinedSize, uint32_t* combinedGot) {
  const uint64_t offset = m_chain.nextOffset;
  if (offset == 0) {
    // The chain ends before the stored bytes do.
    VFSLogError("VFileSysBase::InternalReadFile() 读取数据块失败");
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  const uint32_t want = VFS_DATA_BLOCK_HEAD_SIZE + combinedSize;
  uint32_t got = 0;
  DataBlockHead block;
  const bool read = FitsIn(offset, VFS_DATA_BLOCK_HEAD_SIZE, m_fileLength) && m_scratch.SetBufferSize(want) &&
                    m_io->ReadFileAt(m_file, offset, m_scratch.GetData(), want, &got) &&
                    DecodeBlockHead(m_scratch.GetData(), got, block);
  if (!read && GetLastError() != VFS_ERROR_MEMORY) SetLastError(VFS_ERROR_READ);
  bool good = read && CheckBlockHead(m_vfsHead, offset, block);
  if (good) {
    // A block seen before means a loop; more sectors than the data area has means the
    // chain cannot be real.
    bool seen;
    if (m_chain.visited.empty()) {
      seen = std::any_of(m_chain.blocks.begin(), m_chain.blocks.end(),
                         [offset](const BlockSpan& span) { return span.offset == offset; });
      if (!seen && m_chain.blocks.size() >= kLinearVisitLimit) {
        for (const BlockSpan& span : m_chain.blocks) m_chain.visited.insert(span.offset);
        m_chain.visited.insert(offset);
      }
    } else {
      seen = !m_chain.visited.insert(offset).second;
    }
    m_chain.sectors += block.sectorCount;
    good = !seen && m_chain.sectors <= GetDataAreaSize() / m_vfsHead.sectorSize;
    if (!good) SetLastError(VFS_ERROR_BAD_BLOCK_TAG);
  }
  if (!good) {
    VFSLogError("VFileSysBase::InternalReadFile() 读取数据块的头部失败");
    m_chain.nameIndex = UINT32_MAX;
    return false;
  }
  const uint64_t start =
      m_chain.blocks.empty() ? 0 : m_chain.blocks.back().streamStart + m_chain.blocks.back().capacity;
  m_chain.blocks.push_back({offset, start, BlockPayloadCapacity(block.sectorCount, m_vfsHead.sectorSize)});
  m_chain.nextOffset = block.nextBlockOffset;
  if (combinedGot != nullptr) *combinedGot = got - VFS_DATA_BLOCK_HEAD_SIZE;
  return true;
}

bool VFileSysBase::ReadStored(const VFS_FDT_ENTRY_IN_MEM& entry, uint32_t offset, uint32_t size, uint8_t* buffer) {
  const uint64_t end = static_cast<uint64_t>(offset) + size;
  if (end > entry.savedSize) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  if (size == 0) return true;
  if (m_chain.nameIndex != entry.nameIndex) ResetChain(entry.nameIndex);

  uint64_t position = offset;
  if (m_chain.blocks.empty() && end <= kCombinedReadLimit) {
    uint32_t got = 0;
    if (!ExtendChain(static_cast<uint32_t>(end), &got)) return false;
    const BlockSpan& first = m_chain.blocks.front();
    const uint64_t carried = std::min<uint64_t>(end, first.capacity);  // of [0, end), in this block
    if (position < carried) {
      if (got < carried) {
        VFSLogError("VFileSysBase::InternalReadFile() 读取数据块失败");
        SetLastError(VFS_ERROR_READ);
        return false;
      }
      std::memcpy(buffer, m_scratch.GetData() + VFS_DATA_BLOCK_HEAD_SIZE + position,
                  static_cast<size_t>(carried - position));
      position = carried;
    }
  }

  // The block holding position: the last known one starting at or before it.
  auto it = std::upper_bound(m_chain.blocks.begin(), m_chain.blocks.end(), position,
                             [](uint64_t p, const BlockSpan& span) { return p < span.streamStart; });
  size_t i = it == m_chain.blocks.begin() ? 0 : static_cast<size_t>(it - m_chain.blocks.begin()) - 1;
  while (position < end) {
    if (i >= m_chain.blocks.size()) {
      if (!ExtendChain(0, nullptr)) return false;
      continue;
    }
    const BlockSpan& span = m_chain.blocks[i];
    const uint64_t spanEnd = span.streamStart + span.capacity;
    if (position >= spanEnd) {
      ++i;
      continue;
    }
    const auto n = static_cast<uint32_t>(std::min(end, spanEnd) - position);
    uint32_t got = 0;
    if (!m_io->ReadFileAt(m_file, span.offset + VFS_DATA_BLOCK_HEAD_SIZE + (position - span.streamStart),
                          buffer + (position - offset), n, &got) ||
        got != n) {
      VFSLogError("VFileSysBase::InternalReadFile() 读取数据块失败");
      SetLastError(VFS_ERROR_READ);
      return false;
    }
    position += n;
    ++i;
  }
  return true;
}

bool VFileSysBase::ReadSavedData(uint32_t nameIndex, uint32_t offset, uint32_t size, void* buffer,
                                 uint32_t& sizeRead) {
  sizeRead = 0;
  const VFS_FDT_ENTRY_IN_MEM* entry = GetEntry(nameIndex);
  if (entry == nullptr) return false;
  if (!ReadStored(*entry, offset, size, static_cast<uint8_t*>(buffer))) return false;
  sizeRead = size;
  return true;
}

// ---- Package facts ----------------------------------------------------------------------------

bool VFileSysBase::GetVFSInfo(VFS_INFO& info) const {
  std::memset(&info, 0, sizeof info);
  info.version = static_cast<uint16_t>(m_vfsHead.version);
  info.headFlags = static_cast<uint16_t>(m_vfsHead.headFlags);
  info.defaultRWFilterID = m_vfsHead.defaultRWFilterID;
  info.customKey = IsDefaultKeyHash(m_vfsHead.keyHash) ? 0 : 1;
  info.sectorSize = m_vfsHead.sectorSize;
  info.dataStartOffset = m_vfsHead.dataStartOffset;
  uint64_t freeBytes = 0;
  for (const VFS_DATA_BLOCK_INFO& block : m_freeBlocks)
    freeBytes += BlockPayloadCapacity(block.sectorCount, m_vfsHead.sectorSize);
  info.freeBytes = SaturatedSize(freeBytes);
  std::memcpy(info.uuid, m_vfsHead.uuid, sizeof info.uuid);
  return true;
}

bool VFileSysBase::GetVFSInfoFromFile(const std::string& path, VFS_INFO& info) {
  const uint32_t errorOnEntry = GetLastError();
  std::unique_ptr<VFS_IO> io = MakeIO(path);
  std::memset(&info, 0, sizeof info);

  VFS_HEAD head;
  uint64_t length = 0;
  if (ReadHeadFromPath(*io, path, head, &length) && CheckHead(head) && CheckLayout(head, length)) {
    bool ok = true;
    uint64_t freeBytes = 0;
    if (head.fblFirstBlockOffset != 0) {
      IOHandle file = io->OpenFile(path, true, false, kOpenExisting);
      std::vector<VFS_DATA_BLOCK_INFO> blocks;
      ok = file != nullptr && ReadBlockChain(*io, file, head, length, head.fblFirstBlockOffset, 0, blocks);
      for (const VFS_DATA_BLOCK_INFO& block : blocks) freeBytes += BlockPayloadCapacity(block.sectorCount, head.sectorSize);
      if (file != nullptr) {
        LastErrorKeeper keep;
        io->CloseFile(file);
      }
    }
    if (ok) {
      info.version = static_cast<uint16_t>(head.version);
      info.headFlags = static_cast<uint16_t>(head.headFlags);
      info.defaultRWFilterID = head.defaultRWFilterID;
      info.customKey = IsDefaultKeyHash(head.keyHash) ? 0 : 1;
      info.sectorSize = head.sectorSize;
      info.dataStartOffset = head.dataStartOffset;
      info.freeBytes = SaturatedSize(freeBytes);
      std::memcpy(info.uuid, head.uuid, sizeof info.uuid);
      SetLastError(errorOnEntry);
      return true;
    }
  }

  // Version 1.
  IOHandle file = io->OpenFile(path, true, false, kOpenExisting);
  if (file == nullptr) return false;
  uint8_t bytes[VFS_HEAD_SIZE];
  uint32_t got = 0;
  VFS_HEAD_V1 headV1;
  const bool ok = io->ReadFileAt(file, 0, bytes, VFS_HEAD_SIZE, &got) && DecodeHeadV1(bytes, got, headV1) &&
                  CheckHeadV1(headV1);
  {
    LastErrorKeeper keep;
    io->CloseFile(file);
  }
  if (!ok) return false;
  std::memset(&info, 0, sizeof info);
  info.version = 0;
  info.headFlags = static_cast<uint16_t>(headV1.legacy_codec);
  info.defaultRWFilterID = headV1.compress_type == 0 ? 1 : headV1.compress_type == 1 ? 2 : 0;
  info.customKey = headV1.fdt_rwfilter_id == 2 ? 1 : 0;
  info.sectorSize = headV1.sector_size;
  info.dataStartOffset = VFS_HEAD_SIZE;
  info.freeBytes = SaturatedSize(static_cast<uint64_t>(headV1.free_sector_count) * headV1.sector_size);
  SetLastError(errorOnEntry);
  return true;
}

bool VFileSysBase::CheckKey(const std::string& path, const char* key, uint32_t keySize) {
  LastErrorKeeper keep;
  std::unique_ptr<VFS_IO> io = MakeIO(path);
  VFS_HEAD head;
  if (key == nullptr || keySize == 0 || !ReadHeadFromPath(*io, path, head, nullptr)) return false;
  return std::memcmp(KeyHashOf(key, keySize).data(), head.keyHash, sizeof head.keyHash) == 0;
}

}  // namespace kyrrel
