// The check a downloaded branch configuration passes before a switch uses any of its
// names: they become object keys and paths in the game folder.
#pragma once

#include <string>

#include "quoveralib/branchconfiguration.h"

namespace Quovera {

// Empty when the branch is fine, else one message naming the offending entry:
// Path must be a key prefix; FeatureFile, FilterFile, every VersionFiles and LargeFiles
// entry a safe relative game path whose object key (Path + name) is safe; the two lists
// must differ, also when ASCII case is folded, and no version file may take their names;
// every Packer directory a single safe component; a version file kept in a package no
// longer than the package library's path limit.
std::string CheckBranchConfiguration(const BranchConfiguration& branch);

}  // namespace Quovera
