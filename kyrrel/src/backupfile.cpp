/*
 * Keeps a copy of a package's metadata in a separate file and puts it back when the package is
 * damaged. Write stores the head, file table, name table and free-block records one after another;
 * Repair checks that copy, reads it all into memory and only then rewrites the package. In both
 * files a dirty flag is set and flushed before the content changes and cleared after the content
 * is flushed, so a run that stops midway can be recognised. SetPackage comes first, since it gives
 * the other methods their paths.
 */
#include "backupfile.h"

#include <algorithm>
#include <cstring>

#include "packagehead.h"
#include "port/file.h"
#include "tools.h"
#include "vfs_def.h"
#include "windowsio.h"

namespace kyrrel {
namespace {

// Truncate cuts at the current position, hence the seek; the bound is there because SeekFile takes
// a signed offset.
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

// The flush makes each flag change a barrier: it reaches the disk before the caller goes on to the
// next write.
bool SetDirtyFlag(VFS_IO& io, IOHandle file, uint8_t value) {
  return io.WriteFileAt(file, VFS_DIRTY_FLAG_OFFSET, &value, 1) && io.FlushFile(file);
}

void BackupFile::SetPackage(const std::string& packagePath) {
  m_packagePath = packagePath;
  m_path = GetBackupPath(packagePath);
  // A backup already lying at this path is not ours to delete, so Discard leaves it alone until
  // Write has claimed the path.
  m_owned = false;
}

bool BackupFile::Write(const VFS_HEAD& head, const std::vector<uint8_t>& fdt, const std::vector<uint8_t>& nameTable,
                       const FreeBlockList::Blocks& freeBlocks) {
  WindowsIO io;
  m_owned = true;  // from here on the file is this load's
  IOHandle file = io.OpenFile(m_path, true, true, kCreateAlways);
  if (file == nullptr) return false;

  std::vector<uint8_t> bytes(VFS_HEAD_SIZE);
  VFS_HEAD copy = head;
  // The image is written from offset 0 and covers the flag byte, so it must carry 1 itself; a 0
  // here would mark the backup complete before its tables are flushed.
  copy.dirtyFlag = 1;
  EncodeHead(copy, bytes.data());
  bytes.insert(bytes.end(), fdt.begin(), fdt.end());
  bytes.insert(bytes.end(), nameTable.begin(), nameTable.end());
  AppendBlockInfoList(std::vector<VFS_DATA_BLOCK_INFO>(freeBlocks.begin(), freeBlocks.end()), bytes);
  // The chain stops at the first failure, and the flag turns 0 only as its last step; Repair
  // refuses a backup whose flag is not 0.
  bool ok = bytes.size() <= UINT32_MAX && SetDirtyFlag(io, file, 1) &&
            io.WriteFileAt(file, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) &&
            TruncateAt(io, file, bytes.size()) && io.FlushFile(file) && SetDirtyFlag(io, file, 0);
  if (!io.CloseFile(file)) ok = false;
  if (!ok) return false;
  // The present attributes are read first so that adding the hidden bit keeps the others. A
  // failure here fails the whole call, although the content is already complete.
  const uint32_t attributes = io.GetAttributes(m_path);
  return attributes != 0xFFFFFFFF && io.SetAttributes(m_path, attributes | port::kAttributeHidden);
}

// Removes a half-written backup too, because Write takes ownership before it opens the file.
void BackupFile::Discard() {
  LastErrorKeeper keep;
  if (m_owned && PathExists(m_path)) port::RemoveFile(m_path.c_str());
  m_owned = false;
}

// Giving up ownership turns a later Discard into a no-op, so the backup stays on disk.
void BackupFile::Keep() { m_owned = false; }

bool BackupFile::Repair() {
  WindowsIO io;
  VFS_HEAD saved;
  uint64_t backupLength = 0;
  if (!ReadHeadFromPath(io, m_path, saved, &backupLength) || !CheckHead(saved)) return false;
  const BackupRegions regions = GetBackupRegions(saved);
  // The saved head must describe tables that lie back to back after the data area and fit in the
  // backup. The fit test comes before the subtraction, and what follows the tables must divide
  // into whole free-block records.
  if (saved.dirtyFlag != 0 || saved.sectorSize == 0 || saved.sectorSize % 512 != 0 ||
      saved.dataStartOffset < VFS_HEAD_SIZE || saved.fdtOffset < saved.dataStartOffset ||
      saved.fdtOffset > UINT64_MAX - saved.fdtSize || saved.nameTableOffset != saved.fdtOffset + saved.fdtSize ||
      !FitsIn(VFS_HEAD_SIZE, static_cast<uint64_t>(saved.fdtSize) + saved.nameTableSize, backupLength) ||
      (backupLength - regions.freeListOffset) % VFS_DATA_BLOCK_INFO_SIZE != 0) {
    SetLastError(VFS_ERROR_DAMAGED);
    return false;
  }

  TwoFiles files(io);
  files.package = io.OpenFile(m_packagePath, true, true, kOpenExisting);
  if (files.package == nullptr) return false;
  files.backup = io.OpenFile(m_path, true, false, kOpenExisting);
  if (files.backup == nullptr) return false;
  const int64_t packageLength = io.GetFileSize(files.package);
  if (packageLength < 0) return false;

  uint8_t current[VFS_HEAD_SIZE];
  VFS_HEAD currentHead;
  uint32_t got = 0;
  // A package head that still reads well must agree on sector size, data start and uuid, or the
  // backup belongs to another package. An unreadable head is let through, as it may be the very
  // part that needs restoring.
  if (io.ReadFileAt(files.package, 0, current, VFS_HEAD_SIZE, &got) && DecodeHead(current, got, currentHead) &&
      HasMagic(currentHead.magic) &&
      (currentHead.sectorSize != saved.sectorSize || currentHead.dataStartOffset != saved.dataStartOffset ||
       std::memcmp(currentHead.uuid, saved.uuid, sizeof saved.uuid) != 0)) {
    SetLastError(VFS_ERROR_DAMAGED);
    return false;
  }

  // Everything is loaded before the package is touched, so a short read or a bad record leaves it
  // as it was.
  std::vector<uint8_t> fdt(saved.fdtSize);
  std::vector<uint8_t> names(saved.nameTableSize);
  std::vector<uint8_t> records(static_cast<size_t>(backupLength - regions.freeListOffset));
  std::vector<VFS_DATA_BLOCK_INFO> freeList;
  if ((!fdt.empty() && !io.ReadExactlyAt(files.backup, regions.fdtOffset, fdt.data(), saved.fdtSize)) ||
      (!names.empty() && !io.ReadExactlyAt(files.backup, regions.nameTableOffset, names.data(), saved.nameTableSize)) ||
      (!records.empty() && !io.ReadExactlyAt(files.backup, regions.freeListOffset, records.data(),
                                             static_cast<uint32_t>(records.size()))) ||
      !DecodeBlockInfoList(records.data(), records.size(), freeList))
    return false;
  for (const VFS_DATA_BLOCK_INFO& block : freeList) {
    // Each free block must lie between the data start and the file table. With the table at 12288,
    // a block at 8192 may have 8 sectors of 512 bytes, but 16 would need 8192 bytes where 4096 are
    // left. Testing the offset first keeps that subtraction from wrapping.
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
  // The head goes in with the flag still set, so writing it does not declare the package sound
  // while the tables are pending.
  head.dirtyFlag = 1;
  EncodeHead(head, headBytes);
  if (!SetDirtyFlag(io, files.package, 1) || !io.WriteFileAt(files.package, 0, headBytes, VFS_HEAD_SIZE)) return false;
  if (!fdt.empty() && !io.WriteFileAt(files.package, saved.fdtOffset, fdt.data(), saved.fdtSize)) return false;
  if (!names.empty() && !io.WriteFileAt(files.package, saved.nameTableOffset, names.data(), saved.nameTableSize))
    return false;
  if (!FreeBlockList::WriteChain(io, files.package, FreeBlockList::Blocks(freeList.begin(), freeList.end())))
    return false;
  // Cutting the package at the end of the saved tables drops every block written past
  // the old data area. A package saved without tables is not grown up to its data
  // start: nothing there belongs to it.
  const uint64_t end = saved.nameTableOffset + saved.nameTableSize;
  // The length is asked for again because the writes above may have extended the file.
  const int64_t lengthNow = io.GetFileSize(files.package);
  if (lengthNow < 0) return false;
  if ((hasContent || end <= static_cast<uint64_t>(lengthNow)) && !TruncateAt(io, files.package, end)) return false;
  // The restored metadata must be on disk before the flag says the package is sound.
  return io.FlushFile(files.package) && SetDirtyFlag(io, files.package, 0);
}

}  // namespace kyrrel
