// The package engine: one ".vfs" package file (version 2) opened through the IO layer.
// VFileSysBase is the façade of its parts: it loads and checks the header, reads the
// name table and the file descriptor table (FDT), and for a package loaded for writing
// stores file data and saves the metadata at unload. The entries, their names and the
// directory tree are a FileTable's, the block chains are read by a ChainReader, the free
// blocks kept by a FreeBlockList, and the crash protection (backup file, dirty flag,
// repair) is a BackupFile's.
//
// Package bytes are outside input: every size and offset is checked against the file's
// real length before anything is read or allocated, every block chain walk is bounded
// and checked for loops, and a damaged package fails with its last-error code.
//
// No lock: the owner (VFileSys, under VFSHelper's lock) serialises every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backupfile.h"
#include "chainreader.h"
#include "crc_vfs.h"
#include "earlyflusher.h"
#include "filetable.h"
#include "freeblocklist.h"
#include "ifilesys.h"
#include "kyrrel/vfs.h"
#include "tools.h"
#include "vfs_format.h"
#include "vfs_io.h"

namespace kyrrel {

class RWFilterMgr;

// One piece of a file's stored bytes where it lies in the package file: the payload of
// one block of its chain (or the used part of the last one).
struct StoredExtent {
  uint64_t offset;
  uint32_t size;
};

// Leaves the elements a vector grows by uninitialised.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class VFileSysBase {
 public:
  VFileSysBase();
  ~VFileSysBase();
  VFileSysBase(const VFileSysBase&) = delete;
  VFileSysBase& operator=(const VFileSysBase&) = delete;

  // ---- Load and read (vfilesysbase.cpp) ----------------------------------------------

  // Loads the package at path (a zip form "archive:inner" is read through ZIP_IO),
  // repairing it from its backup first when its dirty flag is set (last error 26 on
  // success). Write mode also writes the backup file, then joins neighbouring free
  // blocks in memory. fileCount receives the number of name-table records. The filter
  // manager must hold the package key's AES filter and outlive the load. REQUIRES: not loaded, path not empty, key and keySize valid.
  bool Load(RWFilterMgr* rwFilterMgr, const std::string& path, uint32_t& fileCount, const char* key,
            uint32_t keySize, bool readOnly);
  bool IsLoaded() const { return m_loaded; }
  bool IsReadOnly() const { return m_readOnly; }

  // Lookups in the file table (FileTable's, which says what each answers).
  VFS_FDT_ENTRY_IN_MEM* GetEntry(std::string_view path) { return m_table.GetEntry(path); }
  VFS_FDT_ENTRY_IN_MEM* GetEntry(uint32_t nameIndex) { return m_table.GetEntry(nameIndex); }
  VFS_FDT_ENTRY_IN_MEM* FindEntry(std::string_view path) { return m_table.FindEntry(path); }
  VFS_FDT_ENTRY_IN_MEM* GetFileAwaitingData(std::string_view path) { return m_table.GetFileAwaitingData(path); }
  bool FileExists(std::string_view path) { return FindEntry(path) != nullptr; }
  const std::string* GetName(uint32_t nameIndex) const { return m_table.GetName(nameIndex); }
  uint32_t GetNameCount() const { return m_table.GetNameCount(); }
  const VFS_HEAD& GetHead() const { return m_vfsHead; }
  // Bytes between dataStartOffset and fdtOffset: no file stores more than this.
  uint64_t GetDataAreaSize() const;
  void FillFileInfo(const VFS_FDT_ENTRY_IN_MEM& entry, VFileInfo* info) const { m_table.FillFileInfo(entry, info); }

  // Stored bytes [offset, offset + size) of the file with that name index into buffer;
  // sizeRead gets the count. False (5) unless exactly size bytes were read.
  // REQUIRES: offset + size <= savedSize.
  bool ReadSavedData(uint32_t nameIndex, uint32_t offset, uint32_t size, void* buffer, uint32_t& sizeRead);
  // The same for an entry in hand. False (5) when the range passes savedSize or the
  // chain ends early; 22 for a bad block head or a chain that loops.
  bool ReadStored(const VFS_FDT_ENTRY_IN_MEM& entry, uint32_t offset, uint32_t size, uint8_t* buffer);

