/*
 * Edits "/main.yaml" in memory: the text is parsed into yaml-cpp nodes, the branch's entries are
 * set, and the tree is emitted again. A YAML::Node is a handle to shared data, so a change made
 * through a child node shows up in root. The result is assigned only at the end, so a failure
 * leaves updated as it was.
 */
#include "mainyaml.h"

#include <yaml-cpp/yaml.h>

namespace publish {
namespace {

// The child mapping root[key], created when missing. False when it is not a mapping.
bool ChildMap(YAML::Node& root, const char* key, YAML::Node& child, std::string& error) {
  child = root[key];
  // A key without a value, such as "Localization:", reads as null and counts as missing. The new
  // map has to be stored in root to become part of the document.
  if (child.IsNull() || !child.IsDefined()) {
    child = YAML::Node(YAML::NodeType::Map);
    root[key] = child;
  }
  if (!child.IsMap()) {
    error = std::string("\"/main.yaml\": ") + key + " is not a mapping";
    return false;
  }
  return true;
}

}  // namespace

bool UpdateMainYaml(const std::string& existing, const BranchRegistration& registration, const std::string& configFile,
                    std::string& updated, std::string& error) {
  YAML::Node root;
  try {
    root = existing.empty() ? YAML::Node(YAML::NodeType::Map) : YAML::Load(existing);
  } catch (const YAML::Exception& exception) {
    error = std::string("\"/main.yaml\" is not valid YAML: ") + exception.what();
    return false;
  }
  // Text that holds only comments or blank lines loads as null and is treated as a new document.
  if (root.IsNull()) root = YAML::Node(YAML::NodeType::Map);
  if (!root.IsMap()) {
    error = "\"/main.yaml\" is not a mapping";
    return false;
  }
  try {
    YAML::Node versionSwitch, localization, versionMap;
    if (!ChildMap(root, "VersionSwitch", versionSwitch, error)) return false;
    YAML::Node entry = versionSwitch[registration.id];
    // An existing map is kept, so keys other than NameKey and ConfigFile survive an update.
    if (!entry.IsMap()) entry = YAML::Node(YAML::NodeType::Map);
    entry["NameKey"] = registration.nameKey;
    entry["ConfigFile"] = configFile;
    versionSwitch[registration.id] = entry;
    if (!registration.name.empty()) {
      if (!ChildMap(root, "Localization", localization, error)) return false;
      localization[registration.nameKey] = registration.name;
    }
    if (!registration.versionMap.empty()) {
      if (!ChildMap(root, "VersionMap", versionMap, error)) return false;
      for (const auto& pair : versionMap) {
        if (!pair.second.IsScalar()) continue;
        const std::string id = pair.first.as<std::string>();
        // The branch's own entry is exempt, so registering it again with the same value succeeds.
        // If beta already holds "5", registering gamma with "5" fails.
        if (id != registration.id && pair.second.as<std::string>() == registration.versionMap) {
          error = "VersionMap value " + Quoted(registration.versionMap) + " already belongs to branch " + Quoted(id);
          return false;
        }
      }
      versionMap[registration.id] = registration.versionMap;
    }
  } catch (const YAML::Exception& exception) {
    error = std::string("\"/main.yaml\" has an unexpected shape: ") + exception.what();
    return false;
  }
  YAML::Emitter out;
  out << root;
  updated = std::string(out.c_str()) + "\n";
  return true;
}

}  // namespace publish
