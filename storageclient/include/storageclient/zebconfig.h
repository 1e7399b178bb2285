// Configuration of an object-storage client: account, keys, endpoint, time-outs, proxy,
// and the settings that let it reach a private endpoint (domain suffix, trust anchor,
// connect-to mapping). TLS verification is always on; no setting turns it off.
#pragma once

#include <cstdint>
#include <string>

namespace Nimbra::HttpClient {

// The domain suffix that ends every endpoint host unless the configuration names another.
inline constexpr const char* kDefaultDomainSuffix = ".storage.example";

// A plain record; a client keeps its own copy and only reads it. Not synchronised.
class ZebConfig {
 public:
  ZebConfig(uint64_t appId, std::string secretId, std::string secretKey, std::string region);

  // Accepts url as the proxy when it names a known proxy scheme anywhere in the text
  // ("https://", "http://", "socks4://", "socks4a://", "socks5://", "socks5h://");
  // any other text changes nothing.
  void SetProxy(const std::string& url);
  // The accepted proxy, or empty when none was accepted.
  std::string GetProxy() const;

  // The endpoint host of a bucket: bucket + ".zeb." + Region + DomainSuffix; empty for an
  // empty bucket.
  std::string BuildHost(const std::string& bucket) const;

  uint64_t AppId;
  std::string SecretId;
  std::string SecretKey;  // only ever used as an HMAC key; never sent, never logged
  std::string Region;
  int64_t SignatureLifetime = 60;  // seconds
  int64_t ConnectTimeout = 5000;   // milliseconds
  int64_t ReceiveTimeout = 5000;   // milliseconds, added to ConnectTimeout for the whole transfer
  // Seconds a transfer may go on receiving nothing (waiting for the response or within
  // its body) before it is aborted (kind 1, DownloadResult::Stalled); 0 for no such
  // limit. With a limit, the whole-transfer time-out above is not applied: a transfer
  // that keeps receiving runs as long as it needs, one that stops is ended by this.
  int64_t StallTimeout = 0;
  std::string Proxy;
  bool ProxyEnabled = false;
  // The largest object a memory download accepts, in bytes (at most 1 GiB, the limit of
  // every download). A larger object fails with kind 1 and OverSizeLimit set: refused
  // before its body when its size is announced, cut off at the limit otherwise.
  uint64_t MaxMemoryDownload = 1073741824;
  // File downloads of objects announced larger than this many bytes fetch the object as
  // ParallelRanges ranges at once, each of at most RangeSize bytes, into their places in
  // the file (the digest still taken in file order); also objects above the 1 GiB that
  // one GET accepts. 0: never (such objects are refused as by one GET).
  uint64_t ParallelDownloadThreshold = 0;
  int ParallelRanges = 4;
  uint64_t RangeSize = uint64_t{32} << 20;

  // Text that ends every endpoint host; begins with ".".
  std::string DomainSuffix = kDefaultDomainSuffix;
  // A PEM file of certificate authorities to trust instead of the system's store; empty
  // for the system's store.
  std::string CaFile;
  // "ADDRESS:PORT" that the endpoint host is reached at instead of its DNS address and
  // port 443 (IPv6 addresses in brackets); empty for none. The certificate is still
  // checked against the endpoint host name.
  std::string ConnectTo;
};

}  // namespace Nimbra::HttpClient