  // Where the stored bytes of entry lie, in order: savedSize bytes in all, nothing read
  // but the block heads. False (5) when the chain ends early; 22 for a damaged chain.
  bool LocateStored(const VFS_FDT_ENTRY_IN_MEM& entry, std::vector<StoredExtent>& extents);

  // Children of a directory, FileTable's.
  VFSFileIterator* FindFirstChild(std::string_view parentPath, VFileInfo& info) {
    return m_table.FindFirstChild(parentPath, info);
  }
  bool FindNextChild(VFSFileIterator* iterator, VFileInfo& info) { return m_table.FindNextChild(iterator, info); }
  void FindClose(VFSFileIterator* iterator) { delete iterator; }

  // Facts of the loaded package.
  bool GetVFSInfo(VFS_INFO& info) const;
  // Facts of a package file that is not loaded: version 2 first, then version 1.
  static bool GetVFSInfoFromFile(const std::string& path, VFS_INFO& info);
  // Whether key is the key of the package at path (MD5 against its keyHash). The last
  // error is left as it was on entry.
  static bool CheckKey(const std::string& path, const char* key, uint32_t keySize);

  // ---- Changes and save (vfilesysbase_write.cpp) --------------------------------------

  // Makes a new, empty 156-byte package (not loaded). info's defaults must already be
  // applied (a key of 1 to 32 bytes, dataStartOffset set).
  static bool Create(const std::string& path, const VFS_CREATE_INFO& info);
  // A new entry; nothing reaches the file before the save. It takes the name record of
  // a deleted entry with exactly the same path when there is one. rwFilterID 0 plain,
  // 1 zlib, 2 LZMA; compressedUnitSize a multiple of 4096. A path whose UTF-8 form is longer
  // than 510 bytes (60), another filter id or unit size (1), a missing parent (29), a
  // parent that is a file (30), a file at the root (61) or an existing path (23) is
  // refused with nothing changed.
  bool CreateFile(const std::string& path, bool isDirectory, uint32_t rwFilterID, uint32_t compressedUnitSize);
  // Stores the whole stored form of a file that has no data yet (33 otherwise): in the
  // smallest free block that holds it, else in free blocks from the front of the list
  // and the rest in one block appended to the data area (FreeBlockList::Allocate). The
  // blocks of a failed write become free at the save.
  // REQUIRES: storedBytes non-null, storedSize and fileSize non-zero.
  bool WriteFile(const std::string& path, const uint8_t* storedBytes, uint32_t storedSize, uint32_t fileSize);
  // As WriteFile, the stored bytes being those of entry in source (which may be this
  // package). Large files go from package file to package file inside the system; small
  // ones are read into the gathered block writes. sourceFailed tells a failure to read
  // source (its code the read's) from one to write this package.
  bool CopyStoredFile(const std::string& path, VFileSysBase& source, const VFS_FDT_ENTRY_IN_MEM& entry,
                      uint32_t fileSize, bool& sourceFailed);
  // Deletes a file or an empty directory; its blocks join the free list at the save
  // (never reused before). The root cannot be deleted (31).
  bool DeleteFile(const std::string& path);
  // Records a new package key; the FDT is re-encrypted with the filter manager's AES
  // filter at the save.
  void SetKeyHash(const Md5Digest& keyHash);
  // Saves a changed package (FDT, name table, free list, header, then dirty flag 0),
  // closes it and deletes the backup — which stays after a failed save, so that the
  // next load repairs the package. REQUIRES: loaded.
  bool Unload();

 private:
  // vfilesysbase.cpp
  // One pass over the block map: no block is used twice (22).
  bool CheckBlocksDisjoint();
  // Everything a load holds, released; the backup is deleted when deleteBackup.
  void Cleanup(bool deleteBackup);

