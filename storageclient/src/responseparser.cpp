/*
 * Collects header lines one by one into a ResponseInfo and reads the body length from it.
 */
#include "responseparser.h"

#include <string>

namespace Nimbra::HttpClient {

void ParseHeaderLine(ResponseInfo& info, std::string_view line) {
  if (line == "\r\n") return;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    // A later status line replaces an earlier one, so after an interim "100 Continue" the final
    // status remains.
    info.StatusLine.assign(line);
    return;
  }
  const std::string_view rest = line.substr(colon + 1);
  std::string value;
  value.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"' || c == '\r' || c == '\n') continue;
    if (c == ' ' && (i == 0 || i + 1 == rest.size())) continue;
    value.push_back(c);
  }
  info.Headers.emplace(std::string(line.substr(0, colon)), std::move(value));
}

int64_t ContentLengthOf(const ResponseInfo& info) {
  auto it = info.Headers.find("Content-Length");
  if (it == info.Headers.end() || it->second.empty()) return -1;
  int64_t value = 0;
  for (char c : it->second) {
    if (c < '0' || c > '9') return -1;
    // Tested before multiplying, so value cannot overflow: after 922337203685477580 a digit 7
    // still fits, an 8 is refused.
    if (value > (INT64_MAX - (c - '0')) / 10) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace Nimbra::HttpClient
