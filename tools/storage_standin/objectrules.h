// Per-object metadata and injected faults of the stand-in, read from its rules file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace standin {

// What the stand-in does differently for one object. A rule for key "*" applies to every
// object of its bucket; a rule for the exact key is applied on top of it.
struct ObjectBehaviour {
  bool sendMetaMd5 = false;
  std::string metaMd5;          // value of x-zeb-meta-md5; empty: the object's own digest
  bool wrongEtag = false;       // ETag of bytes other than the object's
  bool noEtag = false;
  bool noContentLength = false;  // chunked body without Content-Length
  int64_t dropAfter = -1;        // close the connection after this many body bytes
  int status = 0;                // answer this status with a short body instead
  int delayMs = 0;               // wait this long before answering
};

class ObjectRules {
 public:
  // Parses "<bucket> <key|*> <directive> [argument]" lines ('#' starts a comment line).
  // nullopt with a message in error for a malformed line.
  static std::optional<ObjectRules> Parse(const std::string& text, std::string& error);

  ObjectBehaviour For(const std::string& bucket, const std::string& key) const;

 private:
  // (bucket, key) -> directives in file order
  std::multimap<std::pair<std::string, std::string>, std::pair<std::string, std::string>> m_rules;
};

}  // namespace standin
