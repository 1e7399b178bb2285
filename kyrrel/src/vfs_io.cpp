/*
 * Builds positioned reads, all-or-error writes, range copies and a size query on the virtual
 * SeekFile, ReadFile and WriteFile. The positioned calls go through SeekTo and then do one plain
 * read or write, so they share and move the handle's single position. A short count passes through
 * ReadFileAt and ReadFileAtV as a smaller total, while ReadExactlyAt and WriteFileAt turn it into
 * an error; CopyRangeFrom relies on that pair.
 */
#include "vfs_io.h"

#include <algorithm>
#include <vector>

#include "vfs_def.h"

namespace kyrrel {
namespace {

constexpr uint64_t kCopyBufferSize = 1024 * 1024;

}  // namespace

bool VFS_IO::SeekTo(IOHandle file, uint64_t offset) {
  // SeekFile takes a signed distance, so a larger offset would turn negative in the cast below.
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
  return true;
}

bool VFS_IO::ReadFileAt(IOHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* sizeRead) {
  if (sizeRead != nullptr) *sizeRead = 0;
  return SeekTo(file, offset) && ReadFile(file, buffer, size, sizeRead);
}

bool VFS_IO::ReadFileAtV(IOHandle file, uint64_t offset, const IOSpan* spans, int count, uint32_t* sizeRead) {
  uint32_t total = 0;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    uint32_t got = 0;
    ok = ReadFileAt(file, offset + total, spans[i].data, spans[i].size, &got);
    total += got;
    // A short piece ends the walk: with spans of 100 and 50 bytes and 120 bytes left in the file,
    // total becomes 120 and the result is still true.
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
  if (!SeekTo(file, offset)) return false;
  uint32_t written = 0;
  if (!WriteFile(file, buffer, size, &written)) return false;
  if (written != size) {
    SetLastError(VFS_ERROR_WRITE);
    return false;
  }
  return true;
}

bool VFS_IO::CopyRangeFrom(VFS_IO& source, IOHandle from, uint64_t fromOffset, IOHandle to, uint64_t toOffset,
                           uint64_t size) {
  // 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB; a size of 0 gives an empty buffer and the loop
  // never runs.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, kCopyBufferSize)));
  for (uint64_t done = 0; done < size;) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(size - done, buffer.size()));
    if (!source.ReadExactlyAt(from, fromOffset + done, buffer.data(), piece) ||
        !WriteFileAt(to, toOffset + done, buffer.data(), piece))
      return false;
    done += piece;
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
