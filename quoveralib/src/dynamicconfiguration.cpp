/*
 * Reads the features, the selectable branches and the host map of the dynamic document. Display
 * names are resolved while parsing, through Localize and the root node, so the stored entries need
 * no further lookup.
 */
#include "quoveralib/dynamicconfiguration.h"

#include "yamlfields.h"

namespace Quovera {

std::string Localize(const YAML::Node& root, const std::string& key) {
  const YAML::Node localization = root["Localization"];
  // IsDefined has to come first, as asking a missing node for its type throws. Without a table or
  // an entry the key itself serves as the name: "BETA" stays "BETA".
  if (!localization.IsDefined() || !localization.IsMap()) return key;
  const YAML::Node text = localization[key];
  if (!text.IsDefined()) return key;
  if (!text.IsScalar()) throw YAML::RepresentationException(text.Mark(), "'Localization " + key + "' is not a text");
  return text.Scalar();
}

void DynamicConfiguration::ParseNode(const YAML::Node& root) {
  using namespace yamlfields;
  ForEachPair(root, "Features", [&](const std::string& name, const YAML::Node& value) {
    FeatureInfo feature;
    feature.Enable = RequiredBool(value, "Enable");
    feature.NameKey = RequiredText(value, "NameKey");
    feature.Name = Localize(root, feature.NameKey);
    Features.emplace(name, std::move(feature));
  });
  ForEachPair(root, "VersionSwitch", [&](const std::string& id, const YAML::Node& value) {
    BranchInfo branch;
    branch.Id = id;
    branch.NameKey = RequiredText(value, "NameKey");
    branch.ConfigFile = RequiredText(value, "ConfigFile");
    branch.Name = Localize(root, branch.NameKey);
    VersionSwitch.emplace(id, std::move(branch));
  });
  ForEachPair(root, "VersionMap", [&](const std::string& id, const YAML::Node& value) {
    if (!value.IsScalar()) throw YAML::RepresentationException(value.Mark(), "'VersionMap " + id + "' is not a text");
    // Stored the other way round: the entry "beta: host1" becomes host1 -> beta, so that a host
    // leads to its branch id.
    VersionMap.emplace(value.Scalar(), id);
  });
}

}  // namespace Quovera
