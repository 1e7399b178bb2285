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
  int64_t stallAfter = -1;       // after this many body bytes send nothing more (until stopped)
  int status = 0;                // answer this status with a short body instead
  int delayMs = 0;               // wait this long before answering
  bool ignoreRanges = false;     // answer a range request with the whole object (200)
  int64_t rateLimit = 0;         // body bytes per second of each response (so of each connection); 0: none
  int64_t linkRate = 0;          // body bytes per second that all responses under such a rule share; 0: none
};

class ObjectRules {
 public:
  // Parses "<bucket> <key|*> <directive> [argument]" lines ('#' starts a comment line).
  // nullopt with a message in error for a malformed line.
  static std::optional<ObjectRules> Parse(const std::string& text, std::string& error);

  // Whether some rule of the object is limited to its first requests ("first K"), so
  // that the server must count the object's requests.
  bool CountsRequests(const std::string& bucket, const std::string& key) const;

  // The behaviour for the object's requestNumber-th request (counted from 1 per object;
  // 0 when the requests are not counted). The directives of one rule key ("*" or the
  // exact key) that carries "first K" apply only while requestNumber <= K.
  ObjectBehaviour For(const std::string& bucket, const std::string& key, uint64_t requestNumber) const;

 private:
  // The "first K" limit of (bucket, key), when one is given (the smallest wins).
  std::optional<uint64_t> LimitOf(const std::string& bucket, const std::string& key) const;

  // (bucket, key) -> directives in file order
  std::multimap<std::pair<std::string, std::string>, std::pair<std::string, std::string>> m_rules;
};

}  // namespace standin
