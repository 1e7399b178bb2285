// Sizes of objects the client downloads.
#pragma once

#include <cstdint>

namespace Nimbra::HttpClient {

// The largest body one GET accepts (a whole object, or one range of a larger one).
inline constexpr uint64_t kMaxSingleGetSize = uint64_t{1} << 30;

// The largest file the client downloads at all, in ranges of at most kMaxSingleGetSize
// each: what a plain file of the game's file systems holds with room to spare, and a
// bound on the sizes a response may announce.
inline constexpr uint64_t kMaxDownloadableFileSize = uint64_t{1} << 40;

}  // namespace Nimbra::HttpClient
