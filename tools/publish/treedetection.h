// Whether a game installed from a branch's tree would be detected as that branch: the
// program tells a game's branch from its executable's product version (and, for major
// version 0, from the launcher's directory-server file) through the VersionMap of
// "/main.yaml". A branch whose files detect as another branch would switch "successfully"
// into a game the program then calls something else.
#pragma once

#include <string>
#include <vector>

#include "branchsettings.h"
#include "treescan.h"

namespace publish {

// The ids of "/main.yaml" (its text, empty for none) that the branch with this ConfigFile
// is offered under.
std::vector<std::string> OfferedIds(const std::string& mainYaml, const std::string& configFile);

// Empty when the tree (sorted by path) of the branch with these settings detects as one of
// ids under the VersionMap of mainYaml, read as the program reads it; else why not, naming
// the branches. gameName is the executable's path in the tree ('\' or '/'). The files
// detection reads must be plain files of the game, not kept in its packages.
std::string CheckTreeDetection(const BranchSettings& settings, const std::vector<TreeFile>& tree,
                               const std::string& gameName, const std::string& mainYaml,
                               const std::vector<std::string>& ids);

}  // namespace publish
