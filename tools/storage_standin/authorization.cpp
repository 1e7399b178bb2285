/*
 * Decides whether a request's Authorization header is a valid HMAC-SHA1 signature made with a
 * known key. The key table is parsed from text beforehand and passed to each check, so nothing is
 * kept between requests. A check splits the header into fields, tests their form and time windows,
 * rebuilds the signed text from the request and compares signatures. The first test that fails
 * supplies the reason returned.
 */
#include "authorization.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sstream>
#include <string_view>
#include <vector>

namespace standin {
namespace {

// Changes ASCII letters only and ignores the locale, so bytes of UTF-8 text pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string LowerHex(const unsigned char* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0xF]);
  }
  return out;
}

std::string Sha1Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
  return LowerHex(digest, size);
}

// Returns hexadecimal text, not the raw digest. The signing key is used in that form, 40
// characters, as the key of the second HMAC.
std::string HmacSha1Hex(std::string_view key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &size);
  return LowerHex(digest, size);
}

// Header values enter the signature percent-encoded: unreserved bytes stay, every other
// byte (including '/') becomes %XX with upper-case digits.
std::string EncodeValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps the shift below within 0 to 15 for bytes from 0x80 up. "/" is 0x2F and
  // becomes "%2F".
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Keeps empty parts: "a;;b" gives three and an empty text gives one. The parts point into the
// text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool ParseSeconds(std::string_view text, int64_t& out) {
  // Eighteen digits stay below 10^18 and fit in 64 signed bits, so the loop cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// "<start>;<end>" containing now.
bool TimeWindowHolds(std::string_view window, int64_t now) {
  const std::vector<std::string_view> parts = Split(window, ';');
  int64_t start = 0;
  int64_t end = 0;
  // Both ends belong to the window: "100;200" holds at 100 and at 200 but not at 201. A window
  // whose start lies after its end never holds.
  return parts.size() == 2 && ParseSeconds(parts[0], start) && ParseSeconds(parts[1], end) && start <= now &&
         now <= end;
}

}  // namespace

std::optional<KeyTable> ParseKeyTable(const std::string& text, std::string& error) {
  KeyTable keys;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string id, secret, extra;
    // Blank lines and lines starting with "#" are skipped but still counted, so the number in a
    // message matches the text.
    if (!(words >> id) || id[0] == '#') continue;
    // Exactly two words are accepted, so a comment after the secret is an error too. The message
    // gives the line number and leaves out its content.
    if (!(words >> secret) || (words >> extra)) {
      error = "key line " + std::to_string(number) + ": expected \"<id> <secret>\"";
      return std::nullopt;
    }
    // A repeated id takes the secret of its last line.
    keys[id] = secret;
  }
  if (keys.empty()) {
    error = "no access keys given";
    return std::nullopt;
  }
  return keys;
}

// An empty result means the request is accepted; any other text is the reason for refusal. The
// time must be in the same unit as the header's windows.
std::string CheckAuthorization(const SignedRequest& request, const KeyTable& keys, int64_t now) {
  if (request.authorization.empty()) return "no Authorization header";
  std::map<std::string, std::string, std::less<>> fields;
  for (std::string_view part : Split(request.authorization, '&')) {
    // Splits at the first "=", so further ones stay in the value.
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) return "malformed Authorization";
    if (!fields.emplace(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1))).second)
      return "repeated Authorization field";
  }
  for (const char* required : {"q-sign-algorithm", "q-ak", "q-sign-time", "q-key-time", "q-header-list",
                               "q-url-param-list", "q-signature"}) {
    if (fields.find(required) == fields.end()) return std::string("missing ") + required;
  }
  // The seven required names are present and names cannot repeat, so a size of seven leaves no
  // room for another field. It also means the lookups with [] below insert nothing.
  if (fields.size() != 7) return "unknown Authorization field";
  if (fields["q-sign-algorithm"] != "sha1") return "unsupported signature algorithm";
  auto key = keys.find(fields["q-ak"]);
  if (key == keys.end()) return "unknown access key";
  const std::string& signTime = fields["q-sign-time"];
  const std::string& keyTime = fields["q-key-time"];
  if (!TimeWindowHolds(signTime, now) || !TimeWindowHolds(keyTime, now)) return "signature expired or not yet valid";
  if (!fields["q-url-param-list"].empty() || request.hasQuery) return "URL parameters are not supported";

  // Every listed header must be present; host must be among them.
  std::string parameters;
  bool hostSigned = false;
  // Names enter the signed text in the order and spelling the header gives them; only the test for
  // host ignores case. An empty list yields one empty name and is refused.
  for (std::string_view name : Split(fields["q-header-list"], ';')) {
    if (name.empty()) return "malformed header list";
    std::optional<std::string> value = request.header(std::string(name));
    if (!value) return "signed header missing";
    if (LowerText(name) == "host") hostSigned = true;
    if (!parameters.empty()) parameters += "&";
    parameters += std::string(name) + "=" + EncodeValue(*value);
  }
  if (!hostSigned) return "host is not signed";

  const std::string httpString = LowerText(request.method) + "\n" + request.path + "\n\n" + parameters + "\n";
  const std::string stringToSign = "sha1\n" + signTime + "\n" + Sha1Hex(httpString) + "\n";
  // The secret signs the key time, and the result signs the request, so a derived key is bound to
  // its time window.
  const std::string signKey = HmacSha1Hex(key->second, keyTime);
  const std::string expected = HmacSha1Hex(signKey, stringToSign);
  const std::string& given = fields["q-signature"];
  // CRYPTO_memcmp needs equal lengths, hence the size test first, and its running time does not
  // depend on where the bytes differ. The expected text is lower-case, so an upper-case signature
  // does not match.
  if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0)
    return "signature does not match";
  return {};
}

}  // namespace standin
