// Adds or updates one branch in the dynamic configuration "/main.yaml".
#pragma once

#include <string>

#include "branchsettings.h"

namespace publish {

// The document with the branch offered: VersionSwitch[id] gets NameKey and ConfigFile,
// Localization[NameKey] the name (when given), VersionMap[id] the detection value (when
// given). Every other entry and key stays as it was. existing may be empty (a new
// document). False with a message in error when existing is not a YAML mapping of the
// expected shape, or when another branch already maps the same VersionMap value.
bool UpdateMainYaml(const std::string& existing, const BranchRegistration& registration, const std::string& configFile,
                    std::string& updated, std::string& error);

}  // namespace publish
