/*
 * Opening works in two phases: minizip, fed by the stream callbacks, finds the entry and tells
 * where its bytes start and how many there are, then the archive is opened again as a plain file
 * that a FileInfo keeps. The handle given out is that FileInfo's address. Reads, seeks and closes
 * look it up in m_files before using it, so an unknown handle is refused without being
 * dereferenced. ReadFile builds on ReadFileAt, which does the bounds arithmetic and the shift from
 * package offset to archive offset.
 */
#include "zip_io.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cassert>

#include "port/file.h"
#include "tools.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

void LogOpenFailure(const std::string& path, const char* reason) {
  VFSLogError("ZIP_IO::OpenFile() 打开ZIP文件中的VFS包失败%s: %s", path.c_str(), reason);
}

// minizip's 64-bit IO over the platform layer's file calls: one positional stream.
struct ArchiveStream {
  port::File* file;
  // Kept here instead of in the file: seeks only change this number, and reads pass it along.
  uint64_t position = 0;
  // Set by a failed read and not cleared afterwards, so StreamError keeps reporting it until the
  // stream is closed.
  bool failed = false;
};

// Accepts a mode whose read and write bits are read alone. A null result makes minizip's open
// fail, which OpenFile reports as VFS_ERROR_ZIP_OPEN.
voidpf OpenStream(voidpf, const void* path, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  port::File* file = port::OpenFile(static_cast<const char*>(path), true, false, port::Disposition::kOpenExisting);
  return file == nullptr ? nullptr : new ArchiveStream{file};
}

uLong ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* s = static_cast<ArchiveStream*>(stream);
  uint32_t got = 0;
  // uLong may be 64 bits wide; without the clamp a request of 2^32 bytes would be cast to 0.
  if (!port::ReadFileAt(s->file, s->position, buffer, static_cast<uint32_t>(std::min<uLong>(size, UINT32_MAX)), &got))
    s->failed = true;
  s->position += got;
  return got;
}

uLong WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T TellStream(voidpf, voidpf stream) { return static_cast<ArchiveStream*>(stream)->position; }

// Computes the new position without checking it against the archive's end. Seeking to the end with
// offset 0 in a 1000-byte archive sets position to 1000, and TellStream then gives minizip the
// archive's size.
long SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<ArchiveStream*>(stream);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    base = s->position;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    const int64_t end = port::SeekFile(s->file, 0, port::SeekOrigin::kEnd);
    if (end < 0) return -1;
    base = static_cast<uint64_t>(end);
  } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
    return -1;
  }
  s->position = base + offset;
  return 0;
}

// The stream is deleted even when the close reports failure, so the pointer must not be used again
// either way.
int CloseStream(voidpf, voidpf stream) {
  auto* s = static_cast<ArchiveStream*>(stream);
  const bool closed = port::CloseFile(s->file);
  delete s;
  return closed ? 0 : -1;
}

int StreamError(voidpf, voidpf stream) { return static_cast<ArchiveStream*>(stream)->failed ? 1 : 0; }

// Closes the archive on every return path of OpenFile. unzClose also closes an entry that is still
// open, so no separate call is needed for it.
class UnzipHandle {
 public:
  explicit UnzipHandle(const std::string& path) {
    zlib_filefunc64_def calls{OpenStream, ReadStream, WriteStream, TellStream, SeekStream, CloseStream, StreamError,
                              nullptr};
    // minizip copies the callback table, so the local may go out of scope while the archive stays
    // open.
    m_archive = unzOpen2_64(path.c_str(), &calls);
  }
  ~UnzipHandle() {
    if (m_archive != nullptr) unzClose(m_archive);
  }
  UnzipHandle(const UnzipHandle&) = delete;
  UnzipHandle& operator=(const UnzipHandle&) = delete;
  unzFile get() const { return m_archive; }

 private:
  unzFile m_archive = nullptr;
};

}  // namespace

ZIP_IO::~ZIP_IO() {
  for (const auto& info : m_files) port::CloseFile(info->archive);
}

