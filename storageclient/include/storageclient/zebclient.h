// The object-storage client: signed HTTPS GET downloads of single objects into a file or
// into memory, with size and MD5 checks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "storageclient/downloadresult.h"
#include "storageclient/zebconfig.h"
#include "storageclient/zebsign.h"

namespace Nimbra::HttpClient {

class ConnectionPool;

// Thread-safe: any number of threads may download through one client at once. Every
// running request has its own transfer handle, headers, signature and sink; idle
// connections, TLS sessions and transfer handles (reset to their defaults) are kept by
// the client and reused by its later requests.
// Construct and destroy clients on one thread at a time (the transfer library's global
// set-up is not thread-safe).
class Md5Pipeline;

class ZebClient {
 public:
  explicit ZebClient(const ZebConfig& config);
  ~ZebClient();
  ZebClient(const ZebClient&) = delete;
  ZebClient& operator=(const ZebClient&) = delete;

  // Downloads bucket's object key (beginning with "/") into the file at localPath,
  // replacing what is there and creating missing folders. An empty expectedMd5 checks the
  // digest the service sends. A failed transfer leaves what arrived in the file.
  // Throws std::runtime_error when the keys are empty or localPath is not valid text.
  DownloadResult DownloadToFile(const std::string& localPath, const std::string& bucket, const std::string& key,
                                const std::string& expectedMd5);

  // Downloads the object into a NUL-terminated malloc block that the caller frees with
  // free (also after a failure); an empty object leaves buffer null and size 0.
  // REQUIRES: buffer is null on entry. Throws std::runtime_error when the keys are empty.
  DownloadResult DownloadToBuffer(const std::string& bucket, const std::string& key, char*& buffer,
                                  uint32_t& size, const std::string& expectedMd5);

  const ZebConfig& Config() const { return *m_config; }

  // Lets the owner stop transfers: shouldStop is asked before each request is sent and,
  // while a transfer runs, at least once a second; true aborts it (kind 1). Set it before
  // the first download; it is called on the downloading threads.
  void SetStopPredicate(std::function<bool()> shouldStop) { m_shouldStop = std::move(shouldStop); }

 private:
  // digest (may be null) receives every body byte as it arrives.
  void FetchObject(DownloadResult& result, const std::string& localPath, const std::string& bucket,
                   const std::string& key, char** buffer, uint32_t* size, bool toFile, Md5Pipeline* digest);
  void Perform(DownloadResult& result, const std::string& url, const std::string& localPath,
               const HeaderMap& headers, char** buffer, uint32_t* size, bool toFile, Md5Pipeline* digest);

  std::shared_ptr<const ZebConfig> m_config;
  std::unique_ptr<ConnectionPool> m_connections;
  std::function<bool()> m_shouldStop;  // empty: transfers are never stopped
};

}  // namespace Nimbra::HttpClient
