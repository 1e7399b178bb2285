#include "vfs_io.h"

#include "vfs_def.h"

namespace kyrrel {

bool VFS_IO::ReadFileAt(IOHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* sizeRead) {
  if (sizeRead != nullptr) *sizeRead = 0;
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    SetLastError(VFS_ERROR_SEEK);
    return false;
  }
  const int64_t position = SeekFile(file, static_cast<int64_t>(offset), 0);
  if (position < 0) return false;
  // An implementation whose positions are narrower than 64 bits may land elsewhere.
  if (position != static_cast<int64_t>(offset)) {
    SetLastError(VFS_ERROR_SEEK);
    return false;
  }
  return ReadFile(file, buffer, size, sizeRead);
}

bool VFS_IO::ReadFileAtV(IOHandle file, uint64_t offset, const IOSpan* spans, int count, uint32_t* sizeRead) {
  uint32_t total = 0;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    uint32_t got = 0;
    ok = ReadFileAt(file, offset + total, spans[i].data, spans[i].size, &got);
    total += got;
    if (got < spans[i].size) break;
  }
  if (sizeRead != nullptr) *sizeRead = total;
  return ok;
}

bool VFS_IO::ReadExactlyAt(IOHandle file, uint64_t offset, void* buffer, uint32_t size) {
  uint32_t got = 0;
  if (!ReadFileAt(file, offset, buffer, size, &got)) return false;
  if (got != size) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  return true;
}

bool VFS_IO::WriteFileAt(IOHandle file, uint64_t offset, const void* buffer, uint32_t size) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    SetLastError(VFS_ERROR_SEEK);
    return false;
  }
  const int64_t position = SeekFile(file, static_cast<int64_t>(offset), 0);
  if (position < 0) return false;
  if (position != static_cast<int64_t>(offset)) {
    SetLastError(VFS_ERROR_SEEK);
    return false;
  }
  uint32_t written = 0;
  if (!WriteFile(file, buffer, size, &written)) return false;
  if (written != size) {
    SetLastError(VFS_ERROR_WRITE);
    return false;
  }
  return true;
}

int64_t VFS_IO::GetFileSize(IOHandle file) {
  const int64_t position = SeekFile(file, 0, 1);
  if (position < 0) return -1;
  const int64_t end = SeekFile(file, 0, 2);
  if (end >= 0) SeekFile(file, position, 0);
  return end;
}

}  // namespace kyrrel
