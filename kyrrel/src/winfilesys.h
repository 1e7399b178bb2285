// The file system of a folder mounted like a package: mount paths are translated into
// disk paths below the folder and served through WindowsIO. Reads go through the
// DataFetcher, with this object as the source of raw bytes; every block fetch is one
// positional read, so an open file needs no file pointer of its own. No locks: the
// owner's lock serialises every call, including the preload thread's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "datafetcherio.h"
#include "ifilesys.h"
#include "windowsio.h"

namespace port {
class DirectorySearch;
}

namespace kyrrel {

class FileCaches;
class HandleAllocator;

// A search over the children of one folder; closed when destroyed.
class WinFileIterator final : public IFileIterator {
 public:
  explicit WinFileIterator(std::unique_ptr<port::DirectorySearch> search);
  ~WinFileIterator() override;
  port::DirectorySearch* Search() const { return m_search.get(); }

 private:
  std::unique_ptr<port::DirectorySearch> m_search;  // null when none
};

class WinFileSys final : public IFileSys, public IDataFetcherIO {
 public:
  // Borrows the allocators and the block cache; all must outlive this object.
  WinFileSys(HandleAllocator* rootAllocator, HandleAllocator* fileAllocator, FileCaches* caches);
  ~WinFileSys() override;
  WinFileSys(const WinFileSys&) = delete;
  WinFileSys& operator=(const WinFileSys&) = delete;

  // Mounts the folder at path: 42 when nothing is there, 62 when it is not a folder.
  // key, keySize and readonly are not used (the mount table enforces read-only) and
  // fileCount is not written. REQUIRES: path not empty, not loaded.
  uint32_t Load(const std::string& path, const char* key, uint32_t keySize, bool readonly,
                uint32_t* fileCount) override;
  // Closes every open file and gives back every handle. REQUIRES: loaded.
  bool Unload() override;
  bool IsLoaded() override { return m_loaded; }
  // Opens an existing file for reading (4 when it cannot be opened, also for a folder).
  uint32_t OpenFile(const std::string& path) override;
  bool CloseFile(uint32_t file) override;
  bool ReadFile(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) override;
  // Moves only this handle's read position; positions past the end are allowed.
  int32_t SeekFile(uint32_t file, int32_t offset, int32_t origin) override;
  uint32_t GetFileSize(const std::string& path) override;
  uint32_t GetFileSize(uint32_t file) override;  // the low 32 bits of the size
  bool FileExists(const std::string& path) override;
  bool GetFileInfo(const std::string& path, VFileInfo* info) override;
  // Children in the folder listing's order; "." and ".." are skipped at the start.
  IFileIterator* FindFirstChild(const std::string& path, VFileInfo* info) override;
  bool FindNextChild(IFileIterator* iterator, VFileInfo* info) override;
  bool FindClose(IFileIterator* iterator) override;
  // A folder needs its parent to exist (3 otherwise); a file is created empty.
  bool CreateFile(const std::string& path, bool isDirectory, uint32_t rwFilterID,
                  uint32_t compressedUnitSize) override;
  // Refuses a file that already has content (33), leaving it unchanged.
  bool WriteFile(const std::string& path, const Buffer& data) override;
  // Deletes a file or an empty folder; "\" deletes the mounted folder itself when empty.
  bool DeleteFile(const std::string& path) override;
  int GetType() override { return kFileSysDirectory; }

  // IDataFetcherIO: fileIndex is the open file's IOHandle; one positional read of up
  // to size bytes at offset (5 when it fails or reads nothing).
  bool Fetch(uint64_t fileIndex, uint32_t offset, uint32_t size, Buffer& out, uint32_t& offsetReturn) override;
  DirectFetch FetchInto(uint64_t fileIndex, uint32_t offset, uint32_t size, uint8_t* destination) override;

 private:
  struct OpenedFileInfo {
    std::string path;      // the mount path given to OpenFile
    IOHandle file;         // open for reading
    uint32_t position;     // the read position
  };

  // The disk path of a mount path: the root folder for "\", else root + path.
  // Refuses, with last error 1 and before touching the disk, any mount path that could
  // name something outside the root: a "." or ".." component (or one made only of dots
  // and spaces, which Windows reads as such), an empty first component (a "\\" prefix
  // that could become a network name), or a colon anywhere (drive letters, streams).
  // Callers normalise paths first, so this stops only hostile names, such as entry
  // names from a damaged or malicious package copied into a folder.
  bool MakeFullPath(const std::string& path, std::string& fullPath) const;
  OpenedFileInfo* FindOpened(uint32_t file);
  // Size of an open file from its end; the file pointer is never used for reading.
  int64_t CurrentSize(IOHandle file);

  std::map<uint32_t, OpenedFileInfo> m_openedFiles;
  bool m_loaded = false;
  std::string m_rootPath;
  FileCaches* m_caches;
  HandleAllocator* m_rootAllocator;
  HandleAllocator* m_fileAllocator;
  uint32_t m_vfsRoot = 0;
  WindowsIO m_io;
};

}  // namespace kyrrel
