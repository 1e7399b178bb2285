/*
 * Logs opened package files as pairs of package uuid and name index, in two sequences: one takes
 * every recorded opening until Reset, the other only those made while a file set is open.
 * RecordOpen feeds both, and m_fileSetID decides whether the second takes part. EndFileSet writes
 * the second sequence to a file in the current directory; ReadFileSet turns such a file back into
 * namespace paths through the uuid map its caller supplies. BeginFileSet and EndFileSet must
 * alternate, with the same id.
 */
#include "accessrecorder.h"

#include <cstdio>
#include <cstring>

#include "coding.h"
#include "port/file.h"
#include "tools.h"
#include "vfilesys.h"
#include "vfs_def.h"
#include "vfs_io.h"
#include "windowsio.h"

namespace kyrrel {
namespace {

constexpr size_t kGroupHeaderSize = 20;  // uuid and count

// Reads a whole file; false with the IO layer's last error (5 for a short read).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  WindowsIO io;
  IOHandle file = io.OpenFile(path, true, false, kOpenExisting);
  if (file == nullptr) return false;
  const int64_t size = io.GetFileSize(file);
  // The upper bound keeps the later cast to a 32-bit read size lossless. An empty file skips the
  // read and succeeds with bytes untouched.
  bool ok = size >= 0 && size <= 0xFFFFFFFF;
  if (ok && size > 0) {
    bytes.resize(static_cast<size_t>(size));
    uint32_t sizeRead = 0;
    ok = io.ReadFile(file, bytes.data(), static_cast<uint32_t>(size), &sizeRead);
    if (ok && sizeRead != size) {
      SetLastError(VFS_ERROR_READ);
      ok = false;
    }
  }
  io.CloseFile(file);
  return ok;
}

}  // namespace

void AccessRecorder::RecordOpen(VFileSys& package, uint32_t file) {
  uint32_t nameIndex = 0;
  // An opening whose name index cannot be found is left out of both sequences.
  if (!package.GetNameIndexOfOpenFile(file, nameIndex)) return;
  PackageUuid uuid;
  std::memcpy(uuid.data(), package.GetUuid(), uuid.size());
  m_accesses.Add(uuid, nameIndex);
  if (m_fileSetID != kNoFileSet) m_fileSet.Add(uuid, nameIndex);
}

bool AccessRecorder::BeginFileSet(uint32_t fileSetID) {
  if (m_fileSetID != kNoFileSet) {
    VFSLogError("上次调用VFSHelper::BeginLoadFileSet()未结束，VFSHelper::BeginLoadFileSet()不能嵌套调用");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  m_fileSetID = fileSetID;
  m_fileSet.Reset();
  return true;
}

bool AccessRecorder::EndFileSet(uint32_t fileSetID) {
  if (m_fileSetID == kNoFileSet) {
    VFSLogError("VFSHelper::EndLoadFileSet()必须与VFSHelper::BeginLoadFileSet()成对使用");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  if (fileSetID != m_fileSetID) {
    VFSLogError("fileSetID与上次调用VFSHelper::BeginLoadFileSet()的参数不匹配");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  std::string path;
  // The id and the entries are cleared only after the write succeeds, so a repeated call still has
  // everything to write.
  if (!FileSetPath(fileSetID, path) || !m_fileSet.WriteFile(path, false)) return false;
  m_fileSetID = kNoFileSet;
  m_fileSet.Reset();
  return true;
}

void AccessRecorder::Reset() {
  m_accesses.Reset();
  m_fileSet.Reset();
  m_fileSetID = kNoFileSet;
}

bool AccessRecorder::FileSetPath(uint32_t fileSetID, std::string& path) {
  const auto current = port::CurrentDirectory();
  if (!current) {
    SetLastError(VFS_ERROR_CURRENT_DIRECTORY);
    return false;
  }
  char name[32];
  std::snprintf(name, sizeof name, "VFS_FILE_SET_%u.bin", fileSetID);
  path = JoinPath(*current, name, '\\');
  return true;
}

bool AccessRecorder::ReadFileSet(const std::string& path, const std::map<PackageUuid, FileSetPackage>& packages,
                                 std::vector<std::string>& paths) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  // An empty file counts as a set without entries, not as damage.
  if (bytes.empty()) return true;
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "DATA", 4) != 0) {
    SetLastError(VFS_ERROR_FILE_SET_DAMAGED);
    return false;
  }
  for (size_t at = 4; at < bytes.size();) {
    const size_t left = bytes.size() - at;
    const uint32_t count = left >= kGroupHeaderSize ? LoadLe32(&bytes[at + 16]) : 0;
    // Dividing the remaining bytes, rather than multiplying count, cannot overflow on a huge
    // count. With 30 bytes left, (30 - 20) / 4 gives room for 2 indexes, so a count of 3 is
    // refused.
    if (left < kGroupHeaderSize || (left - kGroupHeaderSize) / 4 < count) {
      VFSLogError("解析文件集文件%s失败", path.c_str());
      SetLastError(VFS_ERROR_FILE_SET_DAMAGED);
      return false;
    }
    PackageUuid uuid;
    std::memcpy(uuid.data(), &bytes[at], uuid.size());
    const uint8_t* indexes = &bytes[at + kGroupHeaderSize];
    // Moves past the group before the lookup, so that skipping an unmounted package continues at
    // the next group.
    at += kGroupHeaderSize + 4 * static_cast<size_t>(count);
    const auto package = packages.find(uuid);
    if (package == packages.end()) continue;
    LastErrorKeeper keeper;  // indexes past the name table are skipped quietly
    for (uint32_t i = 0; i < count; ++i) {
      std::string packagePath;
      if (package->second.package->GetFilePathByFileIndex(LoadLe32(indexes + 4 * i), packagePath))
        paths.push_back(JoinPath(package->second.mappedPath, packagePath, '\\'));
    }
  }
  return true;
}

}  // namespace kyrrel
