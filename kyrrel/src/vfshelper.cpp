// VFSHelper: the instance, mounts, path lookup and every reading operation.
#include "vfshelper.h"

#include <cstring>

#include "port/file.h"
#include "tools.h"
#include "vfilesys.h"
#include "vfs_def.h"
#include "winfilesys.h"

namespace kyrrel {
namespace {

// The work directory an instance falls back to, and returns to after Uninit.
constexpr const char* kDefaultWorkDirectory = "C:\\";
// Holds until Init or SetCacheSize sets another capacity; Uninit empties the cache without coming
// back to this value.
constexpr uint32_t kDefaultCacheCapacity = 52428800;  // 50 MiB

}  // namespace

// A missing current directory and one that does not normalise both end as an empty string, so the
// single test below covers the two cases and m_workDir is never left empty.
VFSHelper::VFSHelper() : m_caches(kDefaultCacheCapacity, true) {
  const auto current = port::CurrentDirectory();
  const std::string normalized = current ? NormalizePath(*current) : std::string();
  if (normalized.empty()) {
    VFSLogError("VFSHelper::VFSHelper() 获取当前工作目录失败，将工作目录设为默认值%s", kDefaultWorkDirectory);
    m_workDir = kDefaultWorkDirectory;
  } else {
    m_workDir = normalized;
  }
}

// Uninit on an instance that is not running logs an error and sets the last error, hence the test
// first. IsInited has let go of m_lock by the time Uninit starts, which keeps the order of
// m_lifecycleLock before m_lock.
VFSHelper::~VFSHelper() {
  if (IsInited()) Uninit();
}

// ---------------------------------------------------------------------------------------
// Path arguments

std::string VFSHelper::GetAbsolutePath(const std::string& path) const {
  const std::string trimmed = TrimPath(path);
  const std::string joined =
      trimmed.empty() || IsRelativePath(trimmed) ? JoinPath(m_workDir, trimmed, '\\') : trimmed;
  if (!IsInZipFile(joined)) return NormalizePath(joined);
  // "archive:inner": each side is normalised on its own, so a ".." in the name inside
  // the archive never climbs out of the archive into the folder that holds it.
  const size_t colon = joined.rfind(':');
  // The split is at the last colon, so a drive colon stays with the archive:
  // "C:\data\a.zip:dir\b.vfs" gives "C:\data\a.zip" and "dir\b.vfs".
  const std::string archive = NormalizePath(std::string_view(joined).substr(0, colon));
  const std::string inner = NormalizePath(std::string_view(joined).substr(colon + 1));
  // An empty result means the path is invalid; ResolveNamespacePath turns it into false.
  if (archive.empty() || inner.empty()) return {};
  return archive + ":" + inner;
}

// Reads m_workDir through GetAbsolutePath, so callers hold m_lock. strnlen looks at no more than
// 512 bytes, which bounds the scan of an unterminated argument: 511 bytes pass, 512 are refused.
bool VFSHelper::ResolveNamespacePath(const char* path, std::string& absPath) const {
  if (path == nullptr || strnlen(path, kMaxPathLength + 1) > kMaxPathLength) return false;
  absPath = GetAbsolutePath(path);
  // The joined path must fit the same 511 bytes as any path argument.
  return !absPath.empty() && absPath.size() <= kMaxPathLength;
}

// Mount paths are relative to the root of a mount, so the work directory plays no part here,
// unlike in ResolveNamespacePath.
bool VFSHelper::ResolveMountPath(const char* path, std::string& mountPath) {
  if (path == nullptr || strnlen(path, kMaxPathLength + 1) > kMaxPathLength) return false;
  mountPath = NormalizePath(path);
  if (mountPath.empty()) return false;
  if (mountPath.front() != '\\') mountPath.insert(mountPath.begin(), '\\');
  // Checked again because the inserted backslash can add a byte: a normalised path of 511 bytes
  // without one grows to 512 and is refused.
  return mountPath.size() <= kMaxPathLength;
}

// ---------------------------------------------------------------------------------------
// Lookup

uint32_t VFSHelper::GetFileSizeByPath(const std::string& absPath) {
  // The last error is set aside and cleared so that after the lookup a non-zero code can only come
  // from the lookup itself. Callers hold m_lock.
  const uint32_t saved = GetLastError();
  SetLastError(VFS_ERROR_NONE);
  uint32_t size = VFS_INVALID_SIZE;
  const IFileSys* found = m_mounts.Lookup(absPath, [&](IFileSys* fileSys, const std::string& mountPath) {
    size = fileSys->GetFileSize(mountPath);
    return size != VFS_INVALID_SIZE;
  });
  if (found == nullptr) {
    // A code left by a file system says more than "not found" and is kept; only a lookup that set
    // none gets the general code.
    if (GetLastError() == VFS_ERROR_NONE) SetLastError(VFS_ERROR_NOT_FOUND);
    return VFS_INVALID_SIZE;
  }
  // Success puts back the code from before the call, which also wipes out what a mount that did
  // not have the file may have set on the way.
  SetLastError(saved);
  return size;
}

// Takes the lock itself because the preload thread arrives here without it through OpenForPreLoad;
// OpenFile already holds it, which the recursive mutex allows.
uint32_t VFSHelper::InternalOpenFile(const std::string& absPath, bool record) {
  std::lock_guard lock(m_lock);
  const uint32_t saved = GetLastError();
  SetLastError(VFS_ERROR_NONE);
  uint32_t file = VFS_INVALID_HANDLE_VALUE;
  IFileSys* found = m_mounts.Lookup(absPath, [&](IFileSys* fileSys, const std::string& mountPath) {
    file = fileSys->OpenFile(mountPath);
    return file != VFS_INVALID_HANDLE_VALUE;
  });
  if (found == nullptr) {
    if (GetLastError() == VFS_ERROR_NONE) SetLastError(VFS_ERROR_NOT_FOUND);
    VFSLogTrace("VFSHelper::InternalOpenFile() 打开文件%s失败", absPath.c_str());
    return VFS_INVALID_HANDLE_VALUE;
  }
  // Later calls bring only the handle. This entry is how read, seek, size and close find the file
  // system that issued it, so a handle left out here would be unknown to them.
  m_mounts.AddFile(file, found);
  if (VFileSys* package = AsPackage(found); record && package != nullptr) m_recorder.RecordOpen(*package, file);
  SetLastError(saved);
  return file;
}

void VFSHelper::ReportInvalidArgument(const char* operation) {
  VFSLogError("%s 无效的参数", operation);
  SetLastError(VFS_ERROR_INVALID_ARGUMENT);
}

// The lock ends with this call, but the pointer stays valid only while the mount does: Unmount and
// Uninit destroy the file system behind it.
IFileSys* VFSHelper::GetMountedFileSys(uint32_t vfsRoot) {
  std::lock_guard lock(m_lock);
  MountInfo* mount = m_mounts.Find(vfsRoot);
  return mount == nullptr ? nullptr : mount->fileSys.get();
}

// Null has two causes, an unknown vfsRoot and a read-only mount, and only the second is logged
// here. The result points into the mount table, so the caller keeps m_lock for as long as it uses
// it.
VFSHelper::MountInfo* VFSHelper::FindWritableMount(uint32_t vfsRoot, const char* readOnlyFormat) {
  MountInfo* mount = m_mounts.Find(vfsRoot);
  if (mount == nullptr || !mount->readonly) return mount;
  VFSLogError(readOnlyFormat, mount->rootPath.c_str());
  SetLastError(VFS_ERROR_READ_ONLY);
  return nullptr;
}

// Packages share the two handle allocators with the directory file systems made in Mount, since
// the mount table looks up roots and files of both kinds by handle value alone.
std::unique_ptr<VFileSys> VFSHelper::MakePackageFileSys() {
  return std::make_unique<VFileSys>(&m_rootAllocator, &m_fileAllocator, &m_caches);
}

// ---------------------------------------------------------------------------------------
// Instance

bool VFSHelper::Init(uint32_t cacheSize) {
  // Lock order is m_lifecycleLock, then m_lock, as in Uninit; the reverse order in either could
  // deadlock the two.
  std::lock_guard lifecycle(m_lifecycleLock);
  std::lock_guard lock(m_lock);
  if (m_inited) {
    VFSLogError("VFSHelper::Init() VFSHelper已经初始化");
    SetLastError(VFS_ERROR_ALREADY_INITED);
    return false;
  }
  m_caches.SetCapacity(cacheSize);
  // Runs under m_lock, so a preload thread that calls back at once waits until Init returns. On
  // failure m_inited is still false and Init may be tried again.
  if (!m_loader.Init(this)) {
    VFSLogError("VFSHelper::Init() FileLoader初始化失败");
    SetLastError(VFS_ERROR_LOADER_START);
    return false;
  }
  m_inited = true;
  return true;
}

bool VFSHelper::Uninit() {
  // Held throughout, so that no Init can start a thread while this one is stopped.
  std::lock_guard lifecycle(m_lifecycleLock);
  std::unique_lock lock(m_lock);
  if (!m_inited) {
    VFSLogError("VFSHelper::Uninit() VFSHelper未初始化");
    SetLastError(VFS_ERROR_NOT_INITED);
    return false;
  }
  // Cleared before the lock is released, so a Mount that slips in while the loader stops is
  // refused as not initialised. Operations that do not test m_inited, such as OpenFile, can still
  // run in that gap on the existing mounts.
  m_inited = false;
  // The preload thread may be waiting for this lock to finish its pass.
  lock.unlock();
  // A loader that fails to stop does not end the call: the mounts are still cleared, and the
  // failure only shows in the result.
  bool result = true;
  if (!m_loader.Uninit()) {
    VFSLogError("VFSHelper::Uninit() FileLoader反初始化失败");
    SetLastError(VFS_ERROR_LOADER_STOP);
    result = false;
  }
  lock.lock();
  if (!UnmountAll()) result = false;
  return result;
}

// Called with m_lock held. Each step runs even when closing the mounts fails; the result reports
// that failure alone.
bool VFSHelper::UnmountAll() {
  const bool result = m_mounts.Clear();
  // Init does not read the process directory again, so after Uninit and a new Init relative paths
  // start from this default until SetWorkDirectory is called.
  m_workDir = kDefaultWorkDirectory;
  m_recorder.Reset();
  m_caches.Clear();
  return result;
}

bool VFSHelper::IsInited() {
  std::lock_guard lock(m_lock);
  return m_inited;
}

void VFSHelper::SetCacheSize(uint32_t cacheSize) {
  std::lock_guard lock(m_lock);
  if (m_caches.GetCapacity() != cacheSize) m_caches.SetCapacity(cacheSize);
}

void VFSHelper::SetPackageFirst(bool packageFirst) {
  std::lock_guard lock(m_lock);
  m_mounts.SetPackageFirst(packageFirst);
}

bool VFSHelper::SetWorkDirectory(const char* directory) {
  std::lock_guard lock(m_lock);
  const std::string normalized = directory != nullptr && strnlen(directory, kMaxPathLength + 1) <= kMaxPathLength
                                     ? NormalizePath(directory)
                                     : std::string();
  // The work directory is what GetAbsolutePath puts in front of relative paths, so it must itself
  // be absolute. Whether the directory exists is not checked. A refused value leaves the old one
  // in place.
  if (normalized.empty() || IsRelativePath(normalized)) {
    ReportInvalidArgument("VFSHelper::SetWorkDirectory()");
    return false;
  }
  m_workDir = normalized;
  return true;
}

uint32_t VFSHelper::GetErrorCode() { return GetLastError(); }

// ---------------------------------------------------------------------------------------
// Mounts

uint32_t VFSHelper::Mount(const char* rootPath, const char* mappedPath, const char* key, uint32_t keySize,
                          bool readonly) {
  std::lock_guard lock(m_lock);
  std::string root;
  std::string mapped;
  // Arguments are tested before m_inited, so a bad path reports an invalid argument even on an
  // instance that is not initialised.
  if (!ResolveNamespacePath(rootPath, root) || !ResolveNamespacePath(mappedPath, mapped)) {
    ReportInvalidArgument("VFSHelper::Mount()");
    return VFS_INVALID_HANDLE_VALUE;
  }
  if (!m_inited) {
    VFSLogError("VFSHelper::Mount() VFSHelper未初始化，Mount()失败");
    SetLastError(VFS_ERROR_NOT_INITED);
    return VFS_INVALID_HANDLE_VALUE;
  }
  // For a package inside an archive only the archive is a file on disk: "C:\a.zip:x.vfs" is
  // checked as "C:\a.zip", and the inner name is left to Load.
  const std::string onDisk = IsInZipFile(root) ? root.substr(0, root.rfind(':')) : root;
  if (!PathExists(onDisk)) {
    VFSLogError("VFSHelper::Mount() 文件%s不存在，Mount()失败", onDisk.c_str());
    SetLastError(VFS_ERROR_NOT_FOUND);
    return VFS_INVALID_HANDLE_VALUE;
  }
  for (const auto& [vfsRoot, mount] : m_mounts.All()) {
    if (!IsEqualPath(mount.rootPath, root)) continue;
    // One root may be mounted several times only if every mount of it is read-only and each has
    // its own mapped path. With a root mounted read-only at "C:\game\a", a read-only mount at
    // "C:\game\b" passes, while the same mapped path or a writable mount is refused.
    if (IsEqualPath(mount.mappedPath, mapped) || !mount.readonly || !readonly) {
      VFSLogError("VFSHelper::Mount() Mount失败，写模式下路径只能被Mount一次");
      SetLastError(VFS_ERROR_ALREADY_MOUNTED);
      return VFS_INVALID_HANDLE_VALUE;
    }
  }

  std::unique_ptr<IFileSys> fileSys;
  if (DirectoryExists(onDisk))
    fileSys = std::make_unique<WinFileSys>(&m_rootAllocator, &m_fileAllocator, &m_caches);
  else
    fileSys = MakePackageFileSys();
  uint32_t fileCount = 0;
  // Load supplies the handle that becomes the table key. When it fails, the table and the cache
  // are still untouched and the unique_ptr destroys the file system.
  const uint32_t vfsRoot = fileSys->Load(root, key, keySize, readonly, &fileCount);
  if (vfsRoot == VFS_INVALID_HANDLE_VALUE) return VFS_INVALID_HANDLE_VALUE;

  // Worked out before the next statement moves fileSys away. Writable mounts, directories and
  // packages without files get no cache slot.
  const bool cached = readonly && fileSys->GetType() == kFileSysPackage && fileCount > 0;
  m_mounts.Add(vfsRoot, MountInfo{root, mapped, readonly, std::move(fileSys)});
  // The cache has slots for vfsRoots 1 to 1023; a mount above that is served uncached.
  if (cached && vfsRoot < VFS_MAX_FILE_SYS_COUNT) m_caches.InitFileSys(vfsRoot, fileCount);
  return vfsRoot;
}

bool VFSHelper::Unmount(uint32_t vfsRoot) {
  std::lock_guard lock(m_lock);
  if (vfsRoot == VFS_INVALID_HANDLE_VALUE) {
    ReportInvalidArgument("VFSHelper::Unmount()");
    return false;
  }
  MountInfo* mount = m_mounts.Find(vfsRoot);
  if (mount == nullptr) return false;
  IFileSys* fileSys = mount->fileSys.get();
  // The same bound as in Mount: larger roots never had a slot to release.
  if (vfsRoot < VFS_MAX_FILE_SYS_COUNT) m_caches.ReleaseFileSys(vfsRoot);
  // Open handles are closed while the file system is still loaded, because closing goes through
  // it.
  m_mounts.CloseHandlesOf(fileSys);
  // A failed Unload keeps the mount in the table, though its handles are closed and its cache slot
  // is released by then. Only Erase destroys the file system.
  if (!fileSys->Unload()) return false;
  m_mounts.Erase(vfsRoot);
  return true;
}

bool VFSHelper::GetVFSInfo(const char* vfsFilePath, VFS_INFO* info) {
  std::lock_guard lock(m_lock);
  std::string absPath;
  if (!ResolveNamespacePath(vfsFilePath, absPath) || info == nullptr) {
    ReportInvalidArgument("VFSHelper::GetVFSInfo()");
    return false;
  }
  for (auto& [vfsRoot, mount] : m_mounts.All()) {
    VFileSys* package = AsPackage(mount.fileSys.get());
    // The match is on the path of the package file, not on its mapped path. A mounted package
    // answers from its loaded state, and its result is final: there is no second try from the
    // file.
    if (package != nullptr && IsEqualPath(mount.rootPath, absPath)) return package->GetVFSInfo(*info);
  }
  // The temporary package object lives just for this call and never enters the mount table, so an
  // unmounted file can be queried, even before Init.
  return MakePackageFileSys()->GetVFSInfoFromFile(absPath, *info);
}

// ---------------------------------------------------------------------------------------
// Files and finds

uint32_t VFSHelper::OpenFile(const char* path) {
  std::lock_guard lock(m_lock);
  std::string absPath;
  if (!ResolveNamespacePath(path, absPath)) {
    ReportInvalidArgument("VFSHelper::OpenFile()");
    return VFS_INVALID_HANDLE_VALUE;
  }
  return InternalOpenFile(absPath, true);
}

bool VFSHelper::CloseFile(uint32_t file) {
  std::lock_guard lock(m_lock);
  if (file == VFS_INVALID_HANDLE_VALUE) {
    ReportInvalidArgument("VFSHelper::CloseFile()");
    return false;
  }
  IFileSys* fileSys = m_mounts.OwnerOfFile(file);
  if (fileSys == nullptr) return false;
  // Forgotten before the close, so the handle is gone for later calls even if the file system
  // reports a failure.
  m_mounts.ForgetFile(file);
  return fileSys->CloseFile(file);
}

bool VFSHelper::ReadFile(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) {
  std::lock_guard lock(m_lock);
  // A read of zero bytes counts as an invalid argument, not as an empty success.
  if (file == VFS_INVALID_HANDLE_VALUE || buffer == nullptr || sizeToRead == 0 || sizeRead == nullptr) {
    ReportInvalidArgument("VFSHelper::ReadFile()");
    return false;
  }
  bool ok = false;
  if (IFileSys* fileSys = m_mounts.OwnerOfFile(file)) {
    // Pause reports whether this call has something to undo; Resume follows only then, so the two
    // stay paired. An unknown handle skips both and ends in the error log below.
    const bool paused = m_loader.Pause();
    ok = fileSys->ReadFile(file, buffer, sizeToRead, sizeRead);
    if (paused) m_loader.Resume();
  }
  if (!ok) VFSLogError("VFSHelper::ReadFile() 读取文件失败(file handle: %u, sizeToRead: %u)", file, sizeToRead);
  return ok;
}

uint32_t VFSHelper::OpenForPreLoad(const std::string& absPath) { return InternalOpenFile(absPath, false); }

uint32_t VFSHelper::SeekForPreLoad(uint32_t file, uint32_t offset) {
  return SeekFile(file, static_cast<int32_t>(offset), 0);
}

void VFSHelper::CloseForPreLoad(uint32_t file) { CloseFile(file); }

bool VFSHelper::ReadForPreLoad(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) {
  std::lock_guard lock(m_lock);
  // No Pause here, unlike ReadFile: this read is made by the preload thread itself.
  if (file == VFS_INVALID_HANDLE_VALUE || buffer == nullptr || sizeToRead == 0 || sizeRead == nullptr) {
    ReportInvalidArgument("VFSHelper::ReadFileForPreLoad()");
    return false;
  }
  IFileSys* fileSys = m_mounts.OwnerOfFile(file);
  // Filling the cache is what preloading is for: its reads are stored at once.
  const FileCaches::AdmitAll admit(&m_caches);
  // admit is declared after lock and so is destroyed first; its effect on the shared cache ends
  // before another thread can read.
  return fileSys != nullptr && fileSys->ReadFile(file, buffer, sizeToRead, sizeRead);
}

uint32_t VFSHelper::SeekFile(uint32_t file, int32_t offset, int32_t origin) {
  std::lock_guard lock(m_lock);
  if (file == VFS_INVALID_HANDLE_VALUE || origin < 0 || origin > 2) {
    ReportInvalidArgument("VFSHelper::SeekFile()");
    return VFS_INVALID_SIZE;
  }
  IFileSys* fileSys = m_mounts.OwnerOfFile(file);
  return fileSys == nullptr ? VFS_INVALID_SIZE : static_cast<uint32_t>(fileSys->SeekFile(file, offset, origin));
}

uint32_t VFSHelper::GetFileSize(uint32_t file) {
  std::lock_guard lock(m_lock);
  if (file == VFS_INVALID_HANDLE_VALUE) {
    ReportInvalidArgument("VFSHelper::GetFileSize()");
    return VFS_INVALID_SIZE;
  }
  IFileSys* fileSys = m_mounts.OwnerOfFile(file);
  return fileSys == nullptr ? VFS_INVALID_SIZE : fileSys->GetFileSize(file);
}

uint32_t VFSHelper::GetFileSize(const char* path) {
  std::lock_guard lock(m_lock);
  std::string absPath;
  if (!ResolveNamespacePath(path, absPath)) {
    ReportInvalidArgument("VFSHelper::GetFileSize()");
    return VFS_INVALID_SIZE;
  }
  return GetFileSizeByPath(absPath);
}

bool VFSHelper::FileExists(const char* path) {
  std::lock_guard lock(m_lock);
  std::string absPath;
  if (!ResolveNamespacePath(path, absPath)) {
    ReportInvalidArgument("VFSHelper::FileExists()");
    return false;
  }
  // Created after the argument check, so the invalid-argument code set above lies outside its
  // scope and reaches the caller.
  LastErrorKeeper keeper;
  return m_mounts.Lookup(absPath, [](IFileSys* fileSys, const std::string& mountPath) {
           return fileSys->FileExists(mountPath);
         }) != nullptr;
}

bool VFSHelper::GetFileInfo(const char* path, VFileInfo* info) {
  std::lock_guard lock(m_lock);
  std::string absPath;
  if (!ResolveNamespacePath(path, absPath) || info == nullptr) {
    ReportInvalidArgument("VFSHelper::GetFileInfo()");
    return false;
  }
  const uint32_t saved = GetLastError();
  SetLastError(VFS_ERROR_NONE);
  const bool found = m_mounts.Lookup(absPath, [info](IFileSys* fileSys, const std::string& mountPath) {
                       return fileSys->GetFileInfo(mountPath, info);
                     }) != nullptr;
  if (!found) {
    if (GetLastError() == VFS_ERROR_NONE) SetLastError(VFS_ERROR_NOT_FOUND);
    return false;
  }
  SetLastError(saved);
  return true;
}

VFSFindHandle VFSHelper::FindFirstChild(const char* directory, VFileInfo* info) {
  std::lock_guard lock(m_lock);
  std::string absPath;
  if (!ResolveNamespacePath(directory, absPath) || info == nullptr) {
    ReportInvalidArgument("VFSHelper::FindFirstChild()");
    return nullptr;
  }
  // The last error is neither cleared nor set here, unlike in GetFileInfo: after a failed lookup
  // the caller sees whatever code was there or was left by a file system.
  IFileIterator* iterator = nullptr;
  IFileSys* found = m_mounts.Lookup(absPath, [&](IFileSys* fileSys, const std::string& mountPath) {
    iterator = fileSys->FindFirstChild(mountPath, info);
    return iterator != nullptr;
  });
  if (found == nullptr) return nullptr;
  // The iterator belongs to one file system, so the listing shows the children from that mount
  // alone and does not merge mounts that share the directory. The entry lets FindNextChild and
  // FindClose reach that owner.
  m_mounts.AddFind(iterator, found);
  return iterator;
}

bool VFSHelper::FindNextChild(VFSFindHandle find, VFileInfo* info) {
  std::lock_guard lock(m_lock);
  if (find == nullptr || info == nullptr) {
    ReportInvalidArgument("VFSHelper::FindNextChild()");
    return false;
  }
  auto* iterator = static_cast<IFileIterator*>(find);
  IFileSys* fileSys = m_mounts.OwnerOfFind(iterator);
  // False stands for an unknown handle as well as for a file system that returns no further child.
  return fileSys != nullptr && fileSys->FindNextChild(iterator, info);
}

bool VFSHelper::FindClose(VFSFindHandle find) {
  std::lock_guard lock(m_lock);
  if (find == nullptr) {
    ReportInvalidArgument("VFSHelper::FindClose()");
    return false;
  }
  auto* iterator = static_cast<IFileIterator*>(find);
  IFileSys* fileSys = m_mounts.OwnerOfFind(iterator);
  // The reverse of CloseFile: the iterator is forgotten only after a successful close, so a failed
  // one can be closed again.
  if (fileSys == nullptr || !fileSys->FindClose(iterator)) return false;
  m_mounts.ForgetFind(iterator);
  return true;
}

void VFSHelper::PreLoad(const char* path) {
  std::string absPath;
  uint32_t size;
  {
    std::lock_guard lock(m_lock);
    if (!ResolveNamespacePath(path, absPath)) {
      ReportInvalidArgument("VFSHelper::PreLoad()");
      return;
    }
    // The size is taken under the lock and may be out of date by the time the loader reaches the
    // file.
    size = GetFileSizeByPath(absPath);
  }
  // Queued after the block above has released m_lock, so this thread does not hold it while inside
  // the loader. A missing or empty file queues nothing; a missing one shows only in the last
  // error.
  if (size != VFS_INVALID_SIZE && size != 0) m_loader.AddPreLoad(absPath, size);
}

}  // namespace kyrrel
