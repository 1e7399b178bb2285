// The dynamic configuration downloaded from the bucket at start-up ("/main.yaml"): the
// branches the player can switch to, and what identifies the installed client's branch.
#pragma once

#include <map>
#include <string>

#include "quoveralib/baseconfiguration.h"
#include "quoveralib/branchinfo.h"

namespace Quovera {

class DynamicConfiguration : public BaseConfiguration {
 public:
  std::map<std::string, FeatureInfo> Features;      // feature name -> feature
  std::map<std::string, BranchInfo> VersionSwitch;  // branch id -> branch, in id order
  // Directory-server host or major version (decimal) -> branch id: each pair of the
  // document stored reversed; the first pair read for a value stays.
  std::map<std::string, std::string> VersionMap;

 protected:
  void ParseNode(const YAML::Node& root) override;
};

// The Localization text of key in the document root, or key itself when there is none.
std::string Localize(const YAML::Node& root, const std::string& key);

}  // namespace Quovera
