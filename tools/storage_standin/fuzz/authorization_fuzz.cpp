// The Authorization header and path of a request are outside input: any bytes must be
// judged without fault. Input: authorization, '\n', path, '\n', host header value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "authorization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\n');
  const size_t second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
  standin::SignedRequest request;
  request.method = "GET";
  request.authorization = input.substr(0, first);
  request.path = first == std::string::npos ? "/" : input.substr(first + 1, second - first - 1);
  const std::string host = second == std::string::npos ? "h" : input.substr(second + 1);
  request.header = [&host](const std::string& name) -> std::optional<std::string> {
    if (name == "host" || name == "Host") return host;
    return std::nullopt;
  };
  (void)standin::CheckAuthorization(request, standin::KeyTable{{"AKID", "secret"}}, 1700000050);
  return 0;
}
