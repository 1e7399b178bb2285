// The package file system: one ".vfs" package (or a package stored inside a zip
// archive) behind IFileSys. It owns the package engine (VFileSysBase), the package's
// filters and a private 1 MiB cache of unit tables, hands out file handles, keeps each
// open file's read position, decompresses file data and routes reads through the shared
// block cache. Paths are package paths ("\dir\file"), which are also the mount paths.
// No lock: the owner (VFSHelper) serialises every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "buffer.h"
#include "datafetcherio.h"
#include "filecaches.h"
#include "ifilesys.h"
#include "kyrrel/vfs.h"
#include "parallelencoder.h"
#include "rwfiltermgr.h"
#include "unitreadahead.h"
#include "vfilesysbase.h"

namespace kyrrel {

class HandleAllocator;

class VFileSys : public IFileSys {
 public:
  // The allocators and the shared data cache are borrowed from the owner.
  VFileSys(HandleAllocator* rootAllocator, HandleAllocator* fileAllocator, FileCaches* caches);
  ~VFileSys() override;
  VFileSys(const VFileSys&) = delete;
  VFileSys& operator=(const VFileSys&) = delete;

  // IFileSys.
  uint32_t Load(const std::string& path, const char* key, uint32_t keySize, bool readonly,
                uint32_t* fileCount) override;
  bool Unload() override;  // saves a changed package
  bool IsLoaded() override;
  uint32_t OpenFile(const std::string& path) override;
  bool CloseFile(uint32_t file) override;
  bool ReadFile(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) override;
  int32_t SeekFile(uint32_t file, int32_t offset, int32_t origin) override;
  uint32_t GetFileSize(const std::string& path) override;
  uint32_t GetFileSize(uint32_t file) override;
  bool FileExists(const std::string& path) override;
  bool GetFileInfo(const std::string& path, VFileInfo* info) override;
  IFileIterator* FindFirstChild(const std::string& path, VFileInfo* info) override;
  bool FindNextChild(IFileIterator* iterator, VFileInfo* info) override;
  bool FindClose(IFileIterator* iterator) override;
  bool CreateFile(const std::string& path, bool isDirectory, uint32_t rwFilterID,
                  uint32_t compressedUnitSize) override;
  bool WriteFile(const std::string& path, const Buffer& data) override;
  bool DeleteFile(const std::string& path) override;
  int GetType() override { return kFileSysPackage; }

  // The decompressing read behind the block cache: plain bytes of the file starting at
  // offsetReturn <= offset (the whole file for one-piece compression, whole units
  // otherwise). REQUIRES: size >= 1 and offset + size <= fileSize.
  virtual bool InternalReadFile(uint32_t nameIndex, uint32_t offset, uint32_t size, Buffer& out,
                                uint32_t& offsetReturn);

  // Facts of the loaded package.
  bool GetVFSInfo(VFS_INFO& info);
  // Facts of the package file at path, which need not be (and usually is not) loaded;
  // version 2 first, then version 1. On success the last error of entry is restored.
  bool GetVFSInfoFromFile(const std::string& path, VFS_INFO& info);
  // The 16-byte uuid of the loaded package, in GUID memory order.
  const uint8_t* GetUuid() const;
  // The name index of a live entry; false (last error 42) when the path has none.
  bool GetNameIndex(const std::string& path, uint32_t& nameIndex);
  // The name index of the entry an open handle reads; false when the handle is not open
  // or its file was deleted.
  bool GetNameIndexOfOpenFile(uint32_t file, uint32_t& nameIndex);
  // The package path recorded under a name-table index, also for deleted entries;
  // false (last error 42) past the end of the name table.
  bool GetFilePathByFileIndex(uint32_t fileIndex, std::string& path);

  // The stored bytes of a file, not decompressed (for copies between packages).
  bool ReadRawFile(const std::string& path, Buffer& stored);
  // The whole plain content of a file. Memory grows with what the stored bytes decode
  // to, never with the size the entry claims; a file that does not decode to exactly
  // its size fails (the codec's code, or 5).
  bool ReadPlainFile(const std::string& path, Buffer& plain);
  // Stores bytes that are already in the file's stored form.
  bool WriteRawFile(const std::string& path, const Buffer& stored, uint32_t fileSize);

