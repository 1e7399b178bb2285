// VFileSysBase: new packages, changes to a package loaded for writing, allocation of
// data blocks, the save at unload.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

#include "codectable.h"
#include "crc_vfs.h"
#include "port/file.h"
#include "port/uuid.h"
#include "rwfiltermgr.h"
#include "vfilesysbase.h"
#include "vfs_def.h"
#include "windowsio.h"

namespace kyrrel {
namespace {

// The largest file offset the IO layer can seek to.
constexpr uint64_t kMaxFileOffset = static_cast<uint64_t>(INT64_MAX);

// Blocks whose payload is up to this size are gathered with their neighbours (copied
// behind their heads); larger ones are written in place after their head: copying
// megabytes costs more than the second write.
constexpr uint32_t kGatheredBlockLimit = 1024 * 1024;
// Gathered bytes are written once they reach this size.
constexpr size_t kGatherLimit = 4 * 1024 * 1024;

void EncodeDataBlockHead(uint32_t sectorCount, uint64_t next, uint8_t out[VFS_DATA_BLOCK_HEAD_SIZE]) {
  DataBlockHead head;
  std::memcpy(head.tag, VFS_DATA_TAG, sizeof head.tag);
  head.sectorCount = sectorCount;
  head.nextBlockOffset = next;
  EncodeBlockHead(head, out);
}

}  // namespace

// ---- A new package ----------------------------------------------------------------------------

bool VFileSysBase::Create(const std::string& path, const VFS_CREATE_INFO& info) {
  const char* p = path.c_str();
  if (path.empty() || IsRelativePath(path) || IsInZipFile(path) || info.sectorSize == 0 ||
      info.sectorSize % 512 != 0 || info.dataStartOffset < VFS_HEAD_SIZE ||
      (info.defaultRWFilterID != RWFILTER_ID_NONE && !IsFileCodec(info.defaultRWFilterID)) ||
      info.keySize == 0 || info.keySize > sizeof info.key) {
    VFSLogError("VFileSysBase::Create() 参数错误");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  if (PathExists(path)) {
    VFSLogError("VFileSysBase::Create() 创建VFS包失败。%s已存在", p);
    SetLastError(VFS_ERROR_ALREADY_EXISTS);
    return false;
  }
  const std::string parent = GetParentPath(path);
  if (parent.empty()) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  if (!CreatePath(parent, true)) {
    VFSLogError("VFileSysBase::Create() 创建VFS包失败。%s父目录创建失败", parent.c_str());
    SetLastError(VFS_ERROR_CREATE_FILE);
    return false;
  }

  VFS_HEAD head;
  std::memcpy(head.magic, VFS_MAGIC, sizeof head.magic);
  head.version = 2;
  head.sectorSize = info.sectorSize;
  head.headFlags = 0;
  head.dataStartOffset = info.dataStartOffset;
  head.fblFirstBlockOffset = 0;
  head.fdtOffset = info.dataStartOffset;
  head.fdtSize = 0;
  head.nameTableOffset = info.dataStartOffset;
  head.nameTableSize = 0;
  head.defaultRWFilterID = info.defaultRWFilterID;
  Md5Digest keyHash{};
  Md5(info.key, info.keySize, keyHash);
  std::memcpy(head.keyHash, keyHash.data(), sizeof head.keyHash);
  const std::optional<port::Uuid> uuid = port::CreateUuid();
  if (!uuid) {
    VFSLogError("VFileSysBase::Create() 创建VFS包失败。创建UUID失败");
    SetLastError(VFS_ERROR_CREATE_UUID);
    return false;
  }
  std::memcpy(head.uuid, uuid->data(), sizeof head.uuid);
  head.dirtyFlag = 0;

  WindowsIO io;
  IOHandle file = io.OpenFile(path, false, true, kCreateNew);
  if (file == nullptr) {
    VFSLogError("VFileSysBase::Create() 创建%s文件失败", p);
    return false;
  }
  uint8_t bytes[VFS_HEAD_SIZE];
  EncodeHead(head, bytes);
  uint32_t written = 0;
  bool ok = io.WriteFile(file, bytes, VFS_HEAD_SIZE, &written);
  if (ok && written != VFS_HEAD_SIZE) {
    SetLastError(VFS_ERROR_WRITE);
    ok = false;
  }
  if (!io.CloseFile(file)) ok = false;
  if (!ok) {
    // The file is this call's own (it did not exist before): a header cut short would
    // neither load nor let the package be created again.
    LastErrorKeeper keep;
    port::RemoveFile(path.c_str());
  }
  return ok;
}

// ---- Entries --------------------------------------------------------------------------------

bool VFileSysBase::CreateFile(const std::string& path, bool isDirectory, uint32_t rwFilterID,
                              uint32_t compressedUnitSize) {
  assert(m_loaded);
  if (m_readOnly) {
    SetLastError(VFS_ERROR_READ_ONLY);
    return false;
  }
  uint32_t nameBytes = 0;
  if (m_table.CreateEntry(path, isDirectory, rwFilterID, compressedUnitSize, m_vfsHead, nameBytes) == nullptr)
    return false;
  m_vfsHead.nameTableSize += nameBytes;
  m_vfsHead.fdtSize += fdtEntrySize;
  m_vfsHead.nameTableOffset += fdtEntrySize;
  m_modified = true;
  return true;
}

bool VFileSysBase::DeleteFile(const std::string& path) {
  assert(m_loaded);
  if (m_readOnly) {
    SetLastError(VFS_ERROR_READ_ONLY);
    return false;
  }
  VFS_FDT_ENTRY_IN_MEM* entry = m_table.FindDeletable(path);
  if (entry == nullptr) return false;

  // The data blocks become free only at the save, so the data that the backup's
  // metadata describes stays intact until then.
  if (entry->firstBlockOffset != 0) {
    std::vector<VFS_DATA_BLOCK_INFO> blocks;
    if (!FlushGathered() || !m_chains.ReadChain(entry->firstBlockOffset, entry->savedSize, blocks)) return false;
    m_freeList.FreeLater(blocks);
  }
  m_vfsHead.fdtSize = m_vfsHead.fdtSize >= fdtEntrySize ? m_vfsHead.fdtSize - fdtEntrySize : 0;
  m_vfsHead.nameTableOffset = m_vfsHead.fdtOffset + m_vfsHead.fdtSize;

  m_chains.Forget(entry->nameIndex);
  m_table.Unlink(entry);
  m_modified = true;
  return true;
}

void VFileSysBase::SetKeyHash(const Md5Digest& keyHash) {
  std::memcpy(m_vfsHead.keyHash, keyHash.data(), sizeof m_vfsHead.keyHash);
  m_modified = true;
}

// ---- File data ----------------------------------------------------------------------------

void VFileSysBase::AllocateAtEnd(uint64_t rest, std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
  const uint64_t k = SectorsForPayload(rest, m_vfsHead.sectorSize);
  blocks.push_back({m_vfsHead.fdtOffset, static_cast<uint32_t>(k)});
  m_vfsHead.fdtOffset += k * m_vfsHead.sectorSize;
  m_vfsHead.nameTableOffset += k * m_vfsHead.sectorSize;
}

bool VFileSysBase::WriteAt(uint64_t offset, const void* data, uint32_t size) {
  if (!m_io->WriteFileAt(m_file, offset, data, size)) return false;
  m_fileLength = std::max(m_fileLength, offset + size);
  return true;
}

bool VFileSysBase::EnsureDirtyFlag() {
  if (m_dirtyFlagWritten) return true;
  // Set only once the flag is surely on disk: a failed attempt is repeated before the
  // next write.
  if (!SetDirtyFlag(*m_io, m_file, 1)) return false;
  m_dirtyFlagWritten = true;
  if (m_earlyFlush == nullptr) m_earlyFlush = std::make_unique<EarlyFlusher>(*m_io, m_file);
  return true;
}

void VFileSysBase::StartWriteback(uint64_t offset, uint64_t size) {
  m_io->StartWriteback(m_file, offset, size);
  if (m_earlyFlush != nullptr) m_earlyFlush->Written(size);
}

bool VFileSysBase::FinishEarlyFlush() {
  if (m_earlyFlush == nullptr || m_earlyFlush->Finish()) return true;
  VFSLogError("VFileSysBase::Unload() 写入VFS包%s的数据未能到达磁盘", m_vfsFilePath.c_str());
  SetLastError(VFS_ERROR_FLUSH);
  return false;
}

bool VFileSysBase::WriteBlocks(const std::vector<VFS_DATA_BLOCK_INFO>& blocks, const uint8_t* bytes, uint32_t size) {
  return FillBlocks(blocks, size, [&](const VFS_DATA_BLOCK_INFO& block, const uint8_t* head, uint32_t at, uint32_t n) {
    if (n <= kGatheredBlockLimit) {
      uint8_t* payload = GatherSpace(block, head, n);
      if (payload == nullptr) return false;
      std::memcpy(payload, bytes + at, n);
      return true;
    }
    // Large payloads go out in place, after what was gathered before them.
    if (!FlushGathered() || !WriteAt(block.offset, head, VFS_DATA_BLOCK_HEAD_SIZE) ||
        !WriteAt(block.offset + VFS_DATA_BLOCK_HEAD_SIZE, bytes + at, n))
      return false;
    StartWriteback(block.offset, VFS_DATA_BLOCK_HEAD_SIZE + uint64_t{n});
    return true;
  });
}

bool VFileSysBase::GatherStored(const std::vector<VFS_DATA_BLOCK_INFO>& blocks, VFileSysBase& source,
                                const VFS_FDT_ENTRY_IN_MEM& entry, bool& sourceFailed) {
  return FillBlocks(blocks, entry.savedSize,
                    [&](const VFS_DATA_BLOCK_INFO& block, const uint8_t* head, uint32_t at, uint32_t n) {
                      uint8_t* payload = GatherSpace(block, head, n);
                      if (payload == nullptr) return false;
                      sourceFailed = !source.ReadStored(entry, at, n, payload);
                      // The block is freed but its gathered bytes still go out: never
                      // whatever the buffer's memory held before.
                      if (sourceFailed) std::memset(payload, 0, n);
                      return !sourceFailed;
                    });
}

bool VFileSysBase::FillBlocks(const std::vector<VFS_DATA_BLOCK_INFO>& blocks, uint32_t size, const BlockFiller& fill) {
  if (!EnsureDirtyFlag()) return false;
  uint32_t written = 0;
  for (size_t i = 0; i < blocks.size() && written < size; ++i) {
    const VFS_DATA_BLOCK_INFO& block = blocks[i];
    const auto n = static_cast<uint32_t>(
        std::min<uint64_t>(size - written, BlockPayloadCapacity(block.sectorCount, m_vfsHead.sectorSize)));
    uint8_t head[VFS_DATA_BLOCK_HEAD_SIZE];
    EncodeDataBlockHead(block.sectorCount, i + 1 < blocks.size() ? blocks[i + 1].offset : 0, head);
    if (!fill(block, head, written, n)) return false;
    written += n;
  }
  m_gatheredDone = m_gathered.size();
  return written == size;
}

uint8_t* VFileSysBase::GatherSpace(const VFS_DATA_BLOCK_INFO& block, const uint8_t* head, uint32_t payloadSize) {
  // A block is gathered whole, its unused tail as zeros, so that the next block (which
  // starts where it ends) continues the same write.
  const uint64_t blockBytes = static_cast<uint64_t>(block.sectorCount) * m_vfsHead.sectorSize;
  if (!m_gathered.empty() &&
      (block.offset != m_gatheredOffset + m_gathered.size() || m_gathered.size() >= kGatherLimit) && !FlushGathered())
    return nullptr;
  if (m_gathered.empty()) m_gatheredOffset = block.offset;
  const size_t at = m_gathered.size();
  m_gathered.resize(at + blockBytes);
  uint8_t* bytes = m_gathered.data() + at;
  std::memcpy(bytes, head, VFS_DATA_BLOCK_HEAD_SIZE);
  std::memset(bytes + VFS_DATA_BLOCK_HEAD_SIZE + payloadSize, 0, blockBytes - VFS_DATA_BLOCK_HEAD_SIZE - payloadSize);
  return bytes + VFS_DATA_BLOCK_HEAD_SIZE;
}

bool VFileSysBase::FlushGathered() {
  if (m_gathered.empty()) return true;
  const bool ok = WriteAt(m_gatheredOffset, m_gathered.data(), static_cast<uint32_t>(m_gathered.size()));
  if (ok) StartWriteback(m_gatheredOffset, m_gathered.size());
  // Bytes of the write in progress fail that write; bytes of writes that already
  // reported success fail the save.
  if (!ok && m_gatheredDone != 0) m_gatherFailed = true;
  m_gathered.clear();
  m_gatheredDone = 0;
  return ok;
}

bool VFileSysBase::WriteFile(const std::string& path, const uint8_t* storedBytes, uint32_t storedSize,
                             uint32_t fileSize) {
  if (storedBytes == nullptr) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  return StoreFile(path, storedSize, fileSize, [&](const std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
    return WriteBlocks(blocks, storedBytes, storedSize);
  });
}

bool VFileSysBase::CopyStoredFile(const std::string& path, VFileSysBase& source, const VFS_FDT_ENTRY_IN_MEM& entry,
                                  uint32_t fileSize, bool& sourceFailed) {
  sourceFailed = false;
  const uint32_t storedSize = entry.savedSize;
  if (storedSize > kGatheredBlockLimit) {
    std::vector<StoredExtent> extents;
    if (!source.LocateStored(entry, extents)) {
      sourceFailed = true;
      return false;
    }
    return StoreFile(path, storedSize, fileSize, [&](const std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
      return CopyBlocks(blocks, source, extents);
    });
  }
  if (&source == this) {  // its reads would write out the gathered bytes half filled
    std::vector<uint8_t> bytes(storedSize);
    sourceFailed = !ReadStored(entry, 0, storedSize, bytes.data());
    return !sourceFailed && WriteFile(path, bytes.data(), storedSize, fileSize);
  }
  // Small files are read straight into the gathered block bytes (with the first block
  // head of their source chain in the same read) and written with their neighbours.
  return StoreFile(path, storedSize, fileSize, [&](const std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
    return GatherStored(blocks, source, entry, sourceFailed);
  });
}

bool VFileSysBase::StoreFile(const std::string& path, uint32_t storedSize, uint32_t fileSize,
                             const BlockWriter& writeBlocks) {
  assert(m_loaded);
  if (m_readOnly) {
    SetLastError(VFS_ERROR_READ_ONLY);
    return false;
  }
  if (storedSize == 0 || fileSize == 0) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  VFS_FDT_ENTRY_IN_MEM* entry = GetFileAwaitingData(path);
  if (entry == nullptr) return false;
  // Room for the worst case (everything appended) must exist below the largest offset.
  const uint64_t appended = SectorsForPayload(storedSize, m_vfsHead.sectorSize) * m_vfsHead.sectorSize;
  if (m_vfsHead.fdtOffset > kMaxFileOffset - appended) {
    SetLastError(VFS_ERROR_WRITE);
    return false;
  }

  std::vector<VFS_DATA_BLOCK_INFO> blocks;
  uint64_t got = 0;
  m_freeList.Allocate(storedSize, m_vfsHead.sectorSize, blocks, got);
  m_vfsHead.fblFirstBlockOffset = m_freeList.FirstOffset();
  if (got < storedSize) AllocateAtEnd(storedSize - got, blocks);
  m_chains.Forget(entry->nameIndex);

  if (!writeBlocks(blocks)) {
    VFSLogError("VFileSysBase::WriteFile() 写数据失败");
    // The blocks are taken from the free list and the data area already; they become
    // free again at the save instead of being lost to the package.
    const uint32_t error = GetLastError();
    m_freeList.FreeLater(blocks);
    m_modified = true;
    SetLastError(error);
    return false;
  }
  entry->firstBlockOffset = blocks.front().offset;
  entry->savedSize = storedSize;
  entry->fileSize = fileSize;
  m_modified = true;
  return true;
}

bool VFileSysBase::CopyBlocks(const std::vector<VFS_DATA_BLOCK_INFO>& blocks, VFileSysBase& source,
                              const std::vector<StoredExtent>& extents) {
  // The gathered bytes go first: their zero tails must not land on copied bytes later.
  if (!EnsureDirtyFlag() || !FlushGathered() || !source.FlushGathered()) return false;
  size_t extent = 0;
  uint32_t extentDone = 0;
  for (size_t i = 0; i < blocks.size() && extent < extents.size(); ++i) {
    const VFS_DATA_BLOCK_INFO& block = blocks[i];
    uint8_t head[VFS_DATA_BLOCK_HEAD_SIZE];
    EncodeDataBlockHead(block.sectorCount, i + 1 < blocks.size() ? blocks[i + 1].offset : 0, head);
    if (!WriteAt(block.offset, head, sizeof head)) return false;
    uint64_t room = BlockPayloadCapacity(block.sectorCount, m_vfsHead.sectorSize);
    uint64_t at = block.offset + sizeof head;
    while (room != 0 && extent < extents.size()) {
      const auto size = static_cast<uint32_t>(std::min<uint64_t>(room, extents[extent].size - extentDone));
      if (!m_io->CopyRangeFrom(*source.m_io, source.m_file, extents[extent].offset + extentDone, m_file, at, size))
        return false;
      at += size;
      m_fileLength = std::max(m_fileLength, at);
      room -= size;
      extentDone += size;
      if (extentDone == extents[extent].size) {
        ++extent;
        extentDone = 0;
      }
    }
    StartWriteback(block.offset, at - block.offset);
  }
  if (extent != extents.size()) {  // the blocks cannot hold the bytes: allocation went wrong
    SetLastError(VFS_ERROR_WRITE);
    return false;
  }
  return true;
}


// ---- Save ----------------------------------------------------------------------------------

bool VFileSysBase::Save() {
  if (!EnsureDirtyFlag() || !FlushGathered()) return false;
  if (m_gatherFailed) {  // a file names blocks whose bytes never reached the package
    SetLastError(VFS_ERROR_WRITE);
    return false;
  }
  m_freeList.ReleasePending();
  m_vfsHead.fblFirstBlockOffset = m_freeList.FirstOffset();

  // The tables are encoded before anything is written, so that the header carries their
  // real sizes: one 55-byte record per live entry in path order, and the name table as
  // loaded followed by the names added since.
  IRWFilter* aes = m_rwFilterMgr->GetRWFilter(RWFILTER_ID_AES);
  if (aes == nullptr) return false;
  std::vector<uint8_t> fdt;
  std::vector<uint8_t> names;
  if (!m_table.EncodeFDT(*aes, fdt) || !m_table.EncodeNameTable(m_loadedNameTable, names)) return false;
  if (fdt.size() > UINT32_MAX || names.size() > UINT32_MAX) {
    SetLastError(VFS_ERROR_WRITE);
    return false;
  }
  m_vfsHead.fdtSize = static_cast<uint32_t>(fdt.size());
  m_vfsHead.nameTableOffset = m_vfsHead.fdtOffset + m_vfsHead.fdtSize;
  m_vfsHead.nameTableSize = static_cast<uint32_t>(names.size());

  if (!FreeBlockList::WriteChain(*m_io, m_file, m_freeList.Free())) return false;
  VFS_HEAD head = m_vfsHead;
  head.dirtyFlag = 1;
  uint8_t headBytes[VFS_HEAD_SIZE];
  EncodeHead(head, headBytes);
  if (!WriteAt(0, headBytes, VFS_HEAD_SIZE)) return false;
  if (!fdt.empty() && !WriteAt(m_vfsHead.fdtOffset, fdt.data(), static_cast<uint32_t>(fdt.size()))) return false;
  if (!names.empty() && !WriteAt(m_vfsHead.nameTableOffset, names.data(), static_cast<uint32_t>(names.size())))
    return false;
  const uint64_t end = m_vfsHead.nameTableOffset + m_vfsHead.nameTableSize;
  if (m_io->SeekFile(m_file, static_cast<int64_t>(end), 0) < 0 || !m_io->Truncate(m_file)) return false;
  m_fileLength = end;
  return true;
}

bool VFileSysBase::Unload() {
  assert(m_loaded);
  m_loaded = false;
  const bool changed = m_modified || m_dirtyFlagWritten;
  bool result = true;
  if (changed) {
    // The flag may reach the disk only after everything it vouches for.
    result = Save() && FinishEarlyFlush() && m_io->FlushFile(m_file) && SetDirtyFlag(*m_io, m_file, 0);
    if (!result) VFSLogError("VFileSysBase::Unload() 保存VFS包%s失败", m_vfsFilePath.c_str());
  }
  // After a failed save the package keeps its dirty flag and the backup stays, so that
  // the next load puts the package back as it was loaded.
  Cleanup(!changed || result);
  return result;
}

}  // namespace kyrrel
