/*
 * Finds which files of the target branch differ from what is installed. Run checks the names,
 * downloads the target list and the filter file, then has FeatureDiff compare the target with one
 * of three bases: the measured digests, the installed list less its doubtful entries, or the
 * installed list as it stands. An early return leaves completed false, so an empty set of
 * differences means "nothing changed" only when completed is true.
 */
#include "comparestage.h"

#include <filesystem>

#include "branchcheck.h"
#include "featurediff.h"
#include "quoveralib/qvlog.h"

namespace Quovera {

FeatureMap CompareStage::TrustedEntries(const std::string& localFeature) const {
  const InstallMarker& interrupted = *m_context.interrupted;
  FeatureMap entries = ReadFeatureListFile(localFeature, FeatureListKind::kInstalled, m_context.token).entries;
  size_t dropped = 0;
  // erase returns the next entry, so the loop steps forward itself only when it keeps one;
  // stepping from an erased iterator would be undefined.
  for (auto it = entries.begin(); it != entries.end();) {
    if (interrupted.Uncertain(it->first)) {
      it = entries.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  QVLog::Instance().Warning("[VersionSwitcher::Compare] An interrupted install to " +
                            (interrupted.target.empty() ? std::string("an unknown branch") : interrupted.target) +
                            " left " + (interrupted.complete ? std::to_string(dropped) : std::string("all")) +
                            " installed files in doubt: they are compared as missing");
  return entries;
}

CompareResult CompareStage::Run() {
  QVLog& log = QVLog::Instance();
  const BranchConfiguration& branch = m_context.branch;
  CompareResult result;
  // Must precede the lines below, which build object keys and local paths from these names.
  if (const std::string refused = CheckBranchConfiguration(branch); !refused.empty()) {
    log.Error("[VersionSwitcher::Compare] Branch configuration refused: " + refused);
    return result;
  }
  const std::string& name = branch.FeatureFile;
  const std::string localFeature = m_context.game.Folder() + "/" + name;
  const std::string newFeature = m_context.temp.ListFile(name);
  const std::string filterFile = m_context.temp.ListFile(branch.FilterFile);

  log.Info("[VersionSwitcher::Compare] Downloading feature file");
  if (!m_context.downloader.ToFile(branch.Path + name, newFeature, "").Succeeded()) {
    log.Error("[VersionSwitcher::Compare] Download feature file failed");
    return result;
  }
  log.Info("[VersionSwitcher::Compare] Downloading filter file");
  if (!m_context.downloader.ToFile(branch.Path + branch.FilterFile, filterFile, "").Succeeded()) {
    log.Error("[VersionSwitcher::Compare] Download filter file failed");
    return result;
  }
  m_context.progress.SetStage(SwitchStage::kComparing);

  if (std::filesystem::exists(newFeature)) {
    log.Info("[VersionSwitcher::Compare] Updating differences.");
    // Measured digests win over an interrupted install, as they do not depend on the installed
    // list. TrustedEntries dereferences the interrupted marker, so it may be called only in the
    // branch where that is set.
    FeatureDiff differ = m_measured != nullptr ? FeatureDiff(*m_measured, newFeature)
                         : m_context.interrupted ? FeatureDiff(TrustedEntries(localFeature), newFeature)
                                                 : FeatureDiff(localFeature, newFeature);
    differ.SetTargetName(branch.Path + name);
    const TargetPlaces places{m_context.kinds, name, branch.FilterFile, m_context.temp.FoldsCase()};
    differ.ComputeDifferences(filterFile, m_context.token, places);
    result.completed = differ.Completed();
    result.differences = differ.TakeDifferences();
  }
  // The differences are copied, not moved, because the result still has to carry them to the
  // caller.
  std::vector<std::pair<std::string, std::string>> files(result.differences.begin(), result.differences.end());
  m_context.progress.AddFiles(SwitchStage::kCompared, files);
  return result;
}

}  // namespace Quovera
