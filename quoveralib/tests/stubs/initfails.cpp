// A library file in place of Kyrrel whose instance refuses to initialise. Every other
// operation fails too, as an uninitialised instance would.
#include <kyrrel/vfs.h>

namespace {

// Each answer is the failure value of its kind: false for an operation, 0 for a handle or mount,
// nullptr for a search. The calls without a result do nothing, so a caller learns of the failure
// from Init or from a later call.
class FailingVFS : public VFS {
 public:
  bool Init(uint32_t) override { return false; }
  bool Uninit() override { return false; }
  bool IsInited() override { return false; }
  void SetCacheSize(uint32_t) override {}
  bool SetWorkDirectory(const char*) override { return false; }
  void SetPackageFirst(bool) override {}
  bool BeginLoadFileSet(uint32_t) override { return false; }
  bool EndLoadFileSet(uint32_t) override { return false; }
  bool OutputSequenceFile(const char*) override { return false; }
  uint32_t Mount(const char*, const char*, const char*, uint32_t, bool) override { return 0; }
  bool Unmount(uint32_t) override { return false; }
  bool GetVFSInfo(const char*, VFS_INFO*) override { return false; }
  uint32_t OpenFile(const char*) override { return 0; }
  bool CloseFile(uint32_t) override { return false; }
  bool ReadFile(uint32_t, void*, uint32_t, uint32_t*) override { return false; }
  // Positions and sizes fail with VFS_INVALID_SIZE, since 0 would read as the start of a file or
  // as an empty one.
  uint32_t SeekFile(uint32_t, int32_t, int32_t) override { return VFS_INVALID_SIZE; }
  uint32_t GetFileSize(uint32_t) override { return VFS_INVALID_SIZE; }
  uint32_t GetFileSize(const char*) override { return VFS_INVALID_SIZE; }
  bool FileExists(const char*) override { return false; }
  bool GetFileInfo(const char*, VFileInfo*) override { return false; }
  VFSFindHandle FindFirstChild(const char*, VFileInfo*) override { return nullptr; }
  bool FindNextChild(VFSFindHandle, VFileInfo*) override { return false; }
  bool FindClose(VFSFindHandle) override { return false; }
  void PreLoad(const char*) override {}
  // The code stays the same whatever was called before, so a message built from it is predictable
  // in a test.
  uint32_t GetErrorCode() override { return VFS_ERROR_NOT_INITED; }
  uint32_t CreateVFSFile(const char*, const VFS_CREATE_INFO*, const char*) override { return 0; }
  bool CreateFile(uint32_t, const char*, bool, uint32_t, uint32_t) override { return false; }
  bool FillFile(uint32_t, const char*, const void*, uint32_t) override { return false; }
  bool DeleteFile(uint32_t, const char*) override { return false; }
  bool CopyFiles(uint32_t, const char*, uint32_t, const char*, ICopyProgress*) override { return false; }
  bool UpdateKey(uint32_t, const char*, uint32_t) override { return false; }
  bool UpgradeToV2(const char*, bool, const char*, uint32_t, IUpgradeProgress*) override { return false; }
};

}  // namespace

// Creation itself succeeds: the loader finds the export and gets an instance, and the first thing
// to fail is Init. The caller owns the instance until it hands it to ReleaseVFS.
KYRREL_API VFS* CreateVFS() { return new FailingVFS; }

// Frees what CreateVFS allocated. Null is harmless to delete and gives false.
KYRREL_API bool ReleaseVFS(VFS* vfs) {
  delete vfs;
  return vfs != nullptr;
}
