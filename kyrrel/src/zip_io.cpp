#include "zip_io.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cassert>
#include <climits>

#include "port/file.h"
#include "tools.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

// dataOffset and size are 32-bit and positions inside the package are signed 32-bit
// values, so an entry must end below 2 GiB.
constexpr uint64_t kMaxServedEnd = 0x80000000u;

void LogOpenFailure(const std::string& path, const char* reason) {
  VFSLogError("ZIP_IO::OpenFile() 打开ZIP文件中的VFS包失败%s: %s", path.c_str(), reason);
}

class UnzipHandle {
 public:
  explicit UnzipHandle(unzFile archive) : m_archive(archive) {}
  ~UnzipHandle() {
    if (m_archive != nullptr) unzClose(m_archive);
  }
  UnzipHandle(const UnzipHandle&) = delete;
  UnzipHandle& operator=(const UnzipHandle&) = delete;
  unzFile get() const { return m_archive; }

 private:
  unzFile m_archive;
};

}  // namespace

ZIP_IO::~ZIP_IO() {
  for (const FileInfo& info : m_files) {
    assert(info.zipFile != nullptr);
    std::fclose(info.zipFile);
  }
}

ZIP_IO::FileInfo* ZIP_IO::Find(IOHandle file) {
  const auto it = std::find_if(m_files.begin(), m_files.end(), [file](const FileInfo& info) {
    return info.zipFile == static_cast<FILE*>(file);
  });
  return it == m_files.end() ? nullptr : &*it;
}

IOHandle ZIP_IO::OpenFile(const std::string& path, bool /*read*/, bool write, uint32_t disposition) {
  if (path.empty() || !IsInZipFile(path) || write || disposition != kOpenExisting) return nullptr;

  // "archive:inner" splits at the last colon; the inner name is looked up in the
  // archive's own form: no leading separator, '/' between components.
  const size_t colon = path.rfind(':');
  const std::string nativeZipPath = port::NativePath(path.substr(0, colon).c_str());
  std::string innerName = path.substr(colon + 1);
  if (!innerName.empty() && IsSlash(innerName.front())) innerName.erase(0, 1);
  std::replace(innerName.begin(), innerName.end(), '\\', '/');

  uint32_t dataOffset = 0;
  uint32_t size = 0;
  {
    UnzipHandle archive(nativeZipPath.empty() ? nullptr : unzOpen64(nativeZipPath.c_str()));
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
    if (entry.compression_method != 0) {
      SetLastError(VFS_ERROR_ZIP_ENTRY_COMPRESSED);
      LogOpenFailure(path, "VFS包在ZIP文件中必须为存储压缩");
      return nullptr;
    }
    const uint64_t dataOffset64 = unzGetCurrentFileZStreamPos64(archive.get());
    const uint64_t size64 = entry.compressed_size;
    if (dataOffset64 >= kMaxServedEnd || size64 >= kMaxServedEnd - dataOffset64) {
      SetLastError(VFS_ERROR_ZIP_ENTRY_OPEN);
      LogOpenFailure(path, "打开ZIP中的VFS文件失败");
      return nullptr;
    }
    dataOffset = static_cast<uint32_t>(dataOffset64);
    size = static_cast<uint32_t>(size64);
  }

  FILE* stream = std::fopen(nativeZipPath.c_str(), "rb");
  if (stream == nullptr) {
    SetLastError(VFS_ERROR_OPEN_FILE);
    LogOpenFailure(path, "以普通文件方式打开ZIP文件失败");
    return nullptr;
  }
  // The entry's header may claim more bytes than the archive holds: such an entry is
  // damaged and would otherwise read into whatever follows it.
  long archiveSize = -1;
  if (std::fseek(stream, 0, SEEK_END) == 0) archiveSize = std::ftell(stream);
  if (archiveSize < 0 || static_cast<uint64_t>(dataOffset) + size > static_cast<uint64_t>(archiveSize)) {
    std::fclose(stream);
    SetLastError(VFS_ERROR_ZIP_ENTRY_OPEN);
    LogOpenFailure(path, "打开ZIP中的VFS文件失败");
    return nullptr;
  }
  if (std::fseek(stream, static_cast<long>(dataOffset), SEEK_SET) != 0) {
    std::fclose(stream);
    SetLastError(VFS_ERROR_SEEK);
    return nullptr;
  }
  m_files.push_back(FileInfo{stream, dataOffset, size});
  return stream;
}

bool ZIP_IO::ReadFile(IOHandle file, void* buffer, uint32_t size, uint32_t* sizeRead) {
  if (sizeRead != nullptr) *sizeRead = 0;
  if (file == nullptr || buffer == nullptr) return false;
  const FileInfo* info = Find(file);
  if (info == nullptr) return false;
  const long current = std::ftell(info->zipFile);
  if (current < 0 || current < static_cast<long>(info->dataOffset)) return false;
  const uint64_t position = static_cast<uint64_t>(current) - info->dataOffset;

  uint32_t count = size;
  if (position >= info->size)
    count = 0;
  else if (count > info->size - position)
    count = static_cast<uint32_t>(info->size - position);
  const size_t got = count == 0 ? 0 : std::fread(buffer, 1, count, info->zipFile);
  if (sizeRead != nullptr) *sizeRead = static_cast<uint32_t>(got);
  if (std::ferror(info->zipFile)) {
    std::clearerr(info->zipFile);
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  return true;
}

int64_t ZIP_IO::SeekFile(IOHandle file, int64_t distance, uint32_t origin) {
  if (file == nullptr || origin > 2) return -1;
  const FileInfo* info = Find(file);
  if (info == nullptr) return -1;
  const int64_t offset = static_cast<int32_t>(static_cast<uint32_t>(distance));
  const long current = std::ftell(info->zipFile);
  if (current < 0) return -1;

  int64_t target = offset;
  if (origin == 1) target = offset + current - static_cast<int64_t>(info->dataOffset);
  if (origin == 2) target = offset + static_cast<int64_t>(info->size);
  if (target < 0) return -1;
  const int64_t absolute = target + info->dataOffset;
  if (absolute > LONG_MAX || std::fseek(info->zipFile, static_cast<long>(absolute), SEEK_SET) != 0) {
    SetLastError(VFS_ERROR_SEEK);
    return -1;
  }
  return target;
}

bool ZIP_IO::CloseFile(IOHandle file) {
  assert(file != nullptr);
  const FileInfo* info = Find(file);
  if (info == nullptr) return false;
  // The stream is gone once fclose returns, whatever it reports: the element goes too,
  // so that it is never closed a second time.
  FILE* stream = info->zipFile;
  m_files.erase(m_files.begin() + (info - m_files.data()));
  if (std::fclose(stream) != 0) {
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
  return 0xFFFFFFFF;
}

bool ZIP_IO::SetAttributes(const std::string&, uint32_t) {
  SetLastError(VFS_ERROR_NOT_SUPPORTED_IN_ZIP);
  return false;
}

}  // namespace kyrrel
