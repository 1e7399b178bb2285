// What a game folder should hold: every file with its digest and whether it lives in a
// package of a packed folder. Built from a world's branches for a fresh install of a
// branch, or for the state a switch from one branch to another leaves.
#pragma once

#include <map>
#include <set>
#include <string>

#include "world.h"

namespace demoworld {

struct ExpectedFile {
  std::string md5;              // lower-case hexadecimal
  std::string packedDirectory;  // empty for a plain file
};

struct ExpectedGame {
  std::map<std::string, ExpectedFile> files;  // by relative path
  std::set<std::string> packedDirectories;    // top-level folders whose files live in packages
  std::set<std::string> ignored;              // paths the checker passes over
};

// The branch installed: its files, its feature list and its filter file.
ExpectedGame InstalledState(const World& world, const WorldBranch& branch);

// What a switch from `from` (installed) to `to` leaves: files whose digest differs and
// that to's filter does not exclude take to's form, to's version files always do, the
// feature list and filter file are to's; every other file stays as from had it,
// including files to no longer has (a switch removes nothing).
ExpectedGame SwitchedState(const World& world, const WorldBranch& from, const WorldBranch& to);

}  // namespace demoworld
