// The check that ends a repair: the files the check before it found missing, changed or
// unreadable are checked again against the feature list the repair installed, so that a
// repair never reports success while one of them still does not match.
#pragma once

#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "quoveralib/branchconfiguration.h"
#include "quoveralib/gameverifier.h"

namespace Quovera {

// The problems left among paths (relative game paths) in the game at gamePath, checked
// against its installed feature list with the installed filter (branch names both). A
// path the list no longer holds is no problem; neither is a file the filter keeps out.
std::vector<VerifyProblem> RecheckRepairedFiles(const std::string& gamePath, const BranchConfiguration& branch,
                                                const PackerKinds& kinds, const QVPacker& bridge,
                                                const std::set<std::string>& paths, std::stop_token token);

}  // namespace Quovera
