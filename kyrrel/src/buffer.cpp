#include "buffer.h"

#include <utility>

#include "memallocator.h"
#include "vfs_def.h"

namespace kyrrel {

Buffer::~Buffer() { ReleaseMemory(); }

Buffer::Buffer(Buffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_dataSize(std::exchange(other.m_dataSize, 0)),
      m_fromPool(std::exchange(other.m_fromPool, false)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    ReleaseMemory();
    m_data = std::exchange(other.m_data, nullptr);
    m_capacity = std::exchange(other.m_capacity, 0);
    m_dataSize = std::exchange(other.m_dataSize, 0);
    m_fromPool = std::exchange(other.m_fromPool, false);
  }
  return *this;
}

void Buffer::ReleaseMemory() {
  MemAllocator::Instance().Release(m_data, m_capacity, m_fromPool);
  m_data = nullptr;
  m_capacity = 0;
  m_dataSize = 0;
  m_fromPool = false;
}

bool Buffer::SetBufferSize(uint32_t n) {
  if (m_capacity < n) {
    ReleaseMemory();
    bool fromPool = false;
    void* data = MemAllocator::Instance().Allocate(n, &fromPool);
    if (data == nullptr) {
      VFSLogError("Buffer::SetBufferSize() 分配内存(%u字节)失败", n);
      SetLastError(VFS_ERROR_MEMORY);
      return false;
    }
    m_data = static_cast<uint8_t*>(data);
    m_capacity = n;
    m_fromPool = fromPool;
  }
  m_dataSize = 0;
  return true;
}

bool Buffer::SetDataSize(uint32_t n) {
  if (n > m_capacity) return false;
  m_dataSize = n;
  return true;
}

}  // namespace kyrrel
