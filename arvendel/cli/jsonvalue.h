// A strict JSON reader for the requests of `arvendel-cli serve` (no JSON parser is
// among the project's libraries, and a request is one short line): RFC 8259 exactly, no
// comments, no trailing commas, no duplicate keys, strings valid UTF-8, nesting bounded.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Arvendel::Cli {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

struct JsonValue {
  // null, true/false, a number (its text as written), a string, an array, an object
  struct Number {
    std::string text;
  };
  std::variant<std::nullptr_t, bool, Number, std::string, JsonArray, JsonObject> value;

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  const std::string* String() const { return std::get_if<std::string>(&value); }
  const Number* AsNumber() const { return std::get_if<Number>(&value); }
  const JsonObject* Object() const { return std::get_if<JsonObject>(&value); }
};

// Deeper nesting is refused.
inline constexpr size_t kJsonMaxDepth = 32;

// The value text holds (white space around it allowed); nullopt when it is not exactly
// one JSON value.
std::optional<JsonValue> ParseJson(std::string_view text);

// value written back as JSON (numbers as they were written).
std::string WriteJson(const JsonValue& value);

}  // namespace Arvendel::Cli
