// Checks the Authorization header of a request the way the object-storage service does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace standin {

// Access-key id -> secret key.
using KeyTable = std::map<std::string, std::string>;

// Reads "<id> <secret>" pairs, one per line; blank lines and lines starting with '#' are
// skipped. nullopt with a message (never a secret) in error for a malformed line.
std::optional<KeyTable> ParseKeyTable(const std::string& text, std::string& error);

struct SignedRequest {
  std::string method;         // as received, e.g. "GET"
  std::string path;           // the decoded request path, e.g. "/dir/a b.txt"
  bool hasQuery = false;      // the request target carried a query
  std::string authorization;  // the header's value; empty when missing
  // Looks up a request header by name (any case); nullopt when absent.
  std::function<std::optional<std::string>(const std::string&)> header;
};

// Empty when the request is signed correctly by a known key and now lies inside its
// sign and key times; otherwise a short reason (never the signature or a secret).
// Thread-safe.
std::string CheckAuthorization(const SignedRequest& request, const KeyTable& keys, int64_t now);

}  // namespace standin
