// Byte-level file access of the library. WindowsIO serves plain files through the
// platform layer; ZIP_IO reads a package stored uncompressed inside a zip archive
// ("archive.zip:inner/name.vfs") straight from the archive file. No locks: callers run
// under their owner's lock.
#pragma once

#include <cstdint>
#include <string>

namespace kyrrel {

// An open file of a VFS_IO; null means no file.
using IOHandle = void*;

// One piece of a vectored read: size bytes into data.
struct IOSpan {
  void* data;
  uint32_t size;
};

// OpenFile dispositions.
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;

class VFS_IO {
 public:
  virtual ~VFS_IO() = default;

  // Null on failure (last error 4 for kOpenExisting, 3 otherwise; 13 when a read-only
  // file cannot be reset for kCreateAlways). A file open for writing cannot be opened
  // for writing again, here or in another process, until it is closed.
  virtual IOHandle OpenFile(const std::string& path, bool read, bool write, uint32_t disposition) = 0;
  // One read of size bytes at the current position; *sizeRead gets the count, also on
  // failure (5). A short count is not a failure: callers compare it with size.
  virtual bool ReadFile(IOHandle file, void* buffer, uint32_t size, uint32_t* sizeRead) = 0;
  // As ReadFile, at an absolute offset; the current position afterwards is unspecified.
  virtual bool ReadFileAt(IOHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* sizeRead);
  // As ReadFileAt, filling the spans one after another from offset (at most 16 spans);
  // *sizeRead gets the total. A file that ends early fills the first spans only.
  virtual bool ReadFileAtV(IOHandle file, uint64_t offset, const IOSpan* spans, int count, uint32_t* sizeRead);
  virtual bool WriteFile(IOHandle file, const void* buffer, uint32_t size, uint32_t* sizeWritten) = 0;
  // origin: 0 begin, 1 current, 2 end. The new position, -1 on failure (7).
  virtual int64_t SeekFile(IOHandle file, int64_t distance, uint32_t origin) = 0;
  virtual bool CloseFile(IOHandle file) = 0;    // 14
  virtual bool FlushFile(IOHandle file) = 0;    // 10
  // Starts writing [offset, offset + size) to the disk without waiting for it: a hint
  // that makes a later flush shorter. Does nothing where there is no such thing.
  virtual bool StartWriteback(IOHandle /*file*/, uint64_t /*offset*/, uint64_t /*size*/) { return true; }
  // Forces what was written to the file so far to the disk ahead of the FlushFile that
  // makes it durable, to shorten that one. Safe on another thread while the owner writes
  // the file; leaves the last error alone. False when the flush failed; true where there
  // is nothing to flush.
  virtual bool FlushEarly(IOHandle /*file*/) { return true; }
  // Copies size bytes at fromOffset of from, a file of source, to toOffset of to (open
  // for writing; the position afterwards is unspecified). This one reads and writes
  // through a buffer of its own; an IO that can copy between its files inside the
  // operating system does so. False with the code of the read (5 when the source ends
  // early) or of the write; the target range then holds anything.
  virtual bool CopyRangeFrom(VFS_IO& source, IOHandle from, uint64_t fromOffset, IOHandle to, uint64_t toOffset,
                             uint64_t size);
  virtual bool Truncate(IOHandle file) = 0;     // 9: ends the file at the current position
  virtual uint32_t GetAttributes(const std::string& path) = 0;  // 0xFFFFFFFF on failure (11)
  virtual bool SetAttributes(const std::string& path, uint32_t attributes) = 0;  // 13

  // The size of an open file, leaving its position where it was; -1 on failure.
  int64_t GetFileSize(IOHandle file);
  // Exactly size bytes at offset, or false: the IO's code, 5 when fewer bytes came.
  bool ReadExactlyAt(IOHandle file, uint64_t offset, void* buffer, uint32_t size);
  // All size bytes written at offset (the position afterwards is unspecified), or
  // false: the IO's code, 7 when the offset cannot be reached, 6 when fewer bytes went.
  bool WriteFileAt(IOHandle file, uint64_t offset, const void* buffer, uint32_t size);

 private:
  // Moves the file's position to offset: 7 when it cannot get there.
  bool SeekTo(IOHandle file, uint64_t offset);
};

}  // namespace kyrrel
