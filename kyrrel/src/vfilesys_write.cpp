// VFileSys: new packages and changes to a package loaded for writing. Compression
// happens here; the engine stores the stored form it is given.
#include <algorithm>
#include <cstring>

#include "codectable.h"
#include "coding.h"
#include "config.h"
#include "crc_vfs.h"
#include "parallelencoder.h"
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

// The pieces a file's size bytes at data are compressed in: the whole file, or one per
// unit of unitSize bytes.
void AddPieces(uint8_t rwFilterID, uint32_t unitSize, const uint8_t* data, uint32_t size,
               std::vector<ParallelEncoder::Piece>& pieces) {
  const uint32_t units = unitSize == 0 ? 1 : UnitCount(size, unitSize);
  for (uint32_t i = 0; i < units; ++i) {
    ParallelEncoder::Piece piece;
    piece.rwFilterID = rwFilterID;
    piece.data = data + static_cast<size_t>(i) * unitSize;
    piece.size = unitSize == 0 ? size : std::min(unitSize, size - i * unitSize);
    pieces.push_back(std::move(piece));
  }
}

// The stored form of a file compressed in units: the unit table (one 32-bit stored size
// per unit), then every unit compressed alone. False with the first failed unit's code.
bool AssembleUnits(const ParallelEncoder::Piece* pieces, size_t count, Buffer& stored) {
  const auto tableSize = static_cast<uint32_t>(4 * count);
  bool ok = stored.SetBufferSize(tableSize) && stored.SetDataSize(tableSize);
  for (size_t i = 0; ok && i < count; ++i) {
    const ParallelEncoder::Piece& piece = pieces[i];
    if (piece.error != 0) SetLastError(piece.error);
    ok = piece.error == 0 && stored.Append(piece.output.GetData(), piece.output.GetDataSize());
    if (ok) StoreLe32(stored.GetData() + 4 * i, piece.output.GetDataSize());
  }
  return ok;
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
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.FindEntry(path);
  const uint32_t nameIndex = entry != nullptr ? entry->nameIndex : kNoNameIndex;
  if (!m_base.DeleteFile(path)) return false;
  if (nameIndex != kNoNameIndex) ForgetOpenFiles(nameIndex);
  return true;
}

void VFileSys::ForgetOpenFiles(uint32_t nameIndex) {
  // The name index goes to the next entry made with the same path: handles of the
  // deleted file must not read that one.
  for (OpenedFileInfo& opened : m_openedFiles)
    if (opened.open && opened.nameIndex == nameIndex) opened.nameIndex = kNoNameIndex;
  m_unitIndexes.erase(nameIndex);
}

bool VFileSys::WriteFile(const std::string& path, const Buffer& data) {
  std::vector<FileWrite> files{{path, &data}};
  return WriteFiles(files);
}

