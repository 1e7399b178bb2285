// VFileSys: new packages and changes to a package loaded for writing. Compression
// happens here; the engine stores the stored form it is given.
#include <algorithm>
#include <cstring>

#include "coding.h"
#include "config.h"
#include "crc_vfs.h"
#include "vfilesys.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

// Applies the defaults of a new package: the built-in key for keySize 0, a data area at
// 4096 for dataStartOffset 0.
void ApplyCreateDefaults(VFS_CREATE_INFO& info) {
  if (info.keySize == 0) {
    std::memcpy(info.key, DefaultKey(), kDefaultKeySize);
    info.keySize = kDefaultKeySize;
  }
  if (info.dataStartOffset == 0) info.dataStartOffset = 4096;
}

}  // namespace

bool VFileSys::Create(const std::string& path, VFS_CREATE_INFO info) {
  ApplyCreateDefaults(info);
  return VFileSysBase::Create(path, info);
}

uint32_t VFileSys::CreateAndLoad(const std::string& path, VFS_CREATE_INFO& info) {
  ApplyCreateDefaults(info);
  if (!Create(path, info)) return VFS_INVALID_HANDLE_VALUE;
  const uint32_t vfsRoot = Load(path, info.key, info.keySize, false, nullptr);
  if (vfsRoot == VFS_INVALID_HANDLE_VALUE) return VFS_INVALID_HANDLE_VALUE;
  if (!CreateFile("\\", true, 0, 0)) {
    Unload();
    return VFS_INVALID_HANDLE_VALUE;
  }
  return vfsRoot;
}

bool VFileSys::CreateFile(const std::string& path, bool isDirectory, uint32_t rwFilterID,
                          uint32_t compressedUnitSize) {
  if (!m_loaded) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  return m_base.CreateFile(path, isDirectory, rwFilterID, compressedUnitSize);
}

bool VFileSys::DeleteFile(const std::string& path) {
  if (!m_loaded) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  ForgetStoredWindow();
  return m_base.DeleteFile(path);
}

bool VFileSys::WriteFile(const std::string& path, const Buffer& data) {
  if (!m_loaded || data.GetDataSize() == 0) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  // Refused before spending time on compression.
  VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetFileAwaitingData(path);
  if (entry == nullptr) return false;
  ForgetStoredWindow();
  const uint32_t n = data.GetDataSize();
  if (!entry->IsCompressed()) return m_base.WriteFile(path, data.GetData(), n, n);

  IRWFilter* filter = m_rwFilterMgr.GetRWFilter(entry->rwFilterID);
  if (filter == nullptr) return false;
  const uint32_t unitSize = entry->compressedUnitSize;
  if (unitSize == 0) {
    Buffer encoded;
    if (!filter->Encode(data, encoded)) return false;
    return m_base.WriteFile(path, encoded.GetData(), encoded.GetDataSize(), n);
  }

  // The unit table (one 32-bit stored size per unit), then every unit compressed alone.
  const uint32_t units = UnitCount(n, unitSize);
  Buffer stored;
  if (!stored.SetBufferSize(4 * units)) return false;
  stored.SetDataSize(4 * units);
  Buffer encoded;
  for (uint32_t i = 0; i < units; ++i) {
    const uint32_t begin = i * unitSize;
    const uint32_t length = std::min(unitSize, n - begin);
    if (!filter->Encode(data.GetData() + begin, length, encoded) ||
        !stored.Append(encoded.GetData(), encoded.GetDataSize()))
      return false;
    StoreLe32(stored.GetData() + 4 * i, encoded.GetDataSize());
  }
  return m_base.WriteFile(path, stored.GetData(), stored.GetDataSize(), n);
}

bool VFileSys::WriteRawFile(const std::string& path, const Buffer& stored, uint32_t fileSize) {
  if (!m_loaded || stored.GetDataSize() == 0 || fileSize == 0) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  ForgetStoredWindow();
  return m_base.WriteFile(path, stored.GetData(), stored.GetDataSize(), fileSize);
}

bool VFileSys::UpdateKey(const char* key, uint32_t keySize) {
  if (!m_loaded) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  if (m_base.IsReadOnly()) {
    SetLastError(VFS_ERROR_READ_ONLY);
    return false;
  }
  if (key == nullptr || keySize == 0) {
    key = DefaultKey();
    keySize = kDefaultKeySize;
  }
  if (keySize == m_keySize && std::memcmp(key, m_key, keySize) == 0) return true;
  if (!m_rwFilterMgr.UpdateKey(key, keySize)) return false;
  std::memcpy(m_key, key, keySize);
  m_keySize = keySize;
  Md5Digest keyHash{};
  Md5(key, keySize, keyHash);
  m_base.SetKeyHash(keyHash);
  return true;
}

}  // namespace kyrrel
