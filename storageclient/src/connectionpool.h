// Connection and TLS-session reuse across the requests of one client.
//
// Each request still has its own easy handle; what is reused is a libcurl share object
// holding idle connections, TLS sessions and resolved names. libcurl does not support
// one connection cache used by concurrent threads, so the pool hands every running
// request a share object of its own and takes it back afterwards: requests that follow
// one another reuse the connections that earlier requests left idle, and at most as many
// share objects exist as requests ever ran at once.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Nimbra::HttpClient {

class ConnectionPool {
 public:
  class Share;

  // A share object lent to one request. The easy handle that uses it must be cleaned up
  // before the lease ends.
  class Lease {
   public:
    Lease(ConnectionPool& pool, std::unique_ptr<Share> share);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // Null when no share object could be made; the request then runs without reuse.
    CURLSH* Handle() const;

   private:
    ConnectionPool& m_pool;
    std::unique_ptr<Share> m_share;
  };

  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Thread-safe.
  Lease Acquire();

 private:
  void Release(std::unique_ptr<Share> share);

  std::mutex m_mutex;
  std::vector<std::unique_ptr<Share>> m_idle;
};

}  // namespace Nimbra::HttpClient
