// The largest object a download of this client accepts, announced or not. The publisher
// refuses any file above it, so that nothing is published that a switch of the same build
// cannot fetch.
#pragma once

#include <cstdint>

namespace Nimbra::HttpClient {

inline constexpr uint64_t kMaxObjectSize = 1073741824;  // 1 GiB

}  // namespace Nimbra::HttpClient
