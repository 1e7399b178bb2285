// Compare's working object: which files of the target feature list the installed client
// lacks or has with another digest, less those the diff filter keeps out.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "overwritecheck.h"
#include "quoveralib/featurelist.h"
#include "qvdifffilter.h"

namespace Quovera {

class FeatureDiff {
 public:
  FeatureDiff(std::string localFeatureFile, std::string newFeatureFile)
      : m_localFeatureFile(std::move(localFeatureFile)), m_newFeatureFile(std::move(newFeatureFile)) {}
  // Compares with base (path -> digest of what the game holds) instead of the local list.
  FeatureDiff(FeatureMap base, std::string newFeatureFile)
      : m_base(std::move(base)), m_newFeatureFile(std::move(newFeatureFile)) {}

  // Loads the filter file, reads both lists at once and collects the differences.
  // Completed() tells whether it went through the whole target list: not after a
  // cancellation, a filter file above its size limit, a malformed or empty target list,
  // two names of it (or one and a list's) that would overwrite each other (see
  // overwritecheck.h), or a differing packed file whose path is too long for a package.
  // Each of these but the cancellation logs one ERROR line naming the entries.
  void ComputeDifferences(const std::string& filterFile, std::stop_token token, const TargetPlaces& places);

  // How messages name the target list (its object key); the downloaded file's path when unset.
  void SetTargetName(std::string name) { m_targetName = std::move(name); }

  bool Completed() const { return m_completed; }
  const FeatureMap& Differences() const { return m_differences; }
  FeatureMap TakeDifferences() { return std::move(m_differences); }

 private:
  const std::string& TargetName() const { return m_targetName.empty() ? m_newFeatureFile : m_targetName; }

  std::string m_localFeatureFile;
  std::optional<FeatureMap> m_base;
  std::string m_newFeatureFile;
  std::string m_targetName;
  QVDiffFilter m_filter;
  FeatureMap m_differences;
  bool m_completed = false;
};

}  // namespace Quovera
