#include "packagehead.h"

#include <algorithm>
#include <cstring>

#include "config.h"
#include "tools.h"
#include "vfs_def.h"
#include "windowsio.h"
#include "zip_io.h"

namespace kyrrel {
namespace {

uint32_t SaturatedSize(uint64_t bytes) { return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)); }

}  // namespace

std::unique_ptr<VFS_IO> MakePackageIO(const std::string& path) {
  if (IsInZipFile(path)) return std::make_unique<ZIP_IO>();
  return std::make_unique<WindowsIO>();
}

bool ReadHeadFromPath(VFS_IO& io, const std::string& path, VFS_HEAD& head, uint64_t* fileLength) {
  IOHandle file = io.OpenFile(path, true, false, kOpenExisting);
  if (file == nullptr) return false;
  uint8_t bytes[VFS_HEAD_SIZE];
  uint32_t got = 0;
  // A read may succeed with fewer bytes than asked for, so the count goes to DecodeHead, which
  // decides whether they suffice.
  bool ok = io.ReadFileAt(file, 0, bytes, VFS_HEAD_SIZE, &got) && DecodeHead(bytes, got, head);
  if (ok && fileLength != nullptr) {
    const int64_t length = io.GetFileSize(file);
    ok = length >= 0;
    if (ok) *fileLength = static_cast<uint64_t>(length);
  }
  {
    LastErrorKeeper keep;  // a failed close of a file only read changes nothing
    io.CloseFile(file);
  }
  return ok;
}

bool CheckLayout(const VFS_HEAD& head, uint64_t fileLength) {
  // The overflow test must precede the sum of fdtOffset and fdtSize. With an FDT of 300 bytes at
  // 4096, the name table must start at 4396, and 100 bytes of names need a file of at least 4496.
  // An empty table is not held to the file length, nor is the FDT offset when the data area is
  // empty.
  const bool ok =
      head.sectorSize != 0 && head.sectorSize % 512 == 0 && head.dataStartOffset >= VFS_HEAD_SIZE &&
      head.fdtOffset >= head.dataStartOffset && head.fdtOffset <= UINT64_MAX - head.fdtSize &&
      head.nameTableOffset == head.fdtOffset + head.fdtSize &&
      (head.fdtSize == 0 || FitsIn(head.fdtOffset, head.fdtSize, fileLength)) &&
      (head.nameTableSize == 0 || FitsIn(head.nameTableOffset, head.nameTableSize, fileLength)) &&
      (head.fdtOffset == head.dataStartOffset || head.fdtOffset <= fileLength);
  if (!ok) SetLastError(VFS_ERROR_BAD_MAGIC);
  return ok;
}

Md5Digest KeyHashOf(const char* key, uint32_t keySize) {
  Md5Digest digest{};
  Md5(key, keySize, digest);
  return digest;
}

void FillVfsInfo(const VFS_HEAD& head, uint64_t freeBytes, VFS_INFO& info) {
  // Hashed once, on the first call, and kept for all later ones.
  static const Md5Digest kDefaultKeyHash = KeyHashOf(DefaultKey(), kDefaultKeySize);
  std::memset(&info, 0, sizeof info);
  info.version = static_cast<uint16_t>(head.version);
  info.headFlags = static_cast<uint16_t>(head.headFlags);
  info.defaultRWFilterID = head.defaultRWFilterID;
  info.customKey = std::memcmp(head.keyHash, kDefaultKeyHash.data(), sizeof head.keyHash) == 0 ? 0 : 1;
  info.sectorSize = head.sectorSize;
  info.dataStartOffset = head.dataStartOffset;
  info.freeBytes = SaturatedSize(freeBytes);
  std::memcpy(info.uuid, head.uuid, sizeof info.uuid);
}

void FillVfsInfo(const VFS_HEAD_V1& head, VFS_INFO& info) {
  std::memset(&info, 0, sizeof info);
  info.version = 0;
  info.headFlags = static_cast<uint16_t>(head.legacy_codec);
  info.defaultRWFilterID = head.compress_type == 0 ? RWFILTER_ID_ZLIB : head.compress_type == 1 ? RWFILTER_ID_LZMA : 0;
  info.customKey = head.fdt_rwfilter_id == 2 ? 1 : 0;
  info.sectorSize = head.sector_size;
  info.dataStartOffset = VFS_HEAD_SIZE;
  info.freeBytes = SaturatedSize(static_cast<uint64_t>(head.free_sector_count) * head.sector_size);
}

}  // namespace kyrrel
