// The first stage of a switch: checks the branch configuration's names, downloads the
// target feature list and the filter file into the list folder and computes the
// differences with the installed list (less, after an interrupted install, the entries
// the installed list can no longer vouch for).
#pragma once

#include <string>

#include "quoveralib/featurelist.h"
#include "switchcontext.h"

namespace Quovera {

struct CompareResult {
  bool completed = false;  // the whole target list was compared
  FeatureMap differences;  // the differing files of the target list, path -> digest
};

class CompareStage {
 public:
  // measured: the digests a check of the game measured (a repair), compared with in
  // place of the installed feature list; null for the installed list.
  CompareStage(const SwitchContext& context, const FeatureMap* measured) : m_context(context), m_measured(measured) {}
  // The differences, also in the progress record's files; completed when they were
  // computed over the whole target list.
  CompareResult Run();

 private:
  // The installed list at localFeature without the entries the interrupted install left
  // in doubt (one WARNING line says how many).
  FeatureMap TrustedEntries(const std::string& localFeature) const;

  const SwitchContext& m_context;
  const FeatureMap* m_measured;
};

}  // namespace Quovera