  // vfilesysbase_write.cpp
  void AllocateAtEnd(uint64_t rest, std::vector<VFS_DATA_BLOCK_INFO>& blocks);
  using BlockWriter = std::function<bool(const std::vector<VFS_DATA_BLOCK_INFO>& blocks)>;
  // What WriteFile and CopyStoredFile share: the checks, the blocks for storedSize bytes,
  // writeBlocks to fill them, the entry updated (or the blocks freed at the save).
  bool StoreFile(const std::string& path, uint32_t storedSize, uint32_t fileSize, const BlockWriter& writeBlocks);
  bool WriteBlocks(const std::vector<VFS_DATA_BLOCK_INFO>& blocks, const uint8_t* bytes, uint32_t size);
  // Fills blocks with the stored bytes of entry in source, another package.
  bool GatherStored(const std::vector<VFS_DATA_BLOCK_INFO>& blocks, VFileSysBase& source,
                    const VFS_FDT_ENTRY_IN_MEM& entry, bool& sourceFailed);
  // fill(block, head, at, n) puts the block's head and the n stored bytes from at into
  // each block in turn, until size bytes are placed.
  using BlockFiller = std::function<bool(const VFS_DATA_BLOCK_INFO& block, const uint8_t* head, uint32_t at,
                                         uint32_t n)>;
  bool FillBlocks(const std::vector<VFS_DATA_BLOCK_INFO>& blocks, uint32_t size, const BlockFiller& fill);
  // Fills blocks with the bytes at extents of source's file, copied by the IO.
  bool CopyBlocks(const std::vector<VFS_DATA_BLOCK_INFO>& blocks, VFileSysBase& source,
                  const std::vector<StoredExtent>& extents);
  bool WriteAt(uint64_t offset, const void* data, uint32_t size);
  // Block writes that follow one another in the file are gathered and written in large
  // positional writes, whose write-back to the disk starts at once (so the save's flush
  // finds little left). Everything that reads the file flushes the gathered bytes first;
  // a gathered write that fails makes the save fail, so the package is repaired to its
  // loaded state instead of naming data that never reached it.
  // Room for a block in the gathered bytes, its head and zero tail written: where its
  // payloadSize bytes go (valid until the next gathering call), or null when gathered
  // bytes that had to go first could not be written.
  uint8_t* GatherSpace(const VFS_DATA_BLOCK_INFO& block, const uint8_t* head, uint32_t payloadSize);
  bool FlushGathered();
  // Starts the write-back of bytes just written and counts them for the early flush.
  void StartWriteback(uint64_t offset, uint64_t size);
  // Waits for the early flush to end: false (10) when one of its flushes failed.
  bool FinishEarlyFlush();
  bool Save();
  // Sets the dirty flag before the first change reaches the file, and from then on
  // flushes the written data early.
  bool EnsureDirtyFlag();

  RWFilterMgr* m_rwFilterMgr = nullptr;
  std::string m_vfsFilePath;
  VFS_HEAD m_vfsHead;
  FileTable m_table;
  bool m_loaded = false;
  bool m_readOnly = true;
  bool m_modified = false;
  bool m_dirtyFlagWritten = false;
  std::unique_ptr<VFS_IO> m_io;
  IOHandle m_file = nullptr;
  uint64_t m_fileLength = 0;  // the package file's length as far as this object knows
  ChainReader m_chains;
  FreeBlockList m_freeList;
  BackupFile m_backup;
  // Write mode: the name table as loaded (the table only grows, so the save writes these
  // bytes and the records of new names after them) and the FDT as loaded (until the
  // backup is written).
  std::vector<uint8_t> m_loadedNameTable;
  std::vector<uint8_t> m_loadedFdt;
  // Block bytes waiting to be written at m_gatheredOffset; every byte is written by the
  // gathering, so growing it leaves them as they come.
  std::vector<uint8_t, UninitializedAllocator<uint8_t>> m_gathered;
  uint64_t m_gatheredOffset = 0;
  size_t m_gatheredDone = 0;  // the first bytes of m_gathered, of writes that reported success
  bool m_gatherFailed = false;  // bytes of such a write never reached the package
  std::unique_ptr<EarlyFlusher> m_earlyFlush;  // from the dirty flag on; ends before the file closes
};

}  // namespace kyrrel