  // How a compressed file awaiting its data is stored: its codec and unit size.
  struct StoredPlan {
    uint8_t rwFilterID = 0;
    uint32_t unitSize = 0;  // 0: the whole file in one piece
    bool operator==(const StoredPlan&) const = default;
  };
  // The plan for size (> 0) bytes of the file at path, when it is created, awaits its
  // data and is stored compressed by a codec this package has. False otherwise, with
  // nothing reported: WriteFile then stores (or refuses) the bytes as usual.
  bool PlanStoredForm(const std::string& path, uint32_t size, StoredPlan& plan);
  // The stored form of data under plan, made by codecs of the calling thread and
  // touching no package, so that it can run outside the owner's lock; WriteRawFile then
  // stores it. False with the codec's code as last error.
  static bool EncodeStoredForm(const StoredPlan& plan, const uint8_t* data, uint32_t size, Buffer& stored);
  // Gives the file path, created and without data, the stored bytes of sourcePath in
  // source (which may be this package), moved unchanged without passing through memory
  // where the system can; its plain size is fileSize. The source file is checked as for
  // ReadRawFile (61, 5, 22). On failure sourceFailed says whether the source could not
  // be read (rather than this package written).
  bool CopyRawFile(VFileSys& source, const std::string& sourcePath, const std::string& path, uint32_t fileSize,
                   bool& sourceFailed);

  // One file of a batch write: its content (not empty), and how its write ended.
  struct FileWrite {
    std::string path;
    const Buffer* data = nullptr;
    bool ok = false;
    uint32_t error = 0;  // the last-error code of a write that failed
  };
  // WriteFile for several files at once: their compression (every unit of every file)
  // runs on all cores, then each is stored in order. Each file succeeds or fails on its
  // own; the result is false when one failed, with the first failure's code.
  bool WriteFiles(std::vector<FileWrite>& files);

  // Makes a new, empty package file (not loaded). REQUIRES: path is not empty.
  bool Create(const std::string& path, VFS_CREATE_INFO info);
  // Create, load for writing, and create the root directory. Returns the vfsRoot, 0 on failure.
  uint32_t CreateAndLoad(const std::string& path, VFS_CREATE_INFO& info);
  // New package key (null or 0 = the built-in default); the file table is re-encrypted
  // at the next save.
  bool UpdateKey(const char* key, uint32_t keySize);
  // Converts the version-1 package at path in place. REQUIRES: not loaded.
  bool UpgradeToVer2(const std::string& path, bool wideNames, const char* key, uint32_t keySize,
                     IUpgradeProgress* progress);

 private:
  // Plain (decompressed) file bytes for the shared block cache.
  class FileDataFetcherIO final : public IDataFetcherIO {
   public:
    explicit FileDataFetcherIO(VFileSys* owner) : m_owner(owner) {}
    bool Fetch(uint64_t fileIndex, uint32_t offset, uint32_t size, Buffer& out, uint32_t& offsetReturn) override;
    DirectFetch FetchInto(uint64_t fileIndex, uint32_t offset, uint32_t size, uint8_t* destination) override;

   private:
    VFileSys* m_owner;
  };
  // Raw stored bytes of a file, for the private unit-table cache.
  class UnitTableFetcherIO final : public IDataFetcherIO {
   public:
    explicit UnitTableFetcherIO(VFileSys* owner) : m_owner(owner) {}
    bool Fetch(uint64_t fileIndex, uint32_t offset, uint32_t size, Buffer& out, uint32_t& offsetReturn) override;

   private:
    VFileSys* m_owner;
  };
  // The file entry at path, checked for ReadRawFile and CopyRawFile: not a directory
  // (61), stored bytes that the data area can hold and that a file with content has (5).
  const VFS_FDT_ENTRY_IN_MEM* GetStoredFile(const std::string& path);
  // The name index of an open handle whose file was deleted: no entry has it.
  static constexpr uint32_t kNoNameIndex = UINT32_MAX;
  // One open file. The path is the name of nameIndex.
  struct OpenedFileInfo {
    uint32_t nameIndex = 0;
    uint32_t position = 0;  // the read position
    bool open = false;
  };
  // Where each unit of a file compressed in units starts in its stored bytes (one more
  // element than units: the last is the end), computed once from the unit table and
  // kept while the file is open, so that a read finds its unit without going over the
  // table again.
  struct UnitIndex {
    std::vector<uint64_t> starts;
    uint32_t openCount = 0;
  };

