// VFS_IO for a package stored uncompressed inside a zip archive, named
// "archive.zip:inner/name.vfs". The entry is located once with minizip, which reads the
// archive through the platform layer's file calls (so tests can make them fail); after
// that the package's bytes are read straight from the archive file with positional
// reads, positions relative to the start of the package and every read kept inside the
// entry. Offsets are 64-bit: archives and entries beyond 4 GiB are served. Read-only.
// One object serves one package and may hold several open files on it. No locks: the
// owner's lock covers it.
#pragma once

#include <memory>
#include <vector>

#include "vfs_io.h"

namespace port {
struct File;
}

namespace kyrrel {

class ZIP_IO final : public VFS_IO {
 public:
  ZIP_IO() = default;
  ~ZIP_IO() override;
  ZIP_IO(const ZIP_IO&) = delete;
  ZIP_IO& operator=(const ZIP_IO&) = delete;

  // Read-only opens of an existing package only (null without a last error otherwise).
  // Failures: 43 archive, 44 entry missing, 45 entry unreadable (or claiming bytes the
  // archive does not hold), 46 entry compressed, 4 archive file; each with an error log
  // naming the path.
  IOHandle OpenFile(const std::string& path, bool read, bool write, uint32_t disposition) override;
  // Reads only within the entry: at or past its end, true with 0 bytes.
  bool ReadFile(IOHandle file, void* buffer, uint32_t size, uint32_t* sizeRead) override;
  // The same at a position of the package; the file's own position is left alone.
  bool ReadFileAt(IOHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* sizeRead) override;
  // A position past the end is allowed; a negative one is not (-1).
  int64_t SeekFile(IOHandle file, int64_t distance, uint32_t origin) override;
  bool CloseFile(IOHandle file) override;
  // Not supported on a package inside an archive (15).
  bool WriteFile(IOHandle file, const void* buffer, uint32_t size, uint32_t* sizeWritten) override;
  bool FlushFile(IOHandle file) override;
  bool Truncate(IOHandle file) override;
  uint32_t GetAttributes(const std::string& path) override;
  bool SetAttributes(const std::string& path, uint32_t attributes) override;

 private:
  struct FileInfo {
    port::File* archive;  // opened for reading
    uint64_t dataOffset;  // where the package's bytes begin in the archive
    uint64_t size;        // bytes of the package
    uint64_t position;    // of the next ReadFile, relative to the package
  };

  FileInfo* Find(IOHandle file);

  std::vector<std::unique_ptr<FileInfo>> m_files;
};

}  // namespace kyrrel
