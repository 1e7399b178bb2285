// VFS_IO over the platform's replaceable file calls (port/file.h): plain files on the
// local disk. The handle is a port::File*. Stateless; no locks (callers run under their
// owner's lock).
#pragma once

#include "vfs_io.h"

namespace kyrrel {

class WindowsIO final : public VFS_IO {
 public:
  // kCreateAlways first clears a read-only attribute of an existing file (13 when that
  // fails). Other processes may read the file while it is open, never write it.
  IOHandle OpenFile(const std::string& path, bool read, bool write, uint32_t disposition) override;
  bool ReadFile(IOHandle file, void* buffer, uint32_t size, uint32_t* sizeRead) override;
  // One positional read: the file position is neither used nor moved.
  bool ReadFileAt(IOHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* sizeRead) override;
  // One vectored positional read.
  bool ReadFileAtV(IOHandle file, uint64_t offset, const IOSpan* spans, int count, uint32_t* sizeRead) override;
  bool WriteFile(IOHandle file, const void* buffer, uint32_t size, uint32_t* sizeWritten) override;
  int64_t SeekFile(IOHandle file, int64_t distance, uint32_t origin) override;
  bool CloseFile(IOHandle file) override;
  bool FlushFile(IOHandle file) override;
  bool StartWriteback(IOHandle file, uint64_t offset, uint64_t size) override;
  bool FlushEarly(IOHandle file) override;
  // Between two files of this IO inside the system (copy_file_range: shared extents
  // where the file system has them); from another IO's files through a buffer. A copy
  // that falls short fails with 6.
  bool CopyRangeFrom(VFS_IO& source, IOHandle from, uint64_t fromOffset, IOHandle to, uint64_t toOffset,
                     uint64_t size) override;
  bool Truncate(IOHandle file) override;
  uint32_t GetAttributes(const std::string& path) override;
  bool SetAttributes(const std::string& path, uint32_t attributes) override;
};

}  // namespace kyrrel
