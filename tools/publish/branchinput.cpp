/*
 * Turns the YAML text of a branch into settings, registration and game name. Two tables tie each
 * plain or list key to the caller's field it fills, and one pass over the root mapping dispatches
 * on them, with Packer handled apart. The helpers throw YAML exceptions for values of the wrong
 * shape, which the parser turns into a false return with a message.
 */
#include "branchinput.h"

#include <yaml-cpp/yaml.h>

#include <map>

namespace publish {
namespace {

// The exception carries the node's mark, so the message tells the line and column of the bad
// value. An empty list is accepted and gives an empty vector.
std::vector<std::string> Sequence(const YAML::Node& node, const std::string& key) {
  if (!node.IsSequence()) throw YAML::Exception(node.Mark(), key + " must be a list");
  std::vector<std::string> values;
  for (const YAML::Node& item : node) {
    if (!item.IsScalar()) throw YAML::Exception(item.Mark(), key + " must list plain values");
    values.push_back(item.as<std::string>());
  }
  return values;
}

// A key with nothing after it, such as "Id:", is a null node rather than a scalar and is refused
// here.
std::string Scalar(const YAML::Node& node, const std::string& key) {
  if (!node.IsScalar()) throw YAML::Exception(node.Mark(), key + " must be a plain value");
  return node.as<std::string>();
}

}  // namespace

bool ParseBranchInput(const std::string& text, BranchSettings& settings, BranchRegistration& registration,
                      std::string& gameName, std::string& error) {
  try {
    const YAML::Node root = YAML::Load(text);
    // Empty text loads as a null node, so it is refused here too.
    if (!root.IsMap()) {
      error = "the branch file is not a YAML mapping";
      return false;
    }
    // The pointers lead straight into the caller's objects: when a later key fails, the fields of
    // earlier keys have already changed.
    const std::map<std::string, std::string*> scalars = {{"ConfigFile", &settings.configFile},
                                                         {"Path", &settings.path},
                                                         {"FeatureFile", &settings.featureFile},
                                                         {"FilterFile", &settings.filterFile},
                                                         {"Id", &registration.id},
                                                         {"NameKey", &registration.nameKey},
                                                         {"Name", &registration.name},
                                                         {"VersionMap", &registration.versionMap},
                                                         {"GameName", &gameName}};
    const std::map<std::string, std::vector<std::string>*> lists = {{"VersionFiles", &settings.versionFiles},
                                                                    {"LargeFiles", &settings.largeFiles},
                                                                    {"Filter", &settings.filterPatterns}};
    for (const auto& pair : root) {
      const std::string key = pair.first.as<std::string>();
      const YAML::Node& value = pair.second;
      if (const auto scalar = scalars.find(key); scalar != scalars.end()) {
        *scalar->second = Scalar(value, key);
      } else if (const auto list = lists.find(key); list != lists.end()) {
        *list->second = Sequence(value, key);
      } else if (key == "Packer") {
        if (!value.IsMap()) throw YAML::Exception(value.Mark(), "Packer must map packer kinds to lists of folders");
        // A given Packer replaces the whole previous map instead of merging with it.
        settings.packer.clear();
        for (const auto& kind : value) {
          const std::string name = kind.first.as<std::string>();
          // Iteration yields repeated keys separately, so without this check {default: [A],
          // default: [B]} would silently keep just B.
          if (settings.packer.count(name)) {
            throw YAML::Exception(kind.first.Mark(), "packer kind " + name + " is given twice");
          }
          settings.packer[name] = Sequence(kind.second, "Packer " + name);
        }
      } else {
        error = "the branch file has an unknown key " + Quoted(key);
        return false;
      }
    }
  } catch (const YAML::Exception& exception) {
    // Syntax errors from Load, failed conversions and the shape errors thrown above all end here.
    error = std::string("the branch file is not usable: ") + exception.what();
    return false;
  }
  return true;
}

}  // namespace publish
