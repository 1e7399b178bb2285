// The small YAML file that describes a branch for the publisher:
//
//   ConfigFile: /branches/beta.yaml       # object key of the branch configuration
//   Path: /branches/beta/                 # key prefix of the branch's objects
//   FeatureFile: files.md5                # optional (default files.md5)
//   FilterFile: filter.txt                # optional (default filter.txt)
//   VersionFiles: [Vortana.exe, Version.xml]
//   LargeFiles: [Data/Video/intro.bik]
//   Packer: {Brannox: [Data, Maps], default: [Brolt]}
//   Filter: ["Config/user/"]              # filter patterns
//   Id: beta                              # optional: offer it in /main.yaml
//   NameKey: branch_beta
//   Name: 体验服
//   VersionMap: "4"
//   GameName: Vortana.exe                 # the game's executable in the tree (see below)
#pragma once

#include <string>

#include "branchsettings.h"

namespace publish {

// Fills settings, registration and gameName (the executable whose product version tells
// the branch, as GameName of the static configuration) from the document's keys (keys it
// lacks leave the fields as they are). False with a message in error for text that is not such a document,
// including unknown keys (a misspelt key must not go unnoticed).
bool ParseBranchInput(const std::string& text, BranchSettings& settings, BranchRegistration& registration,
                      std::string& gameName, std::string& error);

}  // namespace publish
