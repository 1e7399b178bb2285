/*
 * Reads typed values out of YAML mappings and throws yaml-cpp exceptions that carry a position in
 * the text when something is missing or has the wrong shape. The Required readers reject an absent
 * key, while OptionalText, ForEachPair and TextList accept one.
 */
#include "yamlfields.h"

namespace Quovera::yamlfields {
namespace {

[[noreturn]] void WrongShape(const YAML::Node& node, const std::string& what, const char* expected) {
  throw YAML::RepresentationException(node.Mark(), "'" + what + "' is not " + expected);
}

std::string ScalarText(const YAML::Node& node, const std::string& what) {
  // Numbers and booleans pass as well, since a scalar keeps its source text; null, lists and
  // mappings are refused.
  if (!node.IsScalar()) WrongShape(node, what, "a text");
  return node.Scalar();
}

// The value at key, or an undefined node when map has no key.
YAML::Node Value(const YAML::Node& map, const char* key) { return map[key]; }

}  // namespace

std::string RequiredText(const YAML::Node& map, const char* key) {
  const YAML::Node value = Value(map, key);
  if (!value.IsDefined()) throw YAML::KeyNotFound(map.Mark(), std::string(key));
  return ScalarText(value, key);
}

// Only an absent key gives nullopt; a key written without a value is null, not a scalar, and
// throws.
std::optional<std::string> OptionalText(const YAML::Node& map, const char* key) {
  const YAML::Node value = Value(map, key);
  if (!value.IsDefined()) return std::nullopt;
  return ScalarText(value, key);
}

bool RequiredBool(const YAML::Node& map, const char* key) {
  const YAML::Node value = Value(map, key);
  if (!value.IsDefined()) throw YAML::KeyNotFound(map.Mark(), std::string(key));
  bool result = false;
  // A scalar that does not read as a boolean, such as "maybe", is refused just like a list.
  if (!value.IsScalar() || !YAML::convert<bool>::decode(value, result)) WrongShape(value, key, "a boolean");
  return result;
}

void ForEachPair(const YAML::Node& map, const char* key,
                 const std::function<void(const std::string& name, const YAML::Node& value)>& visit) {
  const YAML::Node table = Value(map, key);
  if (!table.IsDefined() || table.IsNull()) return;
  if (!table.IsMap()) WrongShape(table, key, "a mapping");
  for (const auto& pair : table) visit(ScalarText(pair.first, std::string(key) + " key"), pair.second);
}

std::vector<std::string> TextList(const YAML::Node& map, const char* key) {
  const YAML::Node list = Value(map, key);
  if (!list.IsDefined() || list.IsNull()) return {};
  return SequenceTexts(list, key);
}

// Each item must be a scalar: for the key Files a nested list is reported as "'Files item' is not
// a text". A null sequence counts as an empty list.
std::vector<std::string> SequenceTexts(const YAML::Node& sequence, const std::string& what) {
  if (sequence.IsNull()) return {};
  if (!sequence.IsSequence()) WrongShape(sequence, what, "a list");
  std::vector<std::string> texts;
  texts.reserve(sequence.size());
  for (const YAML::Node& item : sequence) texts.push_back(ScalarText(item, what + " item"));
  return texts;
}

}  // namespace Quovera::yamlfields
