// Response header lines from the network: any bytes, split into lines as the transfer
// library delivers them, must parse without fault; a Content-Range that is accepted must
// describe a range that lies inside its total.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contentrange.h"
#include "responseparser.h"
#include "storageclient/downloadresult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Nimbra::HttpClient::DownloadResult result;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    Nimbra::HttpClient::ParseHeaderLine(result.Response, rest.substr(0, length));
    rest.remove_prefix(length);
  }
  (void)Nimbra::HttpClient::ContentLengthOf(result.Response);
  (void)Nimbra::HttpClient::StatusCodeOf(result.Response);
  auto header = result.Response.Headers.find("Content-Range");
  if (header != result.Response.Headers.end()) {
    if (auto range = Nimbra::HttpClient::ParseContentRange(header->second)) {
      if (range->last < range->first) std::abort();
      if (range->total != -1 && (range->total < 0 || static_cast<uint64_t>(range->total) <= range->last)) std::abort();
    }
  }
  result.ErrorKind = 2;
  (void)result.ErrorText();
  return 0;
}
