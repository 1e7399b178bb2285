// The growable byte buffer that every codec and every engine read and write works on.
// Memory comes from MemAllocator; the buffer never shrinks.
#pragma once

#include <cstdint>

namespace kyrrel {

class Buffer {
 public:
  Buffer() = default;
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;

  // Makes room for n bytes and sets the data size to 0. On allocation failure: error
  // log, last error 28, capacity and data size 0, false.
  bool SetBufferSize(uint32_t n);
  // False when n exceeds the capacity.
  bool SetDataSize(uint32_t n);
  // Appends n bytes after the data, growing the capacity (at least doubling it) and
  // keeping the data. A total above 4 GiB - 1 or an allocation failure: last error 28,
  // false, the buffer unchanged.
  bool Append(const uint8_t* data, uint32_t n);
  uint32_t GetDataSize() const { return m_dataSize; }
  uint32_t GetBufferSize() const { return m_capacity; }
  uint8_t* GetData() { return m_data; }
  const uint8_t* GetData() const { return m_data; }

 private:
  void ReleaseMemory();

  uint8_t* m_data = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_dataSize = 0;
  bool m_fromPool = false;
};

}  // namespace kyrrel
