// The first stage of a switch: checks the branch configuration's names, downloads the
// target feature list and the filter file into the list folder and computes the
// differences with the installed list (less, after an interrupted install, the entries
// the installed list can no longer vouch for).
#pragma once

#include <string>

#include "quoveralib/featurelist.h"
#include "quoveralib/versionswitcher.h"

namespace Quovera {

class CompareStage {
 public:
  explicit CompareStage(VersionSwitcher& switcher) : m_switcher(switcher) {}
  // True when the differences were computed over the whole target list; they are then in
  // the switcher and in the progress record's files.
  bool Run();

 private:
  // The installed list at localFeature without the entries the interrupted install left
  // in doubt (one WARNING line says how many).
  FeatureMap TrustedEntries(const std::string& localFeature) const;

  VersionSwitcher& m_switcher;
};

}  // namespace Quovera
