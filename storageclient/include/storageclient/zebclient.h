// The object-storage client: signed HTTPS GET downloads of single objects into a file or
// into memory, with size and MD5 checks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "storageclient/downloadresult.h"
#include "storageclient/transferresult.h"
#include "storageclient/zebconfig.h"
#include "storageclient/zebsign.h"

namespace Nimbra::HttpClient {

class ConnectionPool;
class ZebData;

// One range of an object and the sink its bytes go to (see DownloadRange).
struct TransferRange {
  uint64_t first = 0;
  uint64_t length = 0;
  int64_t objectSize = -1;  // the total the service must name; -1: any
  ZebData* sink = nullptr;
};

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
  // With Config().ParallelDownloadThreshold set, an object announced above it is fetched
  // in ranges at once (see ZebConfig); a service that ignores ranges gets one GET again.
  // A failure's code is its FailureCause; the record is in the error (see TransferResult).
  // Throws std::runtime_error when the keys are empty or localPath is not valid text.
  TransferResult DownloadToFile(const std::string& localPath, const std::string& bucket, const std::string& key,
                                const std::string& expectedMd5);

  // Downloads the object into a NUL-terminated malloc block that the caller frees with
  // free (also after a failure); an empty object leaves buffer null and size 0.
  // REQUIRES: buffer is null on entry. Throws std::runtime_error when the keys are empty.
  TransferResult DownloadToBuffer(const std::string& bucket, const std::string& key, char*& buffer,
                                  uint32_t& size, const std::string& expectedMd5);

  // Downloads bytes [range.first, range.first + range.length) of the object into
  // range.sink, which is opened at the first byte and closed at the end. The service must
  // answer 206 with exactly that Content-Range (and range.objectSize as its total unless
  // that is -1) and that many bytes; anything else fails with kind 7, before any byte
  // reaches the sink. A 200 (a service that ignores ranges) also sets RangeIgnored; other
  // statuses are kind 2. ObjectSize gets the total the service named. length is 1 to
  // kMaxSingleGetSize. The Range header is not signed, like every header but host.
  // Throws std::runtime_error when the keys are empty.
  TransferResult DownloadRange(const std::string& bucket, const std::string& key, const TransferRange& range);

  const ZebConfig& Config() const { return *m_config; }

  // Lets the owner stop transfers: shouldStop is asked before each request is sent and,
  // while a transfer runs, at least once a second; true aborts it (kind 1). Set it before
  // the first download; it is called on the downloading threads.
  void SetStopPredicate(std::function<bool()> shouldStop) { m_shouldStop = std::move(shouldStop); }

 private:
  // digest (may be null) receives every body byte as it arrives.
  void FetchObject(DownloadResult& result, const std::string& localPath, const std::string& bucket,
                   const std::string& key, char** buffer, uint32_t* size, bool toFile, Md5Pipeline* digest,
                   const TransferRange* range = nullptr, uint64_t rangesAbove = 0);
  void Perform(DownloadResult& result, const std::string& url, const std::string& localPath,
               const HeaderMap& headers, char** buffer, uint32_t* size, bool toFile, Md5Pipeline* digest,
               const TransferRange* range = nullptr, uint64_t rangesAbove = 0);
  // DownloadRange, with the record as it is.
  DownloadResult FetchRange(const std::string& bucket, const std::string& key, const TransferRange& range);
  // DownloadToFile; objects announced above rangesAbove bytes (0: none) go in ranges.
  DownloadResult DownloadWhole(const std::string& localPath, const std::string& bucket, const std::string& key,
                               const std::string& expectedMd5, uint64_t rangesAbove);
  // DownloadToFile of an object of objectSize bytes in ranges at once; result holds the
  // response that announced the size (its digest headers stand for the object's) and
  // receives the outcome.
  void DownloadInRanges(DownloadResult& result, const std::string& localPath, const std::string& bucket,
                        const std::string& key, uint64_t objectSize, const std::string& expectedMd5);

  std::shared_ptr<const ZebConfig> m_config;
  std::unique_ptr<ConnectionPool> m_connections;
  std::function<bool()> m_shouldStop;  // empty: transfers are never stopped
};

}  // namespace Nimbra::HttpClient