// A linear search that compares addresses only; null when the handle is not in m_files.
ZIP_IO::FileInfo* ZIP_IO::Find(IOHandle file) {
  const auto it = std::find_if(m_files.begin(), m_files.end(),
                               [file](const std::unique_ptr<FileInfo>& info) { return info.get() == file; });
  return it == m_files.end() ? nullptr : it->get();
}

IOHandle ZIP_IO::OpenFile(const std::string& path, bool /*read*/, bool write, uint32_t disposition) {
  if (path.empty() || !IsInZipFile(path) || write || disposition != kOpenExisting) return nullptr;

  // "archive:inner" splits at the last colon; the inner name is looked up in the
  // archive's own form: no leading separator, '/' between components.
  const size_t colon = path.rfind(':');
  // The last colon leaves a drive letter in the archive part: "C:\a.zip:\data\x.vfs" gives
  // "C:\a.zip" and, after the steps below, "data/x.vfs".
  const std::string zipPath = path.substr(0, colon);
  std::string innerName = path.substr(colon + 1);
  if (!innerName.empty() && IsSlash(innerName.front())) innerName.erase(0, 1);
  std::replace(innerName.begin(), innerName.end(), '\\', '/');

  // Filled in the block below and used after it; the block's end closes minizip's handle before
  // the archive is opened again.
  uint64_t dataOffset = 0;
  uint64_t size = 0;
  {
    UnzipHandle archive(zipPath);
    if (archive.get() == nullptr) {
      SetLastError(VFS_ERROR_ZIP_OPEN);
      LogOpenFailure(path, "打开ZIP文件失败");
      return nullptr;
    }
    // 2: names compare ignoring case, as paths do everywhere in the library.
    if (unzLocateFile(archive.get(), innerName.c_str(), 2) != UNZ_OK) {
      SetLastError(VFS_ERROR_ZIP_ENTRY_MISSING);
      LogOpenFailure(path, "在ZIP文件中查找VFS包失败");
      return nullptr;
    }
    unz_file_info64 entry{};
    if (unzOpenCurrentFile(archive.get()) != UNZ_OK ||
        unzGetCurrentFileInfo64(archive.get(), &entry, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      SetLastError(VFS_ERROR_ZIP_ENTRY_OPEN);
      LogOpenFailure(path, "打开ZIP中的VFS文件失败");
      return nullptr;
    }
    // Method 0 means stored: the entry's bytes stand in the archive unchanged, which is what lets
    // ReadFileAt read them directly.
    if (entry.compression_method != 0) {
      SetLastError(VFS_ERROR_ZIP_ENTRY_COMPRESSED);
      LogOpenFailure(path, "VFS包在ZIP文件中必须为存储压缩");
      return nullptr;
    }
    // Gives the first data byte, past the entry's local header, because the entry is open and
    // nothing has been read from it yet.
    dataOffset = unzGetCurrentFileZStreamPos64(archive.get());
    size = entry.compressed_size;
  }

  port::File* file = port::OpenFile(zipPath.c_str(), true, false, port::Disposition::kOpenExisting);
  if (file == nullptr) {
    SetLastError(VFS_ERROR_OPEN_FILE);
    LogOpenFailure(path, "以普通文件方式打开ZIP文件失败");
    return nullptr;
  }
  // The entry's header may claim more bytes than the archive holds: such an entry is
  // damaged and would otherwise read into whatever follows it.
  const int64_t archiveSize = port::SeekFile(file, 0, port::SeekOrigin::kEnd);
  // Testing dataOffset first keeps the subtraction from wrapping, and subtracting avoids an
  // overflowing sum. With an archive of 1000 bytes and data at 900, a size of 100 passes and 150
  // is refused.
  if (archiveSize < 0 || dataOffset > static_cast<uint64_t>(archiveSize) ||
      size > static_cast<uint64_t>(archiveSize) - dataOffset) {
    port::CloseFile(file);
    SetLastError(VFS_ERROR_ZIP_ENTRY_OPEN);
    LogOpenFailure(path, "打开ZIP中的VFS文件失败");
    return nullptr;
  }
  // Each FileInfo is allocated on its own so that its address, the caller's handle, stays the same
  // when the vector grows.
  m_files.push_back(std::make_unique<FileInfo>(FileInfo{file, dataOffset, size, 0}));
  return m_files.back().get();
}

bool ZIP_IO::ReadFileAt(IOHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* sizeRead) {
  if (sizeRead != nullptr) *sizeRead = 0;
  if (file == nullptr || buffer == nullptr) return false;
  const FileInfo* info = Find(file);
  if (info == nullptr) return false;
  // For a 1000-byte package, 50 bytes asked at 990 become 10. At 1000 or beyond the count is 0,
  // decided before the subtraction could wrap, and the disk is not touched.
  const uint32_t count = offset >= info->size ? 0 : static_cast<uint32_t>(std::min<uint64_t>(size, info->size - offset));
  uint32_t got = 0;
  const bool ok = count == 0 || port::ReadFileAt(info->archive, info->dataOffset + offset, buffer, count, &got);
  if (sizeRead != nullptr) *sizeRead = got;
  if (!ok) SetLastError(VFS_ERROR_READ);
  return ok;
}

bool ZIP_IO::ReadFile(IOHandle file, void* buffer, uint32_t size, uint32_t* sizeRead) {
  FileInfo* info = file != nullptr ? Find(file) : nullptr;
  if (info == nullptr) {
    if (sizeRead != nullptr) *sizeRead = 0;
    return false;
  }
  uint32_t got = 0;
  // A local count lets the position advance even when the caller passes no sizeRead; a null buffer
  // fails with 0 and moves nothing.
  const bool ok = ReadFileAt(file, info->position, buffer, size, &got);
  info->position += got;
  if (sizeRead != nullptr) *sizeRead = got;
  return ok;
}

// Origin 0 counts from the start, 1 from the current position, 2 from the end. In a 100-byte
// package, -30 from the end gives 70, while -130 returns -1 and leaves the position as it was.
int64_t ZIP_IO::SeekFile(IOHandle file, int64_t distance, uint32_t origin) {
  if (file == nullptr || origin > 2) return -1;
  FileInfo* info = Find(file);
  if (info == nullptr) return -1;
  const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(info->position)
                                                     : static_cast<int64_t>(info->size);
  // Positions stay below 2^62, so the sum cannot overflow.
  if (distance > (int64_t{1} << 62) || distance < -(int64_t{1} << 62) || base + distance < 0) return -1;
  info->position = static_cast<uint64_t>(base + distance);
  return static_cast<int64_t>(info->position);
}

bool ZIP_IO::CloseFile(IOHandle file) {
  assert(file != nullptr);
  const auto it = std::find_if(m_files.begin(), m_files.end(),
                               [file](const std::unique_ptr<FileInfo>& info) { return info.get() == file; });
  if (it == m_files.end()) return false;
  // The file is gone once the close returns, whatever it reports.
  port::File* archive = (*it)->archive;
  // Erasing frees the FileInfo, so the archive pointer has to be copied out first.
  m_files.erase(it);
  if (!port::CloseFile(archive)) {
    SetLastError(VFS_ERROR_CLOSE_FILE);
    return false;
  }
  return true;
}

bool ZIP_IO::WriteFile(IOHandle, const void*, uint32_t, uint32_t* sizeWritten) {
  if (sizeWritten != nullptr) *sizeWritten = 0;
  SetLastError(VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
  return false;
}

bool ZIP_IO::FlushFile(IOHandle) {
  SetLastError(VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
  return false;
}

bool ZIP_IO::Truncate(IOHandle) {
  SetLastError(VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
  return false;
}

uint32_t ZIP_IO::GetAttributes(const std::string&) {
  SetLastError(VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
  // The failure value, all bits set, as Windows uses for invalid attributes.
  return 0xFFFFFFFF;
}

bool ZIP_IO::SetAttributes(const std::string&, uint32_t) {
  SetLastError(VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
  return false;
}

}  // namespace kyrrel
