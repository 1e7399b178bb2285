/*
 * Decides whether a YAML text can be written as the static configuration and lists what is wrong
 * with it. The text is read twice: first by the program's own loader, which settles whether the
 * program would accept it, then as a plain YAML tree, which still shows repeated and unknown keys.
 * A text that cannot be read at all yields one message; otherwise the findings are collected, so
 * that one run shows them together. The form of single values is checked last, on the first value
 * given for each key.
 */
#include "staticcheck.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "quoveralib/qvexception.h"
#include "quoveralib/staticconfiguration.h"

namespace mkqvc {
namespace {

// Together with the optional names this forms the set of known keys; a name in neither list is
// reported as unknown.
constexpr const char* kRequired[] = {"SecretId", "SecretKey", "AppId", "Region", "Bucket", "GameName", "VersionXml"};
constexpr const char* kOptional[] = {"Proxy", "DomainSuffix", "CaFile", "ConnectTo"};

// A colon is not among them, which is why an IPv6 address without brackets is refused.
bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// The dot is allowed for addresses that end in IPv4 form, such as ::ffff:1.2.3.4.
bool IsIpv6Character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Digits only: a sign, a space or an empty text is refused, so "+44" is no port.
bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsAddressAndPort(const std::string& text) {
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8443"
  // splits into "[::1]" and "8443".
  const size_t colon = text.rfind(':');
  // A colon in first place means an empty address, and front() below needs at least one character.
  if (colon == std::string::npos || colon == 0) return false;
  const std::string_view address(text.data(), colon);
  const std::string_view port(text.data() + colon + 1, text.size() - colon - 1);
  unsigned value = 0;
  // With at most five digits the value cannot exceed 99999, so the conversion cannot overflow and
  // its result needs no check. "65536" passes here and is stopped by the range test.
  if (!IsDecimal(port) || port.size() > 5) return false;
  std::from_chars(port.data(), port.data() + port.size(), value);
  if (value < 1 || value > 65535) return false;
  if (address.front() == '[') {
    // Three characters are the least for brackets with something inside. "[::1:1" splits into
    // "[::1" and "1" and fails for want of the closing bracket.
    if (address.size() < 3 || address.back() != ']') return false;
    for (char c : address.substr(1, address.size() - 2)) {
      if (!IsIpv6Character(c)) return false;
    }
    return true;
  }
  for (char c : address) {
    if (!IsHostCharacter(c)) return false;
  }
  return true;
}

std::vector<std::string> CheckStaticConfiguration(const std::string& text) {
  std::vector<std::string> problems;
  Quovera::StaticConfiguration configuration;
  try {
    configuration.LoadConfiguration(text.c_str());
  } catch (const Quovera::QVException& exception) {
    return {exception.Message()};
  } catch (const std::exception& exception) {
    // Noted without stopping, so that the checks below can add their own findings to the loader's.
    problems.push_back(exception.what());
  }
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& exception) {
    return {exception.what()};
  }
  if (!root.IsMap()) return {"not a mapping of the static configuration's keys"};

  std::set<std::string> known(std::begin(kRequired), std::end(kRequired));
  known.insert(std::begin(kOptional), std::end(kOptional));
  std::map<std::string, std::optional<std::string>> values;  // the first value of each known key
  // Holds a mark for each kind of problem and key, so that a key given three times is reported
  // once, not twice.
  std::set<std::string> reported;
  for (const auto& pair : root) {
    const std::string key = pair.first.IsScalar() ? pair.first.Scalar() : std::string("(not a text)");
    if (!known.count(key)) {
      if (reported.insert("unknown " + key).second) problems.push_back("unknown key \"" + key + "\"");
      continue;
    }
    if (values.count(key)) {
      if (reported.insert("twice " + key).second) problems.push_back("the key " + key + " is given more than once");
      continue;
    }
    // A value that is no text is reported by the program's own reading above.
    values[key] = pair.second.IsScalar() ? std::optional<std::string>(pair.second.Scalar()) : std::nullopt;
  }
  // A missing key, a value that is no text and an empty value all come back as empty, which the
  // form checks below take as nothing to check.
  const auto valueOf = [&](const char* key) {
    const auto it = values.find(key);
    return it != values.end() && it->second ? *it->second : std::string();
  };
  // Looks only for empty values; a required key that is absent is not reported by this loop.
  for (const char* key : kRequired) {
    const auto it = values.find(key);
    if (it != values.end() && it->second && it->second->empty()) {
      problems.push_back(std::string("the key ") + key + " is empty");
    }
  }
  // The limit is the largest unsigned 64-bit number, which has 20 digits. Texts of equal length
  // compare like numbers, so 18446744073709551616 is refused without a conversion that could
  // overflow, and 19 digits always fit.
  if (const std::string appId = valueOf("AppId");
      !appId.empty() &&
      (!IsDecimal(appId) || appId.size() > 20 || (appId.size() == 20 && appId > "18446744073709551615"))) {
    problems.push_back("AppId \"" + appId + "\" is not an unsigned decimal number");
  }
  if (const std::string connectTo = valueOf("ConnectTo"); !connectTo.empty() && !IsAddressAndPort(connectTo)) {
    problems.push_back("ConnectTo \"" + connectTo +
                       "\" is not ADDRESS:PORT (a host name, IPv4 address or [IPv6] address, and a port from 1 to "
                       "65535)");
  }
  // An empty list means the text may be written, so a configuration that did not load must not
  // pass without a message.
  if (problems.empty() && !configuration.IsLoaded())
    problems.push_back("not a mapping of the static configuration's keys");
  return problems;
}

}  // namespace mkqvc
