/*
 * Keeps a client's account, region and proxy settings and builds a bucket's host name from them.
 */
#include "storageclient/zebconfig.h"

#include <array>
#include <utility>

namespace Nimbra::HttpClient {

ZebConfig::ZebConfig(uint64_t appId, std::string secretId, std::string secretKey, std::string region)
    : AppId(appId), SecretId(std::move(secretId)), SecretKey(std::move(secretKey)), Region(std::move(region)) {}

void ZebConfig::SetProxy(const std::string& url) {
  // Text holding none of these schemes is ignored, so a proxy accepted earlier stays in force.
  static constexpr std::array<const char*, 6> kSchemes = {"https://",  "http://",   "socks4://",
                                                          "socks4a://", "socks5://", "socks5h://"};
  for (const char* scheme : kSchemes) {
    if (url.find(scheme) != std::string::npos) {
      Proxy = url;
      ProxyEnabled = true;
      return;
    }
  }
}

std::string ZebConfig::GetProxy() const { return ProxyEnabled ? Proxy : std::string(); }

std::string ZebConfig::BuildHost(const std::string& bucket) const {
  if (bucket.empty()) return {};
  // Bucket "b" in region "r" gives "b.zeb.r" followed by DomainSuffix.
  return bucket + ".zeb." + Region + DomainSuffix;
}

}  // namespace Nimbra::HttpClient
