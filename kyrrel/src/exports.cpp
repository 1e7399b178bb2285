// The C exports of libKyrrel.so: the only symbols the library makes visible.
#include <new>
#include <string>

#include "kyrrel/vfs.h"
#include "memallocator.h"
#include "port/debug_output.h"
#include "sequencepackage.h"
#include "vfs_def.h"
#include "vfshelper.h"

KYRREL_API VFS* CreateVFS() {
  try {
    return new kyrrel::VFSHelper();
  } catch (...) {  // nothing may cross the boundary as an exception
    return nullptr;
  }
}

KYRREL_API bool ReleaseVFS(VFS* vfs) {
  if (vfs == nullptr) {
    kyrrel::SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  delete vfs;
  return true;
}

KYRREL_API void SetUseMemPool(bool useMemPool) { kyrrel::MemAllocator::Instance().SetUseMemPool(useMemPool); }

KYRREL_API bool SequenceVFS(const char* sequenceFilePath, const SequenceItem* items, uint32_t count) {
  try {
    return kyrrel::SequencePackages(sequenceFilePath, items, count);
  } catch (...) {  // nothing may cross the boundary as an exception
    kyrrel::SetLastError(VFS_ERROR_MEMORY);
    return false;
  }
}

KYRREL_API void KyrrelSetDebugOutput(KyrrelDebugOutputSink sink, void* context) {
  if (sink == nullptr) {
    port::SetDebugOutputSink(nullptr);
    return;
  }
  port::SetDebugOutputSink([sink, context](std::string_view text) {
    const std::string line(text);  // the sink takes a null-terminated text
    sink(line.c_str(), context);
  });
}
