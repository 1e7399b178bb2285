// VFSHelper: file sets and the access-sequence file.
#include <cstdio>
#include <cstring>

#include "coding.h"
#include "port/file.h"
#include "tools.h"
#include "vfilesys.h"
#include "vfs_def.h"
#include "vfs_io.h"
#include "vfshelper.h"
#include "windowsio.h"

namespace kyrrel {
namespace {

// Loads and saves numbered file sets, and writes out the access sequence on request. Beginning a
// set parses its file, if there is one, into groups of package uuid and file indexes, maps them to
// paths through the mounted packages and queues the files that have data on m_loader. Ending it
// writes m_fileSetRecorder to the path derived from the same ID. m_curFileSetID holds the open
// set, so begin and end must alternate with matching IDs; the public calls hold m_lock throughout.
constexpr uint32_t kNoFileSet = 0xFFFFFFFF;
constexpr size_t kGroupHeaderSize = 20;  // uuid and count

// Reads a whole file; false with the IO layer's last error (5 for a short read).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  WindowsIO io;
  IOHandle file = io.OpenFile(path, true, false, kOpenExisting);
  if (file == nullptr) return false;
  const int64_t size = io.GetFileSize(file);
  // The read below takes a 32-bit length, so a larger file is refused here. An empty file succeeds
  // and leaves bytes untouched.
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

// The path depends on the current directory at the time of the call, so a set is found again only
// from the directory it was written in.
bool VFSHelper::GetFileSetPath(uint32_t fileSetID, std::string& path) {
  const auto current = port::CurrentDirectory();
  if (!current) {
    SetLastError(VFS_ERROR_CURRENT_DIRECTORY);
    return false;
  }
  // The longest name fits: 13 characters, 10 digits, 4 for the extension and the terminator make
  // 28.
  char name[32];
  std::snprintf(name, sizeof name, "VFS_FILE_SET_%u.bin", fileSetID);
  path = JoinPath(*current, name, '\\');
  return true;
}

bool VFSHelper::ReadFileSet(const std::string& path, std::vector<std::string>& paths) {
  struct FileSysInfo {
    VFileSys* package;
    std::string mappedPath;
  };
  std::map<PackageUuid, FileSysInfo> packages;
  for (auto& [vfsRoot, mount] : m_mounts) {  // ascending vfsRoot: the first mount of a uuid counts
    VFileSys* package = AsPackage(mount.fileSys.get());
    if (package == nullptr) continue;
    PackageUuid uuid;
    std::memcpy(uuid.data(), package->GetUuid(), uuid.size());
    packages.emplace(uuid, FileSysInfo{package, mount.mappedPath});
  }

  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  if (bytes.empty()) return true;
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "DATA", 4) != 0) {
    SetLastError(VFS_ERROR_FILE_SET_DAMAGED);
    return false;
  }
  // Each group is a 16-byte uuid, a little-endian count and that many 4-byte indexes.
  for (size_t at = 4; at < bytes.size();) {
    const size_t left = bytes.size() - at;
    // A cut-off header gives count 0, which avoids loading past the end; the next test then
    // rejects it.
    const uint32_t count = left >= kGroupHeaderSize ? LoadLe32(&bytes[at + 16]) : 0;
    // Dividing avoids overflow in 4 * count. With 28 bytes left, (28 - 20) / 4 = 2, so a count of
    // 2 passes and 3 fails.
    if (left < kGroupHeaderSize || (left - kGroupHeaderSize) / 4 < count) {
      VFSLogError("解析文件集文件%s失败", path.c_str());
      SetLastError(VFS_ERROR_FILE_SET_DAMAGED);
      return false;
    }
    PackageUuid uuid;
    std::memcpy(uuid.data(), &bytes[at], uuid.size());
    const uint8_t* indexes = &bytes[at + kGroupHeaderSize];
    // Moves on before the lookup, so a group whose package is not mounted is skipped whole.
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

bool VFSHelper::BeginLoadFileSet(uint32_t fileSetID) {
  std::lock_guard lock(m_lock);
  if (fileSetID == kNoFileSet) {
    ReportInvalidArgument("VFSHelper::BeginLoadFileSet()");
    return false;
  }
  if (m_curFileSetID != kNoFileSet) {
    VFSLogError("上次调用VFSHelper::BeginLoadFileSet()未结束，VFSHelper::BeginLoadFileSet()不能嵌套调用");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  // The set counts as open from here even if loading fails below; another begin is refused until a
  // matching end succeeds.
  m_curFileSetID = fileSetID;
  m_fileSetRecorder.Reset();
  std::string path;
  if (!GetFileSetPath(fileSetID, path)) return false;
  if (!port::PathExists(path.c_str())) return true;
  std::vector<std::string> paths;
  // Nothing is queued unless the whole set file parses.
  if (!ReadFileSet(path, paths)) return false;
  for (const std::string& filePath : paths) {
    const uint32_t size = GetFileSizeByPath(filePath);
    if (size != VFS_INVALID_SIZE && size != 0) m_loader.AddPreLoad(filePath, size);
  }
  return true;
}

bool VFSHelper::EndLoadFileSet(uint32_t fileSetID) {
  std::lock_guard lock(m_lock);
  if (fileSetID == kNoFileSet) {
    ReportInvalidArgument("VFSHelper::EndLoadFileSet()");
    return false;
  }
  if (m_curFileSetID == kNoFileSet) {
    VFSLogError("VFSHelper::EndLoadFileSet()必须与VFSHelper::BeginLoadFileSet()成对使用");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  if (fileSetID != m_curFileSetID) {
    VFSLogError("fileSetID与上次调用VFSHelper::BeginLoadFileSet()的参数不匹配");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  std::string path;
  // A failed write keeps the set open and its records in place, so the end call can be repeated.
  if (!GetFileSetPath(fileSetID, path) || !m_fileSetRecorder.WriteFile(path, false)) return false;
  m_curFileSetID = kNoFileSet;
  m_fileSetRecorder.Reset();
  return true;
}

bool VFSHelper::OutputSequenceFile(const char* outputFilePath) {
  std::lock_guard lock(m_lock);
  std::string absPath;
  if (!ResolveNamespacePath(outputFilePath, absPath)) {
    ReportInvalidArgument("VFSHelper::OutputSequenceFile()");
    return false;
  }
  return m_accessRecorder.WriteFile(absPath, true);
}

}  // namespace kyrrel
