/*
 * Narrows the installed feature list to the paths an earlier check reported and runs the verifier
 * over those entries alone, so the work follows the number of repaired files and not the size of
 * the game.
 */
#include "repaircheck.h"

#include <filesystem>

#include "quoveralib/featurelist.h"
#include "qvdifffilter.h"

namespace Quovera {

std::vector<VerifyProblem> RecheckRepairedFiles(const std::string& gamePath, const BranchConfiguration& branch,
                                                const PackerKinds& kinds, const QVPacker& bridge,
                                                const std::set<std::string>& paths, std::stop_token token) {
  const FeatureListRead installed =
      ReadFeatureListFile(gamePath + "/" + branch.FeatureFile, FeatureListKind::kInstalled, token);
  FeatureMap listed;
  for (const std::string& path : paths) {
    const auto entry = installed.entries.find(path);
    if (entry != installed.entries.end()) listed.insert(*entry);
  }
  if (listed.empty()) return {};
  QVDiffFilter filter;
  const std::string filterFile = gamePath + "/" + branch.FilterFile;
  std::error_code error;
  // Without a filter file the filter stays as it was made; the overload taking error keeps the
  // lookup from throwing.
  if (std::filesystem::is_regular_file(filterFile, error)) filter.LoadFromFile(filterFile);
  GameVerifier verifier(gamePath, kinds, bridge);
  verifier.SetFilter(&filter);
  return verifier.Verify(listed, token).problems;
}

}  // namespace Quovera