  OpenedFileInfo* FindOpened(uint32_t file);
  // The whole unit table (size = 4 x units bytes) of a file, through the private cache.
  bool ReadUnitTable(uint32_t nameIndex, uint8_t* buffer, uint32_t size);
  // The unit starts of a file: kept for an open file, else made into scratch.
  const std::vector<uint64_t>* UnitStarts(const VFS_FDT_ENTRY_IN_MEM& entry, std::vector<uint64_t>& scratch);
  // Raw stored bytes [offset, offset + size) of a file into out.
  bool ReadRawRange(uint32_t nameIndex, uint32_t offset, uint32_t size, Buffer& out);
  // All stored bytes of a small file, read in one go and kept for the next read of the
  // same file; data is null for a larger file. False when the read fails.
  bool StoredWindow(const VFS_FDT_ENTRY_IN_MEM& entry, const uint8_t*& data);
  bool ReadUnits(const VFS_FDT_ENTRY_IN_MEM& entry, IRWFilter* filter, uint32_t offset, uint32_t size, Buffer& out,
                 uint32_t& offsetReturn);
  void ForgetStoredWindow() { m_windowIndex = UINT32_MAX; }
  // Read-ahead of a read-only package. A reader that goes through the files in the order
  // their bytes lie in the package (the order a package rebuilt from an access sequence
  // has) finds their units decoded by helper threads.
  // The unit's plain bytes, when a helper decoded them; false to decode it here.
  bool TakeDecodedAhead(const VFS_FDT_ENTRY_IN_MEM& entry, uint32_t unit, Buffer& out);
  // After unit of entry was read: when the reads go forward in data order, queues the
  // units that follow for decoding; otherwise forgets what was queued.
  void ReadAheadAfter(const VFS_FDT_ENTRY_IN_MEM& entry, uint32_t unit);
  // Queues units from the read-ahead cursor on until the window is full.
  void FillReadAhead();
  // m_dataOrder and m_rankOf, made at the first use. False when there is nothing to order.
  bool MakeDataOrder();
  // Handles still open on the deleted file of nameIndex read nothing from now on (42).
  void ForgetOpenFiles(uint32_t nameIndex);
  // The clean-up of Unload, also after a failed Load.
  bool Release();

  HandleAllocator* m_rootAllocator;
  HandleAllocator* m_fileAllocator;
  FileCaches* m_caches;  // shared plain-data cache; may be null
  VFileSysBase m_base;
  RWFilterMgr m_rwFilterMgr;
  FileCaches m_unitTableCache;  // serves this package only, as mount slot 1
  FileDataFetcherIO m_fileFetcher{this};
  UnitTableFetcherIO m_tableFetcher{this};
  std::vector<OpenedFileInfo> m_openedFiles;  // indexed by file handle
  char m_key[32] = {};
  uint32_t m_keySize = 0;
  uint32_t m_vfsRoot = 0;
  bool m_loaded = false;
  Buffer m_window;  // stored bytes of the small file m_windowIndex
  uint32_t m_windowIndex = UINT32_MAX;
  Buffer m_unitTable;
  std::unordered_map<uint32_t, UnitIndex> m_unitIndexes;  // by nameIndex, while the file is open
  std::unique_ptr<ParallelEncoder> m_encoder;  // made at the first compressed write
  static constexpr uint32_t kNoRank = UINT32_MAX;
  std::unique_ptr<UnitReadAhead> m_readAhead;  // made when a reader first goes forward
  std::vector<uint32_t> m_dataOrder;  // name indexes of the files with stored bytes, by first block
  std::vector<uint32_t> m_rankOf;     // by name index: the place in m_dataOrder, or kNoRank
  UnitReadAhead::Key m_lastRead{kNoRank, 0};  // the unit read last, as (rank, unit)
  UnitReadAhead::Key m_aheadCursor{0, 0};     // the next unit to queue
  uint32_t m_forwardRun = 0;                  // reads in a row that went forward
  uint32_t m_filesForward = 0;                // files entered in a row going forward
};

}  // namespace kyrrel
