// The switch's downloads of single objects, with their attempts: one attempt and up to
// three more. Every attempt checks the caller's digest when there is one (else the
// digest the service sends). Once the switch is cancelled no attempt starts and the
// transfer in flight is aborted.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>

#include "storageclient/zebclient.h"
#include "storageclient/zebconfig.h"

namespace Quovera {

// A memory block the storage client allocated; freed with it.
struct ClientBuffer {
  char* data = nullptr;
  uint32_t size = 0;
  ClientBuffer() = default;
  ClientBuffer(const ClientBuffer&) = delete;
  ClientBuffer& operator=(const ClientBuffer&) = delete;
  ~ClientBuffer() { Release(); }
  void Release() {
    std::free(data);
    data = nullptr;
    size = 0;
  }
};

struct FetchResult {
  int64_t bytes = 0;       // bytes received (1 for an empty object); 0: failed
  bool cancelled = false;  // the switch was cancelled: neither done nor failed
  bool tooLarge = false;   // a memory download of an object above the memory limit
  // Why the last attempt failed, for people: "digest mismatch: ...", "truncated: ...",
  // "missing from the bucket: HTTP 404", ... (see FailureReason); empty on success.
  std::string failure;
  bool Succeeded() const { return bytes != 0; }
};

// How a download that failed after its last attempt is logged: one ERROR line naming
// the local path and the first attempt's error, shown by front ends, or written as a
// quiet error when the caller reports the failure itself (see LogLevel::kQuietError).
enum class FailureLine { kShown, kQuiet };

// Why a download failed, in a few words with digests in lower case.
std::string FailureReason(const Nimbra::HttpClient::DownloadResult& result);

class ObjectDownloader {
 public:
  static constexpr uint64_t kMaxOptionalObjectSize = uint64_t{64} << 20;

  // Downloads from bucket; memory downloads accept objects up to memoryLimit bytes.
  ObjectDownloader(Nimbra::HttpClient::ZebConfig config, std::string bucket, uint64_t memoryLimit);
  ObjectDownloader(const ObjectDownloader&) = delete;
  ObjectDownloader& operator=(const ObjectDownloader&) = delete;

  // Transfers stop once stop is requested. Call before the first download.
  void SetStopToken(std::stop_token stop);

  // objectKey into the file at localPath (its folders made as needed). A failure after
  // the last attempt logs "Failed download file: <path> Error: <first attempt's error>".
  // A file that cannot take the bytes (a full disk) ends the attempts at once, after a
  // line naming its folder and the object's size (see WriteFailureText).
  FetchResult ToFile(const std::string& objectKey, const std::string& localPath, const std::string& expectedDigest,
                     FailureLine line = FailureLine::kShown);
  // objectKey into buffer. An object above the memory limit is reported tooLarge at once,
  // without further attempts or a failure line.
  FetchResult ToBuffer(const std::string& objectKey, ClientBuffer& buffer, const std::string& expectedDigest,
                       FailureLine line = FailureLine::kShown);

  // One attempt at an object that may be missing (a block map), into buffer, with no log
  // line: objects above kMaxOptionalObjectSize are refused. cancelled when the switch was.
  Nimbra::HttpClient::DownloadResult Optional(const std::string& objectKey, ClientBuffer& buffer, bool& cancelled);
  // One attempt at a range of an object into sink (see ZebClient::DownloadRange), with no
  // log line.
  Nimbra::HttpClient::DownloadResult Range(const std::string& objectKey, const Nimbra::HttpClient::TransferRange& range);

 private:
  static constexpr int kAttempts = 4;

  std::unique_ptr<Nimbra::HttpClient::ZebClient> m_client;
  // For Optional: the same service, with a memory limit of its own.
  std::unique_ptr<Nimbra::HttpClient::ZebClient> m_optionalClient;
  std::string m_bucket;
  std::stop_token m_stop;
};

}  // namespace Quovera
