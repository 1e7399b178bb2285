// VFileSysBase: loading a package and reading it.
#include "vfilesysbase.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "config.h"
#include "crc_vfs.h"
#include "packagehead.h"
#include "port/file.h"
#include "rwfiltermgr.h"
#include "vfs_def.h"
#include "windowsio.h"

namespace kyrrel {

VFileSysBase::VFileSysBase() : m_io(std::make_unique<WindowsIO>()) {}

VFileSysBase::~VFileSysBase() {
  if (m_loaded) Unload();
  Cleanup(false);
}

// ---- Load ------------------------------------------------------------------------------

bool VFileSysBase::Load(RWFilterMgr* rwFilterMgr, const std::string& path, uint32_t& fileCount, const char* key,
                        uint32_t keySize, bool readOnly) {
  assert(!m_loaded && rwFilterMgr != nullptr && !path.empty() && key != nullptr && keySize != 0);
  const char* p = path.c_str();
  m_rwFilterMgr = rwFilterMgr;
  m_vfsFilePath = path;
  fileCount = 0;
  m_io = MakePackageIO(path);
  m_backup.SetPackage(path);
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

  // 2. A package left dirty by a writer that did not finish is put back from its backup;
  // one whose writer is still at work is in use, not damaged.
  if (head.dirtyFlag == 1) {
    if (!inZip && port::IsOpenForWriting(path.c_str())) {
      VFSLogError("VFileSysBase::Load() 打开文件%s失败，终止加载VFS文件", p);
      SetLastError(VFS_ERROR_OPEN_FILE);
      Cleanup(false);
      return false;
    }
    if (inZip) {
      VFSLogTrace("VFileSysBase::Load() ZIP中的VFS文件: %s已损坏且不能修复", p);
      SetLastError(VFS_ERROR_DAMAGED);
      Cleanup(false);
      return false;
    }
    VFSLogTrace("VFileSysBase::Load() VFS包%s已损坏，开始修复", p);
    if (!m_backup.Repair()) {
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
  m_chains.Attach(m_io.get(), m_file, &m_vfsHead, &m_fileLength);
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
    if (!m_table.ParseNameTable(m_loadedNameTable.data(), m_vfsHead.nameTableSize)) {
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
    if (!m_table.ParseFDT(*m_rwFilterMgr, m_loadedFdt.data(), m_vfsHead.fdtSize)) {
      VFSLogError("VFileSysBase::Load() 解析FDT失败");
      Cleanup(false);
      return false;
    }
  }
  if (m_vfsHead.fblFirstBlockOffset != 0) {
    std::vector<VFS_DATA_BLOCK_INFO> blocks;
    if (!m_chains.ReadChain(m_vfsHead.fblFirstBlockOffset, 0, blocks)) {
      VFSLogError("VFileSysBase::Load() 读取FBL失败");
      Cleanup(false);
      return false;
    }
    m_freeList.Assign(blocks);
  }

  // A writer allocates from the free list: a block that a file also uses would be
  // overwritten by the next write.
  if (!readOnly && !CheckBlocksDisjoint()) {
    VFSLogError("VFileSysBase::Load() 数据块被多个文件或空闲块链共用，VFS文件%s已损坏", p);
    Cleanup(false);
    return false;
  }

  if (readOnly) {
    // Only a writer needs the loaded bytes again (for the backup and the save).
    std::vector<uint8_t>().swap(m_loadedNameTable);
  } else if (!m_backup.Write(m_vfsHead, m_loadedFdt, m_loadedNameTable, m_freeList.Free())) {
    VFSLogError("VFileSysBase::Load() 备份VFS到临时文件失败");
    Cleanup(true);
    return false;
  }
  std::vector<uint8_t>().swap(m_loadedFdt);
  m_table.FinishLoad(!readOnly);
  if (!readOnly) {
    // Only now, after the backup kept the list as it is on disk: a repair writes the
    // heads of those blocks back. The freed blocks of one switch's files lie side by
    // side; joined, they hold the next files whole instead of in chains of pieces.
    m_freeList.MergeNeighbours(m_vfsHead.sectorSize);
  }

  fileCount = GetNameCount();
  m_modified = false;
  m_loaded = true;
  return true;
}

// One pass over the block map: the blocks of every file chain (as far as its stored
// bytes reach) and of the free list, sorted by offset, must not share a sector. A chain
// that cannot be walked fails with its own code; an overlap with 22.
bool VFileSysBase::CheckBlocksDisjoint() {
  std::vector<VFS_DATA_BLOCK_INFO> blocks = m_freeList.Free();
  std::vector<VFS_DATA_BLOCK_INFO> chain;
  for (const auto& [path, entry] : m_table.GetEntries()) {
    if (entry->firstBlockOffset == 0) continue;
    if (!m_chains.ReadChain(entry->firstBlockOffset, entry->savedSize, chain)) return false;
    blocks.insert(blocks.end(), chain.begin(), chain.end());
  }
  std::sort(blocks.begin(), blocks.end(),
            [](const VFS_DATA_BLOCK_INFO& a, const VFS_DATA_BLOCK_INFO& b) { return a.offset < b.offset; });
  for (size_t i = 1; i < blocks.size(); ++i) {
    const uint64_t previousEnd =
        blocks[i - 1].offset + static_cast<uint64_t>(blocks[i - 1].sectorCount) * m_vfsHead.sectorSize;
    if (previousEnd > blocks[i].offset) {
      SetLastError(VFS_ERROR_BAD_BLOCK_TAG);
      return false;
    }
  }
  return true;
}

// ---- Stored bytes --------------------------------------------------------------------------

bool VFileSysBase::ReadStored(const VFS_FDT_ENTRY_IN_MEM& entry, uint32_t offset, uint32_t size, uint8_t* buffer) {
  if (!FlushGathered()) return false;
  return m_chains.ReadStored(entry.nameIndex, entry.firstBlockOffset, entry.savedSize, offset, size, buffer);
}

bool VFileSysBase::LocateStored(const VFS_FDT_ENTRY_IN_MEM& entry, std::vector<StoredExtent>& extents) {
  extents.clear();
  std::vector<VFS_DATA_BLOCK_INFO> blocks;
  if (!FlushGathered() || !m_chains.ReadChain(entry.firstBlockOffset, entry.savedSize, blocks)) return false;
  uint32_t left = entry.savedSize;
  for (const VFS_DATA_BLOCK_INFO& block : blocks) {
    if (left == 0) break;
    const auto size =
        static_cast<uint32_t>(std::min<uint64_t>(left, BlockPayloadCapacity(block.sectorCount, m_vfsHead.sectorSize)));
    if (size == 0) continue;
    extents.push_back({block.offset + VFS_DATA_BLOCK_HEAD_SIZE, size});
    left -= size;
  }
  if (left != 0) {
    SetLastError(VFS_ERROR_READ);
    return false;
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

uint64_t VFileSysBase::GetDataAreaSize() const { return m_vfsHead.fdtOffset - m_vfsHead.dataStartOffset; }

bool VFileSysBase::GetVFSInfo(VFS_INFO& info) const {
  FillVfsInfo(m_vfsHead, m_freeList.PayloadBytes(m_vfsHead.sectorSize), info);
  return true;
}

bool VFileSysBase::GetVFSInfoFromFile(const std::string& path, VFS_INFO& info) {
  const uint32_t errorOnEntry = GetLastError();
  std::unique_ptr<VFS_IO> io = MakePackageIO(path);
  std::memset(&info, 0, sizeof info);

  VFS_HEAD head;
  uint64_t length = 0;
  if (ReadHeadFromPath(*io, path, head, &length) && CheckHead(head) && CheckLayout(head, length)) {
    bool ok = true;
    std::vector<VFS_DATA_BLOCK_INFO> blocks;
    if (head.fblFirstBlockOffset != 0) {
      IOHandle file = io->OpenFile(path, true, false, kOpenExisting);
      ChainReader chains;
      chains.Attach(io.get(), file, &head, &length);
      ok = file != nullptr && chains.ReadChain(head.fblFirstBlockOffset, 0, blocks);
      if (file != nullptr) {
        LastErrorKeeper keep;
        io->CloseFile(file);
      }
    }
    if (ok) {
      FreeBlockList freeList;
      freeList.Assign(blocks);
      FillVfsInfo(head, freeList.PayloadBytes(head.sectorSize), info);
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
  FillVfsInfo(headV1, info);
  SetLastError(errorOnEntry);
  return true;
}

bool VFileSysBase::CheckKey(const std::string& path, const char* key, uint32_t keySize) {
  LastErrorKeeper keep;
  std::unique_ptr<VFS_IO> io = MakePackageIO(path);
  VFS_HEAD head;
  if (key == nullptr || keySize == 0 || !ReadHeadFromPath(*io, path, head, nullptr)) return false;
  return std::memcmp(KeyHashOf(key, keySize).data(), head.keyHash, sizeof head.keyHash) == 0;
}

void VFileSysBase::Cleanup(bool deleteBackup) {
  LastErrorKeeper keep;  // a clean-up after a failure keeps that failure's code
  m_loaded = false;
  m_vfsHead = VFS_HEAD{};
  m_table.Clear();
  m_freeList.Clear();
  std::vector<uint8_t>().swap(m_loadedNameTable);
  std::vector<uint8_t>().swap(m_loadedFdt);
  m_chains.Detach();
  m_earlyFlush.reset();  // its thread may be flushing the file
  m_gathered.clear();
  m_gatheredDone = 0;
  m_gatherFailed = false;
  if (m_file != nullptr) {
    m_io->CloseFile(m_file);
    m_file = nullptr;
  }
  if (deleteBackup)
    m_backup.Discard();
  else
    m_backup.Keep();
  m_io = std::make_unique<WindowsIO>();
  m_rwFilterMgr = nullptr;
  m_modified = false;
  m_dirtyFlagWritten = false;
  m_readOnly = true;
  m_fileLength = 0;
}

}  // namespace kyrrel
