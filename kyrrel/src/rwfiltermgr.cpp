/*
 * Keeps one filter object per id in a map that owns them. Init fills the map and keys the AES
 * entry, GetRWFilter lends out raw pointers, and Uninit or the destructor destroys the filters, so
 * a borrowed pointer ends with either of them or with a second Init.
 */
#include "rwfiltermgr.h"

#include <cassert>

#include "aesfilter.h"
#include "lzmafilter.h"
#include "vfs_def.h"
#include "zlibfilter.h"

namespace kyrrel {

RWFilterMgr::~RWFilterMgr() { m_filters.clear(); }

bool RWFilterMgr::Init(const char* aesKey, uint32_t aesKeySize) {
  assert(aesKey != nullptr && aesKeySize != 0);
  // The map must be empty here: emplace keeps an existing entry, so the new AES filter would be
  // dropped and aesFilter left dangling.
  if (m_inited) Uninit();
  auto aes = std::make_unique<AESFilter>();
  // Stays valid after the move below, which hands over ownership but leaves the filter where it
  // is.
  AESFilter* aesFilter = aes.get();
  m_filters.emplace(kRWFilterZlib, std::make_unique<ZlibFilter>());
  m_filters.emplace(kRWFilterLzma, std::make_unique<LZMAFilter>());
  m_filters.emplace(kRWFilterAes, std::move(aes));
  if (!aesFilter->SetKey(aesKey, aesKeySize)) {
    m_filters.clear();
    return false;
  }
  m_inited = true;
  return true;
}

bool RWFilterMgr::UpdateKey(const char* aesKey, uint32_t keySize) {
  auto it = m_filters.find(kRWFilterAes);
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
