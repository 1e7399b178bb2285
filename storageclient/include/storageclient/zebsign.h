// Request URLs and request signing of the object-storage service.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Nimbra::HttpClient {

// Request headers by name, in byte-wise ascending order of the names.
using HeaderMap = std::map<std::string, std::string>;

// Copies ASCII letters, digits and "-_.~/"; every other byte becomes "%XX" (upper-case hex).
std::string UrlEncode(std::string_view text);
// Like UrlEncode, but "/" is encoded too.
std::string EncodeHeaderValue(std::string_view text);
// Two upper-case hexadecimal digits per byte.
std::string BytesToHex(const unsigned char* data, size_t size);

// "https://" + UrlEncode(host) + UrlEncode(key) when both are non-empty, else "https://".
std::string BuildUrl(const std::string& host, const std::string& key);

// The value of the Authorization header for one request. path is the object key as it
// is (not encoded); headers are the request's headers without Authorization; times are
// seconds since 1970. Throws std::runtime_error("[Nimbra]Empty secret id or key!") when
// secretId or secretKey is empty. Thread-safe.
std::string BuildAuthorization(const std::string& secretId, const std::string& secretKey,
                               const std::string& method, const std::string& path,
                               int64_t startTime, int64_t endTime, const HeaderMap& headers);

}  // namespace Nimbra::HttpClient
