/*
 * Owns one block of MemAllocator memory and passes it on by move, leaving the source empty.
 * Capacity and pool flag travel with the pointer because the allocator needs both at release.
 * Resizing discards the content, while Append fills a larger buffer first and then moves it in.
 */
#include "buffer.h"

#include <algorithm>
#include <cstring>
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
    // Released before the new request, so old and new blocks are never held together and a failed
    // allocation leaves the buffer empty.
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

bool Buffer::Append(const uint8_t* data, uint32_t n) {
  const uint64_t size = static_cast<uint64_t>(m_dataSize) + n;
  if (size > UINT32_MAX) {
    SetLastError(VFS_ERROR_MEMORY);
    return false;
  }
  if (size > m_capacity) {
    Buffer grown;
    // Computed in 64 bits: at capacity 100, a total of 130 gives 200 and 500 gives 500; doubling
    // past 32 bits is cut to UINT32_MAX.
    const uint64_t capacity = std::min<uint64_t>(std::max<uint64_t>(size, 2ull * m_capacity), UINT32_MAX);
    if (!grown.SetBufferSize(static_cast<uint32_t>(capacity))) return false;
    // m_data is null before the first allocation, and memcpy must not get a null pointer even for
    // zero bytes.
    if (m_dataSize != 0) std::memcpy(grown.m_data, m_data, m_dataSize);
    grown.m_dataSize = m_dataSize;
    *this = std::move(grown);
  }
  if (n != 0) std::memcpy(m_data + m_dataSize, data, n);
  m_dataSize = static_cast<uint32_t>(size);
  return true;
}

}  // namespace kyrrel
