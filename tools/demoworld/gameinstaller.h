// Installs a branch of a world into a game folder as the switch would leave it: plain
// files copied from the branch's objects in the bucket, the feature list and the filter
// file, and each packed ("Brannox") folder's files packed into its package.
#pragma once

#include <string>

#include "world.h"

namespace demoworld {

// gameFolder must be missing or empty. The launcher (world.launcher) is made executable.
// False with a message in error.
bool InstallBranch(const World& world, const WorldBranch& branch, const std::string& gameFolder, std::string& error);

}  // namespace demoworld
