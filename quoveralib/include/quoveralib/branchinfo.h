// Records of the dynamic configuration shared by the configuration, the engine and the UI.
#pragma once

#include <string>

namespace Quovera {

// One branch the program can switch to: an entry of the VersionSwitch table.
struct BranchInfo {
  std::string Id;          // its key in VersionSwitch, e.g. "vortana-internal"
  std::string NameKey;     // key into Localization
  std::string Name;        // display name: the localised NameKey, or NameKey itself
  std::string ConfigFile;  // object key of its branch configuration, with its leading "/"
};

// One entry of the Features table.
struct FeatureInfo {
  bool Enable = false;
  std::string NameKey;
  std::string Name;
};

}  // namespace Quovera
