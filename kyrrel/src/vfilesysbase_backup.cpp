// VFileSysBase: the crash protection of a package loaded for writing — the backup file
// of its metadata, the header's dirty flag, the repair from the backup, and the release
// of a load (which decides the backup's fate).
#include <algorithm>
#include <cstring>

#include "port/file.h"
#include "vfilesysbase.h"
#include "vfs_def.h"
#include "windowsio.h"

namespace kyrrel {
namespace {

bool FitsIn(uint64_t offset, uint64_t size, uint64_t length) { return offset <= length && size <= length - offset; }

bool WriteAtFile(VFS_IO& io, IOHandle file, uint64_t offset, const void* data, uint32_t size) {
  if (offset > static_cast<uint64_t>(INT64_MAX) || io.SeekFile(file, static_cast<int64_t>(offset), 0) < 0) return false;
  uint32_t written = 0;
  if (!io.WriteFile(file, data, size, &written)) return false;
  if (written != size) {
    SetLastError(VFS_ERROR_WRITE);
    return false;
  }
  return true;
}

bool ReadAtFile(VFS_IO& io, IOHandle file, uint64_t offset, void* data, uint32_t size) {
  uint32_t got = 0;
  if (!io.ReadFileAt(file, offset, data, size, &got)) return false;
  if (got != size) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  return true;
}

bool TruncateAt(VFS_IO& io, IOHandle file, uint64_t end) {
  return end <= static_cast<uint64_t>(INT64_MAX) && io.SeekFile(file, static_cast<int64_t>(end), 0) >= 0 &&
         io.Truncate(file);
}

// Closes both files whatever happens, keeping the first failure's last error.
class TwoFiles {
 public:
  explicit TwoFiles(VFS_IO& io) : m_io(io) {}
  ~TwoFiles() {
    LastErrorKeeper keep;
    if (package != nullptr) m_io.CloseFile(package);
    if (backup != nullptr) m_io.CloseFile(backup);
  }
  TwoFiles(const TwoFiles&) = delete;
  TwoFiles& operator=(const TwoFiles&) = delete;

  IOHandle package = nullptr;
  IOHandle backup = nullptr;

