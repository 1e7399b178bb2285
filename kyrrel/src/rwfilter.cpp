#include "rwfilter.h"

#include "vfs_def.h"

namespace kyrrel {

bool CheckCodecDecodeArguments(uint32_t size, uint32_t maxOutputSize) {
  if (size == 0) {
    SetLastError(VFS_ERROR_FILTER_INPUT);
    return false;
  }
  if (maxOutputSize == 0) {
    SetLastError(VFS_ERROR_FILTER_OUTPUT_SIZE);
    return false;
  }
  return true;
}

}  // namespace kyrrel
