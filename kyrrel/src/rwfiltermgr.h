// The filters of one loaded package, one of each row of the codec table (AES keyed with
// the package key), handed out by id. Owned by the package's VFileSys; no lock (the owner
// serialises calls).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "rwfilter.h"

namespace kyrrel {

class RWFilterMgr {
 public:
  RWFilterMgr() = default;
  ~RWFilterMgr();
  RWFilterMgr(const RWFilterMgr&) = delete;
  RWFilterMgr& operator=(const RWFilterMgr&) = delete;

  // Creates the table's filters and keys AES with the package key (1 to 32 bytes; a
  // shorter key is zero-padded). Uninitialises first when already initialised. On
  // failure nothing is kept. REQUIRES: aesKey non-null, aesKeySize non-zero.
  bool Init(const char* aesKey, uint32_t aesKeySize);
  // Rekeys the AES filter; 17 when it is missing, 1 for a key longer than 32 bytes.
  bool UpdateKey(const char* aesKey, uint32_t keySize);
  // The filter stored under id, or null with last error 17.
  IRWFilter* GetRWFilter(int id);
  // REQUIRES: IsInited(). Destroys every filter.
  bool Uninit();
  bool IsInited() const { return m_inited; }

 private:
  std::map<int, std::unique_ptr<IRWFilter>> m_filters;
  bool m_inited = false;
};

}  // namespace kyrrel