 private:
  VFS_IO& m_io;
};

}  // namespace

bool VFileSysBase::SetDirtyFlag(VFS_IO& io, IOHandle file, uint8_t value) {
  return WriteAtFile(io, file, VFS_DIRTY_FLAG_OFFSET, &value, 1) && io.FlushFile(file);
}

bool VFileSysBase::IsDamaged(const std::string& path) {
  LastErrorKeeper keep;
  VFS_HEAD head;
  return !ReadHeadFromPath(*m_io, path, head, nullptr) || head.dirtyFlag == 1;
}

bool VFileSysBase::Backup() {
  const std::string path = GetBackupPath(m_vfsFilePath);
  m_ownsBackup = true;  // from here on the file is this load's
  IOHandle file = m_io->OpenFile(path, true, true, kCreateAlways);
  if (file == nullptr) return false;

  // Byte 89 stays 1 until everything else is on disk: a backup cut short is never used.
  std::vector<uint8_t> bytes(VFS_HEAD_SIZE);
  VFS_HEAD head = m_vfsHead;
  head.dirtyFlag = 1;
  EncodeHead(head, bytes.data());
  bytes.insert(bytes.end(), m_loadedFdt.begin(), m_loadedFdt.end());
  bytes.insert(bytes.end(), m_loadedNameTable.begin(), m_loadedNameTable.end());
  AppendBlockInfoList(std::vector<VFS_DATA_BLOCK_INFO>(m_freeBlocks.begin(), m_freeBlocks.end()), bytes);
  bool ok = bytes.size() <= UINT32_MAX && SetDirtyFlag(*m_io, file, 1) &&
            WriteAtFile(*m_io, file, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) &&
            TruncateAt(*m_io, file, bytes.size()) && m_io->FlushFile(file) && SetDirtyFlag(*m_io, file, 0);
  if (!m_io->CloseFile(file)) ok = false;
  if (!ok) return false;
  const uint32_t attributes = m_io->GetAttributes(path);
  return attributes != 0xFFFFFFFF && m_io->SetAttributes(path, attributes | port::kAttributeHidden);
}

// Puts the metadata of the backup back into the package. The backup is outside input
// as much as the package: its header must have the package layout, its parts must lie
// inside it, and when the package header can still be read the backup must belong to
// this package (same uuid, sector size and data start). Nothing is written outside the
// package's data area, except the tables, which start inside the file.
bool VFileSysBase::Repair() {
  const std::string backupPath = GetBackupPath(m_vfsFilePath);
  WindowsIO io;
  VFS_HEAD saved;
  uint64_t backupLength = 0;
  if (!ReadHeadFromPath(io, backupPath, saved, &backupLength) || !CheckHead(saved)) return false;
  const BackupRegions regions = GetBackupRegions(saved);
  if (saved.dirtyFlag != 0 || saved.sectorSize == 0 || saved.sectorSize % 512 != 0 ||
      saved.dataStartOffset < VFS_HEAD_SIZE || saved.fdtOffset < saved.dataStartOffset ||
      saved.fdtOffset > UINT64_MAX - saved.fdtSize || saved.nameTableOffset != saved.fdtOffset + saved.fdtSize ||
      !FitsIn(VFS_HEAD_SIZE, static_cast<uint64_t>(saved.fdtSize) + saved.nameTableSize, backupLength) ||
      (backupLength - regions.freeListOffset) % VFS_DATA_BLOCK_INFO_SIZE != 0) {
    SetLastError(VFS_ERROR_DAMAGED);
    return false;
  }

  TwoFiles files(io);
  files.package = io.OpenFile(m_vfsFilePath, true, true, kOpenExisting);
  if (files.package == nullptr) return false;
  files.backup = io.OpenFile(backupPath, true, false, kOpenExisting);
  if (files.backup == nullptr) return false;
  const int64_t packageLength = io.GetFileSize(files.package);
  if (packageLength < 0) return false;

  uint8_t current[VFS_HEAD_SIZE];
  VFS_HEAD currentHead;
  uint32_t got = 0;
  if (io.ReadFileAt(files.package, 0, current, VFS_HEAD_SIZE, &got) && DecodeHead(current, got, currentHead) &&
      HasMagic(currentHead.magic) &&
      (currentHead.sectorSize != saved.sectorSize || currentHead.dataStartOffset != saved.dataStartOffset ||
       std::memcmp(currentHead.uuid, saved.uuid, sizeof saved.uuid) != 0)) {
    SetLastError(VFS_ERROR_DAMAGED);
    return false;
  }

  std::vector<uint8_t> fdt(saved.fdtSize);
  std::vector<uint8_t> names(saved.nameTableSize);
  std::vector<uint8_t> records(static_cast<size_t>(backupLength - regions.freeListOffset));
  std::vector<VFS_DATA_BLOCK_INFO> freeList;
  if ((!fdt.empty() && !ReadAtFile(io, files.backup, regions.fdtOffset, fdt.data(), saved.fdtSize)) ||
      (!names.empty() && !ReadAtFile(io, files.backup, regions.nameTableOffset, names.data(), saved.nameTableSize)) ||
      (!records.empty() &&
       !ReadAtFile(io, files.backup, regions.freeListOffset, records.data(), static_cast<uint32_t>(records.size()))) ||
      !DecodeBlockInfoList(records.data(), records.size(), freeList))
    return false;
  for (const VFS_DATA_BLOCK_INFO& block : freeList) {
    const uint64_t bytes = static_cast<uint64_t>(block.sectorCount) * saved.sectorSize;
    if (block.sectorCount == 0 || block.offset < saved.dataStartOffset || block.offset > saved.fdtOffset ||
        bytes > saved.fdtOffset - block.offset) {
      SetLastError(VFS_ERROR_DAMAGED);
      return false;
    }
  }
  // The data area of the saved metadata is never cut off by a writer, so it lies inside
  // the package unless the package was saved without any table or free block yet.
  const bool hasContent = saved.fdtSize != 0 || saved.nameTableSize != 0 || !freeList.empty();
  if (hasContent && saved.fdtOffset > static_cast<uint64_t>(packageLength)) {
    SetLastError(VFS_ERROR_DAMAGED);
    return false;
  }

  uint8_t headBytes[VFS_HEAD_SIZE];
  VFS_HEAD head = saved;
  head.dirtyFlag = 1;
  EncodeHead(head, headBytes);
  if (!SetDirtyFlag(io, files.package, 1) || !WriteAtFile(io, files.package, 0, headBytes, VFS_HEAD_SIZE)) return false;
  if (!fdt.empty() && !WriteAtFile(io, files.package, saved.fdtOffset, fdt.data(), saved.fdtSize)) return false;
  if (!names.empty() && !WriteAtFile(io, files.package, saved.nameTableOffset, names.data(), saved.nameTableSize))
    return false;
  for (size_t i = 0; i < freeList.size(); ++i) {
    DataBlockHead block;
    std::memcpy(block.tag, VFS_DATA_TAG, sizeof block.tag);
    block.sectorCount = freeList[i].sectorCount;
    block.nextBlockOffset = i + 1 < freeList.size() ? freeList[i + 1].offset : 0;
    uint8_t bytes[VFS_DATA_BLOCK_HEAD_SIZE];
    EncodeBlockHead(block, bytes);
    if (!WriteAtFile(io, files.package, freeList[i].offset, bytes, sizeof bytes)) return false;
  }
  // Cutting the package at the end of the saved tables drops every block written past
  // the old data area. A package saved without tables is not grown up to its data
  // start: nothing there belongs to it.
  const uint64_t end = saved.nameTableOffset + saved.nameTableSize;
  const int64_t lengthNow = io.GetFileSize(files.package);
  if (lengthNow < 0) return false;
  if ((hasContent || end <= static_cast<uint64_t>(lengthNow)) && !TruncateAt(io, files.package, end)) return false;
  // The restored metadata must be on disk before the flag says the package is sound.
  return io.FlushFile(files.package) && SetDirtyFlag(io, files.package, 0);
}

void VFileSysBase::Cleanup(bool deleteBackup) {
  LastErrorKeeper keep;  // a clean-up after a failure keeps that failure's code
  m_loaded = false;
  m_vfsHead = VFS_HEAD{};
  m_vfsFDT.clear();
  m_nameTable.clear();
  m_freeBlocks.clear();
  m_pendingFree.clear();
  std::vector<uint8_t>().swap(m_loadedNameTable);
  std::vector<uint8_t>().swap(m_loadedFdt);
  m_loadedNameCount = 0;
  m_chain = ChainCache{};
  if (m_file != nullptr) {
    m_io->CloseFile(m_file);
    m_file = nullptr;
  }
  // Only the load that wrote the backup may delete it: a reader, or a writer that
  // failed before its backup, must not take away another writer's protection.
  if (deleteBackup && m_ownsBackup) {
    const std::string backupPath = GetBackupPath(m_vfsFilePath);
    if (PathExists(backupPath)) port::RemoveFile(backupPath.c_str());
  }
  m_ownsBackup = false;
  m_io = std::make_unique<WindowsIO>();
  m_rwFilterMgr = nullptr;
  m_modified = false;
  m_dirtyFlagWritten = false;
  m_readOnly = true;
  m_fileLength = 0;
}

}  // namespace kyrrel
