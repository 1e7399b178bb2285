#include "responseparser.h"

#include <string>

namespace Nimbra::HttpClient {

void ParseHeaderLine(ResponseInfo& info, std::string_view line) {
  if (line == "\r\n") return;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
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

}  // namespace Nimbra::HttpClient
