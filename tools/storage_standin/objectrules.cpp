/*
 * Turns the rules text into a multimap of directives by bucket and key, then folds those that
 * match a request into one ObjectBehaviour. Parse lets a line in only when Known accepts it, which
 * is why Apply can convert the same arguments later without reporting errors; the upper limits in
 * the two must stay equal. The table keeps no request counts: the caller passes the number in, and
 * LimitOf tells up to which request a group of rules holds.
 */
#include "objectrules.h"

#include <sstream>

namespace standin {
namespace {

// Largest K of a "first K" rule.
constexpr int64_t kMaxFirstRequests = 1000000000;
// Largest bytes-per-second of a "rate" rule.
constexpr int64_t kMaxRate = int64_t{1} << 40;

// Accepts plain digits only. Eighteen of them stay below 10^18, which fits in int64_t, so the loop
// cannot overflow. out is left alone on failure.
bool ParseNumber(const std::string& text, int64_t high, int64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > high) return false;
  out = value;
  return true;
}

// Directives are applied one after another, so a later value replaces an earlier one, but nothing
// here switches a flag back off. "first" has no branch because LimitOf handles it.
void Apply(ObjectBehaviour& behaviour, const std::string& directive, const std::string& argument) {
  int64_t number = 0;
  if (directive == "meta-md5") {
    behaviour.sendMetaMd5 = true;
    behaviour.metaMd5 = argument;
  } else if (directive == "wrong-etag") {
    behaviour.wrongEtag = true;
  } else if (directive == "no-etag") {
    behaviour.noEtag = true;
  } else if (directive == "no-length") {
    behaviour.noContentLength = true;
  } else if (directive == "drop-after" && ParseNumber(argument, INT64_MAX / 2, number)) {
    behaviour.dropAfter = number;
  } else if (directive == "stall-after" && ParseNumber(argument, INT64_MAX / 2, number)) {
    behaviour.stallAfter = number;
  } else if (directive == "status" && ParseNumber(argument, 599, number)) {
    behaviour.status = static_cast<int>(number);
  } else if (directive == "delay" && ParseNumber(argument, 600000, number)) {
    behaviour.delayMs = static_cast<int>(number);
  } else if (directive == "ignore-ranges") {
    behaviour.ignoreRanges = true;
  } else if (directive == "rate" && ParseNumber(argument, kMaxRate, number)) {
    behaviour.rateLimit = number;
  } else if (directive == "link-rate" && ParseNumber(argument, kMaxRate, number)) {
    behaviour.linkRate = number;
  }
}

// Lower bounds are enforced here alone: "status 99" and "rate 0" are refused, while Apply checks
// only the upper limit.
bool Known(const std::string& directive, const std::string& argument) {
  int64_t number = 0;
  if (directive == "meta-md5") return true;
  if (directive == "wrong-etag" || directive == "no-etag" || directive == "no-length" ||
      directive == "ignore-ranges")
    return argument.empty();
  if (directive == "rate" || directive == "link-rate") return ParseNumber(argument, kMaxRate, number) && number >= 1;
  // INT64_MAX / 2 is about 4.6 * 10^18, so the 18-digit cap in ParseNumber is the tighter limit.
  // Zero is valid and differs from -1, the default.
  if (directive == "drop-after" || directive == "stall-after") return ParseNumber(argument, INT64_MAX / 2, number);
  if (directive == "status") return ParseNumber(argument, 599, number) && number >= 100;
  if (directive == "delay") return ParseNumber(argument, 600000, number);
  if (directive == "first") return ParseNumber(argument, kMaxFirstRequests, number) && number >= 1;
  return false;
}

}  // namespace

std::optional<ObjectRules> ObjectRules::Parse(const std::string& text, std::string& error) {
  ObjectRules rules;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string bucket, key, directive, argument, extra;
    if (!(words >> bucket) || bucket[0] == '#') continue;
    // Missing words leave their strings empty, so the empty directive below catches short lines,
    // and extra catches long ones. Keys containing spaces cannot be written.
    words >> key >> directive >> argument >> extra;
    if (directive.empty() || !extra.empty() || (key != "*" && key[0] != '/') || !Known(directive, argument)) {
      error = "rules line " + std::to_string(number) + ": expected \"<bucket> <key|*> <directive> [argument]\"";
      return std::nullopt;
    }
    // A multimap keeps equal keys in insertion order, so directives are later applied in file
    // order.
    rules.m_rules.emplace(std::make_pair(bucket, key), std::make_pair(directive, argument));
  }
  return rules;
}

std::optional<uint64_t> ObjectRules::LimitOf(const std::string& bucket, const std::string& key) const {
  std::optional<uint64_t> limit;
  auto [begin, end] = m_rules.equal_range({bucket, key});
  for (auto it = begin; it != end; ++it) {
    int64_t number = 0;
    if (it->second.first != "first" || !ParseNumber(it->second.second, kMaxFirstRequests, number)) continue;
    // "first 5" and "first 2" for the same key give 2, whichever comes first.
    if (!limit || static_cast<uint64_t>(number) < *limit) limit = static_cast<uint64_t>(number);
  }
  return limit;
}

bool ObjectRules::CountsRequests(const std::string& bucket, const std::string& key) const {
  return LimitOf(bucket, "*").has_value() || LimitOf(bucket, key).has_value();
}

ObjectBehaviour ObjectRules::For(const std::string& bucket, const std::string& key, uint64_t requestNumber) const {
  ObjectBehaviour behaviour;
  // "*" goes first so that values set for the exact key replace it.
  for (const std::string& match : {std::string("*"), key}) {
    const std::optional<uint64_t> limit = LimitOf(bucket, match);
    // Each group has its own limit: with "first 2" on "*" only, request 3 skips those rules but
    // still gets the exact key's. Request number 0 never exceeds a limit.
    if (limit && requestNumber > *limit) continue;
    auto [begin, end] = m_rules.equal_range({bucket, match});
    for (auto it = begin; it != end; ++it) Apply(behaviour, it->second.first, it->second.second);
  }
  return behaviour;
}

}  // namespace standin
