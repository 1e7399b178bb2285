#include "branchinput.h"

#include <yaml-cpp/yaml.h>

namespace publish {
namespace {

std::vector<std::string> Sequence(const YAML::Node& node, const std::string& key) {
  if (!node.IsSequence()) throw YAML::Exception(node.Mark(), key + " must be a list");
  std::vector<std::string> values;
  for (const YAML::Node& item : node) {
    if (!item.IsScalar()) throw YAML::Exception(item.Mark(), key + " must list plain values");
    values.push_back(item.as<std::string>());
  }
  return values;
}

std::string Scalar(const YAML::Node& node, const std::string& key) {
  if (!node.IsScalar()) throw YAML::Exception(node.Mark(), key + " must be a plain value");
  return node.as<std::string>();
}

}  // namespace

bool ParseBranchInput(const std::string& text, BranchSpec& spec, BranchRegistration& registration,
                      std::string& error) {
  try {
    const YAML::Node root = YAML::Load(text);
    if (!root.IsMap()) {
      error = "the branch file is not a YAML mapping";
      return false;
    }
    for (const auto& pair : root) {
      const std::string key = pair.first.as<std::string>();
      const YAML::Node& value = pair.second;
      if (key == "ConfigFile") spec.configFile = Scalar(value, key);
      else if (key == "Path") spec.path = Scalar(value, key);
      else if (key == "FeatureFile") spec.featureFile = Scalar(value, key);
      else if (key == "FilterFile") spec.filterFile = Scalar(value, key);
      else if (key == "VersionFiles") spec.versionFiles = Sequence(value, key);
      else if (key == "LargeFiles") spec.largeFiles = Sequence(value, key);
      else if (key == "Filter") spec.filterPatterns = Sequence(value, key);
      else if (key == "Id") registration.id = Scalar(value, key);
      else if (key == "NameKey") registration.nameKey = Scalar(value, key);
      else if (key == "Name") registration.name = Scalar(value, key);
      else if (key == "VersionMap") registration.versionMap = Scalar(value, key);
      else if (key == "Packer") {
        if (!value.IsMap()) throw YAML::Exception(value.Mark(), "Packer must map packer kinds to lists of folders");
        spec.packer.clear();
        for (const auto& kind : value) {
          const std::string name = kind.first.as<std::string>();
          if (spec.packer.count(name)) throw YAML::Exception(kind.first.Mark(), "packer kind " + name + " is given twice");
          spec.packer[name] = Sequence(kind.second, "Packer " + name);
        }
      } else {
        error = "the branch file has an unknown key " + Quoted(key);
        return false;
      }
    }
  } catch (const YAML::Exception& exception) {
    error = std::string("the branch file is not usable: ") + exception.what();
    return false;
  }
  return true;
}

}  // namespace publish
