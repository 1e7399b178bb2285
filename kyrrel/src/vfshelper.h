// The one implementation of VFS, the adapter behind the exported interface: it checks
// arguments, holds the lock and keeps the last-error rules over the mount table (mounts,
// lookup order, file and find handles: mounttable.h), the shared block cache, the handle
// allocators, the access recorder (accessrecorder.h) and the preload thread.
//
// Thread safety: every operation takes the instance's recursive lock, except
// GetErrorCode, UpgradeToV2 and the queueing step of PreLoad. Init and Uninit also
// exclude each other for their whole length. The preload thread calls
// back in through the instance's IPreLoadReader side alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accessrecorder.h"
#include "contenteditor.h"
#include "filecaches.h"
#include "fileloader.h"
#include "handleallocator.h"
#include "ifilesys.h"
#include "mounttable.h"
#include "preloadreader.h"
#include "kyrrel/vfs.h"

namespace kyrrel {

class Buffer;
class VFileSys;

class VFSHelper final : public VFS, private IPreLoadReader {
 public:
  VFSHelper();
  ~VFSHelper() override;

  bool Init(uint32_t cacheSize) override;
  bool Uninit() override;
  bool IsInited() override;
  void SetCacheSize(uint32_t cacheSize) override;
  bool SetWorkDirectory(const char* directory) override;
  void SetPackageFirst(bool packageFirst) override;
  bool BeginLoadFileSet(uint32_t fileSetID) override;
  bool EndLoadFileSet(uint32_t fileSetID) override;
  bool OutputSequenceFile(const char* outputFilePath) override;
  uint32_t Mount(const char* rootPath, const char* mappedPath, const char* key, uint32_t keySize,
                 bool readonly) override;
  bool Unmount(uint32_t vfsRoot) override;
  bool GetVFSInfo(const char* vfsFilePath, VFS_INFO* info) override;
  uint32_t OpenFile(const char* path) override;
  bool CloseFile(uint32_t file) override;
  bool ReadFile(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) override;
  uint32_t SeekFile(uint32_t file, int32_t offset, int32_t origin) override;
  uint32_t GetFileSize(uint32_t file) override;
  uint32_t GetFileSize(const char* path) override;
  bool FileExists(const char* path) override;
  bool GetFileInfo(const char* path, VFileInfo* info) override;
  VFSFindHandle FindFirstChild(const char* directory, VFileInfo* info) override;
  bool FindNextChild(VFSFindHandle find, VFileInfo* info) override;
  bool FindClose(VFSFindHandle find) override;
  void PreLoad(const char* path) override;
  uint32_t GetErrorCode() override;
  uint32_t CreateVFSFile(const char* vfsFilePath, const VFS_CREATE_INFO* createInfo, const char* mappedPath) override;
  bool CreateFile(uint32_t vfsRoot, const char* path, bool isDirectory, uint32_t rwFilterID,
                  uint32_t compressedUnitSize) override;
  bool FillFile(uint32_t vfsRoot, const char* path, const void* data, uint32_t size) override;
  bool DeleteFile(uint32_t vfsRoot, const char* path) override;
  bool CopyFiles(uint32_t srcRoot, const char* srcPath, uint32_t destRoot, const char* destPath,
                 ICopyProgress* progress) override;
  bool UpdateKey(uint32_t vfsRoot, const char* key, uint32_t keySize) override;
  bool UpgradeToV2(const char* vfsFilePath, bool wideNames, const char* key, uint32_t keySize,
                   IUpgradeProgress* progress) override;

  // The package path of the entry with name index fileIndex in the package mounted at vfsRoot.
  bool GetFilePathByFileIndex(uint32_t vfsRoot, uint32_t fileIndex, std::string& path);
  // The file system of the mount vfsRoot (still owned by the instance), or null with last
  // error 1: for library code that walks one mount by mount paths (the package rebuild).
  IFileSys* GetMountedFileSys(uint32_t vfsRoot);

 private:
  using MountInfo = MountTable::Mount;

  // The preload thread's reads.
  uint32_t OpenForPreLoad(const std::string& absPath) override;
  uint32_t SeekForPreLoad(uint32_t file, uint32_t offset) override;
  bool ReadForPreLoad(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) override;
  void CloseForPreLoad(uint32_t file) override;

  // Opens through the mount lookup; record feeds the access recorder (the preload
  // thread opens without recording).
  uint32_t InternalOpenFile(const std::string& absPath, bool record);

  // Path arguments.
  std::string GetAbsolutePath(const std::string& path) const;
  bool ResolveNamespacePath(const char* path, std::string& absPath) const;
  static bool ResolveMountPath(const char* path, std::string& mountPath);

  uint32_t GetFileSizeByPath(const std::string& absPath);
  bool UnmountAll();

  // Error log "<operation> 无效的参数" and last error 1.
  static void ReportInvalidArgument(const char* operation);
  // FillFile's trace or error line; returns ok.
  static bool ReportFill(bool ok, const char* path, uint32_t size);
  // The mount of vfsRoot when it may be changed. A read-only mount gives null, the error
  // log readOnlyFormat (a printf format taking the mount's rootPath) and last error 66.
  MountInfo* FindWritableMount(uint32_t vfsRoot, const char* readOnlyFormat);
  std::unique_ptr<VFileSys> MakePackageFileSys();

  // The paths a file-set file lists over the mounted packages.
  bool ReadFileSet(const std::string& path, std::vector<std::string>& paths);

  MountTable m_mounts;
  ContentEditor m_editor{m_mounts};
  bool m_inited = false;
  std::string m_workDir;
  AccessRecorder m_recorder;
  FileCaches m_caches;
  HandleAllocator m_rootAllocator;
  HandleAllocator m_fileAllocator;
  mutable std::recursive_mutex m_lock;
  // Makes Init and Uninit (which lets go of m_lock while it stops the preload thread)
  // mutually exclusive. Taken before m_lock; the preload thread never takes it.
  std::mutex m_lifecycleLock;
  FileLoader m_loader;  // last: stopped before the members it reads through are gone
};

}  // namespace kyrrel
