#include "handleallocator.h"

#include <cassert>

#include "kyrrel/vfs.h"

namespace kyrrel {

uint32_t HandleAllocator::Allocate() {
  if (!m_released.empty()) {
    const uint32_t handle = *m_released.begin();
    m_released.erase(m_released.begin());
    return handle;
  }
  return m_curHandle++;
}

void HandleAllocator::Release(uint32_t handle) {
  assert(handle != VFS_INVALID_HANDLE_VALUE && handle < m_curHandle);
  // Only the last issued value shrinks the range; released values below it are not
  // folded back, so they stay in the set and are handed out first.
  if (handle == m_curHandle - 1)
    --m_curHandle;
  else
    m_released.insert(handle);
}

}  // namespace kyrrel
