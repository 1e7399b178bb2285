// The interface of one mount: a folder of the disk (WinFileSys) or a package (VFileSys).
// Every path is a mount path: it starts with '\', and "\" is the mount's root.
//
// Contract of every implementation: Load takes the vfsRoot from the mount-handle
// allocator given at construction and Unload gives it back, closing what is still open;
// file handles come from the instance-wide file-handle allocator, each with its own read
// position starting at 0; reading at or past the end returns true with 0 bytes; every
// failure sets the library's last error. Calls are serialised by the owner's lock.
#pragma once

#include <cstdint>
#include <string>

#include "kyrrel/vfs.h"

namespace kyrrel {

class Buffer;

// A search over the children of a directory, owned by the caller from FindFirstChild
// until FindClose. Only the file system that made it reads it.
class IFileIterator {
 public:
  virtual ~IFileIterator() = default;
};

enum FileSysType : int {
  kFileSysDirectory = 0,
  kFileSysPackage = 1,
};

class IFileSys {
 public:
  virtual ~IFileSys() = default;

  // Returns the vfsRoot, 0 on failure. fileCount (may be null) receives the number of
  // name-table records of a package; a folder leaves it untouched.
  virtual uint32_t Load(const std::string& path, const char* key, uint32_t keySize, bool readonly,
                        uint32_t* fileCount) = 0;
  virtual bool Unload() = 0;
  virtual bool IsLoaded() = 0;
  virtual uint32_t OpenFile(const std::string& path) = 0;
  virtual bool CloseFile(uint32_t file) = 0;
  virtual bool ReadFile(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) = 0;
  // origin: 0 begin, 1 current, 2 end. The new position, -1 on failure.
  virtual int32_t SeekFile(uint32_t file, int32_t offset, int32_t origin) = 0;
  virtual uint32_t GetFileSize(const std::string& path) = 0;  // VFS_INVALID_SIZE on failure
  virtual uint32_t GetFileSize(uint32_t file) = 0;            // VFS_INVALID_SIZE on failure
  virtual bool FileExists(const std::string& path) = 0;       // files and directories
  virtual bool GetFileInfo(const std::string& path, VFileInfo* info) = 0;
  // The first child's info and an iterator; null when there is no child or on failure.
  virtual IFileIterator* FindFirstChild(const std::string& path, VFileInfo* info) = 0;
  virtual bool FindNextChild(IFileIterator* iterator, VFileInfo* info) = 0;  // false at the end
  virtual bool FindClose(IFileIterator* iterator) = 0;                       // deletes the iterator
  // Refuses a path that exists (23). A folder ignores rwFilterID and compressedUnitSize.
  virtual bool CreateFile(const std::string& path, bool isDirectory, uint32_t rwFilterID,
                          uint32_t compressedUnitSize) = 0;
  // Gives an existing, empty file its content. REQUIRES: data is not empty.
  virtual bool WriteFile(const std::string& path, const Buffer& data) = 0;
  // Deletes a file or an empty directory.
  virtual bool DeleteFile(const std::string& path) = 0;
  virtual int GetType() = 0;  // FileSysType
};

}  // namespace kyrrel
