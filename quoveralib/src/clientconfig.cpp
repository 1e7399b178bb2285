/*
 * Builds the storage client's settings from the static configuration, refusing with a reason when
 * that is not loaded or its AppId is not a number, and leaving proxy, domain suffix and CA file
 * unset here when their keys are empty.
 */
#include "clientconfig.h"

#include <charconv>
#include <cstdint>

namespace Quovera {

std::optional<Nimbra::HttpClient::ZebConfig> MakeClientConfig(const StaticConfiguration& config,
                                                              const std::string& programFolder, bool useProxy,
                                                              std::string& error) {
  if (!config.IsLoaded()) {
    error = "the static configuration is not loaded";
    return std::nullopt;
  }
  uint64_t appId = 0;
  const char* begin = config.AppId.data();
  const char* end = begin + config.AppId.size();
  const auto [stop, code] = std::from_chars(begin, end, appId);
  // from_chars stops at the first character it cannot use, so stop must have reached the end:
  // "123x" yields 123 but is refused. A sign or a value beyond 64 bits is refused too.
  if (config.AppId.empty() || code != std::errc() || stop != end) {
    error = "AppId is not an unsigned decimal number: " + config.AppId;
    return std::nullopt;
  }

  Nimbra::HttpClient::ZebConfig client(appId, config.SecretId, config.SecretKey, config.Region);
  client.SignatureLifetime = kSignatureLifetime;
  if (useProxy && !config.Proxy.empty()) client.SetProxy(config.Proxy);
  if (!config.DomainSuffix.empty()) client.DomainSuffix = config.DomainSuffix;
  if (!config.CaFile.empty()) {
    client.CaFile = config.CaFile.front() == '/' ? config.CaFile : programFolder + "/" + config.CaFile;
  }
  client.ConnectTo = config.ConnectTo;
  return client;
}

}  // namespace Quovera
