#include "qvpacker.h"

#include <kyrrel/vfs.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "port/debug_output.h"
#include "port/file.h"
#include "quoveralib/qvlog.h"

namespace Quovera {
namespace {

constexpr uint32_t kCacheSize = 52428800;  // 50 MiB
constexpr uint32_t kSectorSize = 512;
constexpr const char* kCreatedMountName = "root";
constexpr const char* kStaticEntryMount = "data";
constexpr const char* kStaticEntryName = "QVC";

void LogError(const std::string& message) { QVLog::Instance().Error(message); }

// The loaded library writes its diagnostic lines to an output channel of its own; this
// passes them on to the program's, which reaches the program's sink and log.
void PassLibraryLine(const char* text, void* /*context*/) { port::OutputDebugText(text); }

// The last element of a path ('/' or '\' separated).
std::string FileNameOf(const std::string& path) {
  // Takes the last separator of either kind: "a/b\c.vfs" gives "c.vfs", and a name without a
  // separator is returned whole.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

VFS_CREATE_INFO NewPackageParameters() {
  VFS_CREATE_INFO info;
  // Zeroed first, so that fields not set below do not reach the library with leftover stack
  // contents.
  std::memset(&info, 0, sizeof info);
  info.sectorSize = kSectorSize;
  info.dataStartOffset = 0;  // the library's default
  info.defaultRWFilterID = static_cast<uint8_t>(RWFILTER_ID_ZLIB);
  info.keySize = 0;  // the library's default key
  return info;
}

}  // namespace

// If the current directory cannot be had, the folder is empty and Init refuses it.
QVPacker::QVPacker() { Init(port::CurrentDirectory().value_or(std::string())); }

QVPacker::QVPacker(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  Init(error ? folder : absolute.string());
}

// Goes through loading, creating and initializing in order, and a step that fails is logged and
// ends the method. m_ready is set last, so NewInstance hands out instances only after all of it
// has worked.
void QVPacker::Init(const std::string& folder) {
  const std::string library = folder + "/" + kKyrrelLibraryFile;
  if (m_module.IsLoaded()) return;
  // An empty folder would turn the library path into one starting at the file system root.
  if (folder.empty() || !port::PathExists(library.c_str())) {
    LogError("Init module fail for missing: " + library);
    return;
  }
  if (!m_module.Load(library)) {
    LogError("Init module fail for loading: " + library);
    return;
  }
  // A library from before the routing export still loads; its lines go to standard error.
  const auto setDebugOutput = reinterpret_cast<KyrrelSetDebugOutputFunc>(m_module.Symbol("KyrrelSetDebugOutput"));
  // Set before CreateVFS, so that lines written during creation are passed on too.
  if (setDebugOutput != nullptr) setDebugOutput(PassLibraryLine, nullptr);
  const auto create = reinterpret_cast<CreateVFSFunc>(m_module.Symbol("CreateVFS"));
  m_vfs = create != nullptr ? create() : nullptr;
  if (m_vfs == nullptr) {
    LogError("Init module fail for creating API handler");
    return;
  }
  std::lock_guard call(m_callLock);
  if (!m_vfs->Init(kCacheSize)) {
    LogError("VFS API Init fail");
    return;
  }
  m_vfs->SetWorkDirectory(folder.c_str());
  m_vfs->SetPackageFirst(true);
  m_ready = true;
}

// Makes a further VFS with a cache of its own, or null on failure. The caller owns it and must
// give it to ReleaseInstance before this packer is destroyed, because the destructor unloads the
// module that holds its code.
VFS* QVPacker::NewInstance(uint32_t cacheSize) const {
  if (!m_ready) return nullptr;
  const auto create = reinterpret_cast<CreateVFSFunc>(m_module.Symbol("CreateVFS"));
  VFS* instance = create != nullptr ? create() : nullptr;
  if (instance == nullptr) return nullptr;
  if (!instance->Init(cacheSize)) {
    ReleaseInstance(instance);
    return nullptr;
  }
  return instance;
}

void QVPacker::ReleaseInstance(VFS* instance) const {
  if (instance == nullptr) return;
  // NewInstance also sends instances here whose Init failed; these are released without Uninit.
  if (instance->IsInited()) instance->Uninit();
  const auto release = reinterpret_cast<ReleaseVFSFunc>(m_module.Symbol("ReleaseVFS"));
  if (release != nullptr) release(instance);
}

// The order matters: the VFS is shut down and released while the module is still loaded, since
// both calls run code inside it.
QVPacker::~QVPacker() {
  if (m_vfs != nullptr && m_vfs->IsInited()) m_vfs->Uninit();
  if (m_module.IsLoaded()) {
    if (m_vfs != nullptr) {
      const auto release = reinterpret_cast<ReleaseVFSFunc>(m_module.Symbol("ReleaseVFS"));
      if (release != nullptr) release(m_vfs);
    }
    m_module.Unload();
  }
  m_vfs = nullptr;
  m_openPackages.clear();
}

bool QVPacker::OpenVFS(const std::string& path) { return Open(path, false); }

bool QVPacker::OpenVFSForReading(const std::string& path) { return Open(path, true); }

bool QVPacker::Open(const std::string& path, bool readOnly) {
  if (m_vfs == nullptr) return false;
  std::lock_guard table(m_tableLock);
  if (m_openPackages.count(path) != 0) {
    LogError("[QVPacker::OpenVFS] VFS already opened/created: " + path);
    return false;
  }
  uint32_t root = VFS_INVALID_HANDLE_VALUE;
  uint32_t code = 0;
  // A package opened for reading is never created.
  const bool exists = readOnly || port::PathExists(path.c_str());
  {
    std::lock_guard call(m_callLock);
    if (exists) {
      root = m_vfs->Mount(path.c_str(), FileNameOf(path).c_str(), nullptr, 0, readOnly);
    } else {
      const VFS_CREATE_INFO info = NewPackageParameters();
      root = m_vfs->CreateVFSFile(path.c_str(), &info, kCreatedMountName);
    }
    if (root == VFS_INVALID_HANDLE_VALUE) code = m_vfs->GetErrorCode();
  }
  if (root == VFS_INVALID_HANDLE_VALUE) {
    LogError(std::string(exists ? "[QVPacker::OpenVFS] Open vfs failed: " : "[QVPacker::OpenVFS] Create vfs failed: ") +
             path + " error: " + std::to_string(code));
    return false;
  }
  m_openPackages.emplace(path, root);
  m_peakOpenPackages = std::max(m_peakOpenPackages, m_openPackages.size());
  return true;
}

size_t QVPacker::PeakOpenPackages() const {
  std::lock_guard table(m_tableLock);
  return m_peakOpenPackages;
}

// Closing a package that is not open is logged but counts as success, as nothing is left to
// unmount.
bool QVPacker::CloseVFS(const std::string& path) {
  std::lock_guard table(m_tableLock);
  const auto it = m_openPackages.find(path);
  if (it == m_openPackages.end()) {
    LogError("[QVPacker::WriteFileToVFS] Close a vfs file which is not open: " + path);
    return true;
  }
  if (m_vfs == nullptr) return false;
  uint32_t code = 0;
  bool unmounted = false;
  {
    std::lock_guard call(m_callLock);
    unmounted = m_vfs->Unmount(it->second);
    if (!unmounted) code = m_vfs->GetErrorCode();
  }
  if (!unmounted) {
    LogError("[QVPacker::WriteFileToVFS] Failed to close vfs file  : " + path + " Error: " + std::to_string(code));
    return false;
  }
  // Removed only after a successful unmount; after a failure the handle stays, and closing can be
  // tried again.
  m_openPackages.erase(it);
  return true;
}

// Writes one file into a package opened before with OpenVFS, creating the entry when it does not
// exist.
bool QVPacker::WriteFileToVFS(const std::string& packagePath, const char* buffer, uint32_t size,
                              const std::string& filePath) {
  if (m_vfs == nullptr) return false;
  std::unique_lock write(m_writeLock);
  uint32_t root = VFS_INVALID_HANDLE_VALUE;
  {
    std::lock_guard table(m_tableLock);
    const auto it = m_openPackages.find(packagePath);
    // The handle is copied and the table's lock released, so the package must not be closed by
    // another thread while this write is under way.
    if (it != m_openPackages.end()) root = it->second;
  }
  if (root == VFS_INVALID_HANDLE_VALUE) {
    LogError("[QVPacker::WriteFileToVFS] Write buffer to a vfs file which is not open: " + packagePath);
    return false;
  }
  uint32_t code = 0;
  bool created = true;
  {
    std::lock_guard call(m_callLock);
    if (!m_vfs->FileExists(filePath.c_str()) && !m_vfs->CreateFile(root, filePath.c_str(), false, 0, 0)) {
      code = m_vfs->GetErrorCode();
      // An entry that already exists is no failure here, because its content is filled in below.
      created = code == VFS_ERROR_ALREADY_EXISTS;
    }
  }
  if (!created) {
    LogError("[QVPacker::WriteFileToVFS] create file " + filePath + " in vfs failed for: " + std::to_string(code));
    return false;
  }
  // For an empty file creating the entry is enough; the buffer is not touched and may be null.
  if (size == 0) return true;
  // The library compresses outside its own lock: with neither of ours held either,
  // writes of several threads compress on every core. (Its last error is the whole
  // process's, so with two failures at once one may carry the other's code.)
  write.unlock();
  const bool filled = m_vfs->FillFile(root, filePath.c_str(), buffer, size);
  if (!filled) code = m_vfs->GetErrorCode();
  if (!filled) {
    LogError("[QVPacker::WriteFileToVFS] Write buffer to " + packagePath + " failed for: " + std::to_string(code));
    return false;
  }
  return true;
}

bool QVPacker::CopyDirBetweenVfsFiles(const std::string& srcPackage, const std::string& destPackage,
                                      const std::string& dir) {
  if (m_vfs == nullptr) return false;
  uint32_t srcRoot = VFS_INVALID_HANDLE_VALUE;
  uint32_t destRoot = VFS_INVALID_HANDLE_VALUE;
  {
    std::lock_guard table(m_tableLock);
    if (const auto it = m_openPackages.find(srcPackage); it != m_openPackages.end()) srcRoot = it->second;
    if (const auto it = m_openPackages.find(destPackage); it != m_openPackages.end()) destRoot = it->second;
  }
  if (srcRoot == VFS_INVALID_HANDLE_VALUE || destRoot == VFS_INVALID_HANDLE_VALUE) {
    // When neither package is open, the message names the source.
    const std::string& missing = srcRoot != VFS_INVALID_HANDLE_VALUE ? destPackage : srcPackage;
    LogError("[QVPacker::CopyDirBetweenVfsFiles] Vfs file not open before use it: " + missing);
    return false;
  }
  // The directory "scripts" becomes "\scripts\", and the copy goes to the root of the destination
  // package.
  const std::string srcPath = "\\" + dir + "\\";
  bool copied = false;
  {
    std::lock_guard call(m_callLock);
    copied = m_vfs->CopyFiles(srcRoot, srcPath.c_str(), destRoot, "/", nullptr);
  }
  if (!copied) {
    LogError("[QVPacker::CopyDirBetweenVfsFiles] Copy failed, from: " + srcPackage + " with path: " + srcPath +
             " to root");
    return false;
  }
  return true;
}

// Copies one file from a folder on disk into a package. Both are mounted just for this call and do
// not enter m_openPackages, so OpenVFS is not needed first.
bool QVPacker::CopySingleFileFromWinDirToVFS(const std::string& srcDir, const std::string& srcFile,
                                             const std::string& destPackage, const std::string& destPath) {
  if (m_vfs == nullptr) return false;
  uint32_t code = 0;
  uint32_t src = VFS_INVALID_HANDLE_VALUE;
  {
    std::lock_guard call(m_callLock);
    src = m_vfs->Mount(srcDir.c_str(), "src", nullptr, 0, true);
    if (src == VFS_INVALID_HANDLE_VALUE) code = m_vfs->GetErrorCode();
  }
  if (src == VFS_INVALID_HANDLE_VALUE) {
    LogError("[QVPacker::CopySingleFileFromWinDirToVFS] Mount failed: " + srcDir + " Error: " + std::to_string(code));
    return false;
  }
  uint32_t dest = VFS_INVALID_HANDLE_VALUE;
  {
    std::lock_guard call(m_callLock);
    dest = m_vfs->Mount(destPackage.c_str(), "dest", nullptr, 0, false);
    if (dest == VFS_INVALID_HANDLE_VALUE) {
      code = m_vfs->GetErrorCode();
      // The source is already mounted and has to be undone before the early return. The error code
      // is taken first, since this call could replace it.
      m_vfs->Unmount(src);
    }
  }
  if (dest == VFS_INVALID_HANDLE_VALUE) {
    LogError("[QVPacker::CopySingleFileFromWinDirToVFS] Mount failed: " + destPackage + " Error: " +
             std::to_string(code));
    return false;
  }
  bool ok = false;
  {
    std::lock_guard call(m_callLock);
    ok = m_vfs->CopyFiles(src, srcFile.c_str(), dest, destPath.c_str(), nullptr);
    if (!ok) code = m_vfs->GetErrorCode();
  }
  // A failed copy is logged without returning, so that both mounts are still removed below.
  if (!ok) {
    LogError("[QVPacker::CopySingleFileFromWinDirToVFS] Copy failed, error code: " + std::to_string(code) +
             " from dir: " + srcDir + " to vfs: " + destPackage + " from file: " + srcFile + " to file: " + destPath);
  }
  std::lock_guard call(m_callLock);
  m_vfs->Unmount(src);
  m_vfs->Unmount(dest);
  return ok;
}

// Reads one fixed entry of a package, "data/QVC", where "data" is the name the package is mounted
// under. `content` is empty whenever the result is false.
bool QVPacker::ReadFileFromVFS(const std::string& packagePath, std::string& content, uint32_t capacity) {
  content.clear();
  if (m_vfs == nullptr) return false;
  uint32_t code = 0;
  uint32_t root = VFS_INVALID_HANDLE_VALUE;
  {
    std::lock_guard call(m_callLock);
    root = m_vfs->Mount(packagePath.c_str(), kStaticEntryMount, nullptr, 0, true);
    if (root == VFS_INVALID_HANDLE_VALUE) code = m_vfs->GetErrorCode();
  }
  if (root == VFS_INVALID_HANDLE_VALUE) {
    LogError("[QVPacker::ReadFileFromVFS] mount file error: " + packagePath + "error code: " + std::to_string(code));
    return false;
  }
  const std::string inner = std::string(kStaticEntryMount) + "/" + kStaticEntryName;
  uint32_t file = VFS_INVALID_HANDLE_VALUE;
  {
    std::lock_guard call(m_callLock);
    file = m_vfs->OpenFile(inner.c_str());
    if (file == VFS_INVALID_HANDLE_VALUE) {
      code = m_vfs->GetErrorCode();
      m_vfs->Unmount(root);
    }
  }
  if (file == VFS_INVALID_HANDLE_VALUE) {
    LogError("[QVPacker::ReadFileFromVFS] open file error: " + inner + "error code: " + std::to_string(code));
    return false;
  }

  bool result = false;
  uint32_t size = VFS_INVALID_SIZE;
  {
    std::lock_guard call(m_callLock);
    size = m_vfs->GetFileSize(file);
    // The size is tested before memory is reserved, and a larger file is refused, not cut: with a
    // capacity of 1024, 1024 bytes are read and 1025 fail.
    if (size != VFS_INVALID_SIZE && size <= capacity) {
      content.resize(size);
      uint32_t read = 0;
      // A read that delivers fewer bytes than the file's size counts as a failure.
      result = m_vfs->ReadFile(file, content.data(), size, &read) && read == size;
    }
    if (!result) code = m_vfs->GetErrorCode();
  }
  if (!result) {
    content.clear();
    LogError("[QVPacker::ReadFileFromVFS] read file error: " + inner + "error code: " + std::to_string(code) +
             " file size: " + std::to_string(size));
  }
  bool closed = false;
  {
    std::lock_guard call(m_callLock);
    closed = m_vfs->CloseFile(file);
    if (!closed) code = m_vfs->GetErrorCode();
  }
  // A failed close is only logged; content already read remains valid and the result stands.
  if (!closed) {
    LogError("[QVPacker::ReadFileFromVFS] close file error: " + inner + "error code: " + std::to_string(code));
  }
  std::lock_guard call(m_callLock);
  m_vfs->Unmount(root);
  return result;
}

}  // namespace Quovera
