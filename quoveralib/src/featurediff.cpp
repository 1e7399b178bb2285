/*
 * Works out which files of the target feature list must be fetched. The installed side is either
 * the base map given at construction or the local list, read in parallel with the target list. The
 * target list is checked as a whole before its entries are compared one by one. Differences count
 * only when the completed flag is set, which happens after the last entry.
 */
#include "featurediff.h"

#include <tbb/task_group.h>

#include "quoveralib/qvlog.h"

namespace Quovera {
namespace {

constexpr const char* kOperation = "[VersionSwitcher::Compare] ";

// Whether two digests are equal ignoring ASCII letter case.
bool SameDigest(const std::string& a, const std::string& b) { return a.size() == b.size() && FoldAsciiCase(a) == FoldAsciiCase(b); }

}  // namespace

void FeatureDiff::ComputeDifferences(const std::string& filterFile, std::stop_token token, const TargetPlaces& places) {
  // Reset first, so every early return leaves the object not completed and without results of an
  // earlier run.
  m_completed = false;
  m_differences.clear();
  // Only kTooLarge ends the run here; any other load result goes on to the comparison.
  if (m_filter.LoadFromFile(filterFile) == QVDiffFilter::LoadResult::kTooLarge) return;

  FeatureListRead current;
  FeatureListRead target;
  tbb::task_group readers;
  if (m_base) {
    current.entries = *m_base;
  } else {
    readers.run([&] { current = ReadFeatureListFile(m_localFeatureFile, FeatureListKind::kInstalled, token); });
  }
  readers.run([&] { target = ReadFeatureListFile(m_newFeatureFile, FeatureListKind::kTarget, token); });
  // The tasks write to the two locals above through references, so neither may be read before this
  // wait returns.
  readers.wait();
  if (current.cancelled || target.cancelled) return;
  if (!target.error.empty()) {
    QVLog::Instance().Error(std::string(kOperation) + "Malformed feature list " + TargetName() + ": " + target.error);
    return;
  }
  // An empty list would install nothing and leave a game whose every file goes unchecked.
  if (target.entries.empty()) {
    QVLog::Instance().Error(std::string(kOperation) + "The target feature list holds no file: " + TargetName());
    return;
  }
  if (const std::string both = FindOverwritingNames(target.entries, places); !both.empty()) {
    QVLog::Instance().Error(std::string(kOperation) +
                            "Two names of the target feature list would overwrite each other: " + both);
    return;
  }
  const PackerKinds& kinds = places.kinds;
  for (const auto& [path, digest] : target.entries) {
    if (token.stop_requested()) {
      m_differences.clear();
      return;
    }
    const auto installed = current.entries.find(path);
    // Digests "AB12" and "ab12" count as equal and the path is skipped; a path missing from the
    // installed side goes on as a difference.
    if (installed != current.entries.end() && SameDigest(installed->second, digest)) continue;
    if (m_filter.Matches(path)) continue;
    // Only packed files that differ and pass the filter are measured; a path of exactly
    // kMaxPackagePathLength bytes is still accepted.
    if (kinds.IsPacked(path) && path.size() > kMaxPackagePathLength) {
      QVLog::Instance().Error(std::string(kOperation) + "A listed file's path is too long for a package (" +
                              std::to_string(kMaxPackagePathLength) + " bytes): " + QuotedName(path));
      m_differences.clear();
      return;
    }
    m_differences.emplace(path, digest);
  }
  // Completed with no differences means that nothing needs fetching, unlike a run that stopped
  // early.
  m_completed = true;
}

}  // namespace Quovera