bool VFileSys::WriteFiles(std::vector<FileWrite>& files) {
  if (!m_loaded) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  ForgetStoredWindow();
  // Which pieces of the batch each file's stored form is made of: none for a plain
  // file, one for a file compressed as one piece, one per unit otherwise.
  struct Plan {
    VFS_FDT_ENTRY_IN_MEM* entry = nullptr;
    size_t firstPiece = 0;
    size_t pieceCount = 0;
  };
  std::vector<Plan> plans(files.size());
  std::vector<ParallelEncoder::Piece> pieces;
  for (size_t f = 0; f < files.size(); ++f) {
    FileWrite& file = files[f];
    file.ok = false;
    file.error = 0;
    const uint32_t n = file.data != nullptr ? file.data->GetDataSize() : 0;
    // Refused before spending time on compression.
    VFS_FDT_ENTRY_IN_MEM* entry = n == 0 ? nullptr : m_base.GetFileAwaitingData(file.path);
    if (n == 0) SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    if (entry != nullptr && entry->IsCompressed() && m_rwFilterMgr.GetRWFilter(entry->rwFilterID) == nullptr)
      entry = nullptr;
    if (entry == nullptr) {
      file.error = GetLastError();
      continue;
    }
    plans[f].entry = entry;
    if (!entry->IsCompressed()) continue;
    if (!IsFileCodec(entry->rwFilterID)) {
      plans[f].entry = nullptr;
      file.error = VFS_ERROR_NO_FILTER;
      continue;
    }
    plans[f].firstPiece = pieces.size();
    AddPieces(static_cast<uint8_t>(entry->rwFilterID), entry->compressedUnitSize, file.data->GetData(), n, pieces);
    plans[f].pieceCount = pieces.size() - plans[f].firstPiece;
  }
  if (!pieces.empty()) {
    if (m_encoder == nullptr) m_encoder = std::make_unique<ParallelEncoder>();
    m_encoder->Encode(pieces);  // each file looks at its own pieces below
  }

  for (size_t f = 0; f < files.size(); ++f) {
    FileWrite& file = files[f];
    const Plan& plan = plans[f];
    if (plan.entry == nullptr) continue;
    const uint32_t n = file.data->GetDataSize();
    if (!plan.entry->IsCompressed()) {
      file.ok = m_base.WriteFile(file.path, file.data->GetData(), n, n);
    } else if (plan.entry->compressedUnitSize == 0) {
      const ParallelEncoder::Piece& piece = pieces[plan.firstPiece];
      if (piece.error != 0) SetLastError(piece.error);
      file.ok = piece.error == 0 &&
                m_base.WriteFile(file.path, piece.output.GetData(), piece.output.GetDataSize(), n);
    } else {
      Buffer stored;
      file.ok = AssembleUnits(&pieces[plan.firstPiece], plan.pieceCount, stored) &&
                m_base.WriteFile(file.path, stored.GetData(), stored.GetDataSize(), n);
    }
    if (!file.ok) file.error = GetLastError();
  }
  // The first failure, in order, is the one reported.
  for (const FileWrite& file : files) {
    if (!file.ok) {
      SetLastError(file.error);
      return false;
    }
  }
  return true;
}

bool VFileSys::WriteRawFile(const std::string& path, const Buffer& stored, uint32_t fileSize) {
  if (!m_loaded || stored.GetDataSize() == 0 || fileSize == 0) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  ForgetStoredWindow();
  return m_base.WriteFile(path, stored.GetData(), stored.GetDataSize(), fileSize);
}

bool VFileSys::PlanStoredForm(const std::string& path, uint32_t size, StoredPlan& plan) {
  if (!m_loaded || size == 0) return false;
  // Looked at without reporting: a refusal is WriteFile's to report.
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(path);
  if (entry == nullptr || entry->IsDirectory() || entry->firstBlockOffset != 0 || !entry->IsCompressed()) return false;
  if (!IsFileCodec(entry->rwFilterID)) return false;
  if (m_rwFilterMgr.GetRWFilter(entry->rwFilterID) == nullptr) return false;
  plan.rwFilterID = static_cast<uint8_t>(entry->rwFilterID);
  plan.unitSize = entry->compressedUnitSize;
  return true;
}

bool VFileSys::EncodeStoredForm(const StoredPlan& plan, const uint8_t* data, uint32_t size, Buffer& stored) {
  std::vector<ParallelEncoder::Piece> pieces;
  AddPieces(plan.rwFilterID, plan.unitSize, data, size, pieces);
  if (!ParallelEncoder::EncodeHere(pieces)) return false;
  if (plan.unitSize != 0) return AssembleUnits(pieces.data(), pieces.size(), stored);
  stored = std::move(pieces.front().output);
  return true;
}

bool VFileSys::CopyRawFile(VFileSys& source, const std::string& sourcePath, const std::string& path,
                           uint32_t fileSize, bool& sourceFailed) {
  sourceFailed = false;
  if (!m_loaded || !source.m_loaded || fileSize == 0) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  const VFS_FDT_ENTRY_IN_MEM* entry = source.GetStoredFile(sourcePath);
  if (entry != nullptr && entry->savedSize == 0) {  // an empty file: nothing to copy
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    entry = nullptr;
  }
  if (entry == nullptr) {
    sourceFailed = true;
    return false;
  }
  ForgetStoredWindow();
  return m_base.CopyStoredFile(path, source.m_base, *entry, fileSize, sourceFailed);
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
