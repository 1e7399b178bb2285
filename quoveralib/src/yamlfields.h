// Reading the keys of a configuration document with their expected shapes. A key that
// is required and missing, or a value of another shape than expected, throws a
// YAML::RepresentationException that names the key; nothing is read past it.
#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Quovera::yamlfields {

// The scalar text at key of map.
std::string RequiredText(const YAML::Node& map, const char* key);
// The same, or nullopt when map has no key.
std::optional<std::string> OptionalText(const YAML::Node& map, const char* key);
// The boolean at key of map ("true", "yes", "on" and their opposites, as YAML reads them).
bool RequiredBool(const YAML::Node& map, const char* key);

// Calls visit for each pair of the mapping at key of map, in document order, with the
// pair's scalar key. Nothing when map has no key or its value is empty.
void ForEachPair(const YAML::Node& map, const char* key,
                 const std::function<void(const std::string& name, const YAML::Node& value)>& visit);

// The scalars of the sequence at key of map, in order; empty when map has no key or its
// value is empty.
std::vector<std::string> TextList(const YAML::Node& map, const char* key);
// The scalars of a sequence node, empty for an empty node (what names the node in errors).
std::vector<std::string> SequenceTexts(const YAML::Node& sequence, const std::string& what);

}  // namespace Quovera::yamlfields
