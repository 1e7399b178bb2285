// The Content-Range header of a 206 response.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storageclient/downloadresult.h"

namespace Nimbra::HttpClient {

struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;   // inclusive
  int64_t total = -1;  // -1 when the service wrote "*"
};

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"), nothing else around it; nullopt for any
// other text, numbers above kMaxDownloadableFileSize, LAST before FIRST or TOTAL not
// beyond LAST.
std::optional<ContentRange> ParseContentRange(std::string_view value);

// The status code of the response's status line ("HTTP/1.1 206 Partial Content"); 0 when
// the line has none.
int StatusCodeOf(const ResponseInfo& info);

}  // namespace Nimbra::HttpClient
