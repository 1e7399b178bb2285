// Connection, TLS-session and transfer-handle reuse across the requests of one client.
//
// What is reused is a libcurl share object holding idle connections, TLS sessions and
// resolved names, together with one easy handle attached to it. libcurl does not support
// one connection cache used by concurrent threads, so the pool hands every running
// request a share object of its own and takes it back afterwards: requests that follow
// one another reuse the connections that earlier requests left idle, and at most as many
// share objects exist as requests ever ran at once. Keeping the easy handle spares each
// request the handle's set-up (its receive buffer, the implicit multi handle and that
// handle's wake-up socket pair); the handle is reset to its defaults when the lease ends,
// so no option of one request reaches the next.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Nimbra::HttpClient {

class ConnectionPool {
 public:
  class Share;

  // A share object and its easy handle, lent to one request.
  class Lease {
   public:
    Lease(ConnectionPool& pool, std::unique_ptr<Share> share);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // Null when no share object could be made; the request then runs without reuse.
    CURLSH* Handle() const;
    // The request's easy handle with every option at its default (as curl_easy_init
    // leaves it); null when none could be made. Reset when the lease ends: whatever the
    // request pointed it at must live until then.
    CURL* Transfer();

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
