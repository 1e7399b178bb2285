#include "connectionpool.h"

#include <array>

namespace Nimbra::HttpClient {

// One libcurl share object with a lock per kind of shared data, as libcurl asks for, and
// the easy handle that runs its requests.
class ConnectionPool::Share {
 public:
  Share() : m_handle(curl_share_init()) {
    if (m_handle == nullptr) return;
    bool ok = curl_share_setopt(m_handle, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl_share_setopt(m_handle, CURLSHOPT_LOCKFUNC, &Share::Lock) == CURLSHE_OK &&
              curl_share_setopt(m_handle, CURLSHOPT_UNLOCKFUNC, &Share::Unlock) == CURLSHE_OK &&
              curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
              curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
              curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ok) {
      curl_share_cleanup(m_handle);
      m_handle = nullptr;
    }
  }
  ~Share() {
    // The easy handle first: it gives its connection back to the share object.
    if (m_transfer != nullptr) curl_easy_cleanup(m_transfer);
    if (m_handle != nullptr) curl_share_cleanup(m_handle);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* Handle() const { return m_handle; }

  CURL* Transfer() {
    if (m_transfer == nullptr) m_transfer = curl_easy_init();
    return m_transfer;
  }

  // Back to the defaults; connections, sessions and the attached share object stay.
  void ResetTransfer() {
    if (m_transfer != nullptr) curl_easy_reset(m_transfer);
  }

 private:
  static std::mutex& LockFor(void* self, curl_lock_data data) {
    auto& locks = static_cast<Share*>(self)->m_locks;
    const size_t index = static_cast<size_t>(data);
    return locks[index < locks.size() ? index : 0];
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) { LockFor(self, data).lock(); }
  static void Unlock(CURL*, curl_lock_data data, void* self) { LockFor(self, data).unlock(); }

  CURLSH* m_handle;
  CURL* m_transfer = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
};

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::unique_ptr<Share> share)
    : m_pool(pool), m_share(std::move(share)) {}

ConnectionPool::Lease::~Lease() {
  if (!m_share) return;
  m_share->ResetTransfer();
  // A share object that could not be made is tried again by a later request: not pooled.
  if (m_share->Handle() != nullptr) m_pool.Release(std::move(m_share));
}

CURLSH* ConnectionPool::Lease::Handle() const { return m_share->Handle(); }

CURL* ConnectionPool::Lease::Transfer() { return m_share->Transfer(); }

ConnectionPool::ConnectionPool() = default;

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease ConnectionPool::Acquire() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_idle.empty()) {
      std::unique_ptr<Share> share = std::move(m_idle.back());
      m_idle.pop_back();
      return Lease(*this, std::move(share));
    }
  }
  return Lease(*this, std::make_unique<Share>());
}

void ConnectionPool::Release(std::unique_ptr<Share> share) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_idle.push_back(std::move(share));
}

}  // namespace Nimbra::HttpClient
