#include "comparestage.h"

#include <filesystem>

#include "quoveralib/branchcheck.h"
#include "quoveralib/featurediff.h"
#include "quoveralib/qvlog.h"

namespace Quovera {

FeatureMap CompareStage::TrustedEntries(const std::string& localFeature) const {
  const InstallMarker& interrupted = *m_switcher.Interrupted();
  FeatureMap entries = ReadFeatureListFile(localFeature, FeatureListKind::kInstalled, m_switcher.Token()).entries;
  size_t dropped = 0;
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

bool CompareStage::Run() {
  QVLog& log = QVLog::Instance();
  const BranchConfiguration& branch = m_switcher.Branch();
  if (const std::string refused = CheckBranchConfiguration(branch); !refused.empty()) {
    log.Error("[VersionSwitcher::Compare] Branch configuration refused: " + refused);
    return false;
  }
  const std::string& name = branch.FeatureFile;
  const std::string localFeature = m_switcher.GamePath() + "/" + name;
  const std::string newFeature = m_switcher.Temp().ListFile(name);
  const std::string filterFile = m_switcher.Temp().ListFile(branch.FilterFile);

  log.Info("[VersionSwitcher::Compare] Downloading feature file");
  if (!m_switcher.Downloader().ToFile(branch.Path + name, newFeature, "").Succeeded()) {
    log.Error("[VersionSwitcher::Compare] Download feature file failed");
    return false;
  }
  log.Info("[VersionSwitcher::Compare] Downloading filter file");
  if (!m_switcher.Downloader().ToFile(branch.Path + branch.FilterFile, filterFile, "").Succeeded()) {
    log.Error("[VersionSwitcher::Compare] Download filter file failed");
    return false;
  }
  m_switcher.SetStage(StageNumber(SwitchStage::kComparing));

  bool completed = false;
  FeatureMap differences;
  if (std::filesystem::exists(newFeature)) {
    log.Info("[VersionSwitcher::Compare] Updating differences.");
    FeatureDiff differ = m_switcher.ComparisonBase() ? FeatureDiff(*m_switcher.ComparisonBase(), newFeature)
                         : m_switcher.Interrupted() ? FeatureDiff(TrustedEntries(localFeature), newFeature)
                                                    : FeatureDiff(localFeature, newFeature);
    differ.SetTargetName(branch.Path + name);
    const TargetPlaces places{m_switcher.Kinds(), name, branch.FilterFile, m_switcher.Temp().FoldsCase()};
    differ.ComputeDifferences(filterFile, m_switcher.Token(), places);
    completed = differ.Completed();
    differences = differ.TakeDifferences();
  }
  std::vector<std::pair<std::string, std::string>> files(differences.begin(), differences.end());
  m_switcher.AddFiles(StageNumber(SwitchStage::kCompared), files);
  m_switcher.SetDifferences(std::move(differences));
  return completed;
}

}  // namespace Quovera
