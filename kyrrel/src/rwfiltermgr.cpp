#include "rwfiltermgr.h"

#include <cassert>

#include "aesfilter.h"
#include "codectable.h"
#include "vfs_def.h"

namespace kyrrel {

RWFilterMgr::~RWFilterMgr() { m_filters.clear(); }

bool RWFilterMgr::Init(const char* aesKey, uint32_t aesKeySize) {
  assert(aesKey != nullptr && aesKeySize != 0);
  if (m_inited) Uninit();
  for (const CodecRow& row : CodecRows()) m_filters.emplace(static_cast<int>(row.id), row.make());
  // The table's cipher row always makes the AES filter.
  auto* aesFilter = static_cast<AESFilter*>(m_filters.at(RWFILTER_ID_AES).get());
  if (!aesFilter->SetKey(aesKey, aesKeySize)) {
    m_filters.clear();
    return false;
  }
  m_inited = true;
  return true;
}

bool RWFilterMgr::UpdateKey(const char* aesKey, uint32_t keySize) {
  auto it = m_filters.find(RWFILTER_ID_AES);
  if (it == m_filters.end()) {
    SetLastError(VFS_ERROR_NO_FILTER);
    return false;
  }
  // Id 3 only ever holds the AES filter.
  return static_cast<AESFilter*>(it->second.get())->SetKey(aesKey, keySize);
}

IRWFilter* RWFilterMgr::GetRWFilter(int id) {
  auto it = m_filters.find(id);
  if (it == m_filters.end()) {
    SetLastError(VFS_ERROR_NO_FILTER);
    return nullptr;
  }
  return it->second.get();
}

bool RWFilterMgr::Uninit() {
  assert(m_inited);
  m_inited = false;
  m_filters.clear();
  return true;
}

}  // namespace kyrrel
