// Issues the unsigned 32-bit handle values of one library instance (mount roots and
// open files): the smallest released value is reused first, otherwise the next value
// above every value issued so far, starting at 1. Not thread-safe; the instance lock
// guards it.
#pragma once

#include <cstdint>
#include <set>

namespace kyrrel {

class HandleAllocator {
 public:
  uint32_t Allocate();
  // REQUIRES: handle was issued by this allocator and is not released yet.
  void Release(uint32_t handle);

 private:
  std::set<uint32_t> m_released;
  uint32_t m_curHandle = 1;
};

}  // namespace kyrrel
