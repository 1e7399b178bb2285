// The one place the storage client's settings are made from the static configuration,
// so that every client of the engine (the dynamic download, the branch download, the
// switcher) reaches the same endpoint the same way.
#pragma once

#include <optional>
#include <string>

#include "quoveralib/staticconfiguration.h"
#include "storageclient/zebconfig.h"

namespace Quovera {

// Signature lifetime of every request of the engine, in seconds.
inline constexpr int64_t kSignatureLifetime = 120;

// The client settings of config: AppId read as an unsigned 64-bit decimal, the keys, the
// region, a signature lifetime of kSignatureLifetime, Proxy when useProxy, and the
// private-endpoint keys (a relative CaFile is taken from programFolder). Time-outs stay
// at the client's defaults. nullopt with the reason in error when config is not loaded
// or AppId is not a decimal number.
std::optional<Nimbra::HttpClient::ZebConfig> MakeClientConfig(const StaticConfiguration& config,
                                                              const std::string& programFolder, bool useProxy,
                                                              std::string& error);

}  // namespace Quovera
