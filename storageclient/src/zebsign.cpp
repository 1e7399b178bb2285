/*
 * Builds object URLs and the signed authorization text of a request. Both rest on one
 * percent-encoder, which keeps slashes for URLs and encodes them in header values. The signature
 * is a chain: the request text is hashed, the hash goes into a second text together with the
 * validity period, and a key derived from the secret and that same period signs it. Hashes enter
 * the chain as lower-case hex text, not as raw bytes.
 */
#include "storageclient/zebsign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace Nimbra::HttpClient {
namespace {

// ASCII only, whatever the process's locale says.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string PercentEncode(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are taken as unsigned, since a negative char would index outside kHex. Byte 0xE4
  // becomes "%E4", a space "%20".
  for (unsigned char c : text) {
    if (IsUnreserved(c) || (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string ToLower(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// A header that is not selected here can change without breaking the signature.
bool IsSignedHeader(const std::string& name) {
  return (!name.empty() && (name[0] == 'x' || name[0] == 'X')) || EqualsIgnoreCase(name, "content-type") ||
         EqualsIgnoreCase(name, "host");
}

std::string Sha1Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("[Nimbra]SHA-1 failed!");
  // BytesToHex writes upper case, but the signature is computed over lower-case digits, so the
  // case matters here.
  return ToLower(BytesToHex(digest, size));
}

std::string HmacSha1Hex(std::string_view key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
           text.size(), digest, &size) == nullptr)
    throw std::runtime_error("[Nimbra]HMAC-SHA1 failed!");
  return ToLower(BytesToHex(digest, size));
}

}  // namespace

std::string UrlEncode(std::string_view text) { return PercentEncode(text, true); }

std::string EncodeHeaderValue(std::string_view text) { return PercentEncode(text, false); }

std::string BytesToHex(const unsigned char* data, size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0xF]);
  }
  return out;
}

std::string BuildUrl(const std::string& host, const std::string& key) {
  if (host.empty() || key.empty()) return "https://";
  return "https://" + UrlEncode(host) + UrlEncode(key);
}

std::string BuildAuthorization(const std::string& secretId, const std::string& secretKey,
                               const std::string& method, const std::string& path,
                               int64_t startTime, int64_t endTime, const HeaderMap& headers) {
  if (secretId.empty() || secretKey.empty()) throw std::runtime_error("[Nimbra]Empty secret id or key!");

  // Start 100 and end 220 give "100;220". The same text derives the key, is signed and is sent, so
  // the three must not differ.
  const std::string keyTime = std::to_string(startTime) + ";" + std::to_string(endTime);

  std::string headerList;
  std::string headerParameters;
  // One pass fills both lists, so the names sent and the values signed keep the same order.
  for (const auto& [name, value] : headers) {
    if (!IsSignedHeader(name)) continue;
    headerList += ";" + name;
    headerParameters += "&" + name + "=" + EncodeHeaderValue(value);
  }
  // Each entry was added with its separator in front; the first one is dropped.
  if (!headerList.empty()) headerList.erase(0, 1);
  if (!headerParameters.empty()) headerParameters.erase(0, 1);

  // The empty line stands where URL parameters would go; it matches the empty q-url-param-list
  // below.
  const std::string httpString = ToLower(method) + "\n" + path + "\n" + "\n" + headerParameters + "\n";
  const std::string stringToSign = "sha1\n" + keyTime + "\n" + Sha1Hex(httpString) + "\n";
  const std::string signKey = HmacSha1Hex(secretKey, keyTime);
  const std::string signature = HmacSha1Hex(signKey, stringToSign);

  return "q-sign-algorithm=sha1&q-ak=" + secretId + "&q-sign-time=" + keyTime + "&q-key-time=" + keyTime +
         "&q-header-list=" + headerList + "&q-url-param-list=&q-signature=" + signature;
}

}  // namespace Nimbra::HttpClient
