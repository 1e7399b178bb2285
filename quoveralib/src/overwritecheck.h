// Which names of a target feature list would land on one file. Paths that differ only in
// letter case are distinct entries, and so are entries named like the feature list or the
// filter file; they overwrite each other only where the names are taken without regard
// to case (inside a game package, which compares paths that way, or on a file system that
// folds case), or where the two names are equal.
#pragma once

#include <string>

#include "packerkinds.h"
#include "quoveralib/featurelist.h"

namespace Quovera {

struct TargetPlaces {
  const PackerKinds& kinds;
  std::string featureFile;  // installed into the game folder under this name
  std::string filterFile;   // likewise
  bool foldsCase = true;    // the game folder's file system takes names without regard to case
};

// Empty when every entry of target, the feature list and the filter file have places of
// their own; else the first two names that share one, as "\"a\" and \"b\"" (the lists
// named with "(the feature list)" or "(the filter file)").
std::string FindOverwritingNames(const FeatureMap& target, const TargetPlaces& places);

}  // namespace Quovera
